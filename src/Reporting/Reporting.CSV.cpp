/*
 * Turns report cells into separated lines on a stream. Each value passes through CellText,
 * Neutralize and Quote in that order and is written at once, so only the column position and count
 * are kept between calls. WriteHeader has to come before the first record, because its column
 * count decides which values are followed by a separator, while BeginRecord and BeginSummary set
 * the position back to zero.
 */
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

// A plain number ("-5", "3.25", "-0,5") is no formula.
bool IsPlainNumber(const std::string& text)
{
  // The sign is skipped once, so "-" alone has no digit and is not a plain number, and neither is
  // "--5".
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      digits = true;
    else if ((c == '.' || c == ',') && !point && digits)
      point = true;
    else
      return false;
  }
  // The last character must be a digit: "3," fails here, while ",5" already fails in the loop
  // because a point needs a digit before it.
  return digits && text.back() >= '0' && text.back() <= '9';
}

} // namespace

std::string TCSVReportWriter::CellText(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char32_t c : Utf8CodePoints(text))
    AppendUtf8(out, c == 0 ? U'\xFFFD' : c);
  return out;
}

std::string TCSVReportWriter::Neutralize(const std::string& text)
{
  if (text.empty() || std::string_view("=+-@\t\r").find(text[0]) == std::string_view::npos || IsPlainNumber(text))
    return text;
  return "'" + text;
}

std::string TCSVReportWriter::Quote(const std::string& text, char separator)
{
  if (text.find_first_of(std::string(" \"\r\n") + separator) != std::string::npos)
    return Enclose(text);
  return text;
}

void TCSVReportWriter::BeginTable(const std::string&, const std::string& caption)
{
  if (!caption.empty() || Writer->Stream()->Size() > 0)
    Writer->WriteLn(CellText(caption));
}

void TCSVReportWriter::EndTable()
{
  Writer->WriteLn();
}

void TCSVReportWriter::BeginRecord()
{
  ColumnIndex = 0;
}

void TCSVReportWriter::EndRecord()
{
  Writer->WriteLn();
}

void TCSVReportWriter::BeginSummary()
{
  ColumnIndex = 0;
}

void TCSVReportWriter::EndSummary()
{
  Writer->WriteLn();
}

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  ColumnCount = static_cast<int32_t>(columns.size());
  ColumnIndex = 0;
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0)
      line += Separator;
    line += Enclose(CellText(columns[i]));
  }
  Writer->WriteLn(line);
}

void TCSVReportWriter::WriteValue(const std::string& text)
{
  // The apostrophe has to go in before the quotation marks do, so that it ends up inside them: the
  // text =A1 B is written as "'=A1 B".
  std::string cell = Quote(Neutralize(CellText(text)), Separator);
  ++ColumnIndex;
  // The last column gets no separator: with three columns one follows the first and the second
  // value.
  if (ColumnIndex < ColumnCount)
    cell += Separator;
  Writer->Write(cell);
}
