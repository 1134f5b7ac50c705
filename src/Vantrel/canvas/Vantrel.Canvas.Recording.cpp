/*
 * Turns calls on the canvas interface into lines of text, so that painting code can be checked
 * without pixels. An override formats its arguments with Num, Color and Radii and hands the line
 * to Record, which appends it to Ops. Calls that change state also update the matrix, the
 * saved-state stack or the shared layer count, and the line cap, join, dash and scale go to the
 * base class as well. Live fonts and images sit in maps keyed by handle, and their ids give the
 * names seen in the trace, so a name has to be looked up while the entry is still there.
 */
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

#include "Vantrel/base/Vantrel.Unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A surface whose pixels live in a plain buffer.
class TRecordingSurface : public TVantrelSurface {
public:
  // The width is widened first so that the byte count, four a pixel, is worked out in size_t and
  // not in 32 bits.
  TRecordingSurface(int32_t w, int32_t h) : TVantrelSurface(w, h), Pixels(static_cast<size_t>(w) * h * 4) {}
  uint8_t* GetBits() override { return Pixels.data(); }
  void PaintTo(TVantrelDC, int32_t, int32_t, int32_t, int32_t, bool) override {}
  TBytes Pixels;
};

} // namespace

TVantrelRecordingCanvas::TVantrelRecordingCanvas() = default;

TVantrelRecordingCanvas::~TVantrelRecordingCanvas()
{
  // This has to run here and not in the base destructor: by then FreeFont would no longer reach
  // this class's override, and FFonts and Ops would be gone.
  ReleaseCachedFonts();
}

std::string TVantrelRecordingCanvas::Num(double v)
{
  if (v == 0)
    return "0"; // also -0
  char buf[32];
  // Narrowing to float keeps the text short: 0.1f prints as 0.1, where the same value as a double
  // would print 0.10000000149011612. The shorter of plain and exponent form is chosen, so 1000000
  // prints as 1e+06. to_chars writes no terminator, hence the end pointer on the next line.
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  return std::string(buf, r.ptr);
}

std::string TVantrelRecordingCanvas::Color(const TVantrelWebColor& c)
{
  char buf[16];
  // Opaque red gives FF0000FF.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
  return buf;
}

std::string TVantrelRecordingCanvas::Radii(const TVantrelBorderRadii& r)
{
  // Square corners shrink to a short token, so most box lines stay readable.
  if (!r.IsRounded())
    return "r0";
  std::string s = "r(";
  const float v[8] = {r.TopLeftX,     r.TopLeftY,     r.TopRightX,   r.TopRightY,
                      r.BottomRightX, r.BottomRightY, r.BottomLeftX, r.BottomLeftY};
  // Corners run clockwise from the top left, horizontal radius before vertical; a uniform radius
  // of 4 gives r(4,4,4,4,4,4,4,4).
  for (int i = 0; i < 8; ++i)
    s += (i ? "," : "") + Num(v[i]);
  return s + ")";
}

std::string TVantrelRecordingCanvas::Trace() const
{
  std::string s;
  // The last line also ends in a newline, and an empty recording gives an empty string.
  for (const std::string& op : Ops)
    s += op + "\n";
  return s;
}

std::string TVantrelRecordingCanvas::FontName(TVantrelFontHandle font) const
{
  auto it = FFonts.find(font);
  // A freed or unknown handle, 0 included, prints as "font?" and does not fail.
  return it == FFonts.end() ? "font?" : "font" + std::to_string(it->second.Id);
}

std::string TVantrelRecordingCanvas::ImageName(TVantrelImageHandle image) const
{
  auto it = FImages.find(image);
  // A null handle prints "nil", and one that is not null but no longer live prints "img?", so a
  // use after FreeImage shows up in the trace.
  return it == FImages.end() ? (image ? "img?" : "nil") : "img" + std::to_string(it->second->Id);
}

const TBytes* TVantrelRecordingCanvas::ImagePixels(TVantrelImageHandle image, int32_t& width, int32_t& height) const
{
  auto it = FImages.find(image);
  // For an unknown image, width and height keep the caller's values. Otherwise the returned
  // pointer refers to the canvas's own record and is good until that image is freed or the canvas
  // goes away.
  if (it == FImages.end())
    return nullptr;
  width = it->second->Width;
  height = it->second->Height;
  return &it->second->Pixels;
}

