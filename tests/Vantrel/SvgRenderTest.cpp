// Loading SVG documents and drawing them on the recording canvas: sniffing,
// intrinsic size, entities, the fit into the host rectangle, structure
// (groups, use, symbol, switch, nested svg), host colour and images.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "support/TestSupport.h"

namespace {

// Runs SVG text through the renderer and checks the text lines that a recording canvas logs, so
// results are judged by drawing calls and not by pixels. TDrawn pairs one canvas with one renderer
// bound to it; the canvas is declared first because the renderer is constructed from it.
// Constructing a TDrawn loads the text and, given a positive width, draws it. Draw empties the log
// first, so Count and Has see the latest drawing alone. The sniffing and entity tests mostly call
// the parsing helpers directly, and the last test draws the SVG files found under the resources
// directory.
struct TDrawn {
  TVantrelRecordingCanvas Canvas;
  TVantrelSvgCanvasRenderer R{Canvas};
  float W = 0, H = 0;
  bool Loaded = false;

  // With the default width of 0 the text is loaded but not drawn. With a positive width the draw
  // happens even when loading failed, which the bad-input cases rely on.
  explicit TDrawn(const std::string& svg, float w = 0, float h = 0)
  {
    Loaded = R.LoadFromText(svg, W, H);
    if (w > 0)
      Draw(w, h);
  }
  void Draw(float w, float h)
  {
    Canvas.ClearTrace();
    R.Draw(0, 0, w, h);
  }
  // Matches at position 0 only, so "PushOpacity" counts lines with any opacity value, while
  // "FillPath" does not count "FillAndStrokePath".
  int Count(std::string_view prefix) const
  {
    int n = 0;
    for (const auto& op : Canvas.Ops)
      if (op.rfind(prefix, 0) == 0)
        ++n;
    return n;
  }
  // Compares the whole line, so the expected text must use the canvas's own number format, such as
  // "2.0833333".
  bool Has(std::string_view line) const
  {
    return std::find(Canvas.Ops.begin(), Canvas.Ops.end(), line) != Canvas.Ops.end();
  }
};

} // namespace

