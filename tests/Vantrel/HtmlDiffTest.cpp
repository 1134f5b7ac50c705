// The parser against independent implementations of the HTML Standard on a
// corpus of tricky snippets: both trees are dumped in one format and
// compared with python3-html5lib's; where the two differ, Chromium's parser
// is asked as a second opinion (html5lib predates parts of the standard, such
// as template contents), and the case passes when Chromium agrees with the
// engine. Departures of the parser by design are masked by rule:
// - cases in which one of the parser's own limits took effect (the
//   formatting-list cap, adoption into a table, ...) are skipped, and only
//   those named in tests/data/html/limited-cases.list: a case that newly
//   reaches a limit fails, as does a listed one that no longer does;
// - the document mode is not compared for DOCTYPEs with identifiers that the
//   parser's shorter table leaves in no-quirks mode, or whose HTML 4.01
//   public identifier comes with an empty system identifier (the parser
//   does not tell an empty identifier from a missing one).
#include "HtmlTreeDump.h"

#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

bool LimitsTouched(const TVantrelParseLimits& l)
{
  return l.NestingIgnored || l.FormattingCapDrops || l.AdoptionPassLimit || l.AdoptionIntoTable ||
         l.FormattingEndIgnored || l.ForeignNameMatches || l.ReconstructLimit || l.EofLimit || l.EofInTemplate;
}

// Output of a dumper script: one dump per "#case <key>" line.
std::map<std::string, std::string> SplitDumps(const std::string& out)
{
  std::map<std::string, std::string> dumps;
  std::string key, body;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos)
      nl = out.size();
    const std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("#case ", 0) == 0 || line == "#end") {
      if (!key.empty())
        dumps[key] = body;
      key = line == "#end" ? "" : line.substr(6);
      body.clear();
    } else {
      body += line + "\n";
    }
  }
  return dumps;
}

bool ModeMasked(const std::string& text, TVantrelQuirksMode engineMode)
{
  TVantrelTokenizer tz(text);
  TVantrelToken t;
  for (int i = 0; i < 100000 && tz.NextToken(t) && t.Kind != tkEndOfFile; ++i) {
    if (t.Kind != tkDoctype)
      continue;
    if (t.PublicId.empty() && t.SystemId.empty())
      return false;
    std::string pub = t.PublicId;
    for (char& c : pub)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool html401 = pub.rfind("-//w3c//dtd html 4.01 frameset//", 0) == 0 ||
                         pub.rfind("-//w3c//dtd html 4.01 transitional//", 0) == 0;
    return engineMode == qmNoQuirks || (html401 && t.SystemId.empty());
  }
  return false;
}

std::string WithoutMode(const std::string& dump)
{
  return dump.rfind("#mode ", 0) == 0 ? dump.substr(dump.find('\n') + 1) : dump;
}

// Chromium tells only quirks from no-quirks.
std::string ChromiumModes(const std::string& dump)
{
  const std::string limited = "#mode limited-quirks\n";
  return dump.rfind(limited, 0) == 0 ? "#mode no-quirks\n" + dump.substr(limited.size()) : dump;
}

} // namespace

