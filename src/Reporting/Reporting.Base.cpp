#include "Reporting/Reporting.Base.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <wctype.h>

// ---- encodings ----------------------------------------------------------------

namespace {

class TUtf8Encoding : public TEncoding {
public:
  std::string GetBytes(const std::string& utf8) const override { return utf8; }
  std::string Preamble() const override { return "\xEF\xBB\xBF"; }
  std::string Name() const override { return "UTF-8"; }
};

bool IsUtf8Name(const std::string& codeset)
{
  std::string s;
  for (char c : codeset)
    if (c != '-' && c != '_')
      s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "utf8";
}

std::mutex EncodingLock;
TUtf8Encoding* Utf8Instance = nullptr;
TCodesetEncoding* AnsiInstance = nullptr;
std::mutex IconvLock;

} // namespace

const TEncoding& TEncoding::UTF8()
{
  std::lock_guard<std::mutex> g(EncodingLock);
  if (!Utf8Instance)
    Utf8Instance = new TUtf8Encoding();
  return *Utf8Instance;
}

const TEncoding& TEncoding::ANSI()
{
  std::lock_guard<std::mutex> g(EncodingLock);
  if (!AnsiInstance) {
    try {
      AnsiInstance = new TCodesetEncoding(LocaleCodeset(""));
    } catch (const EReportError&) {
      AnsiInstance = new TCodesetEncoding("UTF-8");
    }
  }
  return *AnsiInstance;
}

void TEncoding::Done()
{
  std::lock_guard<std::mutex> g(EncodingLock);
  delete Utf8Instance;
  Utf8Instance = nullptr;
  delete AnsiInstance;
  AnsiInstance = nullptr;
}

TCodesetEncoding::TCodesetEncoding(const std::string& codeset) : Codeset(codeset), IsUtf8(IsUtf8Name(codeset))
{
  if (IsUtf8)
    return;
  iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EReportError("Unknown character set \"" + codeset + "\"");
  iconv_close(cd);
}

std::string TCodesetEncoding::Preamble() const { return IsUtf8 ? "\xEF\xBB\xBF" : ""; }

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
      if (errno == E2BIG)
        continue;
      // A byte that is not UTF-8, or a character without any replacement.
      out += '?';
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

char ListSeparator()
{
  static const char sep = LocaleListSeparator("");
  return sep;
}

// ---- integer text ---------------------------------------------------------------

bool IsIntegerText(const std::string& text, int64_t& value)
{
  size_t i = 0;
  const bool neg = !text.empty() && text[0] == '-';
  if (neg)
    i = 1;
  const size_t digits = text.size() - i;
  if (digits == 0 || digits > 15)
    return false;
  if (text[i] == '0' && (digits > 1 || neg))
    return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
  }
  value = neg ? -v : v;
  return true;
}

bool IsIntegerText(const std::string& text)
{
  int64_t v;
  return IsIntegerText(text, v);
}

// ---- stream writers ---------------------------------------------------------------

TStreamWriter::TStreamWriter(TStream* stream, const TEncoding& encoding) : FStream(stream), Encoding(encoding)
{
  if (!stream)
    throw EStreamError("Stream is not assigned");
}

void TStreamWriter::WriteBytes(const std::string& bytes)
{
  if (bytes.empty())
    return;
  FStream->WriteBuffer(bytes.data(), bytes.size());
}

void TStreamWriter::Write(const std::string& text) { WriteBytes(Encoding.GetBytes(text)); }

void TStreamWriter::WriteLn(const std::string& text) { Write(text + "\r\n"); }

void TStreamWriter::WriteLn() { Write("\r\n"); }

TBOMStreamWriter::TBOMStreamWriter(TStream* stream, const TEncoding& encoding) : TStreamWriter(stream, encoding)
{
  if (stream->Position() == 0)
    WriteBytes(encoding.Preamble());
}

TTagStreamWriter::~TTagStreamWriter()
{
  try {
    CloseAll();
  } catch (...) {
    // A failed write at the end was reported to whoever called CloseAll.
  }
}

std::string TTagStreamWriter::Escape(const std::string& text)
{
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    case '\'': r += "&apos;"; break;
    default: r += c;
    }
  }
  return r;
}

std::string TTagStreamWriter::StartTagText(const std::string& name, const std::string& attributes) const
{
  std::string s(Stack.size(), ' ');
  s += '<';
  s += name;
  if (!attributes.empty()) {
    s += ' ';
    s += attributes;
  }
  s += '>';
  return s;
}

void TTagStreamWriter::OpenTag(const std::string& name, const std::string& attributes)
{
  WriteLn(StartTagText(name, attributes));
  Stack.push_back(name);
}

void TTagStreamWriter::StartTag(const std::string& name, const std::string& attributes)
{
  WriteLn(StartTagText(name, attributes));
}

void TTagStreamWriter::WriteElement(const std::string& name, const std::string& text, const std::string& attributes)
{
  WriteLn(StartTagText(name, attributes) + Escape(text) + "</" + name + ">");
}

void TTagStreamWriter::CloseTag()
{
  if (Stack.empty())
    throw EReportError("No open element to close");
  const std::string name = Stack.back();
  Stack.pop_back();
  WriteLn(std::string(Stack.size(), ' ') + "</" + name + ">");
}

void TTagStreamWriter::CloseAll()
{
  while (!Stack.empty())
    CloseTag();
}

// ---- texts ------------------------------------------------------------------------

namespace {

locale_t UnicodeLocale()
{
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Lower(char32_t c)
{
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(0))
    return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

} // namespace

// Code points of UTF-8 text; a byte that starts no valid sequence gives
// U+FFFD.
std::u32string Utf8CodePoints(const std::string& s)
{
  std::u32string r;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c < 0x80) { len = 1; cp = c; }
    else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      r += U'\xFFFD';
      ++i;
      continue;
    }
    r += cp;
    i += len;
  }
  return r;
}

void AppendCodePoint(std::string& out, char32_t cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string UnicodeLowerCase(const std::string& utf8)
{
  std::string out;
  out.reserve(utf8.size());
  try {
    (void)Utf8ToUnicode(utf8, false);
  } catch (const EXmlJsonUnicodeError&) {
    // Not text: only the ASCII letters are lowered.
    for (char c : utf8)
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  for (char32_t cp : Utf8CodePoints(utf8))
    AppendCodePoint(out, Lower(cp));
  return out;
}

int32_t CompareNatural(const std::string& a, const std::string& b)
{
  const std::u32string x = Utf8CodePoints(a), y = Utf8CodePoints(b);
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (IsDigit(x[i]) && IsDigit(y[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < x.size() && x[i2] == '0')
        ++i2;
      while (j2 < y.size() && y[j2] == '0')
        ++j2;
      size_t ie = i2, je = j2;
      while (ie < x.size() && IsDigit(x[ie]))
        ++ie;
      while (je < y.size() && IsDigit(y[je]))
        ++je;
      if (ie - i2 != je - j2)
        return ie - i2 < je - j2 ? -1 : 1;
      for (size_t k = 0; k < ie - i2; ++k)
        if (x[i2 + k] != y[j2 + k])
          return x[i2 + k] < y[j2 + k] ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const char32_t cx = Lower(x[i]), cy = Lower(y[j]);
    if (cx != cy)
      return cx < cy ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < x.size())
    return 1;
  if (j < y.size())
    return -1;
  return 0;
}
