// The tokenizer's run scan gives the same answer on every processor level,
// and the parser the same trees.
#include "HtmlTreeDump.h"

#include "Vantrel/html/Vantrel.HtmlScan.h"

#include "support/TestSupport.h"

#include <filesystem>

namespace {

// Restores the level the tests found.
struct TLevelGuard {
  // The level is shared by the whole process, so a guard must be created before the first change;
  // its destructor also runs when an assertion leaves the test early.
  THtmlScanLevel Saved = GetHtmlScanLevel();
  ~TLevelGuard() { SetHtmlScanLevel(Saved); }
};

TEST(VantrelHtmlScan, RunsEndAtTheSameByteOnEveryLevel)
{
  const TLevelGuard guard;
  const struct {
    char Stop;
    // The two stops passed to the scan. Carriage return, NUL and bytes from 0x80 up end a run
    // although they are not passed.
    char Stop1, Stop2;
  } cases[] = {
      {'"', '"', '&'},   {'&', '"', '&'},    {'-', '-', '-'},    {'\r', '\'', '&'},
      {'\0', '\'', '&'}, {'\x80', '"', '&'}, {'\xff', '-', '-'}, {'x', '"', '&'}, // x: no stop at all
  };
  for (const auto& c : cases)
    for (size_t at = 0; at < 70; ++at)
      for (size_t from : {size_t(0), size_t(1), size_t(17)}) {
        // Moving the stop through 70 places and starting at 0, 1 and 17 covers block edges,
        // unaligned starts and the tail.
        std::string s(80, 'a');
        s[at] = c.Stop;
        size_t expected = 0;
        for (const auto level : SelectableHtmlScanLevels()) {
          SetHtmlScanLevel(level);
          const size_t n = HtmlPlainRun(s, from, c.Stop1, c.Stop2);
          // The portable result is the reference, so that level must come first in the list.
          if (level == hsPortable)
            expected = n;
          EXPECT_EQ(n, expected) << "level " << int(level) << " stop " << int(uint8_t(c.Stop)) << " at " << at;
        }
        // Checks the reference itself: a stop at 20 seen from 17 gives 3, while one at 5 lies
        // behind the start and the run is 63, to the end.
        if (c.Stop == 'x')
          EXPECT_EQ(expected, s.size() - from);
        else
          EXPECT_EQ(expected, at >= from ? at - from : s.size() - from);
      }
  EXPECT_EQ(HtmlPlainRun("abc", 3, '"', '&'), 0u);
  EXPECT_EQ(HtmlPlainRun("abc", 9, '"', '&'), 0u);
}

TEST(VantrelHtmlScan, CorpusTreesAgreeOnEveryLevel)
{
  const TLevelGuard guard;
  const std::string dir = mrvtest::SourceDir() + "/tests/data/html";
  std::vector<htmltest::TCase> cases;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".txt")
      for (auto& c : htmltest::ReadCorpus(e.path().string()))
        cases.push_back(std::move(c));
  // Long runs with every stop, across the vector widths.
  std::string longRun = "<!-- " + std::string(70, 'c') + "-x-" + std::string(40, 'd') + "\r\n\xc3\xa9 -->";
  // The NUL is added as a char because a string literal would end at it.
  longRun += "<p title=\"" + std::string(45, 'v') + "&amp;" + std::string(33, 'w') + "\r" + '\0' +
             "\xe2\x82\xac\" class='" + std::string(64, 'q') + "&lt'>x</p>";
  cases.push_back({"long", "", false, longRun});
  // The long case alone makes one, so this proves that the corpus was found.
  ASSERT_GT(cases.size(), 1u);
  std::vector<std::string> portable;
  for (const auto level : SelectableHtmlScanLevels()) {
    SetHtmlScanLevel(level);
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const auto doc = c.Fragment ? ParseFragment(c.Text, c.Context) : ParseDocument(c.Text);
      const std::string dump = htmltest::DumpTree(*doc, c.Fragment);
      if (level == hsPortable)
        portable.push_back(dump);
      else
        EXPECT_EQ(dump, portable[i]) << "level " << int(level) << ": " << c.Text;
    }
  }
}

} // namespace
