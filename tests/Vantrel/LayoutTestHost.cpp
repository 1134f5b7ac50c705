/*
 * Stands in for the container that layout and painting talk to, and turns their requests into text
 * a test can compare. Text is measured from a table of advances parsed from a text file, and a
 * font is no more than a handle mapped to a pixel size. Drawing calls go through Record, which
 * stamps them with the clip, transform and opacity of that moment, and Log prints them later.
 * Clips and saved transforms share one stack, so they must be undone in reverse order, while
 * opacities have a stack of their own. Clicks, hovers, image loads, imports and unbalanced pops go
 * to Events instead.
 */
#include "LayoutTestHost.h"

#include "Base/Base.Utf8.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/canvas/Vantrel.GradientLayer.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <stdexcept>

namespace layouttest {

namespace {

using R = TVantrelRecordingCanvas;

std::string Rect(const TVantrelPosition& p)
{
  return R::Num(p.x) + "," + R::Num(p.y) + "," + R::Num(p.width) + "," + R::Num(p.height);
}

// Takes "U+" and at least one upper-case hex digit; lower-case digits are refused. On failure cp
// may hold a partial value, so callers must look at the result first.
bool ParseHex(std::string_view s, uint32_t& cp)
{
  if (s.size() < 3 || s.substr(0, 2) != "U+")
    return false;
  cp = 0;
  for (char c : s.substr(2)) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Checking before the multiplication keeps cp from wrapping however many digits follow. The
    // last digit is covered by the return: "U+110000" leaves the loop at 0x110000 and is refused
    // there.
    if (d < 0 || cp > 0x10FFFF)
      return false;
    cp = cp * 16 + static_cast<uint32_t>(d);
  }
  return cp <= 0x10FFFF;
}

char UpperAscii(char c)
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerAsciiChar(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// A line is a code point or an inclusive range, one space, and an advance. Text from '#' on is
// dropped, and blank lines are skipped but still counted, so that the number in an error matches
// the file.
TTestFontTable TTestFontTable::Parse(std::string_view text)
{
  TTestFontTable table;
  size_t pos = 0;
  int32_t number = 0;
  // With a final newline, pos equals the size once more and gives an empty line, which is skipped;
  // end + 1 then passes the size and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty())
      continue;
    const size_t space = line.find(' ');
    std::string_view range = line.substr(0, space);
    std::string_view advance = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const size_t dots = range.find("..");
    uint32_t lo = 0, hi = 0;
    int32_t units = -1;
    bool ok = ParseHex(range.substr(0, dots), lo);
    // A single code point becomes a range of one through the comma expression. For
    // "U+0041..U+0043" dots is 6, so the upper end is read from offset 8.
    ok = ok && (dots == std::string_view::npos ? (hi = lo, true) : ParseHex(range.substr(dots + 2), hi));
    // Digits only and at most four of them, so std::stoi cannot throw; anything else leaves units
    // at -1 and ends in the error below, which names the line.
    if (ok && !advance.empty() && advance.size() <= 4 &&
        std::all_of(advance.begin(), advance.end(), [](char c) { return c >= '0' && c <= '9'; }))
      units = std::stoi(std::string(advance));
    if (!ok || hi < lo || units < 0 || units > 4000)
      throw std::runtime_error("test font table line " + std::to_string(number) +
                               ": expected a code point or "
                               "range and an advance, found \"" +
                               std::string(line) + "\"");
    // hi is at most 0x10FFFF here, so the counter cannot wrap. Assignment lets a later line
    // override an earlier range.
    for (uint32_t cp = lo; cp <= hi; ++cp)
      table.Advances[cp] = units;
  }
  return table;
}

const TTestFontTable& TTestFontTable::Get()
{
  // Built on the first call and shared from then on. If reading or parsing throws, the static
  // stays uninitialised and the next call tries again.
  static const TTestFontTable table = Parse(mrvtest::ReadFile(TestFontTablePath()));
  return table;
}

int32_t TTestFontTable::Advance(uint32_t cp) const
{
  // An advance of 0 is a real entry, as for combining marks, so a missing code point is told by
  // the lookup and not by the value.
  auto it = Advances.find(cp);
  return it == Advances.end() ? 500 : it->second;
}

// Positions in the text count from 1, and the loop ends only because Utf8NextCodePoint moves pos
// forward.
uint32_t TTestFontTable::FirstMissing(std::string_view text) const
{
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(text.size())) {
    const uint32_t cp = Utf8NextCodePoint(text, pos);
    if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f')
      continue;
    // A missing code point 0 is reported as 0xFFFD, since 0 is the answer for a text with nothing
    // missing.
    if (!Has(cp))
      return cp == 0 ? 0xFFFD : cp;
  }
  return 0;
}