TEST(SvgDocument, Sniffing)
{
  // A byte order mark is accepted as the very first bytes but not after a space. The prologue is
  // skipped even when a quoted entity value contains '>'. The tag matches in either case and by
  // its beginning, so "<svgx/>" passes, while a prefixed "<s:svg/>" does not.
  struct Case {
    std::string Text;
    bool Want;
  } cases[] = {
      {"\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><!DOCTYPE svg [<!ENTITY a '>'>]>\n <svg/>", true},
      {" \xEF\xBB\xBF<svg/>", false},
      {"<svg", true},
      {"<SVG width='1'>", true},
      {"<html><svg/></html>", false},
      {"<s:svg/>", false},
      {"<svgx/>", true},
      {"<!-- unterminated <svg", false},
      {"abc", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsSvgText(c.Text), c.Want) << c.Text;
  // A null pointer must be rejected even with a non-zero length, and a length of 0 even with a
  // valid pointer.
  EXPECT_FALSE(IsSvgData(nullptr, 10));
  EXPECT_TRUE(IsSvgData("<svg/>", 6));
  EXPECT_FALSE(IsSvgData("<svg/>", 0));
}

TEST(SvgDocument, IntrinsicSize)
{
  // One absolute side derives the other from the viewBox ratio: height 30 with a 20 by 10 box
  // gives width 60. Percentages give way to the viewBox size, a lone width without a viewBox makes
  // a square, and nothing at all gives 300 by 150. HasSize is true only when both sides are
  // absolute, as with 1in, which is 96 units.
  struct Case {
    const char* Svg;
    float W, H;
    bool HasSize;
    float Aspect;
  } cases[] = {
      {"<svg/>", 300, 150, false, 2},
      {"<svg viewBox='0 0 24 24' width='48'/>", 48, 48, false, 1},
      {"<svg width='100%' height='50%' viewBox='0 0 40 20'/>", 40, 20, false, 2},
      {"<svg width='10'/>", 10, 10, false, 1},
      {"<svg width='1in' height='2in'/>", 96, 192, true, 0.5f},
      {"<svg height='30' viewBox='0 0 20 10'/>", 60, 30, false, 2},
  };
  for (const auto& c : cases) {
    TDrawn d(c.Svg);
    ASSERT_TRUE(d.Loaded) << c.Svg;
    EXPECT_FLOAT_EQ(d.W, c.W) << c.Svg;
    EXPECT_FLOAT_EQ(d.H, c.H) << c.Svg;
    EXPECT_EQ(d.R.HasSize(), c.HasSize) << c.Svg;
    EXPECT_FLOAT_EQ(d.R.AspectRatio(), c.Aspect) << c.Svg;
  }
  // Bad input: nothing loaded, nothing drawn, the canvas left balanced.
  for (const char* bad : {"", "no markup at all", "<!-- only a comment -->"}) {
    TDrawn d(bad, 10, 10);
    EXPECT_FALSE(d.Loaded) << bad;
    EXPECT_EQ(d.W, 0);
    EXPECT_EQ(d.Count("MoveTo"), 0);
    EXPECT_EQ(d.Canvas.TransformDepth(), 0);
  }
  // Empty text keeps the document already loaded.
  TDrawn keep("<svg><rect width='1' height='1'/></svg>");
  // Non-zero start values are passed in, but only the return value and the surviving document are
  // checked.
  float w = 1, h = 1;
  EXPECT_FALSE(keep.R.LoadFromText("", w, h));
  keep.Draw(10, 10);
  EXPECT_EQ(keep.Count("FillPath"), 1);
}

TEST(SvgDocument, EntitiesExpandInOnePass)
{
  // Entities are handled in declaration order. With a before b, "&a;&b;" becomes "x&b;&b;" and
  // then "xyy". With b first it becomes "&a;y" and then "x&b;y", because b is already done.
  // External, undeclared and self-naming references stay in the text.
  struct Case {
    std::string Text, Want;
  } cases[] = {
      {"<!DOCTYPE svg [<!ENTITY w \"100\">]><svg width='&w;'/>", "<svg width='100'/>"},
      {"<!DOCTYPE svg [<!ENTITY x SYSTEM 'f.ent'>]><svg a='&x;'/>", "<svg a='&x;'/>"},
      // A value is searched again only for entities declared after it.
      {"<!DOCTYPE s [<!ENTITY a 'x&b;'><!ENTITY b 'y'>]><s a='&a;&b;'/>", "<s a='xyy'/>"},
      {"<!DOCTYPE s [<!ENTITY b 'y'><!ENTITY a 'x&b;'>]><s a='&a;&b;'/>", "<s a='x&b;y'/>"},
      {"<!DOCTYPE s [<!ENTITY a '&a;'>]><s a='&a;&c;'/>", "<s a='&a;&c;'/>"},
  };
  for (const auto& c : cases) {
    std::string t = c.Text;
    // Here end is the index of the '>' that closes the doctype, so the document proper begins at
    // end + 1. The declarations must keep their length for that offset to hold after expansion.
    size_t start = t.find("<!DOCTYPE"), end = t.find("]>") + 1;
    TVantrelSvgRendererBase::ExpandEntities(t, start, end);
    EXPECT_EQ(t.substr(end + 1), c.Want) << c.Text;
  }
  TDrawn d("<!DOCTYPE svg [<!ENTITY w \"100\">]><svg width='&w;' height='&w;'/>");
  EXPECT_EQ(d.W, 100);
  EXPECT_TRUE(d.R.HasSize());

  // Nested entities stop at the expansion budget; loading stays fast.
  std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 'lollollollollol'>";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " '" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k)
        s += "&l" + std::to_string(i - 1) + ";";
      return s;
    }() + "'>";
  laughs += "]><svg><text id='t'>&l9;</text></svg>";
  // Entities that name only earlier ones are not re-expanded, so put the
  // chain in the order that expands: each refers to a later declaration.
  std::string chain = "<!DOCTYPE svg [";
  // Each of l0 to l8 names the next entity ten times and l9 holds 15 characters, so unlimited
  // expansion would reach 10^9 copies, or 15 billion characters.
  for (int i = 0; i < 9; ++i) {
    chain += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k)
      chain += "&l" + std::to_string(i + 1) + ";";
    chain += "'>";
  }
  chain += "<!ENTITY l9 'lollollollollol'>]><svg><text>&l0;</text></svg>";
  for (const std::string& text : {laughs, chain}) {
    auto t0 = std::chrono::steady_clock::now();
    std::string copy = text;
    TVantrelSvgRendererBase::ExpandEntities(copy, 0, copy.find("]>") + 1);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "entity expansion of " << copy.size() << " bytes took " << ms << " ms\n";
    // The budget limits growth beyond the input, not the total size. The elapsed time is only
    // printed, so a slow machine cannot fail the test.
    EXPECT_LE(copy.size(), text.size() + TVantrelSvgRendererBase::EntityBudget);
  }
}

