// fuzz-deps: mrv_Vantrel mrv_Base
// A text input or a text area, empty and with an optional character limit,
// driven by random editing keys with random shift states, typed text and
// pasted text, and (on a drawing host) presses, drags, double and triple
// clicks, the wheel and painting: the caret and the selection stay inside
// the value on character boundaries, the value stays well-formed UTF-8
// within the limit, a single-line value never holds a line break, and
// after painting the caret lies inside the box, the scroll offsets in range.
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// fontconfig keeps its configuration and caches for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

void Fail(const char* what)
{
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

class TFuzzClipboard : public TVantrelClipboard {
public:
  std::string Text;
  std::string GetText() override { return Text; }
  void SetText(const std::string& text) override { Text = text; }
};

const char* const Page = "<!DOCTYPE html><body><input id=i><input type=password id=p>"
                         "<input id=c style='text-align:center;width:60px'>"
                         "<textarea id=a style='height:40px'></textarea>";

struct TWorld {
  TVantrelQuietContainer Host; // no canvas: the line keys up and down stay put
  TVantrelRecordingCanvas Canvas;
  TVantrelNativeContainer Drawing{&Canvas}; // measures and paints
  TFuzzClipboard Clip;
  std::unique_ptr<TVantrelDocument> Doc, DrawnDoc;
  TWorld()
  {
    SetVantrelClipboard(&Clip);
    Doc = TVantrelDocument::CreateFromString(Page, &Host);
    Doc->Render(300);
    DrawnDoc = TVantrelDocument::CreateFromString(Page, &Drawing);
    DrawnDoc->Render(300);
  }
};

bool OnBoundary(const std::string& s, int32_t i)
{
  if (i < 0 || i > static_cast<int32_t>(s.size()))
    return false;
  return i == static_cast<int32_t>(s.size()) || (static_cast<unsigned char>(s[static_cast<size_t>(i)]) & 0xC0) != 0x80;
}

void Check(const TVantrelElTextBase& c)
{
  if (!IsValidUtf8(c.Value) || !OnBoundary(c.Value, c.Caret))
    Fail("value or caret");
  if (c.SelAnchor >= 0 && !OnBoundary(c.Value, c.SelAnchor))
    Fail("selection anchor");
  if (c.SelEnd >= 0 && !OnBoundary(c.Value, c.SelEnd))
    Fail("selection end");
  if (c.MaxLength >= 0 && CharCount(c.Value) > c.MaxLength)
    Fail("character limit");
  if (!c.Multiline && c.Value.find_first_of("\r\n") != std::string::npos)
    Fail("line break in a single-line value");
  if (c.Multiline && c.Value.find('\r') != std::string::npos)
    Fail("carriage return");
}

// After painting: the caret inside the content box (4 px in from the
// edges when the box is wide enough) and the scroll offsets in range.
void CheckPainted(TVantrelElTextBase& c)
{
  const TVantrelRenderItem* box = c.GetFirstRender();
  if (!box)
    return;
  float x = 0, y = 0;
  if (!c.GetCaretOffset(x, y))
    Fail("no caret offset on a drawing host");
  const float w = box->Pos.width, h = box->Pos.height;
  if (!(c.ScrollX >= 0) || !(c.ScrollY >= 0))
    Fail("negative scroll offset");
  if (x < -0.01f || (w >= 8 && x > w - 4 + 0.01f))
    Fail("caret outside the box after painting");
  const float lines = static_cast<float>(c.LineCount()) * c.LineHeight();
  if (c.Multiline && c.ScrollY > std::max(0.0f, lines - h) + 0.01f)
    Fail("scrolled past the last line");
}

const uint16_t Keys[] = {8, 13, 35, 36, 37, 38, 39, 40, 46, 65, 67, 86, 88, 90, 33, 9};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static TWorld world;
  if (size < 2)
    return 0;
  const char* ids[] = {"i", "p", "a", "c"};
  const bool drawn = data[0] & 4;
  TVantrelDocument& doc = drawn ? *world.DrawnDoc : *world.Doc;
  auto* c = dynamic_cast<TVantrelElTextBase*>(doc.FindElementById(ids[data[0] % 4]));
  if (!c)
    Fail("no control");
  const TVantrelRenderItem* box = c->GetFirstRender();
  const TVantrelPosition origin = box ? box->GetAbsolutePosition() : TVantrelPosition();
  c->MaxLength = data[1] < 128 ? data[1] % 12 : -1;
  c->HasUndo = false;
  c->SetValue({});
  size_t i = 2;
  while (i < size) {
    const uint8_t op = data[i++];
    if (drawn && op >= 0x80 && op < 0xC0) {
      // Mouse: the next byte is x, the low bits y, around the content box.
      const float x = origin.x - 8 + (i < size ? data[i++] : 0) * 0.5f, y = origin.y - 8 + (op & 15) * 4.0f;
      switch ((op >> 4) & 3) {
      case 0:
        doc.OnMouseDown(x, y, x, y, false);
        break;
      case 1:
        c->OnMouseMove(x, y);
        break;
      case 2:
        doc.OnMouseDown(x, y, x, y, true);
        c->OnDoubleClick();
        break;
      default:
        if (op & 8)
          c->OnMultiClick(3 + (op & 1));
        else
          c->OnMouseWheel(op & 1 ? 120 : -120);
        break;
      }
      c->GetCursor(x, y);
    } else if (op < 0xC0) {
      c->OnKeyDown(Keys[op & 15], (op >> 4) & 7);
    } else {
      const size_t n = std::min<size_t>(op & 15, size - i);
      std::string text(reinterpret_cast<const char*>(data + i), n);
      i += n;
      if (op & 0x10) {
        world.Clip.Text = text;
        c->OnKeyDown(86, 4);
      } else {
        c->OnChar(text);
      }
    }
    Check(*c);
    if (drawn && box) {
      c->Draw(nullptr, origin.x - box->Pos.x, origin.y - box->Pos.y, nullptr, const_cast<TVantrelRenderItem*>(box));
      world.Canvas.ClearTrace();
      CheckPainted(*c);
    }
  }
  doc.OnMouseUp(0, 0, 0, 0);
  doc.SetFocusedElement(nullptr);
  return 0;
}
