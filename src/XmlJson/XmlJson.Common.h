// Shared pieces of the XML and JSON code: strict UTF-8 and UTF-16
// conversions and a growable UTF-16 text builder. The byte streams they
// read and write are Base.Stream's.
#pragma once

#include "Base/Base.Stream.h"
#include "Base/Base.Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Root of the exceptions of this library.
class EXmlJsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Invalid UTF-8 or UTF-16 met by the conversions.
class EXmlJsonUnicodeError : public EXmlJsonError {
public:
  using EXmlJsonError::EXmlJsonError;
};

// UTF-8 bytes to UTF-16, strictly checked. With skipBOM a leading EF BB BF
// is dropped. Raises EXmlJsonUnicodeError "Invalid UTF-8 at byte %d" with
// the 0-based offset of the first byte of the offending sequence.
std::u16string Utf8ToUnicode(TByteSpan bytes, bool skipBOM);
std::u16string Utf8ToUnicode(std::string_view bytes, bool skipBOM);
// UTF-16 to UTF-8 bytes, strictly checked. Raises EXmlJsonUnicodeError
// "Invalid UTF-16 at character %d" (1-based, the unit after the surrogate).
std::string UnicodeToUtf8(std::u16string_view text);

// Writes all bytes to the stream; nothing for none. A missing stream raises
// EStreamError "Stream is not assigned"; a short write the stream's error.
void WriteRawBytes(TStream* stream, TByteSpan bytes);
void WriteRawBytes(TStream* stream, std::string_view bytes);

// A growable UTF-16 buffer. Growth starts at 64 code units and doubles
// until it covers the need; above 0x3FFFFFFF units it grows to the need.
struct TUnicodeBuilder {
  std::u16string Buffer; // its size is the capacity
  size_t Length = 0;     // code units in use

  void Init()
  {
    Buffer.clear();
    Length = 0;
  }
  void Append(std::u16string_view text);
  void AppendChar(char16_t ch);
  std::u16string ToString() const { return Buffer.substr(0, Length); }
  size_t Capacity() const { return Buffer.size(); }

private:
  void Grow(size_t need);
};
