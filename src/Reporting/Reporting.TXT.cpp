/*
 * Collects a whole table in memory, column by column, and writes it as aligned text when the table
 * ends. Nothing can be written earlier, because the width of a column is known only after its last
 * value. Summary values are kept as one more line below the records.
 */
#include "Reporting/Reporting.TXT.h"

size_t CodePointCount(const std::string& utf8)
{
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a letter stored in two bytes
  // adds one to the width.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80)
      ++n;
  return n;
}

namespace {

// A cell on one line: control characters (line breaks, tabs, C1 controls,
// the line and paragraph separators) become spaces.
std::string OneLine(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char32_t c : Utf8CodePoints(text))
    AppendUtf8(out, c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ? U' ' : c);
  return out;
}

[[noreturn]] void ListIndexError(size_t index)
{
  throw std::out_of_range("List index (" + std::to_string(index) + ") out of bounds");
}

} // namespace

TTextReportWriter::TTextReportWriter(TStream* stream)
    : Writer(std::make_unique<TBOMStreamWriter>(stream, TEncoding::UTF8()))
{
}

void TTextReportWriter::BeginTable(const std::string&, const std::string& caption)
{
  if (!caption.empty() || Writer->Stream()->Size() > 0)
    Writer->WriteLn(caption);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& columns)
{
  ColumnCount = static_cast<int32_t>(columns.size());
  // The header text becomes entry 0 of its column, which is why it counts towards the width and
  // comes out as the first line.
  for (const auto& c : columns)
    Columns.push_back({OneLine(c)});
}

void TTextReportWriter::BeginRecord()
{
  ColumnIndex = 0;
}

void TTextReportWriter::BeginSummary()
{
  ColumnIndex = 0;
}

void TTextReportWriter::WriteValue(const std::string& text)
{
  // The header fixes the number of columns, so a value without a header before it is refused too.
  if (ColumnIndex < 0 || static_cast<size_t>(ColumnIndex) >= Columns.size())
    ListIndexError(static_cast<size_t>(ColumnIndex));
  Columns[static_cast<size_t>(ColumnIndex)].push_back(OneLine(text));
  ++ColumnIndex;
}

void TTextReportWriter::EndTable()
{
  std::vector<std::vector<std::string>> cols;
  cols.swap(Columns); // the next table starts empty, whatever happens here
  std::vector<size_t> width(cols.size(), 0);
  size_t lines = 0;
  for (size_t c = 0; c < cols.size(); ++c) {
    for (const auto& e : cols[c])
      width[c] = std::max(width[c], CodePointCount(e));
    lines = std::max(lines, cols[c].size());
  }
  for (size_t r = 0; r < lines; ++r) {
    std::string line;
    for (size_t c = 0; c < cols.size(); ++c) {
      if (r >= cols[c].size())
        ListIndexError(r);
      const std::string& e = cols[c][r];
      // The padding goes in front of the entry, with one more space between columns: an entry of 3
      // in a second column of width 5 gets 5 - 3 + 1 = 3 spaces.
      line.append(width[c] - CodePointCount(e) + (c > 0 ? 1 : 0), ' ');
      line += e;
    }
    Writer->WriteLn(line);
    if (r == 0) {
      std::string rule;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (c > 0)
          rule += ' ';
        rule.append(width[c], '=');
      }
      Writer->WriteLn(rule);
    }
  }
}
