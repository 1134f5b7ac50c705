// An aligned plain-text table in UTF-8 with a byte-order mark: every column
// right-aligned to its widest entry, a line of "=" under the header.
#pragma once

#include "Reporting/Reporting.Base.h"

class TTextReportWriter : public TReportWriter {
public:
  // The stream is not owned.
  explicit TTextReportWriter(TStream* stream);

  void BeginTable(const std::string& id, const std::string& caption) override;
  // Lays out and writes the table kept so far. A column with fewer entries
  // than the longest raises std::out_of_range after the lines before it.
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override {}
  void BeginSummary() override;
  void EndSummary() override {}
  void WriteHeader(const std::vector<std::string>& columns) override;
  // A value beyond the declared columns raises std::out_of_range.
  void WriteValue(const std::string& text) override;
  bool IsTextLayout() const override { return true; }

private:
  int32_t ColumnCount = 0;
  int32_t ColumnIndex = 0;
  std::vector<std::vector<std::string>> Columns;
  std::unique_ptr<TBOMStreamWriter> Writer;
};

// The number of Unicode code points of UTF-8 text (a byte that does not
// start a valid sequence counts as one).
size_t CodePointCount(const std::string& utf8);
