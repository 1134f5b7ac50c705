#include "Vantrel/dom/Vantrel.ElText.h"

#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"

#include <algorithm>

TVantrelElText::TVantrelElText(TVantrelDocument* document, std::string_view text)
    : TVantrelElement(document), FText(text)
{
  // Every text starts with the one style of initial values and display
  // inline-text.
  static const TVantrelStylePtr initial = [] {
    auto s = TVantrelStylePtr::Make();
    s->Display = cdInlineText;
    return s;
  }();
  SetCss(initial);
}

namespace {

// Replaces every occurrence of what in text; true when it found any.
bool ReplaceAll(std::string& text, char what, std::string_view with)
{
  if (text.find(what) == std::string::npos)
    return false;
  std::string out;
  out.reserve(text.size() + with.size());
  for (char c : text)
    if (c == what)
      out += with;
    else
      out += c;
  text = std::move(out);
  return true;
}

bool RemoveAll(std::string& text, char what)
{
  const size_t n = text.size();
  text.erase(std::remove(text.begin(), text.end(), what), text.end());
  return text.size() != n;
}

uint32_t LastCodePoint(std::string_view text)
{
  if (text.empty())
    return 0;
  int32_t pos = static_cast<int32_t>(text.size()) + 1;
  Utf8PrevCharStart(text, pos);
  return Utf8NextCodePoint(text, pos);
}

uint32_t FirstCodePoint(std::string_view text)
{
  int32_t pos = 1;
  return text.empty() ? 0 : Utf8NextCodePoint(text, pos);
}

} // namespace

void TVantrelElText::ComputeStyles(bool)
{
  if (!Parent)
    return;
  const TVantrelCssProperties* p = Parent->GetCss();
  // The inherited values first (colour and the rest painting reads), then
  // what the text needs copied as the parent has it. It all follows from the
  // parent's style: every text under one parent style shares one style.
  static const TVantrelStyle empty;
  TVantrelComputeInput input;
  input.Declared = &empty;
  input.Parent = p;
  if (Document)
    Document->FillComputeInput(input);
  auto compute = [&input, p](TVantrelCssProperties& s) {
    s.Compute(input);
    s.Display = cdInlineText;
    s.LineHeight = p->LineHeight;
    s.LineHeightPx = p->LineHeightPx;
    s.Font = p->Font;
    s.FontMetrics = p->FontMetrics;
    s.WhiteSpace = p->WhiteSpace;
    s.OverflowWrap = p->OverflowWrap;
    s.TextTransform = p->TextTransform;
    s.FontSizeLength = p->FontSizeLength;
    s.UserSelect = p->UserSelect;
    if (p->Position == cpRelative) {
      s.Position = cpRelative;
      s.Top = p->Top;
      s.Right = p->Right;
      s.Bottom = p->Bottom;
      s.Left = p->Left;
    } else
      s.Position = cpStatic;
  };
  if (Document)
    SetCss(Document->StyleCacheFor(input).TextStyle(Parent->SharedCss(), compute));
  else {
    auto own = TVantrelStylePtr::Make();
    compute(*own);
    SetCss(std::move(own));
  }
  const TVantrelCssProperties* s = GetCss();
  TVantrelContainer* host = Document ? Document->Container() : nullptr;

  SetRenderedText(nullptr);
  FShowsOneSpace = IsWhiteSpace();
  const bool transforms = s->TextTransform != 0 && host;
  const bool joinsLines = s->WhiteSpace == wsNormal;
  if (!FShowsOneSpace &&
      (transforms || FText.View().find_first_of(joinsLines ? std::string_view("\t\n\r", 3)
                                                           : std::string_view("\t", 1)) != std::string::npos)) {
    std::string shown(FText.View());
    bool changed = false;
    if (transforms) {
      host->TransformText(shown, s->TextTransform);
      changed = true;
    }
    changed |= ReplaceAll(shown, '\t', "    ");
    if (joinsLines) {
      changed |= RemoveAll(shown, '\n');
      changed |= RemoveAll(shown, '\r');
    }
    if (changed)
      SetRenderedText(std::make_unique<std::string>(std::move(shown)));
  }

  FWidth = 0;
  FMeasured = !IsBreak() && s->Font != 0;
  if (FMeasured) {
    const std::string shown(Shown());
    if (!shown.empty() && host)
      FWidth = host->GetTextWidth(shown, s->Font);
  }
  FDrawsWhiteSpace = s->FontMetrics.DrawSpaces;
}

std::string_view TVantrelElText::Shown() const
{
  if (FShowsOneSpace)
    return " ";
  const std::string* rendered = RenderedText();
  return rendered ? std::string_view(*rendered) : FText.View();
}

bool TVantrelElText::KeepsWithPrevious(const TVantrelElement* previous) const
{
  if (!previous || !previous->IsText() || previous->IsSpace())
    return false;
  // The splitter's own rules at the seam: a zero-width space, an ideograph
  // and a change of script class all allow a break.
  const uint32_t before = LastCodePoint(static_cast<const TVantrelElText*>(previous)->Text());
  const uint32_t after = FirstCodePoint(FText.View());
  if (before == 0 || after == 0 || before == 0x200B)
    return false;
  if (IsNoBreakBefore(after) || IsNoBreakAfter(before))
    return true;
  const int a = CjkBreakClass(before), b = CjkBreakClass(after);
  if (a == 1 || b == 1 || a != b)
    return false;
  return a != 2 || HangulPairJoins(before, after);
}

std::string TVantrelElText::GetDumpName() const
{
  return "text: \"" + std::string(FText.View()) + "\"";
}

bool TVantrelElSpace::IsWhiteSpace() const
{
  const uint8_t ws = GetCss()->WhiteSpace;
  return (ws == wsNormal || ws == wsNowrap || ws == wsPreLine) && !IsBreak();
}

bool TVantrelElSpace::IsBreak() const
{
  const uint8_t ws = GetCss()->WhiteSpace;
  return (ws == wsPre || ws == wsPreLine || ws == wsPreWrap) && FText.View() == "\n";
}

std::string TVantrelElSpace::GetDumpName() const
{
  std::string shown;
  for (char c : FText.View())
    shown += c == '\n'   ? std::string("\\n")
             : c == '\t' ? std::string("\\t")
             : c == '\r' ? std::string("\\r")
             : c == '\f' ? std::string("\\f")
                         : std::string(1, c);
  return "space: \"" + shown + "\"";
}
