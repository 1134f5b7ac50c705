// The locale's character set and list separator, and the conversion into
// a character set, on iconv and the C library's locale data.
#include "Reporting/Reporting.Base.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace {

// Ignores case, "-" and "_", so "UTF-8", "utf8" and "UTF_8" all match.
bool IsUtf8Name(const std::string& codeset)
{
  std::string s;
  for (char c : codeset)
    if (c != '-' && c != '_')
      s += LowerAscii(c);
  return s == "utf8";
}

std::mutex IconvLock;

} // namespace

TCodesetEncoding::TCodesetEncoding(const std::string& codeset) : Codeset(codeset), IsUtf8(IsUtf8Name(codeset))
{
  if (IsUtf8)
    return;
  // Opened only to test the name, so that an unknown character set fails at construction and not
  // at the first write.
  iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EReportError("Unknown character set \"" + codeset + "\"");
  iconv_close(cd);
}

std::string TCodesetEncoding::GetBytes(const std::string& utf8) const
{
  if (IsUtf8 || utf8.empty())
    return utf8;
  std::lock_guard<std::mutex> g(IconvLock);
  iconv_t cd = iconv_open((Codeset + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EReportError("Unknown character set \"" + Codeset + "\"");
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // The buffer was full. Its bytes are already in out and iconv has advanced in, so the loop
      // simply goes on.
      if (errno == E2BIG)
        continue;
      // A byte that is not UTF-8, or a character without any replacement.
      out += '?';
      // Skips the whole character so that it yields one "?": for E2 82 AC the first byte goes
      // here, and 82 and AC go as continuation bytes in the loop. A sequence cut off at the end of
      // the text is handled the same way.
      ++in;
      --inLeft;
      while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --inLeft;
      }
    }
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  // With no input, iconv writes what a stateful character set needs to return to its initial
  // state; without it such text could end in a shifted state.
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, static_cast<size_t>(o - buf));
  iconv_close(cd);
  return out;
}

std::string LocaleCodeset(const std::string& localeName)
{
  locale_t loc = newlocale(LC_CTYPE_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    return "ANSI_X3.4-1968";
  // Copied into a string before freelocale, because the returned text may belong to the locale.
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs;
}

char LocaleListSeparator(const std::string& localeName)
{
  locale_t loc = newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    return ',';
  const std::string radix = nl_langinfo_l(RADIXCHAR, loc);
  freelocale(loc);
  return radix == "," ? ';' : ',';
}
