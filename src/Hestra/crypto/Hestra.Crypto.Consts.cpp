/*
 * Looks up an error code's fixed English text in a table indexed by the code's numeric value.
 */
#include "Hestra/crypto/Hestra.Crypto.Consts.h"

namespace {

// The order must follow the enum values: seInvalidIntegerRadix is 5 and so picks the radix text.
const char* const Messages[HestraCryptoErrorCodeCount] = {
    "An internal cryptographic operation failed",
    "One or more input arguments are invalid",
    "Integer underflow produced a negative value",
    "Integer overflow produced a positive value",
    "The integer has no modular inverse",
    "Radix must be in the range 2..36",
    "Exponent must not be negative",
    "Failed to compute the width-w non-adjacent form",
    "The elliptic-curve point is at infinity",
    "Elliptic-curve cryptography is not initialized",
    "The elliptic-curve point has an invalid format",
    "The elliptic-curve parameters are invalid",
    "The requested pre-hash type is not supported",
    "The input data has an invalid format",
    "Value cannot be converted to the requested data type",
    "The ASN.1 choice element is not defined",
    "The data type is already set",
    "ASN.1 element was not found",
};

} // namespace

const char* HestraCryptoErrorMessage(THestraCryptoErrorCode Code)
{
  // The enum is stored as uint8_t, so a code cannot be negative and checking the upper bound is
  // enough.
  if (static_cast<int>(Code) >= HestraCryptoErrorCodeCount)
    return Messages[seInternalError];
  return Messages[Code];
}