void TVantrelRecordingCanvas::SetCapturePixels(const TBytes& pixels, int32_t width, int32_t height)
{
  // Call this after BeginCapture, which refills the same buffer and size. It does not start a
  // capture by itself, and the pixel count is not compared with the size.
  FCapture = pixels;
  FCaptureW = width;
  FCaptureH = height;
}

float TVantrelRecordingCanvas::MeasureTextWidth(const std::string& text, TVantrelFontHandle font)
{
  // TextWidth in the base class answers repeats from its cache, so through that path this counts
  // the cache misses.
  ++MeasureCalls;
  auto it = FFonts.find(font);
  if (it == FFonts.end())
    return 0;
  int32_t count = 0, pos = 1;
  // pos is a byte position counted from 1, and the loop relies on Utf8NextCodePoint to move it
  // forward. Three code points at size 16 with Advance 0.5 give 3 x 16 x 0.5 = 24.
  while (pos <= static_cast<int32_t>(text.size())) {
    Utf8NextCodePoint(text, pos);
    ++count;
  }
  return count * it->second.Size * Advance;
}

void TVantrelRecordingCanvas::FreeFont(TVantrelFontHandle font)
{
  // Freeing an unknown font, or the same one twice, leaves no line. The bare handle is written
  // because the name can no longer be looked up, and it equals the font's id.
  if (FFonts.erase(font))
    Record("FreeFont " + std::to_string(font));
}

std::unique_ptr<TVantrelSurface> TVantrelRecordingCanvas::CreateSurface(int32_t width, int32_t height)
{
  ++CreateSurfaceCalls;
  // The size is not checked here; NewSurface does that before it calls.
  Record("CreateSurface " + std::to_string(width) + " " + std::to_string(height));
  return std::make_unique<TRecordingSurface>(width, height);
}

bool TVantrelRecordingCanvas::ReadPixels(TBytes& data, int32_t& width, int32_t& height, int32_t& stride)
{
  data.clear();
  width = height = stride = 0;
  // The outputs are already cleared, so a read outside BeginCapture and EndCapture gives empty
  // data and zero sizes.
  if (!FCapturing)
    return false;
  data = FCapture;
  width = FCaptureW;
  height = FCaptureH;
  // Rows are tightly packed: a width of 10 gives a stride of 40.
  stride = width * 4;
  return true;
}

void TVantrelRecordingCanvas::BeginPaint(TVantrelDC)
{
  // Saves left open by an earlier paint are dropped, so pairing is judged afresh for each paint.
  FSaved.clear();
  FLayers = 0;
  // This is where the value stored by SetScale enters the matrix; a change made during a paint
  // shows at the next BeginPaint.
  TVantrelMatrix::Scaling(FMatrix, FScale, FScale);
  Record("BeginPaint");
}

void TVantrelRecordingCanvas::EndPaint()
{
  // FSaved is left alone, so TransformDepth can still show unpaired saves after the paint, until
  // BeginPaint clears them.
  FLayers = 0;
  Record("EndPaint");
}

bool TVantrelRecordingCanvas::BeginSurfacePaint(TVantrelSurface* surface, float scale)
{
  // The line is recorded even for a null surface, which is written as 0 0 and refused.
  Record("BeginSurfacePaint " + std::to_string(surface ? surface->Width : 0) + " " +
         std::to_string(surface ? surface->Height : 0) + " " + Num(scale));
  return surface != nullptr;
}

void TVantrelRecordingCanvas::EndSurfacePaint()
{
  Record("EndSurfacePaint");
}

void TVantrelRecordingCanvas::ClearSurface(const TVantrelWebColor& color)
{
  Record("ClearSurface " + Color(color));
}

void TVantrelRecordingCanvas::DrawSurface(TVantrelSurface* surface, float x, float y, float w, float h, float opacity)
{
  Record("DrawSurface " + std::to_string(surface ? surface->Width : 0) + " " + Num(x) + " " + Num(y) + " " + Num(w) +
         " " + Num(h) + " " + Num(opacity));
}

void TVantrelRecordingCanvas::SaveTransform()
{
  // The layer count is saved with the matrix so that one restore undoes both.
  FSaved.push_back(TSaved{FMatrix, FLayers});
  Record("SaveTransform");
}

void TVantrelRecordingCanvas::RestoreTransform()
{
  // An extra restore gets its own wording in the trace and changes no state.
  if (FSaved.empty()) {
    Record("RestoreTransform unpaired");
    return;
  }
  FMatrix = FSaved.back().Matrix;
  // Layers pushed since the save are closed here. With one layer at the save, a PushClipRect makes
  // two and the restore brings it back to one; clips have no pop of their own in this class.
  FLayers = FSaved.back().Layers;
  FSaved.pop_back();
  Record("RestoreTransform");
}

