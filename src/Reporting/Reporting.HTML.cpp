/*
 * Streams tables as one HTML page through a tag writer that keeps track of the open elements.
 * Constructing the report writer already writes the head and opens the body, so HtmlTitle must be
 * set before that. Each Begin call opens an element that the matching End call closes, and Finish
 * closes whatever is still open.
 */
#include "Reporting/Reporting.HTML.h"

#include "Base/Base.ScopeExit.h"
#include "Reporting/Reporting.XML.h"

std::string& HtmlTitle()
{
  static std::string title;
  return title;
}

std::string IdAttribute(const std::string& id)
{
  if (id.empty())
    return std::string();
  // Escape handles markup characters only; both callers pass the id through XmlText first to
  // replace characters that cannot be held at all.
  return "id=\"" + TTagStreamWriter::Escape(id) + "\"";
}

THTMLWriter::THTMLWriter(TStream* stream) : TTagStreamWriter(stream, TEncoding::UTF8())
{
  WriteLn("<!DOCTYPE html>");
  OpenTag("html");
  OpenTag("head");
  StartTag("meta", "charset=\"UTF-8\"");
  WriteElement("title", HtmlTitle());
  WriteElement("style", "th { background-color: gold; }\r\n"
                        "td { background-color: lightyellow; padding: 10px; }\r\n"
                        ".sum {font-weight: bold; }\r\n"
                        "table { border-spacing: 2px; }");
  // This closes head, the innermost open element; html stays open around body.
  CloseTag();
  OpenTag("body");
}

THTMLReportWriter::THTMLReportWriter(TStream* stream) : Writer(std::make_unique<THTMLWriter>(stream)) {}

THTMLReportWriter::~THTMLReportWriter()
{
  // An exception must not leave a destructor, as that would end the program.
  try {
    Finish();
  } catch (...) {
    // Finish reports a failed write to a caller that asks.
  }
}

void THTMLReportWriter::Finish()
{
  Writer->CloseAll();
}

void THTMLReportWriter::BeginTable(const std::string& id, const std::string& caption)
{
  Writer->OpenTag("table", IdAttribute(XmlText(id)));
  if (!caption.empty())
    Writer->WriteTextElement("caption", XmlText(caption));
}

void THTMLReportWriter::EndTable()
{
  Writer->CloseTag();
}

void THTMLReportWriter::BeginRecord()
{
  Writer->OpenTag("tr");
}

void THTMLReportWriter::EndRecord()
{
  Writer->CloseTag();
}

void THTMLReportWriter::BeginSummary()
{
  Writer->OpenTag("tr", "class=\"sum\"");
}

void THTMLReportWriter::EndSummary()
{
  Writer->CloseTag();
}

void THTMLReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  Writer->OpenTag("tr");
  // The header row is closed when the scope ends, after the last th.
  TScopeExit close{[this] { Writer->CloseTag(); }};
  for (const auto& c : columns)
    Writer->WriteTextElement("th", XmlText(c));
}

// NUL, control characters and bytes that are not UTF-8 become U+FFFD, as
// in the XML writer.
void THTMLReportWriter::WriteValue(const std::string& text)
{
  Writer->WriteTextElement("td", XmlText(text));
}
