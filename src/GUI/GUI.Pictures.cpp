/*
 * Draws SVG resources into images and icons that follow the palette. SvgResourceIcon wraps a
 * resource name in a TSvgIconEngine; when Qt asks for a picture, the engine snaps the size, looks
 * up the current ink and renders through SvgResourcePicture and RenderSvgPicture, fading the
 * result for disabled icons. Each finished pixmap stays in the engine's cache. The rendering
 * shares one static canvas, so it must stay on the main thread.
 */
#include "GUI/GUI.Pictures.h"

#include "Base/Base.MainThread.h"
#include "GUI/GUI.Layout.h"
#include "GUI/GUI.SharedStyle.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Canvas.h"

#include <QApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

QImage RenderSvgPicture(const std::string& Svg, int Size, const QColor& Ink)
{
  MRV_ASSERT_MAIN_THREAD();
  if (Size <= 0 || !IsSvgText(Svg))
    return {};
  // One canvas for every picture: its fonts and surfaces are made once.
  static TVantrelCairoCanvas canvas;
  TVantrelSvgCanvasRenderer renderer(canvas);
  float w = 0, h = 0;
  if (!renderer.LoadFromText(Svg, w, h))
    return {};
  renderer.SetCurrentColor(ColorToWebColor(Ink, static_cast<uint8_t>(Ink.alpha())));
  canvas.BeginCapture(Size, Size, TVantrelWebColor::Transparent());
  renderer.Draw(0, 0, static_cast<float>(Size), static_cast<float>(Size));
  TBytes data;
  int32_t cw = 0, ch = 0, stride = 0;
  const bool read = canvas.ReadPixels(data, cw, ch, stride);
  // The capture ends before the result is judged, so a failed read does not leave the shared
  // canvas capturing.
  canvas.EndCapture();
  if (!read || cw != Size || ch != Size || stride < Size * 4 || data.size() < static_cast<size_t>(stride) * ch)
    return {};
  // The canvas holds premultiplied B, G, R, A bytes: a premultiplied ARGB
  // word per pixel on this little-endian platform.
  QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  // Rows are copied one by one because the canvas may use a longer stride than the image.
  for (int y = 0; y < Size; ++y)
    std::memcpy(image.scanLine(y), data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                static_cast<size_t>(Size) * 4);
  return image;
}

QImage SvgResourcePicture(const std::string& Name, int Size, const QColor& Ink)
{
  return RenderSvgPicture(SvgByName(Name), Size, Ink);
}

QImage DisabledPicture(const QImage& Picture)
{
  if (Picture.isNull())
    return {};
  // Converted to ARGB that is not premultiplied, so that the grey comes from the true colour and
  // the alpha can be scaled alone: 255 becomes 114.
  QImage image = Picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      const int grey = qGray(p);
      row[x] = qRgba(grey, grey, grey, qAlpha(p) * 45 / 100);
    }
  }
  return image;
}

// Sizes must ascend. With 24, 32, 48, 64 and 128, an asked 40 gives 32, 20 gives 24, and 200 stays
// 200.
int SnapPictureWidth(int Asked, std::span<const int> Sizes)
{
  if (Sizes.empty())
    return Asked;
  for (size_t i = 0; i < Sizes.size(); ++i)
    if (Sizes[i] > Asked)
      return i == 0 ? Sizes[0] : Sizes[i - 1];
  return Asked;
}

namespace {

// Draws the named picture for each size and mode asked, keeping what it
// drew per pixel size, mode and ink.
class TSvgIconEngine final : public QIconEngine {
public:
  TSvgIconEngine(std::string Name, std::vector<int> Sizes) : FName(std::move(Name)), FSizes(std::move(Sizes)) {}

  void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
  {
    const qreal scale = Painter->device() ? Painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = scaledPixmap(Rect.size() * scale, Mode, State, scale);
    if (pm.isNull())
      return;
    // The snapped picture can be smaller than Rect, so it is centred, measured in window pixels as
    // Rect is.
    const QSizeF size = pm.deviceIndependentSize();
    Painter->drawPixmap(
        QPointF(Rect.x() + (Rect.width() - size.width()) / 2, Rect.y() + (Rect.height() - size.height()) / 2), pm);
  }

