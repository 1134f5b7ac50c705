/*
 * Decodes data: URIs into bytes, and splits, rebuilds and resolves URLs. ResolveUrlText shows the
 * whole path: ParseUrl splits both texts into TVantrelUrl records, ResolveUrl picks the parts from
 * either one, and BuildUrl joins them and refreshes the Url text. The path helpers serve
 * ResolveUrl, which merges a relative path first and removes dot segments afterwards.
 */
#include "Vantrel/base/Vantrel.DataUri.h"

#include "Base/Base.Base64.h"
#include "Base/Base.Text.h"

namespace {

// Writes to bytes when it is given and otherwise to str, so str may be null only when bytes is
// not.
void PercentDecodeTo(std::string_view text, TBytes* bytes, std::string* str)
{
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A digit past the end counts as -1, so a cut-off escape such as a final "%4" is copied as
      // it stands.
      const int hi = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". The result is not looked at again, so "%2B" yields a
        // real "+" and not a space.
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    } else if (c == '+') {
      c = ' ';
    }
    if (bytes)
      bytes->push_back(static_cast<uint8_t>(c));
    else
      str->push_back(c);
  }
}

} // namespace

bool DecodeDataUri(std::string_view text, TBytes& data)
{
  data.clear();
  const size_t marker = text.find(";base64,");
  if (marker != std::string_view::npos) {
    const std::string_view payload = text.substr(marker + 8);
    if (payload.empty() || !DecodeBase64(payload, data) || data.empty()) {
      data.clear();
      return false;
    }
    return true;
  }
  if (text.size() < 6 || text.substr(0, 5) != "data:")
    return false;
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return false;
  PercentDecodeTo(text.substr(comma + 1), &data, nullptr);
  return !data.empty();
}

void PercentDecode(std::string& result, std::string_view text)
{
  result.clear();
  PercentDecodeTo(text, nullptr, &result);
}

void ParseUrl(TVantrelUrl& url, std::string_view text)
{
  url = TVantrelUrl{};
  url.Url = std::string(text);
  std::string_view r = text;
  const size_t c = r.find(':');
  if (c != std::string_view::npos && c > 0) {
    bool ok = true;
    for (size_t i = 0; i < c && ok; ++i) {
      const char ch = r[i];
      ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' ||
           ch == '.';
    }
    if (ok) {
      url.Scheme = std::string(r.substr(0, c));
      r = r.substr(c + 1);
    }
  }
  if (r.size() >= 2 && r[0] == '/' && r[1] == '/') {
    r = r.substr(2);
    const size_t end = r.find_first_of("/?#");
    url.Authority = std::string(r.substr(0, end));
    r = end == std::string_view::npos ? std::string_view() : r.substr(end);
  }
  // The fragment is cut off first because a "?" behind the "#" belongs to it and must not open a
  // query.
  const size_t hash = r.find('#');
  if (hash != std::string_view::npos) {
    url.Fragment = std::string(r.substr(hash + 1));
    r = r.substr(0, hash);
  }
  const size_t q = r.find('?');
  if (q != std::string_view::npos) {
    url.Query = std::string(r.substr(q + 1));
    r = r.substr(0, q);
  }
  url.Path = std::string(r);
}

// The views are read a second time after url's fields have been assigned, so they must not point
// into url. An empty part loses its delimiter too: an empty query leaves no "?" behind.
void BuildUrl(TVantrelUrl& url, std::string_view scheme, std::string_view authority, std::string_view path,
              std::string_view query, std::string_view fragment)
{
  url.Scheme = std::string(scheme);
  url.Authority = std::string(authority);
  url.Path = std::string(path);
  url.Query = std::string(query);
  url.Fragment = std::string(fragment);
  std::string t;
  if (!scheme.empty())
    t.append(scheme).push_back(':');
  if (!authority.empty())
    t.append("//").append(authority);
  t.append(path);
  if (!query.empty())
    t.append("?").append(query);
  if (!fragment.empty())
    t.append("#").append(fragment);
  url.Url = std::move(t);
}

