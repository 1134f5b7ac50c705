#include "Vantrel/Vantrel.ElMisc.h"

TVantrelElComment::TVantrelElComment(TVantrelDocument* document, std::string text)
  : TVantrelElement(document), FText(std::move(text))
{
}
