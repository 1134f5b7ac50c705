// UTF-8 coding shared by every library: stepping through UTF-8 text,
// appending code points, checking and repairing ill-formed text.
// Positions of Utf8NextCodePoint and Utf8PrevCharStart are 1-based byte
// indexes; any position above the length is past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decodes the character at pos and advances pos past it. Past the end: 0,
// pos unchanged. One U+FFFD per maximal ill-formed subpart.
uint32_t Utf8NextCodePoint(std::string_view text, int32_t& pos);
// Moves pos back to the first byte of the previous character.
void Utf8PrevCharStart(std::string_view text, int32_t& pos);
// Appends the UTF-8 encoding; surrogates and values above U+10FFFF append nothing.
void AppendUtf8(std::string& text, uint32_t cp);
// The text with every ill-formed part replaced by U+FFFD.
std::string SanitizeUtf8(const std::string& text);
// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// The text after a leading UTF-8 byte-order mark (EF BB BF), if it has one.
std::string_view WithoutUtf8Bom(std::string_view text);

// Decodes the sequence that starts at text[i] (0-based, i < size). False,
// with len 1, for a sequence that is not well-formed: a stray continuation
// byte, an overlong form, a surrogate, a value beyond U+10FFFF or a cut
// sequence; cp is then undefined.
bool Utf8DecodeAt(std::string_view text, size_t i, uint32_t& cp, size_t& len);
// Code points of UTF-8 text; a byte that starts no well-formed sequence
// gives one U+FFFD.
std::u32string Utf8CodePoints(std::string_view text);

// How CleanForeignText treats line breaks and spaces: a name is one line
// (breaks become spaces, runs of spaces one, both ends trimmed); a comment
// keeps its lines (CR LF and a lone CR become LF) and tabs, and its spaces
// as they are.
enum TForeignTextKind : uint8_t { ftName, ftComment };
// Text from outside (a name a device sent, an imported comment) made fit to
// be stored, shown, exported and mailed: ill-formed UTF-8 becomes U+FFFD,
// NUL and the other control characters (C0, DEL, C1, U+2028, U+2029) become
// spaces, bidirectional formatting controls and U+FEFF are removed, and the
// text ends before the character that would take it beyond maxBytes.
std::string CleanForeignText(std::string_view text, size_t maxBytes, TForeignTextKind kind);
// True when text is at most maxBytes long and CleanForeignText leaves it as
// it is.
bool IsCleanForeignText(std::string_view text, size_t maxBytes, TForeignTextKind kind);