void TVantrelRecordingCanvas::PushOpacity(float opacity)
{
  // Opacity, masks and clips share this one counter, so it tells how many layers are open but not
  // of which kind.
  ++FLayers;
  Record("PushOpacity " + Num(opacity));
}

void TVantrelRecordingCanvas::PopOpacity()
{
  // The test keeps the count from going negative on an extra pop; the pop is recorded all the
  // same.
  if (FLayers > 0)
    --FLayers;
  Record("PopOpacity");
}

void TVantrelRecordingCanvas::PushMask(TVantrelImageHandle mask, float x, float y, float w, float h)
{
  ++FLayers;
  Record("PushMask " + ImageName(mask) + " " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h));
}

void TVantrelRecordingCanvas::PopMask()
{
  if (FLayers > 0)
    --FLayers;
  Record("PopMask");
}

void TVantrelRecordingCanvas::SetLineCapJoin(uint8_t cap, uint8_t join)
{
  // The base class keeps the current cap and join, so it has to be called as well as recording the
  // line.
  TVantrelCanvas::SetLineCapJoin(cap, join);
  Record("SetLineCapJoin " + std::to_string(cap) + " " + std::to_string(join));
}

void TVantrelRecordingCanvas::SetDash(std::span<const float> values, float offset)
{
  TVantrelCanvas::SetDash(values, offset);
  std::string s = "SetDash";
  for (float v : values)
    s += " " + Num(v);
  // The "@" sets the offset apart from the dash lengths: lengths 4 and 2 with offset 1 give
  // "SetDash 4 2 @1".
  Record(s + " @" + Num(offset));
}

void TVantrelRecordingCanvas::ClearDash()
{
  TVantrelCanvas::ClearDash();
  Record("ClearDash");
}

void TVantrelRecordingCanvas::PushClipRect(const TVantrelPosition& rect, const TVantrelBorderRadii& radii)
{
  // The layer is taken off again by RestoreTransform, through the count saved with the transform.
  ++FLayers;
  Record("PushClipRect " + Num(rect.x) + " " + Num(rect.y) + " " + Num(rect.width) + " " + Num(rect.height) + " " +
         Radii(radii));
}

void TVantrelRecordingCanvas::FillRect(float x, float y, float w, float h, const TVantrelWebColor& color)
{
  Record("FillRect " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Color(color));
}

void TVantrelRecordingCanvas::FillRoundRect(float x, float y, float w, float h, const TVantrelBorderRadii& radii,
                                            const TVantrelWebColor& color)
{
  Record("FillRoundRect " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Radii(radii) + " " +
         Color(color));
}

void TVantrelRecordingCanvas::FillRectLinearGradient(float x, float y, float w, float h,
                                                     const TVantrelBorderRadii& radii,
                                                     const TVantrelLinearGradientLayer&)
{
  // The gradient itself is left out of the line, as in the radial and conic forms below, so two
  // different gradients over the same box record the same text.
  Record("FillRectLinearGradient " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Radii(radii));
}

void TVantrelRecordingCanvas::FillRectRadialGradient(float x, float y, float w, float h,
                                                     const TVantrelBorderRadii& radii,
                                                     const TVantrelRadialGradientLayer&)
{
  Record("FillRectRadialGradient " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Radii(radii));
}

void TVantrelRecordingCanvas::FillRectConicGradient(float x, float y, float w, float h,
                                                    const TVantrelBorderRadii& radii, const TVantrelConicGradientLayer&)
{
  Record("FillRectConicGradient " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Radii(radii));
}

void TVantrelRecordingCanvas::DrawBorders(const TVantrelBorders& b, const TVantrelPosition& rect, bool isRoot)
{
  // A side is written as width/style/colour: 1/2/000000FF is one unit wide, style number 2, opaque
  // black. The sides follow in the order left, top, right, bottom.
  auto side = [](const TVantrelBorderSide& s) {
    return Num(s.Width) + "/" + std::to_string(s.Style) + "/" + Color(s.Color);
  };
  Record("DrawBorders " + Num(rect.x) + " " + Num(rect.y) + " " + Num(rect.width) + " " + Num(rect.height) + " " +
         side(b.Left) + " " + side(b.Top) + " " + side(b.Right) + " " + side(b.Bottom) + " " + Radii(b.Radii) +
         (isRoot ? " root" : ""));
}

