// A JSON document of tables of records, in UTF-8 without a byte-order mark,
// written as it goes: one object per record with one member per column.
#pragma once

#include "Reporting/Reporting.Base.h"

enum TContainerType : uint8_t { ctObject = 0, ctArray = 1 };

struct TContainer {
  bool First = true;
  TContainerType Kind = ctObject;
};

// A streaming JSON writer: objects hold values and containers, arrays hold
// objects. Each item starts on its own line, indented one space per level.
class TJsonWriter : public TStreamWriter {
public:
  explicit TJsonWriter(TStream* stream);
  // Closes what is still open; failures are swallowed (call CloseAll first
  // to see them).
  ~TJsonWriter() override;

  int32_t Depth() const { return static_cast<int32_t>(Stack.size()); }
  void BeginObject(const std::string& name = std::string());
  void BeginArray(const std::string& name = std::string());
  void EndContainer();
  // Integer text (see IsIntegerText) becomes a bare number, anything else a string.
  void WriteValue(const std::string& name, const std::string& text);
  void CloseAll();

  // The JSON string literal of text.
  static std::string Quote(const std::string& text);

private:
  void Separate();
  std::string Indentation() const { return std::string(Stack.size(), ' '); }
  std::vector<TContainer> Stack;
};

class TJSONReportWriter : public TNamedColumnReportWriter {
public:
  explicit TJSONReportWriter(TStream* stream);
  ~TJSONReportWriter() override;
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
  std::unique_ptr<TJsonWriter> Writer;
};
