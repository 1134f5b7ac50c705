// The layout tests' font and host: the generated font declares exactly the
// table's advances and metrics (read back with fontTools), widths are the
// sums of those advances, and drawing calls carry their drawing state.
#include "LayoutTestHost.h"

#include "Vantrel/base/Vantrel.FontDescription.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace layouttest;

// Checks the font against the table in both directions: each dumped code point must be in the
// table with the same advance, and equal counts then show that the table has no further entries,
// provided the dump names none twice.
TEST(LayoutTestFont, GeneratedFontDeclaresTheTable)
{
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/testfont_dump.py", TestFontPath()}, &out);
  MRV_REQUIRE(rc == 0, "python3-fonttools and the generated test font");
  std::istringstream lines(out);
  std::string line;
  // The first line holds the metrics and must be taken off before the loop, which expects a hex
  // code point and an advance on each line.
  std::getline(lines, line);
  EXPECT_EQ(line, "upm=1000 hhea=750,-250,0 typo=750,-250,0 win=750,250 xheight=500 family=MrvLayoutTest");
  const TTestFontTable& table = TTestFontTable::Get();
  size_t mapped = 0;
  while (std::getline(lines, line)) {
    unsigned cp = 0;
    int advance = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%X %d", &cp, &advance), 2) << line;
    // Has comes first because Advance answers 500 for a missing code point, which could match the
    // font by chance.
    ASSERT_TRUE(table.Has(cp)) << line;
    EXPECT_EQ(table.Advance(cp), advance) << line;
    ++mapped;
  }
  EXPECT_EQ(mapped, table.Advances.size());
}

TEST(LayoutTestFont, TableTextAndWidths)
{
  const TTestFontTable& t = TTestFontTable::Get();
  // The advance classes: narrow, normal, wide, CJK and Hangul, and none.
  EXPECT_EQ(t.Advance('i'), 250);
  EXPECT_EQ(t.Advance(' '), 250);
  EXPECT_EQ(t.Advance('a'), 500);
  EXPECT_EQ(t.Advance('m'), 750);
  EXPECT_EQ(t.Advance(0x4E00), 1000);
  EXPECT_EQ(t.Advance(0xD55C), 1000);
  EXPECT_EQ(t.Advance(0x0301), 0);
  EXPECT_EQ(t.Advance(0x200B), 0);
  // 750 + 250 + 250 = 1250 units, and 1250 * 16 / 1000 = 20 px.
  EXPECT_FLOAT_EQ(TestTextWidth("mil", 16), 20);
  EXPECT_FLOAT_EQ(TestTextWidth("e\xCC\x81", 16), 8);                 // e + combining acute
  EXPECT_FLOAT_EQ(TestTextWidth("\xE4\xB8\x80\xE3\x80\x82", 12), 24); // ideograph + full stop
  EXPECT_EQ(t.FirstMissing("abc\tdef\n"), 0u);
  EXPECT_EQ(t.FirstMissing("ab\xF0\x9F\x98\x80"), 0x1F600u); // an emoji is not in the font
  // Unlike tab and newline above, other control characters are looked up and reported as
  // themselves.
  EXPECT_EQ(t.FirstMissing(std::string("a\x01", 2)), 1u);
}

// The cases are, in order: no advance, an advance that is not a number, no "U+", a reversed range,
// too many digits, and a code point past the last one. The second also shows that comment lines
// are counted.
TEST(LayoutTestFont, MalformedTableLinesAreRefused)
{
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"U+0041", "line 1"},       {"# c\nU+0041 x", "line 2"}, {"0041 500", "line 1"}, {"U+0042..U+0041 500", "line 1"},
      {"U+0041 99999", "line 1"}, {"U+110000 5", "line 1"},
  };
  for (const Case& c : cases) {
    const std::string error = mrvtest::ErrorOf([&] { TTestFontTable::Parse(c.text); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
  }
  // The later line wins for B, which the range before it had set to 300.
  EXPECT_EQ(TTestFontTable::Parse("U+0041..U+0043 300 # ABC\n\nU+0042 100").Advance('B'), 100);
}

TEST(LayoutTestHost, FontsMeasureAndDrawingCallsCarryTheirState)
{
  TLayoutTestHost host;
  TVantrelFontDescription desc;
  TVantrelFontDescription::Init(desc);
  desc.Family = "serif";
  desc.Size = 16;
  TVantrelFontMetrics m;
  const TVantrelFontHandle font = host.CreateFont(desc, nullptr, m);
  EXPECT_EQ(m.Height, 16);
  EXPECT_EQ(m.Ascent, 12);
  EXPECT_EQ(m.Descent, 4);
  EXPECT_EQ(m.XHeight, 8);
  EXPECT_EQ(host.GetTextWidth("Wii", font), 12 + 4 + 4);
  EXPECT_EQ(host.LiveFonts(), 1);

  host.FillRect(nullptr, TVantrelPosition::Create(0, 0, 10, 10), TVantrelWebColor::Black());
  host.SetClip(TVantrelPosition::Create(0, 0, 100, 50), TVantrelBorderRadii{});
  // Overlaps the first clip in 20,10,80,40, which the text line below must carry.
  host.SetClip(TVantrelPosition::Create(20, 10, 100, 100), TVantrelBorderRadii{});
  host.PushOpacity(0.5f);
  host.SaveTransform();
  host.ApplyTransform(1, 0, 0, 1, 5, 6);
  host.DrawText(nullptr, "Wii", font, TVantrelWebColor::Black(), TVantrelPosition::Create(1, 2, 20, 16));
  // The transform was saved after both clips and must be restored before either is removed, as
  // they share a stack. The opacity could be popped at any point among them.
  host.RestoreTransform();
  host.PopOpacity();
  host.DelClip();
  // Drawn between the two DelClip calls to show that the first one brings back the outer clip, not
  // an unclipped state.
  host.DrawLine(nullptr, 0, 1, 9, 1, TVantrelWebColor::Black(), 1, 0);
  host.DelClip();
  EXPECT_EQ(host.OpenStates(), 0);
  EXPECT_EQ(host.LogText(), "fill 0,0,10,10 000000FF\n"
                            "text \"Wii\" 1,2,20,16 000000FF 16px clip=20,10,80,40 opacity=0.5 transform=1,0,0,1,5,6\n"
                            "line 0,1,9,1 000000FF 1 style=0 clip=0,0,100,50\n");
  // Unbalanced pops are noted, never crash.
  host.DelClip();
  host.PopOpacity();
  host.RestoreTransform();
  EXPECT_EQ(host.Events,
            (std::vector<std::string>{"unbalanced DelClip", "unbalanced PopOpacity", "unbalanced RestoreTransform"}));
  host.DeleteFont(font);
  EXPECT_EQ(host.LiveFonts(), 0);
}