TVantrelFontHandle TVantrelRecordingCanvas::CreateFont(const TVantrelFontDescription& desc,
                                                       TVantrelFontMetrics& metrics)
{
  // Refused requests count too, while a hit in the base class's font cache does not get here.
  ++CreateFontCalls;
  // The refusal comes before metrics is touched and before a handle is used up, and it leaves no
  // line.
  if (MissingFamilies.count(desc.Family) || desc.Size <= 0)
    return 0;
  // Handles start at 1, which keeps 0 for failure, and count upwards, so a stale handle does not
  // come to name a newer font.
  const TVantrelFontHandle h = FNextFont++;
  // The entry has to be stored before the Record call below, where FontName looks it up.
  FFonts[h] = TFont{static_cast<int32_t>(h), desc.Size};
  metrics = TVantrelFontMetrics{};
  metrics.FontSize = desc.Size;
  // With the default ratios a size of 20 gives ascent 16, descent 4, height 20 and a character
  // width of 10.
  metrics.Ascent = desc.Size * AscentRatio;
  metrics.Descent = desc.Size * DescentRatio;
  metrics.Height = metrics.Ascent + metrics.Descent;
  metrics.XHeight = desc.Size * 0.5f;
  metrics.ChWidth = desc.Size * Advance;
  metrics.ComputeShifts();
  Record("CreateFont " + FontName(h) + " " + desc.Family + " " + Num(desc.Size) + " " + std::to_string(desc.Weight) +
         (desc.Style ? " italic" : ""));
  return h;
}

void TVantrelRecordingCanvas::DrawText(const std::string& text, TVantrelFontHandle font, const TVantrelWebColor& color,
                                       float x, float y, float w, float h)
{
  // The text goes in as it is, without escaping, so a quote or a newline inside it appears raw in
  // the trace.
  Record("DrawText \"" + text + "\" " + FontName(font) + " " + Color(color) + " " + Num(x) + " " + Num(y) + " " +
         Num(w) + " " + Num(h));
}

void TVantrelRecordingCanvas::DrawTextAt(const std::string& text, TVantrelFontHandle font,
                                         const TVantrelWebColor& color, float x, float y, bool rightToLeft)
{
  // Recorded under its own name; the base version would forward to DrawText and lose the
  // direction.
  Record("DrawTextAt \"" + text + "\" " + FontName(font) + " " + Color(color) + " " + Num(x) + " " + Num(y) +
         (rightToLeft ? " rtl" : ""));
}

void TVantrelRecordingCanvas::DrawTextBaseline(const std::string& text, TVantrelFontHandle font,
                                               const TVantrelFontMetrics&, const TVantrelWebColor& color, float x,
                                               float baselineY)
{
  // The baseline itself is recorded, not the top edge that the base version works out from the
  // metrics.
  Record("DrawTextBaseline \"" + text + "\" " + FontName(font) + " " + Color(color) + " " + Num(x) + " " +
         Num(baselineY));
}

void TVantrelRecordingCanvas::StrokeTextOutline(const std::string& text, TVantrelFontHandle font,
                                                const TVantrelFontMetrics&, const TVantrelWebColor& color, float width,
                                                float x, float y)
{
  Record("StrokeTextOutline \"" + text + "\" " + FontName(font) + " " + Color(color) + " " + Num(width) + " " + Num(x) +
         " " + Num(y));
}

float TVantrelRecordingCanvas::PointsToPixels(float points)
{
  // 96 pixels and 72 points to the inch: 12 points give 16 pixels.
  return points * 96.0f / 72.0f;
}

TVantrelImageHandle TVantrelRecordingCanvas::LoadImageFile(const std::string& fileName)
{
  // A successful load records CreateImage first and then LoadImageFile; a failed one records the
  // second line with "nil".
  TVantrelImageHandle h = LoadImageFileStream(fileName);
  Record("LoadImageFile " + fileName + " " + ImageName(h));
  return h;
}

