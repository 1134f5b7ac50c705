// The exceptions of the crypto library.
#pragma once

#include "Hestra/crypto/Hestra.Crypto.Consts.h"

#include <stdexcept>
#include <string>

// Root of every failure the crypto library reports. ErrorCode tells callers
// what went wrong without parsing the text.
class EHestraCryptoError : public std::runtime_error {
public:
  // A message of its own; the code defaults to seInternalError.
  explicit EHestraCryptoError(const std::string& Message, THestraCryptoErrorCode Code = seInternalError)
      : std::runtime_error(Message), ErrorCode(Code)
  {
  }
  explicit EHestraCryptoError(const char* Message, THestraCryptoErrorCode Code = seInternalError)
      : std::runtime_error(Message), ErrorCode(Code)
  {
  }
  // The code's fixed message.
  explicit EHestraCryptoError(THestraCryptoErrorCode Code)
      : std::runtime_error(HestraCryptoErrorMessage(Code)), ErrorCode(Code)
  {
  }

  THestraCryptoErrorCode ErrorCode;
};

// An AEAD tag that did not verify.
class EHestraCryptoAuthenticationError : public EHestraCryptoError {
public:
  explicit EHestraCryptoAuthenticationError(const std::string& Message = "Ciphertext authentication failed")
      : EHestraCryptoError(Message)
  {
  }
};

// printf-style formatting for the library's messages.
std::string HestraCryptoFormat(const char* Format, ...) __attribute__((format(printf, 1, 2)));
