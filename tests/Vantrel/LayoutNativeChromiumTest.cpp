// The layout fixtures (tests/Vantrel/layout) once more, in DejaVu Sans
// through the program's own host (cairo and pango measure the text), beside
// headless Chromium with the same installed font, started once for all of
// them. Two shapers round glyph advances their own ways, so edges agree to
// 1 px here instead of the test font's 1/8 px.
#include "LayoutHarness.h"

#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.ImageDecoders.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace layouttest;

namespace {

constexpr float NativeTolerance = 1.0f;

// The host takes a font's ascent, descent and line gap as they scale, where
// Chromium rounds ascent and descent to whole pixels each: a line of DejaVu
// Sans at 16 px is 18.625 px high here and 19 px there, and the difference
// adds up down the page. Vertical edges are left out of the 1 px check
// while every one of them is within 1 px and 3 % of its distance from the
// top of Chromium's: a line or a box missing or out of place still fails.
bool OnlyRoundingDrift(const TCaseGeometry& theirs, const TCaseGeometry& ours)
{
  auto near = [](const TVantrelPosition& a, const TVantrelPosition& b) {
    const float top = a.y, bottom = a.y + a.height;
    return std::fabs(b.y - top) <= NativeTolerance + 0.03f * std::fabs(top) &&
           std::fabs(b.y + b.height - bottom) <= NativeTolerance + 0.03f * std::fabs(bottom);
  };
  for (size_t i = 0; i < theirs.Elements.size() && i < ours.Elements.size(); ++i) {
    const TGeometryElement &a = theirs.Elements[i], &b = ours.Elements[i];
    if (a.Fragments.empty()
            ? !near(a.Box, b.Box)
            : a.Fragments.size() == b.Fragments.size() && !near(a.Fragments.front(), b.Fragments.front()))
      return false;
  }
  for (size_t i = 0; i < theirs.Ranges.size() && i < ours.Ranges.size(); ++i)
    if (!theirs.Ranges[i].empty() && theirs.Ranges[i].size() == ours.Ranges[i].size() &&
        !near(theirs.Ranges[i].front(), ours.Ranges[i].front()))
      return false;
  return true;
}

// Text from U+3000 on (CJK and beyond), which DejaVu Sans lacks: each side
// takes it from a fallback font of its own choice.
bool HasTextBeyondDejaVuSans(const std::string& html)
{
  for (const char c : html)
    if (uint8_t(c) >= 0xE3 && uint8_t(c) <= 0xF4) // the lead bytes of U+3000 on in UTF-8
      return true;
  return false;
}

const std::vector<TDeparture> NativeDepartures = {
    {"scaled font metrics", "vertical edges (line heights not rounded to whole pixels)",
     dropElementY | dropRangeY | dropPoints, [](const std::string&) { return true; }, OnlyRoundingDrift},
    {"fallback fonts", "edges and line starts of text DejaVu Sans lacks (its lines break apart)",
     dropElementX | dropElementY | dropRangeX | dropRangeY | dropLineStarts | dropScroll | dropPoints,
     HasTextBeyondDejaVuSans},
};

// The fixture with every use of the test font turned into DejaVu Sans.
std::string InDejaVuSans(std::string html)
{
  const std::string from = "MrvLayoutTest", to = "DejaVu Sans";
  for (size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
    html.replace(at, from.size(), to);
  return html;
}

} // namespace

TEST(PeerLayoutNativeChromium, FixturesAgreeInDejaVuSans)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  RegisterLayoutBoxClasses();
  RegisterInlineContextClass();
  InitGifDecode();
  InitWebPDecode(); // the still-picture decoders
  const std::string images = mrvtest::SourceDir() + "/tests/Vantrel/layout/images";
  struct TOurs {
    std::unique_ptr<TVantrelCairoCanvas> Canvas;
    std::unique_ptr<TVantrelNativeContainer> Host;
    std::unique_ptr<TVantrelDocument> Doc;
    std::vector<const TVantrelElement*> Elements;
  };
  std::vector<TOurs> ours;
  std::vector<TChromiumCase> jobs;
  for (TFixtureCase f : LoadFixtures()) {
    f.Html = InDejaVuSans(f.Html);
    TOurs o;
    o.Canvas = std::make_unique<TVantrelCairoCanvas>();
    o.Host = std::make_unique<TVantrelNativeContainer>(o.Canvas.get());
    MRV_REQUIRE(o.Host->FamilyExists("DejaVu Sans"), "fonts-dejavu-core");
    o.Host->ViewportWidth = f.Width;
    o.Host->ViewportHeight = f.Height;
    // The fixtures' pictures by file name, as the oracle hands them over.
    o.Host->FetchHook = [images](const std::string& url, TBytes& data, bool& success) {
      const std::string path = images + "/" + url.substr(url.find_last_of('/') + 1);
      success = std::filesystem::is_regular_file(path);
      if (success) {
        const std::string bytes = mrvtest::ReadFile(path);
        data.assign(bytes.begin(), bytes.end());
      }
    };
    o.Doc = TVantrelDocument::CreateFromString(f.Html, o.Host.get());
    jobs.push_back(JobFor(f, *o.Doc, o.Elements));
    ours.push_back(std::move(o));
  }
  ASSERT_FALSE(jobs.empty());
  std::map<std::string, TCaseGeometry> theirs;
  std::map<std::string, int32_t> dropped;
  std::string error;
  ASSERT_TRUE(RunChromium(jobs, theirs, error, false)) << error;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string& name = jobs[i].Fixture.Name;
    SCOPED_TRACE(name);
    auto it = theirs.find(name);
    ASSERT_NE(it, theirs.end());
    ASSERT_EQ(it->second.Elements.size(), ours[i].Elements.size());
    ours[i].Doc->CreateRenderTree();
    ours[i].Doc->Render(jobs[i].Fixture.Width);
    const TCaseGeometry mine = EngineGeometry(ours[i].Elements, jobs[i].Ranges);
    const std::vector<std::string> diffs =
        CompareGeometry(jobs[i].Fixture.Html, it->second, mine, dropped, NativeTolerance, NativeDepartures);
    std::string shown;
    EXPECT_TRUE(CaseAgrees(jobs[i].Fixture, diffs, shown)) << shown;
  }
  PrintDropped(dropped);
}
