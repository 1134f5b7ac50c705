#include "Reporting/Reporting.CSV.h"

TCSVReportWriter::TCSVReportWriter(TStream* stream) : TCSVReportWriter(stream, TEncoding::ANSI(), ListSeparator()) {}

TCSVReportWriter::TCSVReportWriter(TStream* stream, const TEncoding& encoding, char separator)
    : Separator(separator), Writer(std::make_unique<TBOMStreamWriter>(stream, encoding))
{
}

namespace {

std::string Enclose(const std::string& text)
{
  std::string r = "\"";
  for (char c : text) {
    r += c;
    if (c == '"')
      r += '"';
  }
  r += '"';
  return r;
}

} // namespace

std::string TCSVReportWriter::Quote(const std::string& text, char separator)
{
  if (text.find_first_of(std::string(" \"\r\n") + separator) != std::string::npos)
    return Enclose(text);
  return text;
}

void TCSVReportWriter::BeginTable(const std::string&, const std::string& caption)
{
  if (!caption.empty() || Writer->Stream()->Size() > 0)
    Writer->WriteLn(caption);
}

void TCSVReportWriter::EndTable() { Writer->WriteLn(); }

void TCSVReportWriter::BeginRecord() { ColumnIndex = 0; }

void TCSVReportWriter::EndRecord() { Writer->WriteLn(); }

void TCSVReportWriter::BeginSummary() { ColumnIndex = 0; }

void TCSVReportWriter::EndSummary() { Writer->WriteLn(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  ColumnCount = static_cast<int32_t>(columns.size());
  ColumnIndex = 0;
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0)
      line += Separator;
    line += Enclose(columns[i]);
  }
  Writer->WriteLn(line);
}

void TCSVReportWriter::WriteValue(const std::string& text)
{
  std::string cell = Quote(text, Separator);
  ++ColumnIndex;
  if (ColumnIndex < ColumnCount)
    cell += Separator;
  Writer->Write(cell);
}
