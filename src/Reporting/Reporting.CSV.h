// Comma-separated values for spreadsheet programs of the user's locale: the
// locale's character set and list separator, CR LF line ends.
#pragma once

#include "Reporting/Reporting.Base.h"

class TCSVReportWriter : public TReportWriter {
public:
  // The stream is not owned.
  explicit TCSVReportWriter(TStream* stream);
  TCSVReportWriter(TStream* stream, const TEncoding& encoding, char separator);

  void BeginTable(const std::string& id, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& columns) override;
  void WriteValue(const std::string& text) override;
  bool IsTextLayout() const override { return false; }

  // The cell as written: enclosed in quotation marks (each one inside
  // doubled) when it holds a space, a quotation mark, the separator, CR or LF.
  static std::string Quote(const std::string& text, char separator);
  // A cell that a spreadsheet would read as a formula (it begins with "=",
  // "+", "-", "@", TAB or CR and is no plain number) gets a leading "'".
  static std::string Neutralize(const std::string& text);
  // The text a cell can hold: NUL and bytes that are not UTF-8 become U+FFFD.
  static std::string CellText(const std::string& text);

private:
  char Separator;
  int32_t ColumnCount = 0;
  int32_t ColumnIndex = 0;
  std::unique_ptr<TBOMStreamWriter> Writer;
};
