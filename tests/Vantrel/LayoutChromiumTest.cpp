// Layout fixtures (tests/Vantrel/layout) against headless Chromium, started
// once for all of them (tests/Vantrel/layout_chromium.py), and the harness's
// own pieces: fixture files, the oracle's output, departure rules.
#include "LayoutHarness.h"
#include "LayoutTestHost.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElText.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace layouttest;

TEST(LayoutHarness, FixtureFilesAndTheirErrors)
{
  const std::string text = "#case one 100x50\n<!DOCTYPE html><p>a</p>\n# a comment\n#case sweep 80,120x40\n<p>b</p>\n";
  const std::vector<TFixtureCase> cases = ParseFixtures(text, "f", "p{}");
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(cases[0].Name, "f:one");
  EXPECT_EQ(cases[0].Html, "<!DOCTYPE html><style>p{}</style><p>a</p>\n");
  EXPECT_EQ(cases[1].Name, "f:sweep@80");
  EXPECT_EQ(cases[2].Name, "f:sweep@120");
  EXPECT_EQ(cases[2].Width, 120);
  EXPECT_EQ(cases[2].Height, 40);
  EXPECT_EQ(cases[2].Html, "<style>p{}</style><p>b</p>\n");

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"<p>x</p>\n#case a 1x1\n<p></p>", "f:1: text before the first #case line"},
      {"#case a 100\n<p></p>", "f:1: expected \"#case name WIDTHxHEIGHT\""},
      {"#case a 0x10\n<p></p>", "f:1: expected"},
      {"#case a 10,x10\n<p></p>", "f:1: expected"},
      {"#case a 10x10 later\n<p></p>", "f:1: expected"},
      {"#case a 10x10\n\n", "f: case a has no HTML"},
      {"#case a 10x10\n<p>\xF0\x9F\x98\x80</p>", "f: case a uses U+1F600, which the test font lacks"},
  };
  for (const auto& c : bad) {
    const std::string error = mrvtest::ErrorOf([&] { ParseFixtures(c.text, "f", ""); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(LayoutHarness, OracleOutputIsReadStrictly)
{
  std::map<std::string, TCaseGeometry> r;
  std::string error;
  ASSERT_TRUE(ParseChromiumOutput("#case a\nm BackCompat\ne 0 html 0 0 100 20 100 20\ne 1 span 1 2 3 4 0 0\n"
                                  "f 1 1 2 3 4\nf 1 0 22 5 4\ng 0 10 20.5 | 5\nr 0 1 2 3 4\nr 1 missing\np 0 1\n#end\n",
                                  r, error))
      << error;
  const TCaseGeometry& g = r["a"];
  EXPECT_EQ(g.CompatMode, "BackCompat");
  ASSERT_EQ(g.Elements.size(), 2u);
  EXPECT_EQ(g.Elements[1].Fragments.size(), 2u);
  EXPECT_EQ(g.Elements[1].Fragments[1].y, 22);
  EXPECT_TRUE(g.Elements[0].IsGrid);
  EXPECT_EQ(g.Elements[0].GridColumns, (std::vector<float>{10, 20.5f}));
  EXPECT_EQ(g.Elements[0].GridRows, std::vector<float>{5});
  EXPECT_TRUE(g.RangeMissing[1]);
  EXPECT_EQ(g.Points, std::vector<int32_t>{1});
  for (const char* text :
       {"#case a\ne 0 html 0 0 x 20 100 20\n#end\n", "#case a\ne 1 html 0 0 1 1 1 1\n#end\n",
        "e 0 html 0 0 1 1 1 1\n#end\n", "#case a\nq 0 1\n#end\n", "#case a\n",
        "#case a\ne 0 html 0 0 1 1 1 1\ng 0 10\n#end\n", "#case a\ne 0 div 0 0 1 1 1 1\ng 0 x | 1\n#end\n",
        "m CSS1Compat\n#case a\n#end\n", "#case a\nm CSS1Compat\nm BackCompat\n#end\n"}) {
    std::map<std::string, TCaseGeometry> bad;
    EXPECT_FALSE(ParseChromiumOutput(text, bad, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

// Each case must come out in the engine's mode: a document without a
// doctype in quirks mode, a limited-quirks one as no-quirks.
TEST(LayoutHarness, ChromiumModeMustBeTheEngines)
{
  const struct {
    TVantrelQuirksMode Mode;
    const char* Theirs; // empty: no mode line
    bool Agrees;
  } modes[] = {{qmQuirks, "BackCompat", true},        {qmNoQuirks, "CSS1Compat", true},
               {qmLimitedQuirks, "CSS1Compat", true}, {qmQuirks, "CSS1Compat", false},
               {qmNoQuirks, "BackCompat", false},     {qmNoQuirks, "", false}};
  for (const auto& m : modes) {
    TChromiumCase c;
    c.Fixture.Name = "f:a";
    c.Mode = m.Mode;
    std::map<std::string, TCaseGeometry> results;
    results["f:a"].CompatMode = m.Theirs;
    std::string error;
    EXPECT_EQ(ModesAgree({c}, results, error), m.Agrees) << int(m.Mode) << " " << m.Theirs;
    EXPECT_EQ(error.find("case f:a: Chromium's document.compatMode is") == 0, !m.Agrees) << error;
    results.clear();
    EXPECT_FALSE(ModesAgree({c}, results, error));
  }
}

TEST(LayoutHarness, ComparisonToleranceAndDepartures)
{
  TCaseGeometry a, b;
  a.Elements.push_back({"p", TVantrelPosition::Create(0, 0, 100, 20), 100, 20, {}, false, {}, {}});
  b = a;
  b.Elements[0].Box.width = 100.125f; // within 1/8 px
  a.Ranges = {{TVantrelPosition::Create(0, 0, 20, 16)}, {TVantrelPosition::Create(0, 20, 20, 16)}};
  b.Ranges = a.Ranges;
  std::map<std::string, int32_t> dropped;
  EXPECT_TRUE(CompareGeometry("<p>x</p>", a, b, dropped).empty());
  b.Elements[0].Box.width = 100.25f;
  b.Ranges[1][0] = TVantrelPosition::Create(22, 0, 20, 16); // on the first line in the engine
  const std::vector<std::string> diffs = CompareGeometry("<p>x</p>", a, b, dropped);
  EXPECT_EQ(diffs, (std::vector<std::string>{"element 0 <p>: Chromium 0,0 100x20, engine 0,0 100.25x20",
                                             "word 1: Chromium 0,20 20x16, engine 22,0 20x16",
                                             "word 1 starts a line in Chromium only"}));
  EXPECT_TRUE(dropped.empty());
  // Justified text: horizontal edges are dropped and counted; the line
  // starts still count.
  const std::vector<std::string> justified = CompareGeometry("<p style='text-align: justify'>x</p>", a, b, dropped);
  EXPECT_EQ(justified, (std::vector<std::string>{"word 1: Chromium 0,20 20x16, engine 22,0 20x16",
                                                 "word 1 starts a line in Chromium only"}));
  EXPECT_EQ(dropped["justification"], 3);
  // The splitter rule looks at the text only, not at the markup.
  dropped.clear();
  CompareGeometry("<p style='white-space: pre-wrap'>x</p>", a, a, dropped);
  EXPECT_TRUE(dropped.empty());
  CompareGeometry("<p>well-known</p>", a, a, dropped);
  EXPECT_GT(dropped["word splitter"], 0);
  // A last word that ends at the line end (or up to half a pixel past it)
  // in the engine and on the next line in Chromium; not one ending 1 px
  // short of it, nor one Chromium keeps on the line.
  struct Case {
    float End;
    bool Moved, Drops;
  } ends[] = {{100, true, true}, {100.5f, true, true}, {99.9f, true, true},
              {99, true, false}, {101, true, false},   {100, false, false}};
  for (const auto& c : ends) {
    TCaseGeometry theirs = a, e = a;
    e.Ranges[0][0] = TVantrelPosition::Create(c.End - 20, 0, 20, 16);
    theirs.Ranges[0][0] = c.Moved ? TVantrelPosition::Create(0, 20, 20, 16) : e.Ranges[0][0];
    dropped.clear();
    CompareGeometry("<p>x</p>", theirs, e, dropped);
    EXPECT_EQ(dropped.count("line-end fit") != 0, c.Drops) << c.End;
  }
  // Lines as high as the strut: only where a font size shares a set line
  // height, and only while no block of the engine's comes out taller.
  const std::string mixed = "<p style='line-height: 24px'>a <span style='font-size: 32px'>b</span></p>";
  struct Strut {
    const char* Html;
    float OurHeight;
    bool Drops;
  } struts[] = {{mixed.c_str(), 18, true},
                {mixed.c_str(), 22, false},
                {mixed.c_str(), 20, false},
                {"<p style='line-height: normal'>a <span style='font-size: 32px'>b</span></p>", 18, false},
                {"<p style='line-height: 24px'>a b</p>", 18, false}};
  for (const Strut& c : struts) {
    TCaseGeometry e = a;
    e.Elements[0].Box.height = c.OurHeight;
    dropped.clear();
    CompareGeometry(c.Html, a, e, dropped);
    EXPECT_EQ(dropped.count("line height as the strut") != 0, c.Drops) << c.Html << " " << c.OurHeight;
  }
}

// Every fixture in Chromium: the engine's element tree and word pieces must
// be Chromium's, and every word must be exactly as wide there as the test
// host measures it (the test font is in use and the table is its advances).
TEST(PeerLayoutChromium, FixturesAgree)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  const std::vector<TFixtureCase> fixtures = LoadFixtures();
  ASSERT_FALSE(fixtures.empty());
  const std::map<std::string, TVantrelSizeF> images = FixtureImages();
  struct TOurs {
    std::unique_ptr<TLayoutTestHost> Host;
    std::unique_ptr<TVantrelDocument> Doc;
    std::vector<const TVantrelElement*> Elements;
  };
  std::vector<TOurs> ours;
  std::vector<TChromiumCase> jobs;
  for (const TFixtureCase& f : fixtures) {
    TOurs o;
    o.Host = std::make_unique<TLayoutTestHost>();
    o.Host->Viewport = TVantrelPosition::Create(0, 0, f.Width, f.Height);
    o.Host->Images = images;
    o.Doc = TVantrelDocument::CreateFromString(f.Html, o.Host.get());
    jobs.push_back(JobFor(f, *o.Doc, o.Elements));
    ours.push_back(std::move(o));
  }
  std::map<std::string, TCaseGeometry> theirs;
  std::map<std::string, int32_t> dropped;
  std::string error;
  ASSERT_TRUE(RunChromium(jobs, theirs, error)) << error;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string& name = jobs[i].Fixture.Name;
    SCOPED_TRACE(name);
    auto it = theirs.find(name);
    ASSERT_NE(it, theirs.end());
    const TCaseGeometry& g = it->second;
    ASSERT_EQ(g.Elements.size(), ours[i].Elements.size());
    for (size_t k = 0; k < g.Elements.size(); ++k)
      EXPECT_EQ(g.Elements[k].Tag, ours[i].Elements[k]->GetTagName()) << "element " << k;
    ASSERT_EQ(g.Ranges.size(), jobs[i].Ranges.size());
    for (size_t k = 0; k < g.Ranges.size(); ++k) {
      const TVantrelElement* word = jobs[i].Ranges[k].Word;
      const std::string text(static_cast<const TVantrelElText*>(word)->Text());
      EXPECT_FALSE(g.RangeMissing[k]) << "word " << k << " \"" << text << "\"";
      // A word on one line whose text Chromium shows as written.
      const auto* css = word->GetParent()->GetCss();
      if (g.Ranges[k].size() != 1 || css->TextTransform != 0 || text.find('\t') != std::string::npos)
        continue;
      EXPECT_NEAR(g.Ranges[k][0].width, TestTextWidth(text, css->FontSize()), 0.125)
          << "word " << k << " \"" << text << "\"";
    }
    // The engine's layout of the same case.
    ours[i].Doc->CreateRenderTree();
    ours[i].Doc->Render(jobs[i].Fixture.Width);
    const TCaseGeometry mine = EngineGeometry(ours[i].Elements, jobs[i].Ranges);
    const std::vector<std::string> diffs = CompareGeometry(jobs[i].Fixture.Html, g, mine, dropped);
    // The view's box of an inline element is its first piece, the fragment
    // compared with Chromium's first client rect.
    for (size_t k = 0; k < mine.Elements.size(); ++k) {
      if (mine.Elements[k].Fragments.empty())
        continue;
      TVantrelPosition box;
      ASSERT_TRUE(TVantrelViewDocumentOps().ElementBox(const_cast<TVantrelElement*>(ours[i].Elements[k]), box));
      const TVantrelPosition& f = mine.Elements[k].Fragments.front();
      EXPECT_TRUE(std::fabs(box.x - f.x) < 0.01f && std::fabs(box.y - f.y) < 0.01f &&
                  std::fabs(box.width - f.width) < 0.01f && std::fabs(box.height - f.height) < 0.01f)
          << "element " << k << " <" << mine.Elements[k].Tag << ">";
    }
    std::string shown;
    EXPECT_TRUE(CaseAgrees(jobs[i].Fixture, diffs, shown)) << shown;
  }
  PrintDropped(dropped);
}
