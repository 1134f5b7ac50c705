/*
 * Text and space elements have no declarations of their own: they take the parent's inherited
 * style, and a space's white-space value decides whether it collapses or breaks the line.
 */
#include "Vantrel/Vantrel.ElText.h"

#include "Vantrel/Vantrel.Document.h"

TVantrelElText::TVantrelElText(TVantrelDocument* document, std::string text)
  : TVantrelElement(document), FText(std::move(text))
{
  GetCss()->Display = cdInlineText;
}

void TVantrelElText::ComputeStyles(bool)
{
  static const TVantrelStyle empty;
  TVantrelComputeInput input;
  input.Declared = &empty;
  input.Parent = Parent ? Parent->GetCss() : nullptr;
  if (Document)
    Document->FillComputeInput(input);
  GetCss()->Compute(input);
  // Compute works from an empty declaration set, so the inline-text display is set again
  // afterwards.
  GetCss()->Display = cdInlineText;
}

std::string TVantrelElText::GetDumpName() const { return "text: \"" + FText + "\""; }

std::string TVantrelElSpace::GetDumpName() const
{
  std::string shown;
  for (char c : FText)
    shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r")
           : c == '\f' ? std::string("\\f") : std::string(1, c);
  return "space: \"" + shown + "\"";
}

bool TVantrelElSpace::IsWhiteSpace() const
{
  const uint8_t ws = GetCss()->WhiteSpace; // normal, nowrap, pre, pre-line, pre-wrap
  // Pre-line (3) can pass both this test and the one in IsBreak: its spaces collapse, but a line
  // feed still breaks.
  return ws == 0 || ws == 1 || ws == 3;
}

bool TVantrelElSpace::IsBreak() const
{
  const uint8_t ws = GetCss()->WhiteSpace;
  return (ws == 2 || ws == 3 || ws == 4) && FText.find('\n') != std::string::npos;
}