TVantrelImageHandle TVantrelRecordingCanvas::CreateImage(int32_t width, int32_t height, const uint8_t* pixels,
                                                         int32_t stride)
{
  // The area is multiplied in 64 bits so that a huge size cannot wrap past the limit. The stride
  // matters only when there are pixels to copy. A refused call records nothing and uses up no id.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > VantrelMaxSurfacePixels ||
      (pixels && stride < width * 4))
    return nullptr;
  auto img = std::make_unique<TImage>();
  img->Id = FNextImage++;
  img->Width = width;
  img->Height = height;
  // Zero bytes are transparent black, which is what an image made without source pixels keeps.
  img->Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  // Rows are copied one at a time because the source stride may include padding, while the stored
  // rows are packed at width x 4.
  if (pixels)
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(img->Pixels.data() + static_cast<size_t>(y) * width * 4, pixels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
  // The handle is the address of the record, which the map owns. An address can come back after a
  // free, so the running id is what tells images apart in the trace.
  TVantrelImageHandle h = img.get();
  FImages[h] = std::move(img);
  Record("CreateImage " + ImageName(h) + " " + std::to_string(width) + " " + std::to_string(height));
  return h;
}

void TVantrelRecordingCanvas::FreeImage(TVantrelImageHandle image)
{
  if (!image)
    return;
  // Named before the erase, as it would otherwise print "img?"; freeing an image a second time
  // does print that.
  Record("FreeImage " + ImageName(image));
  FImages.erase(image);
}

void TVantrelRecordingCanvas::GetImageSize(TVantrelImageHandle image, float& width, float& height)
{
  auto it = FImages.find(image);
  // An unknown image reports 0 by 0.
  width = it == FImages.end() ? 0.0f : static_cast<float>(it->second->Width);
  height = it == FImages.end() ? 0.0f : static_cast<float>(it->second->Height);
}

void TVantrelRecordingCanvas::DrawImage(TVantrelImageHandle image, float x, float y, float w, float h)
{
  Record("DrawImage " + ImageName(image) + " " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h));
}

bool TVantrelRecordingCanvas::BeginOffscreen(int32_t width, int32_t height)
{
  // Blocks cannot be nested, and a refusal leaves both state and trace untouched, so the caller
  // must not call EndOffscreen for it.
  if (!OffscreenEnabled || FOffscreen || width <= 0 || height <= 0)
    return false;
  FOffscreen = true;
  FOffscreenW = width;
  FOffscreenH = height;
  // The block is drawn in its own space from the identity matrix; EndOffscreen puts the outer
  // transform back.
  FOffscreenSavedMatrix = FMatrix;
  TVantrelMatrix::Identity(FMatrix);
  Record("BeginOffscreen " + std::to_string(width) + " " + std::to_string(height));
  return true;
}

TVantrelImageHandle TVantrelRecordingCanvas::EndOffscreen()
{
  if (!FOffscreen)
    return nullptr;
  FOffscreen = false;
  FMatrix = FOffscreenSavedMatrix;
  Record("EndOffscreen");
  // The result is a blank image of the block's size, since nothing was rendered. Its CreateImage
  // line follows EndOffscreen in the trace, and the caller has to free it.
  return CreateImage(FOffscreenW, FOffscreenH, nullptr, 0);
}

void TVantrelRecordingCanvas::GetTransformScale(float& sx, float& sy)
{
  // These are the lengths of the coefficient pairs behind the output x and y, so rotation does not
  // hide the scale: scaling by 2 and turning by 90 degrees gives a near 0 and c near -2, and sx is
  // still 2.
  sx = std::sqrt(FMatrix.a * FMatrix.a + FMatrix.c * FMatrix.c);
  sy = std::sqrt(FMatrix.b * FMatrix.b + FMatrix.d * FMatrix.d);
}

void TVantrelRecordingCanvas::BeginCapture(int32_t width, int32_t height, const TVantrelWebColor& color)
{
  FCapturing = true;
  FCaptureW = width;
  FCaptureH = height;
  // Negative sizes count as zero here and give an empty buffer.
  FCapture.assign(static_cast<size_t>(std::max(0, width)) * std::max(0, height) * 4, 0);
  const unsigned a = color.a;
  for (size_t i = 0; i < FCapture.size(); i += 4) {
    // The colour is stored premultiplied in BGRA order, with the rounding of PremultiplyBgra: 200
    // at alpha 128 gives (25600 + 127) / 255 = 100.
    FCapture[i] = static_cast<uint8_t>((color.b * a + 127) / 255);
    FCapture[i + 1] = static_cast<uint8_t>((color.g * a + 127) / 255);
    FCapture[i + 2] = static_cast<uint8_t>((color.r * a + 127) / 255);
    FCapture[i + 3] = color.a;
  }
  // Unlike BeginPaint, a capture starts unscaled.
  TVantrelMatrix::Identity(FMatrix);
  Record("BeginCapture " + std::to_string(width) + " " + std::to_string(height) + " " + Color(color));
}

