// Error codes of the crypto library and the fixed text of each.
#pragma once

#include <cstdint>

enum THestraCryptoErrorCode : uint8_t {
  seInternalError = 0,
  seInvalidInputArgs = 1,
  seNegativeUnderflow = 2,
  sePositiveOverflow = 3,
  seValueHasNoInverse = 4,
  seInvalidIntegerRadix = 5,
  seNegativeExponent = 6,
  seWnafFailure = 7,
  sePointAtInfinity = 8,
  seEcNotInitialized = 9,
  seInvalidEcPointFormat = 10,
  seInvalidEllipticCurveParameters = 11,
  seUnsupportedPreHashType = 12,
  seInvalidDataFormat = 13,
  seCannotConvert = 14,
  seChoiceElementNotDefined = 15,
  seDataTypeAlreadySet = 16,
  seElementNotFound = 17
};

constexpr int HestraCryptoErrorCodeCount = 18;

// The fixed message of a code; codes outside the table give the text of
// seInternalError.
const char* HestraCryptoErrorMessage(THestraCryptoErrorCode Code);