TEST(SvgDraw, FitsTheViewBoxIntoTheRectangle)
{
  TDrawn d("<svg viewBox='0 0 24 24'><rect x='1' y='2' width='3' height='4' fill='red' stroke='blue' "
           "opacity='0.5'/><g transform='translate(5)'><circle r='2' fill-opacity='0.5'/></g>"
           "<rect width='0' height='5'/><circle r='-1'/><ellipse rx='3'/></svg>",
           100, 50);
  // The scale is the smaller of 100/24 and 50/24, about 2.083. The picture becomes 50 wide, and
  // half of the 50 left over gives the shift of 25.
  EXPECT_TRUE(d.Has("ApplyTransform 1 0 0 1 25 0"));
  EXPECT_TRUE(d.Has("ApplyTransform 2.0833333 0 0 2.0833333 0 0"));
  EXPECT_EQ(d.Count("PushClipRect"), 0);
  EXPECT_TRUE(d.Has("FillAndStrokePath FF0000FF 0000FFFF 1"));
  EXPECT_EQ(d.Count("PushOpacity 0.5"), 1);
  // Black at fill-opacity 0.5 has alpha 80 in hex, which is 128 of 255. Unlike the rect's opacity,
  // it goes into the colour and needs no layer.
  EXPECT_TRUE(d.Has("FillPath 00000080"));
  EXPECT_EQ(d.Count("MoveTo"), 2); // the empty shapes draw nothing
  EXPECT_EQ(d.Canvas.TransformDepth(), 0);
  EXPECT_EQ(d.Canvas.LayerDepth(), 0);

  TDrawn hidden("<svg viewBox='0 0 24 24' overflow='hidden'/>", 100, 50);
  // The clip is given in viewBox units, after the fit, and not as the 100 by 50 host rectangle.
  EXPECT_TRUE(hidden.Has("PushClipRect 0 0 24 24 r0"));
}