// Advances are summed as integers and scaled once at the end, so rounding does not build up over a
// long text.
float TestTextWidth(std::string_view text, float size)
{
  const TTestFontTable& table = TTestFontTable::Get();
  int64_t units = 0;
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(text.size()))
    units += table.Advance(Utf8NextCodePoint(text, pos));
  // Sizes are multiples of 4 px in the fixtures, so this is exact there.
  return static_cast<float>(static_cast<double>(units) * size / TTestFontTable::UnitsPerEm);
}

std::string TestFontTablePath()
{
  return mrvtest::SourceDir() + "/tools/vantrel_testfont/glyphs.txt";
}
std::string TestFontPath()
{
  return mrvtest::BinaryDir() + "/generated/vantrel/MrvLayoutTest.ttf";
}

TLayoutTestHost::TLayoutTestHost()
{
  Viewport = TVantrelPosition::Create(0, 0, 800, 600);
}

TLayoutTestHost::~TLayoutTestHost() = default;

// Only the size of the description counts; one of 0 or less falls back to DefaultFontSize. At 16
// px the ascent is 750 * 16 / 1000 = 12 and the descent 4, which makes the height 16.
TVantrelFontHandle TLayoutTestHost::CreateFont(const TVantrelFontDescription& desc, TVantrelDocument*,
                                               TVantrelFontMetrics& metrics)
{
  const float size = desc.Size > 0 ? desc.Size : DefaultFontSize;
  // Scaled in double and rounded once, so that the metrics of sizes that
  // are multiples of 4 px come out whole.
  auto scale = [size](double units) { return static_cast<float>(units * size / TTestFontTable::UnitsPerEm); };
  metrics = TVantrelFontMetrics{};
  metrics.FontSize = size;
  metrics.Ascent = scale(TTestFontTable::Ascent);
  metrics.Descent = scale(TTestFontTable::Descent);
  metrics.Height = metrics.Ascent + metrics.Descent;
  metrics.XHeight = scale(TTestFontTable::XHeight);
  metrics.ChWidth = scale(TTestFontTable::Get().Advance('0'));
  metrics.ComputeShifts();
  // Every call gets a new handle, even for an equal description, and deleted handles are not given
  // out again.
  const TVantrelFontHandle handle = FNextFont++;
  FFonts[handle] = size;
  return handle;
}

void TLayoutTestHost::DeleteFont(TVantrelFontHandle font)
{
  FFonts.erase(font);
}

// An unknown or deleted handle has size 0, so its text measures 0 wide instead of failing.
float TLayoutTestHost::FontSize(TVantrelFontHandle font) const
{
  auto it = FFonts.find(font);
  return it == FFonts.end() ? 0 : it->second;
}

float TLayoutTestHost::GetTextWidth(const std::string& text, TVantrelFontHandle font)
{
  ++TextWidthCalls;
  return TestTextWidth(text, FontSize(font));
}

// Copies the state into the call, so later pushes and pops leave logged calls as they were. The
// opacity is the product of the whole stack: 0.5 inside 0.5 gives 0.25, and an empty stack gives
// 1.
void TLayoutTestHost::Record(std::string text)
{
  TDrawCall call;
  call.Text = std::move(text);
  call.Clipped = FCurrent.Clipped;
  call.Clip = FCurrent.Clip;
  call.Transform = FCurrent.Transform;
  call.Opacity = 1;
  for (float o : FOpacities)
    call.Opacity *= o;
  Calls.push_back(std::move(call));
}

// State is compared exactly with the defaults, so a pushed opacity of 1 or an identity transform
// leaves no trace in the line.
std::vector<std::string> TLayoutTestHost::Log() const
{
  std::vector<std::string> lines;
  lines.reserve(Calls.size());
  for (const TDrawCall& c : Calls) {
    std::string s = c.Text;
    if (c.Clipped)
      s += " clip=" + Rect(c.Clip);
    if (c.Opacity != 1)
      s += " opacity=" + R::Num(c.Opacity);
    const TVantrelMatrix& m = c.Transform;
    if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || m.e != 0 || m.f != 0)
      s += " transform=" + R::Num(m.a) + "," + R::Num(m.b) + "," + R::Num(m.c) + "," + R::Num(m.d) + "," + R::Num(m.e) +
           "," + R::Num(m.f);
    lines.push_back(std::move(s));
  }
  return lines;
}

std::string TLayoutTestHost::LogText() const
{
  std::string text;
  for (const std::string& line : Log())
    text += line + "\n";
  return text;
}