  QSize actualSize(const QSize& Size, QIcon::Mode, QIcon::State) override
  {
    const int side = Side(std::min(Size.width(), Size.height()));
    return {side, side};
  }

  QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
  {
    return scaledPixmap(Size, Mode, State, 1.0);
  }

  // Size is in device pixels, Scale the device pixels per window pixel: the
  // side is snapped in window pixels, so a 48-pixel place at 200 % gets the
  // 48-pixel picture drawn with 96 device pixels.
  QPixmap scaledPixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State, qreal Scale) override
  {
    if (!(Scale > 0))
      Scale = 1.0;
    const int asked = std::min(Size.width(), Size.height());
    // With the tool bar's sizes at scale 1.5, an asked 60 is 40 window pixels, snaps to 32 and is
    // drawn with 48. An asked 25 becomes 17, and 17 * 1.5 rounds to 26, which the outer minimum
    // holds at 25.
    const int side =
        std::min(asked, static_cast<int>(std::lround(Side(static_cast<int>(std::lround(asked / Scale))) * Scale)));
    if (side <= 0)
      return {};
    const bool disabled = Mode == QIcon::Disabled;
    const QColor ink =
        QApplication::palette().color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
    // The ink is part of the key, so a palette change draws a new picture and leaves the older
    // entry in place.
    const auto key = std::make_tuple(side, disabled, ink.rgba());
    if (auto it = FCache.find(key); it != FCache.end())
      return WithScale(it->second, Scale);
    QImage image = SvgResourcePicture(FName, side, ink);
    if (disabled)
      image = DisabledPicture(image);
    QPixmap pm = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // A null pixmap is kept as well, so a picture that failed is not tried again for this key.
    FCache.emplace(key, pm);
    return WithScale(pm, Scale);
  }

  QIconEngine* clone() const override { return new TSvgIconEngine(*this); }
  QString key() const override { return QStringLiteral("MirevaneSvgPicture"); }
  bool isNull() override { return SvgByName(FName).empty(); }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
  {
    QList<QSize> sizes;
    for (int s : FSizes)
      sizes.append(QSize(s, s));
    return sizes;
  }

private:
  // The picture's side for an asked side: snapped to the list's sizes, but
  // never larger than asked.
  int Side(int Asked) const { return std::min(SnapPictureWidth(Asked, FSizes), Asked); }
  // Pm is a copy, so the cached pixmap keeps its own ratio and one entry can serve several scales.
  static QPixmap WithScale(QPixmap Pm, qreal Scale)
  {
    if (!Pm.isNull())
      Pm.setDevicePixelRatio(Scale);
    return Pm;
  }

  std::string FName;
  std::vector<int> FSizes;
  std::map<std::tuple<int, bool, QRgb>, QPixmap> FCache;
};

// Kept in ascending order, as SnapPictureWidth needs.
constexpr int ToolbarSizes[] = {24, 32, 48, 64, 128};

// The values of TToolbarPicture index this array, so both must keep the same order.
constexpr const char* ToolbarNames[ToolbarPictureCount] = {
    "TOOLBAR_SCAN_SVG",       "TOOLBAR_HELP_SVG", "TOOLBAR_SETTINGS_SVG",
    "TOOLBAR_PROPERTIES_SVG", "TOOLBAR_STOP_SVG", "TOOLBAR_CATALOG_SVG",
};

} // namespace

QIcon SvgResourceIcon(const std::string& Name, std::vector<int> Sizes)
{
  MRV_ASSERT_MAIN_THREAD();
  // QIcon takes ownership of the engine.
  return QIcon(new TSvgIconEngine(Name, std::move(Sizes)));
}

std::string ToolbarPictureName(int Picture)
{
  return Picture >= 0 && Picture < ToolbarPictureCount ? ToolbarNames[Picture] : "";
}

int ToolbarPictureWidth(int Asked)
{
  return SnapPictureWidth(Asked, ToolbarSizes);
}

QIcon ToolbarIcon(int Picture)
{
  return SvgResourceIcon(ToolbarPictureName(Picture),
                         std::vector<int>(std::begin(ToolbarSizes), std::end(ToolbarSizes)));
}
