// The contract through which any list is exported to a file, and the text
// writers the formats put their output through: an encoding writer, one
// that starts a stream with the encoding's byte-order mark, and one that
// writes indented, escaped markup.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Stream.h"
#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Root of the exceptions of the report writers.
class EReportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text encoding: UTF-8 text in, the bytes of the encoding out.
class TEncoding {
public:
  virtual ~TEncoding() = default;
  virtual std::string GetBytes(const std::string& utf8) const = 0;
  virtual std::string Preamble() const = 0;
  virtual std::string Name() const = 0;

  // UTF-8 with the preamble EF BB BF.
  static const TEncoding& UTF8();
  // The character set of the user's locale (the environment's LC_ALL,
  // LC_CTYPE, LANG), read once; UTF-8 locales get the UTF-8 preamble.
  static const TEncoding& ANSI();
  // Releases the process-wide encodings.
  static void Done();
};

// An encoding through iconv. Characters the target lacks become what
// iconv's transliteration gives (a near letter or "?"). A codeset iconv does
// not know raises EReportError.
class TCodesetEncoding : public TEncoding {
public:
  explicit TCodesetEncoding(const std::string& codeset);
  std::string GetBytes(const std::string& utf8) const override;
  std::string Preamble() const override;
  std::string Name() const override { return Codeset; }

private:
  std::string Codeset;
  bool IsUtf8;
};

// The character set of a locale name ("" for the environment's), e.g.
// "UTF-8", "ISO-8859-15", "CP1251"; "ANSI_X3.4-1968" for C/POSIX.
std::string LocaleCodeset(const std::string& localeName);
// The list separator of a locale: ";" where its decimal separator is ",",
// else ",".
char LocaleListSeparator(const std::string& localeName);
// The environment's list separator, read once.
char ListSeparator();

// Integer text: a canonical decimal (optional "-", no leading zeros, no
// sign on zero) of at most 15 digits, so that spreadsheets and JSON readers
// keep it exact. "007", "+7", "$10", "%101" and " 7" are text.
bool IsIntegerText(const std::string& text, int64_t& value);
bool IsIntegerText(const std::string& text);

// A date-time as the user's locale writes it ("%x"), with the time ("%X")
// when it is not midnight.
std::string LocaleDateTimeText(TDateTime value);
// A local date-time in the ISO 8601 form "YYYY-MM-DDThh:mm:ss" (no zone),
// the date alone when it is midnight.
std::string IsoLocalDateTimeText(TDateTime value);

class TReportWriter {
public:
  virtual ~TReportWriter() = default;
  virtual void BeginTable(const std::string& id, const std::string& caption) = 0;
  virtual void EndTable() = 0;
  virtual void BeginRecord() = 0;
  virtual void EndRecord() = 0;
  virtual void BeginSummary() = 0;
  virtual void EndSummary() = 0;
  virtual void WriteHeader(const std::vector<std::string>& columns) = 0;
  virtual void WriteValue(const std::string& text) = 0;
  virtual bool IsTextLayout() const = 0;
  // Writes what completes the document (closing tags and brackets); raises
  // when that write fails. The destructor calls it when it was not called,
  // and then swallows a failure, so call it to learn whether the file is whole.
  virtual void Finish() {}

  // The plain decimal text of value through WriteValue.
  void WriteIntValue(int64_t value) { WriteValue(std::to_string(value)); }
  // A date (a day a list shows as "Today", say) as a date, so that a file
  // says the same tomorrow: in the locale's form for the formats people
  // read, in ISO 8601 where each value is named (XML, JSON).
  virtual void WriteDateTimeValue(TDateTime value) { WriteValue(LocaleDateTimeText(value)); }
};

// The writer of the formats whose records name each value by its column
// (XML, JSON): a table holds records, a record one named value per column,
// the summary is a record of its own. A format supplies the nesting; this
// class keeps the column names and where a record stands.
class TNamedColumnReportWriter : public TReportWriter {
public:
  void BeginTable(const std::string& id, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override { OpenRecord(); }
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& columns) override;
  // A value beyond the declared columns raises std::out_of_range.
  void WriteValue(const std::string& text) override;
  void WriteDateTimeValue(TDateTime value) override { WriteValue(IsoLocalDateTimeText(value)); }
  bool IsTextLayout() const override { return false; }

protected:
  // How deep the format's nesting is open, and closing its innermost level.
  virtual int32_t Depth() const = 0;
  virtual void CloseLevel() = 0;
  // Opens a table and what holds its records.
  virtual void OpenTable(const std::string& id, const std::string& caption) = 0;
  virtual void OpenRecord() = 0;
  // Opens the summary in the place of the record just closed.
  virtual void OpenSummary() = 0;
  virtual void WriteNamedValue(const std::string& name, const std::string& text) = 0;
  // The name of a column's values, from its caption.
  virtual std::string ColumnName(const std::string& caption) const = 0;

private:
  int32_t ColumnIndex = 0;
  int32_t TableDepth = 0;
  std::vector<std::string> ColumnNames;
};

// Encodes text onto a stream (not owned). Every write moves all its bytes
// or raises the stream's write error.
class TStreamWriter {
public:
  TStreamWriter(TStream* stream, const TEncoding& encoding);
  virtual ~TStreamWriter() = default;
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  void WriteBytes(const std::string& bytes);
  void Write(const std::string& text);
  void WriteLn(const std::string& text);
  void WriteLn();
  TStream* Stream() const { return FStream; }

protected:
  TStream* FStream;
  const TEncoding& Encoding;
};

// A stream writer that starts a stream at position 0 with the preamble.
class TBOMStreamWriter : public TStreamWriter {
public:
  TBOMStreamWriter(TStream* stream, const TEncoding& encoding);
};

// Writes indented markup, one space per open element, every line ended by
// CR LF, with a stack of the open elements.
class TTagStreamWriter : public TStreamWriter {
public:
  TTagStreamWriter(TStream* stream, const TEncoding& encoding) : TStreamWriter(stream, encoding) {}
  // Closes what is still open; failures are swallowed (call CloseAll first
  // to see them).
  ~TTagStreamWriter() override;

  int32_t Depth() const { return static_cast<int32_t>(Stack.size()); }
  static std::string Escape(const std::string& text);
  void OpenTag(const std::string& name, const std::string& attributes = std::string());
  void StartTag(const std::string& name, const std::string& attributes = std::string());
  void WriteElement(const std::string& name, const std::string& text, const std::string& attributes = std::string());
  // Escape, and CR as "&#13;", which a reader would otherwise turn into LF.
  static std::string EscapeText(const std::string& text);
  // An element of text from outside (a list cell): escaped by EscapeText.
  void WriteTextElement(const std::string& name, const std::string& text,
                        const std::string& attributes = std::string());
  // With no open element raises EReportError.
  void CloseTag();
  // Closes every open element, innermost first.
  void CloseAll();

private:
  std::string StartTagText(const std::string& name, const std::string& attributes) const;
  std::vector<std::string> Stack;
};