void TVantrelRecordingCanvas::EndCapture()
{
  // The pixels stay in the buffer, but ReadPixels refuses from here on, so read them before this
  // call.
  FCapturing = false;
  Record("EndCapture");
}

void TVantrelRecordingCanvas::FillEllipse(float x, float y, float w, float h, const TVantrelWebColor& color)
{
  Record("FillEllipse " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Color(color));
}

void TVantrelRecordingCanvas::StrokeEllipse(float x, float y, float w, float h, const TVantrelWebColor& color,
                                            float width)
{
  Record("StrokeEllipse " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Color(color) + " " +
         Num(width));
}

void TVantrelRecordingCanvas::StrokeRect(float x, float y, float w, float h, const TVantrelWebColor& color, float width)
{
  Record("StrokeRect " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Color(color) + " " + Num(width));
}

void TVantrelRecordingCanvas::DrawLine(float x1, float y1, float x2, float y2, const TVantrelWebColor& color,
                                       float width, uint8_t dashStyle)
{
  Record("DrawLine " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Color(color) + " " + Num(width) +
         " " + std::to_string(dashStyle));
}

void TVantrelRecordingCanvas::DrawPolyline(std::span<const float> points, const TVantrelWebColor& color, float width)
{
  // The coordinates are listed flat, in the order given, before colour and width.
  std::string s = "DrawPolyline";
  for (float v : points)
    s += " " + Num(v);
  Record(s + " " + Color(color) + " " + Num(width));
}

void TVantrelRecordingCanvas::BeginPath()
{
  // No path is kept; the path calls exist only as lines in the trace.
  Record("BeginPath");
}

void TVantrelRecordingCanvas::MoveTo(float x, float y)
{
  Record("MoveTo " + Num(x) + " " + Num(y));
}

void TVantrelRecordingCanvas::LineTo(float x, float y)
{
  Record("LineTo " + Num(x) + " " + Num(y));
}

void TVantrelRecordingCanvas::CubicTo(float x1, float y1, float x2, float y2, float x, float y)
{
  Record("CubicTo " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Num(x) + " " + Num(y));
}

void TVantrelRecordingCanvas::ClosePath()
{
  Record("ClosePath");
}

void TVantrelRecordingCanvas::FillPath(const TVantrelWebColor& color, bool evenOdd)
{
  Record("FillPath " + Color(color) + (evenOdd ? " evenodd" : ""));
}

void TVantrelRecordingCanvas::StrokePath(const TVantrelWebColor& color, float width)
{
  Record("StrokePath " + Color(color) + " " + Num(width));
}

void TVantrelRecordingCanvas::FillAndStrokePath(const TVantrelWebColor& fillColor, const TVantrelWebColor& strokeColor,
                                                float width, bool evenOdd)
{
  Record("FillAndStrokePath " + Color(fillColor) + " " + Color(strokeColor) + " " + Num(width) +
         (evenOdd ? " evenodd" : ""));
}

void TVantrelRecordingCanvas::ClipToPath(bool evenOdd)
{
  // Counted as a layer like PushClipRect and closed in the same way, by RestoreTransform.
  ++FLayers;
  Record(std::string("ClipToPath") + (evenOdd ? " evenodd" : ""));
}

void TVantrelRecordingCanvas::ApplyTransform(float a, float b, float c, float d, float e, float f)
{
  TVantrelMatrix n{a, b, c, d, e, f};
  // The new matrix goes on the right, so it acts on points before the current one: under a scale
  // of 2, a translation by 10 moves things by 20. Multiply allows its result to be one of its
  // inputs.
  TVantrelMatrix::Multiply(FMatrix, FMatrix, n);
  Record("ApplyTransform " + Num(a) + " " + Num(b) + " " + Num(c) + " " + Num(d) + " " + Num(e) + " " + Num(f));
}

void TVantrelRecordingCanvas::SetViewportSize(int32_t width, int32_t height, float value)
{
  Record("SetViewportSize " + std::to_string(width) + " " + std::to_string(height) + " " + Num(value));
}

void TVantrelRecordingCanvas::SetScale(float scale)
{
  // The base class stores the value; the current matrix does not change until BeginPaint.
  TVantrelCanvas::SetScale(scale);
  Record("SetScale " + Num(scale));
}