TEST(VantrelHtmlDiff, CorpusMatchesHtml5lib)
{
  const std::string dir = mrvtest::SourceDir() + "/tests/data/html";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".txt")
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::vector<std::string> argv = {mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/html_dump.py"};
  argv.insert(argv.end(), files.begin(), files.end());
  std::string out;
  const int rc = mrvtest::Run(argv, &out);
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-html5lib (Debian's python3)");

  const auto oracle = SplitDumps(out);
  std::map<std::string, std::string> chromium; // asked on first disagreement
  bool askedChromium = false;

  // The cases known to reach a limit, one key per line ("#" starts a comment).
  std::set<std::string> pinned;
  {
    std::ifstream list(dir + "/limited-cases.list");
    ASSERT_TRUE(list.good()) << "no list of limited cases";
    for (std::string line; std::getline(list, line);)
      if (!line.empty() && line[0] != '#')
        pinned.insert(line);
  }
  std::set<std::string> limited;

  int compared = 0, masked = 0, failed = 0, secondOpinion = 0, unchecked = 0;
  std::map<std::string, int> maskedBy;
  for (const auto& f : files) {
    const auto cases = htmltest::ReadCorpus(f);
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const std::string key = c.File + ":" + std::to_string(i);
      TVantrelParseLimits limits;
      auto doc = c.Fragment ? ParseFragment(c.Text, c.Context, &limits) : ParseDocument(c.Text, &limits);
      if (LimitsTouched(limits)) {
        ++masked;
        limited.insert(key);
        maskedBy["nesting"] += limits.NestingIgnored > 0;
        maskedBy["formatting cap"] += limits.FormattingCapDrops > 0;
        maskedBy["adoption passes"] += limits.AdoptionPassLimit > 0;
        maskedBy["no foster parenting in adoption/reconstruction"] += limits.AdoptionIntoTable > 0;
        maskedBy["formatting end tag ignored"] += limits.FormattingEndIgnored > 0;
        maskedBy["by-name match of a foreign element"] += limits.ForeignNameMatches > 0;
        maskedBy["reconstruction depth"] += limits.ReconstructLimit > 0;
        maskedBy["end-of-file limit"] += limits.EofLimit > 0;
        maskedBy["end of file in body with open templates"] += limits.EofInTemplate > 0;
        continue;
      }
      ++compared;
      std::string mine = htmltest::DumpTree(*doc, c.Fragment);
      auto it = oracle.find(key);
      ASSERT_NE(it, oracle.end()) << key;
      std::string theirs = it->second;
      if (!c.Fragment && ModeMasked(c.Text, doc->QuirksMode)) {
        mine = WithoutMode(mine);
        theirs = WithoutMode(theirs);
      }
      if (mine == theirs)
        continue;
      if (!askedChromium) {
        askedChromium = true;
        std::vector<std::string> cargv = {mrvtest::Python(),
                                          mrvtest::SourceDir() + "/tests/Vantrel/html_dump_chromium.py"};
        cargv.insert(cargv.end(), files.begin(), files.end());
        std::string cout;
        if (mrvtest::Run(cargv, &cout) == 0)
          chromium = SplitDumps(cout);
      }
      auto ct = chromium.find(key);
      if (chromium.empty()) {
        ++unchecked; // no second opinion on this machine
        continue;
      }
      if (ct != chromium.end()) {
        std::string second = ct->second;
        std::string mineC = ChromiumModes(htmltest::DumpTree(*doc, c.Fragment));
        if (!c.Fragment && ModeMasked(c.Text, doc->QuirksMode)) {
          mineC = WithoutMode(mineC);
          second = WithoutMode(second);
        }
        if (mineC == second) {
          ++secondOpinion;
          continue;
        }
      }
      {
        ++failed;
        ADD_FAILURE() << key << (c.Fragment ? " (fragment in " + c.Context + ")" : std::string()) << "\n"
                      << c.Text << "\n--- engine\n"
                      << mine << "--- html5lib\n"
                      << theirs << "--- chromium\n"
                      << (ct != chromium.end() ? ct->second : std::string("(not available)\n"));
      }
    }
  }
  std::printf("compared %d cases (%d agree with Chromium only), %d masked by the parser's own limits, %d differ\n",
              compared, secondOpinion, masked, failed);
  for (const auto& [why, n] : maskedBy)
    if (n)
      std::printf("  masked: %d by %s\n", n, why.c_str());
  EXPECT_GT(compared, 0);
  std::string added, gone;
  for (const auto& k : limited)
    if (!pinned.count(k))
      added += "  " + k + "\n";
  for (const auto& k : pinned)
    if (!limited.count(k))
      gone += "  " + k + "\n";
  EXPECT_TRUE(added.empty()) << "cases that now reach a parser limit (not compared):\n" << added;
  EXPECT_TRUE(gone.empty()) << "listed cases that no longer reach a limit (compare them):\n" << gone;
  MRV_REQUIRE(unchecked == 0, "chromium as the second opinion on " + std::to_string(unchecked) +
                                  " cases where html5lib differs from the engine");
}
