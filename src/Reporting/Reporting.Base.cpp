/*
 * Turns report content into encoded bytes on a stream. Text passes from the markup writer's
 * escaping and indentation through Write, which encodes it, to WriteBytes, which hands it to the
 * stream. The named-column writer sits apart from that path: it pairs values with column names by
 * position and leaves the nesting to virtual methods. The shared encodings are created on demand
 * under one lock, and writers keep references to them, so TEncoding::Done() belongs after the last
 * writer is gone.
 */
#include "Reporting/Reporting.Base.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

// ---- encodings ----------------------------------------------------------------

namespace {

class TUtf8Encoding : public TEncoding {
public:
  std::string GetBytes(const std::string& utf8) const override { return utf8; }
  std::string Preamble() const override { return "\xEF\xBB\xBF"; }
  std::string Name() const override { return "UTF-8"; }
};

std::mutex EncodingLock;
TUtf8Encoding* Utf8Instance = nullptr;
TCodesetEncoding* AnsiInstance = nullptr;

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
      // The UTF-8 name makes the constructor return before it asks iconv, so this fallback cannot
      // raise the same error again.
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

std::string TCodesetEncoding::Preamble() const
{
  return IsUtf8 ? "\xEF\xBB\xBF" : "";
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
  // Fifteen digits stay below 2^53, so a double holds the number exactly and v cannot overflow.
  if (digits == 0 || digits > 15)
    return false;
  // A lone "0" passes, while "007" and "-0" are refused.
  if (text[i] == '0' && (digits > 1 || neg))
    return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
  }
  // Set only on success; a refused text leaves the caller's value alone. For "-42", v goes 4, 42
  // and the result is -42.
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
  // An encoding without a preamble arrives here as an empty string and causes no stream call.
  if (bytes.empty())
    return;
  FStream->WriteBuffer(bytes.data(), bytes.size());
}

void TStreamWriter::Write(const std::string& text)
{
  WriteBytes(Encoding.GetBytes(text));
}

void TStreamWriter::WriteLn(const std::string& text)
{
  Write(text + "\r\n");
}

void TStreamWriter::WriteLn()
{
  Write("\r\n");
}

TBOMStreamWriter::TBOMStreamWriter(TStream* stream, const TEncoding& encoding) : TStreamWriter(stream, encoding)
{
  // The base constructor has already refused a null stream. Testing the position keeps the mark
  // out of the middle of a stream that already has content.
  if (stream->Position() == 0)
    WriteBytes(encoding.Preamble());
}

TTagStreamWriter::~TTagStreamWriter()
{
  // The closing tags write to the stream and may raise, and an exception must not leave a
  // destructor.
  try {
    CloseAll();
  } catch (...) {
    // A failed write at the end was reported to whoever called CloseAll.
  }
}

std::string TTagStreamWriter::Escape(const std::string& text)
{
  return HtmlEscape(text, true);
}

std::string TTagStreamWriter::EscapeText(const std::string& text)
{
  // Escaping comes first; replacing CR earlier would send the "&" of "&#13;" through Escape as
  // well.
  const std::string escaped = Escape(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped)
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  return out;
}

void TTagStreamWriter::WriteTextElement(const std::string& name, const std::string& text, const std::string& attributes)
{
  WriteLn(StartTagText(name, attributes) + EscapeText(text) + "</" + name + ">");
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
  // Pushed after the write, so the tag is indented at its parent's depth and a failed write leaves
  // no entry to close.
  Stack.push_back(name);
}

// Unlike OpenTag this leaves the stack alone: later lines are not indented for it and CloseTag
// will not end it.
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
  // Popping before the write gives the end tag the indentation of its start tag: the second open
  // element has one space on both.
  Stack.pop_back();
  WriteLn(std::string(Stack.size(), ' ') + "</" + name + ">");
}

void TTagStreamWriter::CloseAll()
{
  while (!Stack.empty())
    CloseTag();
}

// ---- named-column records -----------------------------------------------------

void TNamedColumnReportWriter::BeginTable(const std::string& id, const std::string& caption)
{
  // The depth before opening is kept so that EndTable can undo however many levels OpenTable adds:
  // from 1 to 3 means two closings.
  TableDepth = Depth();
  OpenTable(id, caption);
}

void TNamedColumnReportWriter::EndTable()
{
  while (Depth() > TableDepth)
    CloseLevel();
}

void TNamedColumnReportWriter::EndRecord()
{
  CloseLevel();
  ColumnIndex = 0;
}

void TNamedColumnReportWriter::BeginSummary()
{
  // Ends the innermost open level before the summary opens. ColumnIndex is not reset here, so the
  // summary's values start at the first column only if EndRecord came before.
  CloseLevel();
  OpenSummary();
}

void TNamedColumnReportWriter::EndSummary()
{
  CloseLevel();
  ColumnIndex = 0;
}

void TNamedColumnReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  // Names are converted once per header, and WriteValue then looks them up by position.
  ColumnNames.clear();
  for (const auto& c : columns)
    ColumnNames.push_back(ColumnName(c));
}

void TNamedColumnReportWriter::WriteValue(const std::string& text)
{
  if (ColumnIndex < 0 || static_cast<size_t>(ColumnIndex) >= ColumnNames.size())
    throw std::out_of_range("List index (" + std::to_string(ColumnIndex) + ") out of bounds");
  WriteNamedValue(ColumnNames[static_cast<size_t>(ColumnIndex)], text);
  // Advances only after the write returned, so a value that raised does not use up its column.
  ++ColumnIndex;
}

std::string LocaleDateTimeText(TDateTime value)
{
  const TDateParts p = DecodeDateTime(value);
  std::tm tm = DateTimeToTm(value);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%x", &tm);
  std::string text(buf, n);
  // Milliseconds count too: half a second past midnight still gets a time, although "%X" does not
  // show the fraction.
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0) {
    n = std::strftime(buf, sizeof buf, "%X", &tm);
    text += ' ';
    text.append(buf, n);
  }
  return text;
}

std::string IsoLocalDateTimeText(TDateTime value)
{
  const TDateParts p = DecodeDateTime(value);
  char buf[32];
  // Only an exact midnight gives the date alone. At 00:00:00.500 the text ends in "T00:00:00",
  // since milliseconds are tested but not written.
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MSec == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
  return buf;
}
