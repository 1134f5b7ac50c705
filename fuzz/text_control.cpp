// fuzz-deps: mrv_Vantrel mrv_Base
// A text input or a text area, empty and with an optional character limit,
// driven by random editing keys with random shift states, typed text and
// pasted text: the caret and the selection stay inside the value on
// character boundaries, the value stays well-formed UTF-8 within the
// limit, and a single-line value never holds a line break.
#include "Vantrel/Vantrel.Container.h"
#include "Vantrel/Vantrel.Document.h"
#include "Vantrel/Vantrel.ElTextInput.h"
#include "Vantrel/Vantrel.Unicode.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class TFuzzClipboard : public TVantrelClipboard {
public:
  std::string Text;
  std::string GetText() override { return Text; }
  void SetText(const std::string& text) override { Text = text; }
};

struct TWorld {
  TVantrelQuietContainer Host; // no canvas: the line keys up and down stay put
  TFuzzClipboard Clip;
  std::unique_ptr<TVantrelDocument> Doc;
  TWorld()
  {
    SetVantrelClipboard(&Clip);
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><body><input id=i><input type=password id=p>"
                                             "<textarea id=a></textarea>",
                                             &Host);
    Doc->Render(300);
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
    std::abort();
  if (c.SelAnchor >= 0 && !OnBoundary(c.Value, c.SelAnchor))
    std::abort();
  if (c.SelEnd >= 0 && !OnBoundary(c.Value, c.SelEnd))
    std::abort();
  if (c.MaxLength >= 0 && CharCount(c.Value) > c.MaxLength)
    std::abort();
  if (!c.Multiline && c.Value.find_first_of("\r\n") != std::string::npos)
    std::abort();
  if (c.Multiline && c.Value.find('\r') != std::string::npos)
    std::abort();
}

const uint16_t Keys[] = {8, 13, 35, 36, 37, 38, 39, 40, 46, 65, 67, 86, 88, 90, 33, 9};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static TWorld world;
  if (size < 2)
    return 0;
  const char* ids[] = {"i", "p", "a"};
  auto* c = dynamic_cast<TVantrelElTextBase*>(world.Doc->FindElementById(ids[data[0] % 3]));
  if (!c)
    std::abort();
  c->MaxLength = data[1] < 128 ? data[1] % 12 : -1;
  c->HasUndo = false;
  c->SetValue({});
  size_t i = 2;
  while (i < size) {
    const uint8_t op = data[i++];
    if (op < 0xC0) {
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
  }
  return 0;
}
