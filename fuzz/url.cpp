// fuzz-deps: mrv_Vantrel mrv_Base
// URL references and data: URIs of documents. The input is "base\nreference".
// Parsing splits a text into parts that build back into a text with the same
// parts; resolving against a clean base with a scheme gives a URL with a
// scheme that resolves to itself; dot-segment removal leaves no dot segments and
// changes nothing the second time. Every data: URI decodes or is refused
// (with no bytes), and the encodings of any bytes decode back to them.
#include "Vantrel/base/Vantrel.DataUri.h"

#include <cstdlib>
#include <string>

namespace {

bool SameParts(const TVantrelUrl& a, const TVantrelUrl& b)
{
  return a.Scheme == b.Scheme && a.Authority == b.Authority && a.Path == b.Path && a.Query == b.Query &&
         a.Fragment == b.Fragment;
}

void CheckParse(std::string_view text)
{
  TVantrelUrl u;
  ParseUrl(u, text);
  if (u.Url != text)
    std::abort();
  TVantrelUrl built;
  BuildUrl(built, u.Scheme, u.Authority, u.Path, u.Query, u.Fragment);
  TVantrelUrl again;
  ParseUrl(again, built.Url);
  // Without an authority a path that starts with "//" cannot be told from one.
  if (!(u.Authority.empty() && u.Path.rfind("//", 0) == 0) && !SameParts(again, u))
    std::abort();
}

void CheckDotSegments(std::string_view path)
{
  if (!IsAbsolutePath(path))
    return;
  std::string once, twice;
  RemoveDotSegments(once, path);
  RemoveDotSegments(twice, once);
  const std::string wrapped = once + "/";
  if (once.empty() || once[0] != '/' || twice != once || wrapped.find("/./") != std::string::npos ||
      wrapped.find("/../") != std::string::npos)
    std::abort();
}

void CheckDataUri(std::string_view text)
{
  TBytes bytes;
  if (!DecodeDataUri(text, bytes) && !bytes.empty())
    std::abort();
  if (text.empty())
    return;
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded = "data:application/octet-stream;base64,";
  std::string percent = "data:,";
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t v = 0;
    const size_t n = std::min<size_t>(3, text.size() - i);
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<uint8_t>(text[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k)
      encoded += k <= n ? b64[(v >> (18 - 6 * k)) & 63] : '=';
  }
  static const char hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    percent += '%';
    percent += hex[static_cast<uint8_t>(c) >> 4];
    percent += hex[static_cast<uint8_t>(c) & 15];
  }
  const TBytes want(text.begin(), text.end());
  if (!DecodeDataUri(encoded, bytes) || bytes != want || !DecodeDataUri(percent, bytes) || bytes != want)
    std::abort();
  std::string decoded;
  PercentDecode(decoded, percent.substr(6));
  if (decoded != text)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string base = input.substr(0, nl);
  const std::string ref = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  CheckParse(base);
  CheckParse(ref);
  CheckDotSegments(base);
  CheckDotSegments(ref);
  CheckDataUri(input);
  TVantrelUrl b;
  ParseUrl(b, base);
  // A base path with dot segments stays as it is for an empty reference,
  // so only a clean base resolves to a fixed point at once.
  const std::string wrapped = "/" + b.Path + "/";
  if (b.HasScheme() && wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos) {
    const std::string once = ResolveUrlText(base, ref);
    TVantrelUrl r;
    ParseUrl(r, once);
    if (!r.HasScheme() || ResolveUrlText(base, once) != once)
      std::abort();
  }
  return 0;
}