TEST(SvgDraw, Structure)
{
  // Fills counts FillPath lines alone, so the stroked line adds nothing. In the points case an odd
  // trailing number is dropped: the first polyline keeps two points and draws, the polygon draws,
  // and "1 2 3" leaves a single point and draws nothing, giving 2.
  struct Case {
    const char* What;
    const char* Body;
    int Fills; // FillPath count
  } cases[] = {
      {"use of a group", "<g id='a'><rect width='1' height='1'/></g><use href='#a'/><use xlink:href='#a' x='3'/>", 3},
      {"use of its own ancestor", "<g id='a'><use href='#a'/></g>", 0},
      {"use of itself", "<use id='u' href='#u'/>", 0},
      {"external use", "<rect id='a' width='1' height='1'/><use href='other.svg#a'/>", 1},
      {"symbol only through use", "<symbol id='s'><rect width='1' height='1'/></symbol>", 0},
      {"display attribute wins", "<rect width='1' height='1' display='inline' style='display:none'/>", 1},
      {"display none", "<g display='none'><rect width='1' height='1'/></g>", 0},
      {"visible in a hidden group",
       "<g visibility='hidden'><rect width='1' height='1' visibility='visible'/>"
       "<rect width='1' height='1'/></g>",
       1},
      {"switch takes the language",
       "<switch><g><rect width='1' height='1'/></g><rect systemLanguage='fr, en' "
       "width='2' height='2'/></switch>",
       1},
      {"switch falls back",
       "<switch><rect requiredFeatures='x' width='1' height='1'/><rect systemLanguage='de' "
       "width='1' height='1'/><rect width='3' height='3'/><rect width='4' height='4'/></switch>",
       1},
      {"en-US is not en", "<switch><rect systemLanguage='en-US' width='1' height='1'/></switch>", 0},
      {"polyline and polygon",
       "<polyline points='0,0 10,10 20'/><polygon points='0,0 10,0 10,10'/>"
       "<polyline points='1 2 3'/>",
       2},
      {"line needs a stroke", "<line x2='5'/><line x2='5' stroke='red'/>", 0},
      {"defs draw nothing", "<defs><rect width='1' height='1'/></defs>", 0},
  };
  for (const auto& c : cases) {
    TDrawn d(std::string("<svg xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 10 10'>") + c.Body + "</svg>",
             10, 10);
    EXPECT_EQ(d.Count("FillPath"), c.Fills) << c.What << "\n" << d.Canvas.Trace();
    EXPECT_EQ(d.Canvas.TransformDepth(), 0) << c.What;
  }

  // A chain of eleven uses stops after ten levels.
  std::string chain = "<svg><rect id='u11' width='1' height='1'/>";
  // u10 reaches the rect in one level and u1 in ten, but u0 would need eleven, so ten of the
  // eleven uses draw it.
  for (int i = 10; i >= 0; --i)
    chain += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i + 1) + "'/>";
  chain += "</svg>";
  TDrawn deep(chain, 10, 10);
  EXPECT_EQ(deep.Count("FillPath"), 1 + 10); // the rect itself, then every use that reaches it within ten levels

  // A symbol used with a size is stretched to it; without one it is not.
  TDrawn sym("<svg><symbol id='s' viewBox='0 0 10 20'><rect width='1' height='1'/></symbol>"
             "<use href='#s' width='100' height='100'/><use href='#s'/></svg>",
             300, 150);
  // The 10 by 20 viewBox is stretched to 100 by 100 with separate factors, 100/10 = 10 and 100/20
  // = 5.
  EXPECT_TRUE(sym.Has("ApplyTransform 10 0 0 5 0 0"));
  EXPECT_EQ(sym.Count("FillPath"), 2);

  // Opacity 1 opens no layer, 0.999 does.
  TDrawn op("<svg><g opacity='1'><rect width='1' height='1'/></g><g opacity='0.999'/></svg>", 10, 10);
  EXPECT_EQ(op.Count("PushOpacity"), 1);

  // A nested svg clips to its viewport and maps its viewBox onto it.
  TDrawn nested("<svg><svg x='5' y='6' width='20' height='10' viewBox='0 0 10 10'><rect width='1' height='1'/>"
                "</svg><svg overflow='visible' width='1' height='1'/></svg>",
                300, 150);
  EXPECT_TRUE(nested.Has("ApplyTransform 1 0 0 1 5 6"));
  // Only the first nested svg clips, since the second has overflow='visible'.
  EXPECT_EQ(nested.Count("ClipToPath"), 1);
  // The factors are 20/10 = 2 and 10/10 = 1, so the nested viewBox is stretched and not centred.
  EXPECT_TRUE(nested.Has("ApplyTransform 2 0 0 1 0 0"));
}

