/*
 * Writes report tables as an XML document and holds the text rules that the other exports share.
 * Captions become element names through ColumnMemberName and XmlElementName, while texts go
 * through XmlText before the tag writer gets them. The root element is opened on construction and
 * stays open until Finish or the destructor closes all levels.
 */
#include "Reporting/Reporting.XML.h"

#include "Reporting/Reporting.HTML.h"

namespace {

bool IsNameStart(char32_t c)
{
  // The gaps at 0xD7 and 0xF7 leave out the multiplication and division signs, which sit among the
  // accented letters.
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// ":" is left out on purpose: a name with a colon reads as a namespace prefix.
bool IsNameChar(char32_t c)
{
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

bool IsXmlChar(char32_t c)
{
  // Tab, LF and CR are the only characters below 0x20 allowed; the gap from 0xD800 to 0xDFFF keeps
  // out surrogates.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

std::string ColumnMemberName(const std::string& caption)
{
  std::string s = UnicodeLowerCase(caption);
  // Going byte by byte is enough, because a space byte never occurs inside a multi-byte UTF-8
  // sequence.
  for (char& c : s)
    if (c == ' ')
      c = '-';
  return s;
}

std::string XmlElementName(const std::string& caption)
{
  const std::u32string cps = Utf8CodePoints(ColumnMemberName(caption));
  std::string out;
  // "2nd Port" becomes "_2nd-port", and an empty caption gives "_". Two captions can end up with
  // the same name, as "a/b" and "a b" both give "a-b".
  if (cps.empty() || !IsNameStart(cps[0]))
    out += '_';
  for (char32_t c : cps)
    AppendUtf8(out, IsNameChar(c) ? c : U'-');
  return out;
}

std::string XmlText(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char32_t c : Utf8CodePoints(text))
    AppendUtf8(out, IsXmlChar(c) ? c : U'\xFFFD');
  return out;
}

TXMLWriter::TXMLWriter(TStream* stream) : TTagStreamWriter(stream, TEncoding::UTF8())
{
  WriteLn("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  OpenTag("root");
}

TXMLReportWriter::TXMLReportWriter(TStream* stream) : Writer(std::make_unique<TXMLWriter>(stream)) {}

TXMLReportWriter::~TXMLReportWriter()
{
  try {
    Finish();
  } catch (...) {
    // Finish reports a failed write to a caller that asks.
  }
}

void TXMLReportWriter::Finish()
{
  Writer->CloseAll();
}

int32_t TXMLReportWriter::Depth() const
{
  return Writer->Depth();
}

void TXMLReportWriter::CloseLevel()
{
  Writer->CloseTag();
}

void TXMLReportWriter::OpenTable(const std::string& id, const std::string& caption)
{
  Writer->OpenTag("table", IdAttribute(XmlText(id)));
  if (!caption.empty())
    Writer->WriteTextElement("caption", XmlText(caption));
  Writer->OpenTag("records");
}

void TXMLReportWriter::OpenRecord()
{
  Writer->OpenTag("record");
}

void TXMLReportWriter::OpenSummary()
{
  Writer->OpenTag("summary");
}

void TXMLReportWriter::WriteNamedValue(const std::string& name, const std::string& text)
{
  // Only the text is cleaned here; the name must already be a valid element name, as ColumnName
  // gives it.
  Writer->WriteTextElement(name, XmlText(text));
}

std::string TXMLReportWriter::ColumnName(const std::string& caption) const
{
  return XmlElementName(caption);
}
