/*
 * Writes report tables as a JSON document while the data comes in, without building a tree.
 * TJsonWriter keeps a stack of open containers, from which it takes the indentation, the commas
 * and the kind of bracket that closes each one. The report writer maps tables, records and
 * summaries to those containers and leaves the closing order to the levels reported by Depth.
 */
#include "Reporting/Reporting.JSON.h"

#include "Reporting/Reporting.XML.h"
#include "XmlJson/XmlJson.Json.h"

TJsonWriter::TJsonWriter(TStream* stream) : TStreamWriter(stream, TEncoding::UTF8()) {}

TJsonWriter::~TJsonWriter()
{
  try {
    CloseAll();
  } catch (...) {
    // A failed write at the end was reported to whoever called CloseAll.
  }
}

// Text that is not UTF-8 is repaired (U+FFFD), so that every reader takes
// the file.
std::string TJsonWriter::Quote(const std::string& text)
{
  return JsonQuote(SanitizeUtf8(text));
}

void TJsonWriter::Separate()
{
  if (Stack.empty())
    return;
  // The comma goes before an item, not after it, because a streaming writer cannot know whether
  // another one follows. The first item only clears the flag.
  if (Stack.back().First) {
    Stack.back().First = false;
    return;
  }
  Write(",\r\n");
}

void TJsonWriter::BeginObject(const std::string& name)
{
  // Separate must run before the push, since it concerns the parent container and not the one
  // being opened.
  Separate();
  Write(Indentation() + (name.empty() ? "{" : Quote(name) + ": {") + "\r\n");
  Stack.push_back({true, ctObject});
}

void TJsonWriter::BeginArray(const std::string& name)
{
  if (!Stack.empty() && Stack.back().Kind != ctObject)
    throw EReportError("Arrays can only contain objects");
  Separate();
  Write(Indentation() + (name.empty() ? "[" : Quote(name) + ": [") + "\r\n");
  Stack.push_back({true, ctArray});
}

void TJsonWriter::EndContainer()
{
  if (Stack.empty())
    throw EReportError("No open array or object to close");
  const TContainerType kind = Stack.back().Kind;
  // The container is popped before the indentation is taken, so that the closing bracket lines up
  // with the line that opened it.
  Stack.pop_back();
  Write("\r\n" + Indentation() + (kind == ctObject ? "}" : "]"));
}

void TJsonWriter::WriteValue(const std::string& name, const std::string& text)
{
  if (Stack.empty())
    throw EReportError("No open container to write a value.");
  if (Stack.back().Kind == ctArray)
    throw EReportError("Values can only be written within an object.");
  Separate();
  int64_t v;
  // The text "42" is written as 42 without quotation marks, while "42 ms" stays a string.
  Write(Indentation() + Quote(name) + ": " + (IsIntegerText(text, v) ? std::to_string(v) : Quote(text)));
}

void TJsonWriter::CloseAll()
{
  while (!Stack.empty())
    EndContainer();
}

TJSONReportWriter::TJSONReportWriter(TStream* stream) : Writer(std::make_unique<TJsonWriter>(stream))
{
  Writer->BeginObject();
  Writer->BeginArray("tables");
}

TJSONReportWriter::~TJSONReportWriter()
{
  try {
    Finish();
  } catch (...) {
    // Finish reports a failed write to a caller that asks.
  }
}

void TJSONReportWriter::Finish()
{
  Writer->CloseAll();
}

int32_t TJSONReportWriter::Depth() const
{
  return Writer->Depth();
}

void TJSONReportWriter::CloseLevel()
{
  Writer->EndContainer();
}

void TJSONReportWriter::OpenTable(const std::string& id, const std::string& caption)
{
  Writer->BeginObject();
  if (!id.empty())
    Writer->WriteValue("id", id);
  if (!caption.empty())
    Writer->WriteValue("caption", caption);
  // A table takes two levels, its object and the records array. The array must be closed before a
  // summary is opened, because the summary is a named member of the table object.
  Writer->BeginArray("records");
}

void TJSONReportWriter::OpenRecord()
{
  Writer->BeginObject();
}

void TJSONReportWriter::OpenSummary()
{
  Writer->BeginObject("summary");
}

void TJSONReportWriter::WriteNamedValue(const std::string& name, const std::string& text)
{
  Writer->WriteValue(name, text);
}

std::string TJSONReportWriter::ColumnName(const std::string& caption) const
{
  return ColumnMemberName(caption);
}
