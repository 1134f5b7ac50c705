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
std::string TJsonWriter::Quote(const std::string& text) { return JsonQuote(SanitizeUtf8(text)); }

void TJsonWriter::Separate()
{
  if (Stack.empty())
    return;
  if (Stack.back().First) {
    Stack.back().First = false;
    return;
  }
  Write(",\r\n");
}

void TJsonWriter::BeginObject(const std::string& name)
{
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

void TJSONReportWriter::Finish() { Writer->CloseAll(); }

void TJSONReportWriter::BeginTable(const std::string& id, const std::string& caption)
{
  TableDepth = Writer->Depth();
  Writer->BeginObject();
  if (!id.empty())
    Writer->WriteValue("id", id);
  if (!caption.empty())
    Writer->WriteValue("caption", caption);
  Writer->BeginArray("records");
}

void TJSONReportWriter::EndTable()
{
  while (Writer->Depth() > TableDepth)
    Writer->EndContainer();
}

void TJSONReportWriter::BeginRecord() { Writer->BeginObject(); }

void TJSONReportWriter::EndRecord()
{
  Writer->EndContainer();
  ColumnIndex = 0;
}

void TJSONReportWriter::BeginSummary()
{
  Writer->EndContainer();
  Writer->BeginObject("summary");
}

void TJSONReportWriter::EndSummary()
{
  Writer->EndContainer();
  ColumnIndex = 0;
}

void TJSONReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  ColumnNames.clear();
  for (const auto& c : columns)
    ColumnNames.push_back(ColumnMemberName(c));
}

void TJSONReportWriter::WriteValue(const std::string& text)
{
  if (ColumnIndex < 0 || static_cast<size_t>(ColumnIndex) >= ColumnNames.size())
    throw std::out_of_range("List index (" + std::to_string(ColumnIndex) + ") out of bounds");
  Writer->WriteValue(ColumnNames[static_cast<size_t>(ColumnIndex)], text);
  ++ColumnIndex;
}
