#include "Vantrel/Vantrel.ElText.h"

TVantrelElText::TVantrelElText(TVantrelDocument* document, std::string text)
  : TVantrelElement(document), FText(std::move(text))
{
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
