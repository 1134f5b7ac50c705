// Base64 text to bytes (RFC 4648), standard and URL-safe alphabets alike.
#pragma once

#include "Base/Base.Types.h"

#include <string>
#include <string_view>

// Base64 with optional padding; white space is skipped. Appends the bytes
// to out. False on any other character, on data after padding, or on a
// lone final character.
bool DecodeBase64(std::string_view in, TBytes& out);

// Standard alphabet with "=" padding and no line breaks (RFC 4648).
std::string EncodeBase64(std::string_view in);
inline std::string EncodeBase64(TByteSpan in)
{
  return EncodeBase64(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}