TEST(SvgDraw, PaintsAndHostColour)
{
  TDrawn d("<svg><rect width='1' height='1' fill='currentColor'/>"
           "<rect width='1' height='1' fill='url(#none)' stroke='green'/>"
           "<rect width='1' height='1' fill='none' stroke='red' stroke-dasharray='2 1' stroke-linecap='round'/>"
           "<rect width='1' height='1' fill='red' stroke='blue' paint-order='stroke'/>"
           "<rect width='1' height='1' fill='red' mix-blend-mode='multiply'/></svg>",
           10, 10);
  EXPECT_TRUE(d.Has("FillPath 000000FF"));
  EXPECT_TRUE(d.Has("StrokePath 008000FF 1")); // an unknown gradient paints nothing, the stroke still shows
  EXPECT_TRUE(d.Has("SetDash 2 1 @0"));
  EXPECT_TRUE(d.Has("SetLineCapJoin 1 0"));
  EXPECT_TRUE(d.Has("StrokePath FF0000FF 1"));
  EXPECT_EQ(d.Count("FillPath FF0000FF"), 2); // stroke first, then the replayed fill; the blended fill is kept
  // The colour changes after loading and no reload follows, so currentColor has to be resolved
  // when drawing.
  d.R.SetCurrentColor(TVantrelWebColor::Create(1, 2, 3));
  d.Draw(10, 10);
  EXPECT_TRUE(d.Has("FillPath 010203FF"));
}

TEST(SvgDraw, ImageReferencesNeverOpenFiles)
{
  const std::string svg = "<svg><image href='/etc/passwd' width='5' height='5'/>"
                          "<image href='../secret.png' width='5' height='5'/>"
                          "<image href='data:image/png;base64,AAAA' width='5' height='5'/>"
                          "<image href='data:image/png;base64,AAAA' width='5' height='5'/></svg>";
  TDrawn d(svg, 10, 10);
  d.Draw(10, 10);
  EXPECT_EQ(d.Count("LoadImageFile"), 0);
  EXPECT_EQ(d.Count("DrawImage"), 0);

  // The host resolves other references; a failed one is asked once per load.
  TDrawn host(svg);
  int asked = 0;
  // The two file references are asked for once each although the picture is drawn twice, and the
  // data URIs do not reach this callback. It captures the counter by reference, so the counter
  // must outlive the draws.
  host.R.ResolveImage = [&](TVantrelCanvas&, const std::string&) -> TVantrelImageHandle {
    ++asked;
    return nullptr;
  };
  host.Draw(10, 10);
  host.Draw(10, 10);
  EXPECT_EQ(asked, 2);
}

TEST(SvgDraw, ProgramPicturesDraw)
{
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(mrvtest::SourceDir() + "/resources")) {
    if (e.path().extension() != ".svg")
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Each theme gets a fresh canvas and renderer, and the theme is set before the text is loaded.
    for (bool dark : {false, true}) {
      TVantrelRecordingCanvas canvas;
      TVantrelSvgCanvasRenderer r(canvas);
      r.DarkTheme = dark;
      float w = 0, h = 0;
      ASSERT_TRUE(IsSvgText(ss.str())) << e.path();
      ASSERT_TRUE(r.LoadFromText(ss.str(), w, h)) << e.path();
      r.Draw(0, 0, w, h);
      // Catches a picture that loads but draws next to nothing.
      EXPECT_GT(canvas.Ops.size(), 4u) << e.path();
      EXPECT_EQ(canvas.TransformDepth(), 0) << e.path();
      EXPECT_EQ(canvas.LayerDepth(), 0) << e.path();
    }
    ++files;
  }
  // Without this, a directory holding no SVG files would pass.
  EXPECT_GT(files, 0);
}