void TLayoutTestHost::DrawText(void*, const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                               const TVantrelPosition& pos)
{
  Record("text \"" + text + "\" " + Rect(pos) + " " + R::Color(color) + " " + R::Num(FontSize(font)) + "px");
}

void TLayoutTestHost::DrawListMarker(void*, const TVantrelListMarker& marker)
{
  Record("marker " + std::to_string(marker.MarkerType) + " " + std::to_string(marker.Index) + " " + Rect(marker.Pos) +
         " " + R::Color(marker.Color) + (marker.ImageUrl.empty() ? std::string() : " " + marker.ImageUrl));
}

// Only notes the request. The size comes from what the test put in Images, so loading makes no
// difference to GetImageSize.
void TLayoutTestHost::LoadImage(const std::string& src, const std::string&, bool redrawOnReady)
{
  Events.push_back("load " + src + (redrawOnReady ? " redraw" : ""));
}

// The key is src as written, without the base URL; an unlisted image gets a default-constructed
// size.
void TLayoutTestHost::GetImageSize(const std::string& src, const std::string&, TVantrelSizeF& size)
{
  auto it = Images.find(src);
  size = it == Images.end() ? TVantrelSizeF{} : it->second;
}

void TLayoutTestHost::DrawBackgroundImage(void*, const TVantrelBackgroundArea& area, const std::string& url,
                                          const std::string&, TVantrelImageHandle, double)
{
  Record("image " + url + " " + Rect(area.ImageRect) + " in " + Rect(area.ClipBox));
}

void TLayoutTestHost::DrawBackgroundColor(void*, const TVantrelBackgroundArea& area, const TVantrelWebColor& color)
{
  Record("background " + Rect(area.ClipBox) + " " + R::Color(color) +
         (area.Radii.IsRounded() ? " radii=" + R::Radii(area.Radii) : std::string()));
}

// For the three gradient kinds only the clip box is logged, so two gradients of one kind on the
// same box read alike.
void TLayoutTestHost::DrawLinearGradient(void*, const TVantrelBackgroundArea& area, const TVantrelLinearGradientLayer&)
{
  Record("linear-gradient " + Rect(area.ClipBox));
}

void TLayoutTestHost::DrawRadialGradient(void*, const TVantrelBackgroundArea& area, const TVantrelRadialGradientLayer&)
{
  Record("radial-gradient " + Rect(area.ClipBox));
}

void TLayoutTestHost::DrawConicGradient(void*, const TVantrelBackgroundArea& area, const TVantrelConicGradientLayer&)
{
  Record("conic-gradient " + Rect(area.ClipBox));
}

// The widths are logged as left, top, right, bottom, which is not the CSS order.
void TLayoutTestHost::DrawBorders(void*, const TVantrelBorders& b, const TVantrelPosition& pos, bool isRoot)
{
  Record("borders " + Rect(pos) + " " + R::Num(b.Left.Width) + "," + R::Num(b.Top.Width) + "," + R::Num(b.Right.Width) +
         "," + R::Num(b.Bottom.Width) + (isRoot ? " root" : ""));
}

void TLayoutTestHost::OnLink(TVantrelDocument*, TVantrelElement* link)
{
  Events.push_back("link " + (link ? link->GetAttr("href", "") : std::string()));
}

void TLayoutTestHost::OnAnchorClick(const std::string& url, TVantrelElement*)
{
  Events.push_back("anchor " + url);
}

// The answer is whatever the test set in ClickHandled; a null element is logged as "nil".
bool TLayoutTestHost::OnElementClick(TVantrelElement* element)
{
  Events.push_back("click " + (element ? element->GetTagName() : std::string("nil")));
  return ClickHandled;
}

void TLayoutTestHost::OnElementHover(TVantrelElement* element, bool leaving)
{
  Events.push_back(std::string(leaving ? "leave " : "hover ") + (element ? element->GetTagName() : std::string()));
}

// Mode 1 raises the first letter of each word, 2 raises all letters, 3 lowers them, and other
// values change nothing.
void TLayoutTestHost::TransformText(std::string& text, int32_t transform)
{
  // ASCII case mapping is all the test font's texts need.
  bool wordStart = true;
  for (char& c : text) {
    switch (transform) {
    case 1:
      if (wordStart)
        c = UpperAscii(c);
      break;
    case 2:
      c = UpperAscii(c);
      break;
    case 3:
      c = LowerAsciiChar(c);
      break;
    default:
      break;
    }
    // Decides for the next character: in mode 1 "foo-bar baz" becomes "Foo-Bar Baz", but a letter
    // after an opening quote stays as it is.
    wordStart = c == ' ' || c == '\t' || c == '\n' || c == '-';
  }
}

