/*
 * Turns one CSS component value into an image by trying the keyword none, then a URL, then a
 * gradient.
 */
#include "Vantrel/css/Vantrel.CssImage.h"

#include "Vantrel/css/Vantrel.CssCalc.h"
#include "Vantrel/css/Vantrel.CssTokenUtil.h"
#include "Vantrel/css/Vantrel.CssTokenizer.h"

bool TVantrelImage::IsEmpty() const
{
  switch (Kind) {
  case ikUrl:
    return Url.empty();
  case ikGradient:
    return !Gradient || Gradient->IsEmpty();
  default:
    return true;
  }
}

std::unique_ptr<TVantrelImage> ParseImageValue(const TVantrelCssToken* token)
{
  if (!token)
    return nullptr;
  auto img = std::make_unique<TVantrelImage>();
  // none gives an image that is empty but not null, so a caller can tell it from a value that is
  // no image, which gives null.
  if (token->Kind == ctkIdent && TokenKeyword(token) == "none")
    return img;
  if (ParseCssUrl(token, img->Url)) {
    img->Kind = ikUrl;
    return img;
  }
  if (auto g = ParseGradient(token)) {
    img->Kind = ikGradient;
    img->Gradient = std::move(g);
    return img;
  }
  return nullptr;
}
