// A document laid out from a body fragment at 800 px (viewport 800 x 600,
// body margins 0), with the margin boxes of its elements by id.
#pragma once

#include "DocTestSupport.h"

#include <memory>
#include <string>

namespace doctest {

class TViewportTestHost : public TTestHost {
public:
  void GetViewport(TVantrelPosition& v) override { v = TVantrelPosition::Create(0, 0, 800, 600); }
};

struct TLaidOutBody {
  TViewportTestHost Host;
  std::unique_ptr<TVantrelDocument> Doc;
  // css goes into a style element after the body reset.
  TLaidOutBody(const std::string& css, const std::string& body)
  {
    Host.Media.Width = 800;
    Host.Media.Height = 600;
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><style>body{margin:0} " + css + "</style><body>" + body,
                                             &Host);
    Doc->Render(800);
  }
  TVantrelRenderItem* Box(const char* id) const
  {
    TVantrelElement* e = Doc->FindElementById(id);
    return e ? e->GetFirstRender() : nullptr;
  }
  // The margin box relative to the parent's content box; -1s without a box.
  TVantrelPosition Margin(const char* id) const
  {
    TVantrelRenderItem* b = Box(id);
    if (!b)
      return TVantrelPosition::Create(-1, -1, -1, -1);
    return TVantrelPosition::Create(b->Pos.x - b->LeftOutline(), b->Pos.y - b->TopOutline(), b->OuterWidth(),
                                    b->OuterHeight());
  }
};

} // namespace doctest
