// An XML document of tables of records, in UTF-8 without a byte-order mark;
// each record holds one element per column, named after the column.
#pragma once

#include "Reporting/Reporting.Base.h"

// The declaration and the root element; destruction closes root. Element
// texts and attribute values are made valid XML characters (what XML
// cannot hold becomes U+FFFD).
class TXMLWriter : public TTagStreamWriter {
public:
  explicit TXMLWriter(TStream* stream);
};

class TXMLReportWriter : public TNamedColumnReportWriter {
public:
  explicit TXMLReportWriter(TStream* stream);
  ~TXMLReportWriter() override;
  void Finish() override;

protected:
  int32_t Depth() const override;
  void CloseLevel() override;
  void OpenTable(const std::string& id, const std::string& caption) override;
  void OpenRecord() override;
  void OpenSummary() override;
  void WriteNamedValue(const std::string& name, const std::string& text) override;
  std::string ColumnName(const std::string& caption) const override;

private:
  std::unique_ptr<TXMLWriter> Writer;
};

// A column caption lower-cased with spaces as "-" (the member and element
// name of XML and JSON exports).
std::string ColumnMemberName(const std::string& caption);
// ColumnMemberName made a valid XML name: every character XML names cannot
// hold becomes "-", and "_" goes first when the name cannot start as it is.
std::string XmlElementName(const std::string& caption);
// Text with every character XML 1.0 cannot hold (control characters,
// U+FFFE, U+FFFF, bytes that are not UTF-8) replaced by U+FFFD.
std::string XmlText(const std::string& text);
