// Writes a parser node tree as the line-based dump that the html5lib
// dumper (html_dump.py) writes, and reads the corpus files both use.
#pragma once

#include "Vantrel/html/Vantrel.HtmlParser.h"

#include <string>
#include <vector>

namespace htmltest {

struct TCase {
  std::string File;
  std::string Context; // empty for a whole document
  bool Fragment = false;
  std::string Text;
};

std::vector<TCase> ReadCorpus(const std::string& path);
// Dump of a document, or of the html element's children for a fragment.
std::string DumpTree(const TVantrelHtmlNode& doc, bool fragment);

} // namespace htmltest
