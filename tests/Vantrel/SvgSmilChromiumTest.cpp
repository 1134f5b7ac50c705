// SMIL animation against headless Chromium: the same pictures sampled at
// the same times (setCurrentTime on a paused picture), the animated value
// read back there and compared with the value our renderer draws with.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"
#include "support/TestSupport.h"

namespace {

// Checks animated SVG values by sampling the same pictures in Chromium and in our renderer. The
// test writes all cases into one JSON array and hands it to a Python script, which answers with
// one line per sample: case index, time and value. Each line is matched to its case by that index,
// and our renderer then loads the case and draws it at the reported time. Both values are reduced
// to lists of numbers and compared with a tolerance, so differences in spelling and spacing do not
// matter.
struct TCase {
  const char* Name;
  std::string Svg;  // children of a 100 x 100 svg; the animated element has id t
  std::string Read; // "anim", "style" or "ctm"
  std::string Attr;
  std::vector<double> Times;
};

// Escapes quotes and backslashes only. Other characters are copied as they are, so case text must
// contain no line breaks or other control characters, which JSON forbids inside strings.
std::string JsonText(const std::string& s)
{
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads numbers separated by white space and stops at the first thing that is not one, so text
// starting with a word gives an empty list.
std::vector<double> Numbers(const std::string& text)
{
  std::vector<double> v;
  std::istringstream in(text);
  double x;
  while (in >> x)
    v.push_back(x);
  return v;
}

// Our value at t, in the form Chromium reports it.
std::string Ours(TVantrelSvgCanvasRenderer& r, TVantrelRecordingCanvas& canvas, const TCase& c, double t)
{
  // The order matters: set the time, draw, then read the attributes, so that the values belong to
  // the drawing at t.
  r.SetAnimationTime(t);
  canvas.ClearTrace();
  r.Draw(0, 0, 100, 100);
  // Throws if the picture has no element with id t, so every case must contain one.
  const TDOMElement& el = *r.IdMap.at("t");
  if (c.Read == "ctm") {
    // Parsing turns a transform list into the six matrix numbers, so scale(2) reads as 2 0 0 2 0 0
    // however it was written.
    TVantrelMatrix m;
    TVantrelSvgRendererBase::ParseTransform(r.GetAttr(el, "transform"), m);
    std::ostringstream o;
    o << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.e << " " << m.f;
    return o.str();
  }
  const std::string v = r.GetAttr(el, c.Attr);
  TVantrelWebColor colour;
  // Gives three decimal channels without alpha. A colour that does not parse falls through as raw
  // text.
  if (c.Attr == "fill" && TVantrelSvgRendererBase::ParseSvgColor(v, colour))
    return std::to_string(colour.r) + " " + std::to_string(colour.g) + " " + std::to_string(colour.b);
  return v;
}

// Blanks out the letters and punctuation, so "rgb(255, 0, 0)" leaves 255, 0 and 0 for Numbers.
// Values of other attributes pass unchanged.
std::string Theirs(const TCase& c, std::string v)
{
  if (c.Attr == "fill") // rgb(r, g, b)
    for (char& ch : v)
      if (ch == '(' || ch == ')' || ch == ',' || (ch >= 'a' && ch <= 'z'))
        ch = ' ';
  return v;
}

} // namespace

TEST(SvgSmilChromium, SamplesMatchChromium)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty() && !py.empty(), "chromium");
  // The base x of 7 and the scale differ from the defaults, so a lost base value shows: by='10' at
  // 0.5s must give 7 + 5 = 12. The element is left open for each case to add its animation and
  // close it.
  const std::string rect = "<rect id='t' x='7' width='5' height='5' fill='black' transform='scale(2)'>";
  // No expected values are listed, because Chromium supplies them. Under SMIL rules the paced case
  // covers a distance of 2 + 8 = 10 in 2s, giving 2.5 at 0.5s, and the accumulating case gives 10
  // + 5 = 15 at 1.5s.
  const std::vector<TCase> cases = {
      {"linear",
       rect + "<animate attributeName='x' values='0;10' dur='1s'/></rect>",
       "anim",
       "x",
       {0, 0.25, 0.5, 0.99, 1.2}},
      {"discrete",
       rect + "<animate attributeName='x' values='0;5;10' dur='3s' calcMode='discrete'/></rect>",
       "anim",
       "x",
       {0.5, 1.2, 2.9}},
      {"paced",
       rect + "<animate attributeName='x' values='0;2;10' dur='2s' calcMode='paced'/></rect>",
       "anim",
       "x",
       {0.2, 0.5, 1.5}},
      {"key times",
       rect + "<animate attributeName='x' values='0;8;10' keyTimes='0;0.8;1' dur='2s'/></rect>",
       "anim",
       "x",
       {0.4, 1.2, 1.8}},
      {"spline",
       rect + "<animate attributeName='x' values='0;10' keyTimes='0;1' keySplines='0.42 0 0.58 1' calcMode='spline' "
              "dur='1s'/></rect>",
       "anim",
       "x",
       {0.25, 0.5, 0.8}},
      {"additive by", rect + "<animate attributeName='x' by='10' dur='1s'/></rect>", "anim", "x", {0.5, 0.9}},
      {"accumulate",
       rect + "<animate attributeName='x' values='0;10' dur='1s' repeatCount='3' accumulate='sum'/></rect>",
       "anim",
       "x",
       {0.5, 1.5, 2.5, 3.5}},
      {"repeat and freeze",
       rect + "<animate attributeName='x' values='0;10' dur='1s' repeatCount='2.5' fill='freeze'/></rect>",
       "anim",
       "x",
       {0.5, 2.2, 2.6, 5}},
      {"begin list",
       rect + "<animate attributeName='x' values='0;10' dur='1s' begin='0.5s;2s'/></rect>",
       "anim",
       "x",
       {0.2, 0.75, 1.7, 2.25}},
      {"set", rect + "<set attributeName='x' to='3' begin='1s' dur='1s'/></rect>", "anim", "x", {0.5, 1.5, 2.5}},
      {"later wins",
       rect + "<animate attributeName='x' values='1;2' dur='4s'/><animate attributeName='x' values='20;30' dur='1s' "
              "begin='1s'/></rect>",
       "anim",
       "x",
       {0.5, 1.5, 2.5}},
      {"colour",
       rect + "<animate attributeName='fill' from='red' to='blue' dur='2s'/></rect>",
       "style",
       "fill",
       {0.5, 1, 1.5, 3}},
      {"opacity",
       rect + "<animate attributeName='opacity' values='1;0.2' dur='1s' fill='freeze'/></rect>",
       "style",
       "opacity",
       {0.5, 2}},
      {"rotation",
       rect + "<animateTransform attributeName='transform' type='rotate' from='0 12 12' to='360 12 12' dur='1.6s' "
              "repeatCount='indefinite'/></rect>",
       "ctm",
       "transform",
       {0.4, 1.0, 3.3}},
      {"additive translation",
       rect + "<animateTransform attributeName='transform' type='translate' values='10 20' dur='1s' "
              "additive='sum'/></rect>",
       "ctm",
       "transform",
       {0.5}},
      {"scale",
       rect + "<animateTransform attributeName='transform' type='scale' from='1' to='3' dur='2s'/></rect>",
       "ctm",
       "transform",
       {1}},
  };
  std::string json = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    json += std::string(i ? "," : "") + "{\"svg\":" +
            JsonText("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + c.Svg + "</svg>") +
            ",\"read\":" + JsonText(c.Read) + ",\"attr\":" + JsonText(c.Attr) + ",\"times\":[";
    for (size_t k = 0; k < c.Times.size(); ++k)
      json += (k ? "," : "") + std::to_string(c.Times[k]);
    json += "]}";
  }
  json += "]";
  std::string out;
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/svg_smil_chromium.py"}, &out, json), 0);
  std::istringstream lines(out);
  std::string line;
  size_t samples = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    size_t index;
    double t;
    in >> index >> t;
    std::string theirs;
    // Takes the rest of the line, since a matrix or a colour contains spaces.
    std::getline(in >> std::ws, theirs);
    ASSERT_LT(index, cases.size()) << line;
    const TCase& c = cases[index];
    // A new canvas and renderer for each sample keep one time's animation state from reaching the
    // next.
    TVantrelRecordingCanvas canvas;
    TVantrelSvgCanvasRenderer r(canvas);
    float w, h;
    ASSERT_TRUE(r.LoadFromText("<svg width='100' height='100'>" + c.Svg + "</svg>", w, h));
    const std::string ours = Ours(r, canvas, c, t);
    const std::vector<double> a = Numbers(ours), b = Numbers(Theirs(c, theirs));
    // Equal lengths must be certain before the loop below, which indexes both lists with the same
    // k.
    ASSERT_EQ(a.size(), b.size()) << c.Name << " at " << t << ": ours " << ours << ", Chromium " << theirs;
    // Colour channels are whole numbers that may round differently, so they may differ by 1.
    for (size_t k = 0; k < a.size(); ++k)
      EXPECT_NEAR(a[k], b[k], c.Attr == "fill" ? 1.0 : 0.02)
          << c.Name << " at " << t << ": ours " << ours << ", Chromium " << theirs;
    ++samples;
  }
  // The loop above passes on empty output, so the total shows whether the script left samples out.
  size_t expected = 0;
  for (const auto& c : cases)
    expected += c.Times.size();
  EXPECT_EQ(samples, expected) << out;
}
