// CSS image values: nothing, a URL or one of the six gradient functions
// (Vantrel.Gradient), and the parser that turns one CSS component value
// into such an image.
#pragma once

#include "Vantrel/css/Vantrel.Gradient.h"

#include <cstdint>
#include <memory>
#include <string>

class TVantrelCssToken;

enum : uint8_t { ikNone = 0, ikUrl = 1, ikGradient = 2 };

class TVantrelImage {
public:
  uint8_t Kind = ikNone;
  std::string Url; // as written, not resolved
  std::unique_ptr<TVantrelGradient> Gradient;

  bool IsEmpty() const;
};

// One component value (with white space removed from function arguments)
// to an image; null when it is none.
std::unique_ptr<TVantrelImage> ParseImageValue(const TVantrelCssToken* token);
