// fuzz-deps: mrv_Vantrel mrv_Base
// HTML with CSS laid out at two widths, painted and hit-tested: no crash,
// no geometry that is not a number, every pushed clip, opacity and
// transform popped again, and the same width laid out twice gives the same
// geometry.
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TCountingHost : public TVantrelQuietContainer {
public:
  TCountingHost()
  {
    Media.Width = 640;
    Media.Height = 480;
  }
  void PushOpacity(float) override { ++Opacity; }
  void PopOpacity() override { --Opacity; }
  void SetClip(const TVantrelPosition&, const TVantrelBorderRadii&) override { ++Clips; }
  void DelClip() override { --Clips; }
  void SaveTransform() override { ++Transforms; }
  void RestoreTransform() override { --Transforms; }
  int Opacity = 0, Clips = 0, Transforms = 0;
};

void Check(bool ok)
{
  if (!ok)
    abort();
}

// Every box's geometry, depth first, without recursion.
std::vector<float> Geometry(const TVantrelRenderItem* root)
{
  std::vector<float> out;
  std::vector<const TVantrelRenderItem*> stack;
  if (root)
    stack.push_back(root);
  while (!stack.empty()) {
    const TVantrelRenderItem* b = stack.back();
    stack.pop_back();
    for (float v : {b->Pos.x, b->Pos.y, b->Pos.width, b->Pos.height, b->Margins().top, b->Margins().bottom}) {
      Check(!std::isnan(v));
      out.push_back(v);
    }
    for (auto it = b->Children.rbegin(); it != b->Children.rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 8192)
    return 0;
  const std::string html(reinterpret_cast<const char*>(data), size);
  TCountingHost host;
  auto doc = TVantrelDocument::CreateFromString(html, &host);
  if (!doc)
    return 0;
  for (float width : {320.0f, 777.0f}) {
    doc->Render(width);
    const std::vector<float> first = Geometry(doc->RootRenderItem());
    doc->Render(width);
    Check(Geometry(doc->RootRenderItem()) == first);
    doc->MeasureContentWidth(width);
    doc->Render(width);
    doc->Draw(nullptr, 0, -17, nullptr);
    Check(host.Opacity == 0 && host.Clips == 0 && host.Transforms == 0);
    if (TVantrelRenderItem* root = doc->RootRenderItem())
      for (float p : {1.5f, 50.0f, 300.0f}) {
        root->GetElementAtPoint(p, p, p, p);
        root->GetTextAt(p, p);
        root->GetNearestText(p, p);
      }
  }
  return 0;
}
