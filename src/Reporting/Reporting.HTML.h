// An HTML page with one table per exported table, in UTF-8 without a
// byte-order mark.
#pragma once

#include "Reporting/Reporting.Base.h"

// The document title; the list export sets it before it creates a writer.
std::string& HtmlTitle();

// The page: doctype, head with charset, title and style sheet, and body.
// Destruction closes body and html.
class THTMLWriter : public TTagStreamWriter {
public:
  explicit THTMLWriter(TStream* stream);
};

class THTMLReportWriter : public TReportWriter {
public:
  explicit THTMLReportWriter(TStream* stream);
  ~THTMLReportWriter() override;

  void BeginTable(const std::string& id, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& columns) override;
  void WriteValue(const std::string& text) override;
  bool IsTextLayout() const override { return true; }
  void Finish() override;

private:
  std::unique_ptr<THTMLWriter> Writer;
};

// The attribute text id="..." with the value escaped as markup, or nothing
// for an empty id.
std::string IdAttribute(const std::string& id);