void TLayoutTestHost::ImportCss(std::string& text, const std::string& url, std::string& baseUrl)
{
  Events.push_back("import " + url);
  auto it = Sheets.find(url);
  text = it == Sheets.end() ? std::string() : it->second;
  // The base URL moves only with a sheet that has text; an unknown URL gives empty text and keeps
  // the old base.
  if (!text.empty())
    baseUrl = url;
}

void TLayoutTestHost::PushOpacity(float alpha)
{
  FOpacities.push_back(alpha);
  ++FOpacityDepth;
}

void TLayoutTestHost::PopOpacity()
{
  if (FOpacities.empty()) {
    Events.push_back("unbalanced PopOpacity");
    return;
  }
  FOpacities.pop_back();
  --FOpacityDepth;
}

void TLayoutTestHost::SetClip(const TVantrelPosition& pos, const TVantrelBorderRadii&)
{
  FStates.push_back(FCurrent);
  // The tag sits on the saved entry and tells DelClip and RestoreTransform which kind of push they
  // would undo.
  FStates.back().IsClip = true;
  // Clips are kept in the coordinates they were given in; the transform is
  // logged beside them.
  if (!FCurrent.Clipped) {
    FCurrent.Clip = pos;
  } else {
    // Clips 0,0,100,50 and 20,10,100,100 meet in 20,10,80,40. Clips that do not meet get a size of
    // 0 but still count as a clip.
    const float x1 = std::max(FCurrent.Clip.x, pos.x), y1 = std::max(FCurrent.Clip.y, pos.y);
    const float x2 = std::min(FCurrent.Clip.x + FCurrent.Clip.width, pos.x + pos.width);
    const float y2 = std::min(FCurrent.Clip.y + FCurrent.Clip.height, pos.y + pos.height);
    FCurrent.Clip = TVantrelPosition::Create(x1, y1, std::max(0.0f, x2 - x1), std::max(0.0f, y2 - y1));
  }
  FCurrent.Clipped = true;
}

// Brings back the whole saved state, transform included. If the newest entry came from
// SaveTransform, nothing is popped and the mismatch is noted in Events.
void TLayoutTestHost::DelClip()
{
  if (FStates.empty() || !FStates.back().IsClip) {
    Events.push_back("unbalanced DelClip");
    return;
  }
  FCurrent = FStates.back();
  FCurrent.IsClip = false;
  FStates.pop_back();
}

void TLayoutTestHost::SaveTransform()
{
  FStates.push_back(FCurrent);
  FStates.back().IsClip = false;
}

void TLayoutTestHost::RestoreTransform()
{
  if (FStates.empty() || FStates.back().IsClip) {
    Events.push_back("unbalanced RestoreTransform");
    return;
  }
  FCurrent = FStates.back();
  FStates.pop_back();
}

// Combines with the transform in force instead of replacing it. Nothing is pushed, so OpenStates
// does not count it, and only undoing an earlier push takes it back.
void TLayoutTestHost::ApplyTransform(float a, float b, float c, float d, float e, float f)
{
  const TVantrelMatrix m{a, b, c, d, e, f};
  TVantrelMatrix r;
  TVantrelMatrix::Multiply(FCurrent.Transform, r, m);
  FCurrent.Transform = r;
}

void TLayoutTestHost::FillRect(void*, const TVantrelPosition& pos, const TVantrelWebColor& color)
{
  Record("fill " + Rect(pos) + " " + R::Color(color));
}

void TLayoutTestHost::DrawLine(void*, float x1, float y1, float x2, float y2, const TVantrelWebColor& color,
                               float width, uint8_t style)
{
  // std::to_string promotes the uint8_t, so the style prints as a number and not as a character.
  Record("line " + R::Num(x1) + "," + R::Num(y1) + "," + R::Num(x2) + "," + R::Num(y2) + " " + R::Color(color) + " " +
         R::Num(width) + " style=" + std::to_string(style));
}

// Viewport is read at the time of the call, so a test can resize it in between; the device size
// follows it.
void TLayoutTestHost::GetMediaFeatures(TVantrelMediaFeatures& features)
{
  features = TVantrelMediaFeatures{};
  features.Width = features.DeviceWidth = Viewport.width;
  features.Height = features.DeviceHeight = Viewport.height;
  features.Color = 8;
  features.Resolution = 96;
}

void TLayoutTestHost::GetLanguage(std::string& language, std::string& culture)
{
  language = "en";
  culture = "en-US";
}

} // namespace layouttest
