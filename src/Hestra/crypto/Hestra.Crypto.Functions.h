// Hexadecimal text and UTF-8 decoding helpers of the crypto library.
#pragma once

#include "Base/Base.Text.h"
#include "Base/Base.Types.h"

#include <stdexcept>
#include <string>
#include <vector>

// The general conversion and argument errors of these helpers (not crypto
// failures), and the digit decoder, live in their own namespace: the
// network library has a digit decoder of its own.
namespace HestraCrypto {

// A text that does not convert: the general conversion error.
using ::EConvertError;

// An argument outside what an operation accepts.
class EArgumentException : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// 0..15 for '0'-'9', 'A'-'F', 'a'-'f'; EConvertError for anything else.
uint8_t HexDigitValue(char C);

} // namespace HestraCrypto

// Upper-case pairs with a one-character separator between bytes.
std::string BytesToHex(TByteSpan Data, const std::string& Separator);
// Upper-case pairs with nothing between them.
std::string BytesToHex(TByteSpan Data);
// The bytes a hexadecimal text spells; an odd length puts the first digit
// alone into the first byte.
TBytes HexToBytes(const std::string& Text);
// UTF-16 code units of a UTF-8 text; a malformed sequence becomes '?'.
std::vector<char16_t> Utf8ToWideChars(const std::string& Text);
