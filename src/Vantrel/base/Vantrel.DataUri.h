// data: URIs and the engine's URL record: parsing into parts, building,
// percent-decoding and reference resolution after RFC 3986. Everything works
// on 8-bit strings; UTF-8 passes through untouched.
#pragma once

#include "Base/Base.Types.h"

#include <string>
#include <string_view>

struct TVantrelUrl {
  std::string Url;       // the whole text
  std::string Scheme;    // without ":"
  std::string Authority; // without "//"
  std::string Path;
  std::string Query;    // without "?"
  std::string Fragment; // without "#"

  // The services under the names the host services use.
  static void Parse(TVantrelUrl& url, std::string_view text);
  static void Compose(std::string& text, std::string_view scheme, std::string_view authority, std::string_view path,
                      std::string_view query, std::string_view fragment);
  bool HasScheme() const { return !Scheme.empty(); }
};

// Decodes a data: URI: the bytes after ";base64," base64-decoded, or the
// text after the first "," of a "data:" text percent-decoded. False (and no
// bytes) when nothing was decoded.
bool DecodeDataUri(std::string_view text, TBytes& data);

void ParseUrl(TVantrelUrl& url, std::string_view text);
void BuildUrl(TVantrelUrl& url, std::string_view scheme, std::string_view authority, std::string_view path,
              std::string_view query, std::string_view fragment);
void ResolveUrl(TVantrelUrl& result, const TVantrelUrl& base, const TVantrelUrl& reference);
// Convenience: resolves reference text against base text and returns the text.
std::string ResolveUrlText(std::string_view base, std::string_view reference);
// "%" and two hex digits give that byte, "+" a space; everything else is copied.
void PercentDecode(std::string& result, std::string_view text);

inline bool HasScheme(const TVantrelUrl& u)
{
  return !u.Scheme.empty();
}
inline bool HasAuthority(const TVantrelUrl& u)
{
  return !u.Authority.empty();
}
inline bool HasPath(const TVantrelUrl& u)
{
  return !u.Path.empty();
}
inline bool HasQuery(const TVantrelUrl& u)
{
  return !u.Query.empty();
}

bool IsAbsolutePath(std::string_view path);
// The path up to and including its last "/", or "." when it has none.
std::string DirectoryOf(std::string_view path);
std::string JoinPath(std::string_view directory, std::string_view relative);
std::string MergePath(std::string_view basePath, std::string_view relativePath);
void RemoveDotSegments(std::string& result, std::string_view path);

inline void UrlDirectory(std::string& out, std::string_view path)
{
  out = DirectoryOf(path);
}
inline void UrlPercentDecode(std::string& out, std::string_view text)
{
  PercentDecode(out, text);
}
