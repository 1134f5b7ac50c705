// fuzz-deps: mrv_Reporting mrv_Vantrel mrv_XmlJson mrv_Base
// Exported lists carry names that came from the network. Any such texts
// (well-formed UTF-8 without control characters, cut at 0xFF bytes into
// cells of three columns) come back unchanged, cell by cell, when the CSV,
// HTML, JSON and XML files are read again (a CSV cell that a spreadsheet
// would evaluate with a leading "'"): no text can add a cell, a row, an
// element or a member.
#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.HTML.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.XML.h"
#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/html/Vantrel.HtmlParser.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "XmlJson/XmlJson.Json.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using TRows = std::vector<std::vector<std::string>>;
const std::vector<std::string> kColumns = {"Name", "IP & MAC", "Count"};

void Expect(bool ok)
{
  if (!ok)
    std::abort();
}

std::string Export(TReportWriter& w, TMemoryStream& s, const TRows& rows)
{
  w.BeginTable("devices", "Devices");
  w.WriteHeader(kColumns);
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool summary = i + 1 == rows.size();
    summary ? w.BeginSummary() : w.BeginRecord();
    for (const auto& v : rows[i])
      w.WriteValue(v);
    summary ? w.EndSummary() : w.EndRecord();
  }
  w.EndTable();
  w.Finish();
  return s.Text();
}

TRows ReadCsv(const std::string& text)
{
  TRows rows(1);
  std::string cell;
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        cell += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        cell += c;
    } else if (c == '"' && cell.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      rows.back().push_back(cell);
      cell.clear();
      wasQuoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(cell);
      cell.clear();
      wasQuoted = false;
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  return rows;
}

void CheckCsv(const TRows& rows)
{
  TMemoryStream s;
  TCSVReportWriter w(&s, TEncoding::UTF8(), ',');
  const std::string text = Export(w, s, rows);
  Expect(text.rfind("\xEF\xBB\xBF", 0) == 0);
  TRows back = ReadCsv(text.substr(3));
  // caption, header, the rows, the empty line that ends the table
  Expect(back.size() == rows.size() + 4);
  // Cells a spreadsheet would evaluate come back with their leading apostrophe.
  for (size_t i = 0; i < rows.size(); ++i) {
    Expect(back[i + 2].size() == rows[i].size());
    for (size_t j = 0; j < rows[i].size() && j < back[i + 2].size(); ++j)
      Expect(back[i + 2][j] == TCSVReportWriter::Neutralize(rows[i][j]));
  }
}

void CollectText(const TVantrelHtmlNode& n, std::string& out)
{
  if (n.Kind == nkText || n.Kind == nkWhitespace)
    out += n.Data;
  for (const auto& c : n.Children)
    CollectText(*c, out);
}

void CollectCells(const TVantrelHtmlNode& n, TRows& rows)
{
  if (n.IsHtml("tr"))
    rows.emplace_back();
  if (n.IsHtml("td")) {
    std::string text;
    CollectText(n, text);
    rows.back().push_back(text);
    return;
  }
  for (const auto& c : n.Children)
    CollectCells(*c, rows);
}

void CheckHtml(const TRows& rows)
{
  TMemoryStream s;
  TRows back;
  {
    THTMLReportWriter w(&s);
    CollectCells(*ParseDocument(Export(w, s, rows)), back);
  }
  // the header row holds th cells only
  Expect(back.size() == rows.size() + 1 && back[0].empty());
  for (size_t i = 0; i < rows.size(); ++i)
    Expect(back[i + 1] == rows[i]);
}

void CheckJson(const TRows& rows)
{
  TMemoryStream s;
  TJSONReportWriter w(&s);
  TJsonDocument doc;
  doc.LoadFromUtf8(Export(w, s, rows));
  TJsonNode* table = doc.Root()->FindMember("tables")->FirstChild();
  TRows back;
  auto readRecord = [&](const TJsonNode* record) {
    back.emplace_back();
    for (const TJsonNode* v = record->FirstChild(); v; v = v->NextSibling())
      back.back().push_back(v->Kind() == jkString ? v->GetString() : v->Value());
  };
  if (TJsonNode* records = table->FindMember("records"))
    for (const TJsonNode* r = records->FirstChild(); r; r = r->NextSibling())
      readRecord(r);
  readRecord(table->FindMember("summary"));
  Expect(back == rows);
}

void CheckXml(const TRows& rows)
{
  TMemoryStream s;
  std::unique_ptr<TXMLDocument> doc;
  {
    TXMLReportWriter w(&s);
    doc = ParseXml(Export(w, s, rows));
  }
  // root / table / records, summary: every cell is an element whose text
  // is the value; the reader drops texts of white space only.
  const TDOMNode* table = doc->DocumentElement->FirstChild;
  TRows back;
  std::function<void(const TDOMNode*)> walk = [&](const TDOMNode* n) {
    for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling) {
      if (c->NodeType != TDOMNode::ntElement)
        continue;
      const auto* e = static_cast<const TDOMElement*>(c);
      if (e->TagName == "record" || e->TagName == "summary") {
        back.emplace_back();
        for (const TDOMNode* v = c->FirstChild; v; v = v->NextSibling)
          back.back().push_back(v->FirstChild ? v->FirstChild->NodeValue : std::string());
      } else {
        walk(c);
      }
    }
  };
  walk(table);
  Expect(back.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t k = 0; k < rows[i].size(); ++k)
      if (rows[i][k].find_first_not_of(" \t\n\r") != std::string::npos &&
          rows[i][k].find("\xEF\xBF\xBE") == std::string::npos && rows[i][k].find("\xEF\xBF\xBF") == std::string::npos)
        Expect(back[i][k] == rows[i][k]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 2048)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> cells;
  for (size_t pos = 0; pos <= input.size();) {
    size_t end = input.find('\xFF', pos);
    if (end == std::string::npos)
      end = input.size();
    std::string cell = SanitizeUtf8(input.substr(pos, end - pos));
    for (char& c : cell)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        c = ' ';
    cells.push_back(cell);
    pos = end + 1;
  }
  cells.resize((cells.size() + 2) / 3 * 3);
  TRows rows;
  for (size_t i = 0; i < cells.size(); i += 3)
    rows.push_back({cells[i], cells[i + 1], cells[i + 2]});
  CheckCsv(rows);
  CheckHtml(rows);
  CheckJson(rows);
  CheckXml(rows);
  return 0;
}