void TVantrelUrl::Parse(TVantrelUrl& url, std::string_view text)
{
  ParseUrl(url, text);
}

void TVantrelUrl::Compose(std::string& text, std::string_view scheme, std::string_view authority, std::string_view path,
                          std::string_view query, std::string_view fragment)
{
  TVantrelUrl u;
  BuildUrl(u, scheme, authority, path, query, fragment);
  text = u.Url;
}

bool IsAbsolutePath(std::string_view path)
{
  return !path.empty() && path[0] == '/';
}

std::string DirectoryOf(std::string_view path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  return std::string(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view directory, std::string_view relative)
{
  std::string r(directory);
  if (!directory.empty() && !relative.empty() && directory.back() != '/')
    r.push_back('/');
  r.append(relative);
  return r;
}

std::string MergePath(std::string_view basePath, std::string_view relativePath)
{
  if (IsAbsolutePath(relativePath))
    return std::string(relativePath);
  return JoinPath(DirectoryOf(basePath), relativePath);
}

// result serves as the stack, and ".." erases it back to its last "/": "/a/b/../c" grows to
// "/a/b", shrinks to "/a" and ends as "/a/c". It is cleared first, so path must not view into it.
// A non-empty path comes out with a leading "/" even if it had none.
void RemoveDotSegments(std::string& result, std::string_view path)
{
  result.clear();
  if (path.empty())
    return;
  // The leading "/" opens the first segment.
  std::string_view rest = path[0] == '/' ? path.substr(1) : path;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (seg == "..") {
      const size_t at = result.rfind('/');
      if (at != std::string::npos)
        result.erase(at);
    } else if (seg != ".") {
      result.push_back('/');
      result.append(seg);
    }
    if (last) {
      // A final dot segment names a directory, so "/a/." becomes "/a/" and "/a/.." becomes "/".
      if (seg == "." || seg == "..")
        result.push_back('/');
      break;
    }
    rest = rest.substr(slash + 1);
  }
}

void ResolveUrl(TVantrelUrl& result, const TVantrelUrl& base, const TVantrelUrl& ref)
{
  std::string p = ref.Path;
  if (HasAuthority(ref) && IsAbsolutePath(p) && p.find("/.") != std::string::npos)
    RemoveDotSegments(p, ref.Path);
  if (HasScheme(ref)) {
    // With the path unchanged the record is copied, which keeps the Url text as written, such as a
    // bare trailing "?" that BuildUrl would drop.
    if (p == ref.Path)
      result = ref;
    else
      BuildUrl(result, ref.Scheme, ref.Authority, p, ref.Query, ref.Fragment);
  } else if (HasAuthority(ref)) {
    BuildUrl(result, base.Scheme, ref.Authority, p, ref.Query, ref.Fragment);
  } else if (HasPath(ref)) {
    std::string merged;
    if (IsAbsolutePath(ref.Path)) {
      RemoveDotSegments(merged, ref.Path);
    } else {
      merged = (HasAuthority(base) && base.Path.empty()) ? "/" + ref.Path : MergePath(base.Path, ref.Path);
      // A merged path that is still relative is left alone, since RemoveDotSegments would put a
      // "/" in front of it.
      if (IsAbsolutePath(merged)) {
        std::string cleaned;
        RemoveDotSegments(cleaned, merged);
        merged = cleaned;
      }
    }
    BuildUrl(result, base.Scheme, base.Authority, merged, ref.Query, ref.Fragment);
  } else if (HasQuery(ref)) {
    BuildUrl(result, base.Scheme, base.Authority, base.Path, ref.Query, ref.Fragment);
  } else {
    BuildUrl(result, base.Scheme, base.Authority, base.Path, base.Query, ref.Fragment);
  }
}

std::string ResolveUrlText(std::string_view base, std::string_view reference)
{
  TVantrelUrl b, r, out;
  ParseUrl(b, base);
  ParseUrl(r, reference);
  ResolveUrl(out, b, r);
  return out.Url;
}
