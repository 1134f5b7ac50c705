#include "Vantrel/image/Vantrel.PixbufDecode.h"

#include "Vantrel/canvas/Vantrel.Canvas.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <span>

namespace {

uint32_t Le16(TByteSpan d, size_t at)
{
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8;
}
uint32_t Le32(TByteSpan d, size_t at)
{
  return Le16(d, at) | Le16(d, at + 2) << 16;
}

// A bitmap's header, at the start of Dib, that the formats know (core,
// OS/2 and the information headers of 40 to 124 bytes) and that Dib holds
// whole with the colour table it declares, for a picture of a size the
// engine draws; where a file's pixels are not compressed, Dib holds their
// rows from Pixels on too. The loader takes memory for the header, the
// colour table and the picture as these fields say, before it reads them:
// a damaged field must not reach it. An icon's bitmap is twice its height
// (the mask below the colours).
bool PlausibleDib(TByteSpan Dib, uint64_t Pixels, bool Icon)
{
  if (Dib.size() < 16)
    return false;
  const uint32_t header = Le32(Dib, 0);
  const bool known = header == 12 || header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
                     header == 108 || header == 124;
  if (!known || header > Dib.size())
    return false;
  const bool core = header == 12;
  const int64_t width = core ? int64_t(Le16(Dib, 4)) : int64_t(static_cast<int32_t>(Le32(Dib, 4)));
  int64_t height = core ? int64_t(Le16(Dib, 6)) : int64_t(static_cast<int32_t>(Le32(Dib, 8)));
  height = (height < 0 ? -height : height) / (Icon ? 2 : 1);
  const uint32_t bpp = Le16(Dib, core ? 10 : 14);
  const uint32_t compression = header >= 20 ? Le32(Dib, 16) : 0;
  uint64_t colours = header >= 36 ? Le32(Dib, 32) : 0;
  if (width <= 0 || height <= 0 || width * height > VantrelMaxSurfacePixels || bpp == 0 || bpp > 32)
    return false;
  if (colours == 0 && bpp <= 8)
    colours = uint64_t(1) << bpp;
  if (header + colours * (core ? 3 : 4) > Dib.size())
    return false;
  // A file's pixels stored as they are (no compression, bit fields): rows
  // of whole 32-bit words.
  const bool stored = compression == 0 || compression == 3;
  return Icon || !stored || Pixels + (uint64_t(width) * bpp + 31) / 32 * 4 * uint64_t(height) <= Dib.size();
}

bool PlausibleBitmap(TByteSpan d)
{
  if (d.size() < 26)
    return false;
  const uint32_t offset = Le32(d, 10);
  return offset >= 14 && offset <= d.size() && PlausibleDib(d.subspan(14), offset - 14, false);
}

// An icon or cursor directory whose entries and pictures lie inside the
// data, each picture a PNG or a bitmap that holds what its header says.
bool PlausibleIcon(TByteSpan d)
{
  if (d.size() < 6)
    return false;
  const uint32_t count = Le16(d, 4);
  if (count == 0 || 6 + 16 * uint64_t(count) > d.size())
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t(i);
    const uint32_t size = Le32(d, entry + 8), offset = Le32(d, entry + 12);
    if (uint64_t(offset) + size > d.size())
      return false;
    const TByteSpan picture = d.subspan(offset, size);
    const bool png = picture.size() >= 8 && std::memcmp(picture.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!png && !PlausibleDib(picture, 0, true))
      return false;
  }
  return true;
}

// The gdk-pixbuf loader of the data's format: "bmp" for "BM", "ico" for an
// icon or cursor directory (reserved 0, type 1 or 2); null for the rest,
// which the engine's own readers take, and for headers that cannot be
// right.
const char* LoaderType(TByteSpan data)
{
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M')
    return PlausibleBitmap(data) ? "bmp" : nullptr;
  if (data.size() >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0)
    return PlausibleIcon(data) ? "ico" : nullptr;
  return nullptr;
}

// What the loader said of the picture's size.
struct TSizeCheck {
  bool Refused = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
  auto* check = static_cast<TSizeCheck*>(data);
  if (width > 0 && height > 0 && static_cast<int64_t>(width) * height <= VantrelMaxSurfacePixels)
    return;
  // A size of 0 tells the format's module that the load ends here: it
  // takes no memory for the pixels.
  check->Refused = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

class TLoader {
public:
  explicit TLoader(const char* type) : FLoader(gdk_pixbuf_loader_new_with_type(type, nullptr)) {}
  ~TLoader()
  {
    if (FLoader) {
      if (!FClosed)
        gdk_pixbuf_loader_close(FLoader, nullptr);
      g_object_unref(FLoader);
    }
  }
  TLoader(const TLoader&) = delete;
  TLoader& operator=(const TLoader&) = delete;

  // Feeds the whole picture and ends the load; true when it decoded.
  bool Load(TByteSpan data, TSizeCheck& check)
  {
    if (!FLoader)
      return false;
    g_signal_connect(FLoader, "size-prepared", G_CALLBACK(OnSizePrepared), &check);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(FLoader, data.data(), data.size(), &error);
    g_clear_error(&error);
    FClosed = true;
    ok = gdk_pixbuf_loader_close(FLoader, ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    return ok && !check.Refused;
  }
  GdkPixbuf* Pixbuf() const { return FLoader ? gdk_pixbuf_loader_get_pixbuf(FLoader) : nullptr; }

private:
  GdkPixbufLoader* FLoader;
  bool FClosed = false;
};

} // namespace

bool DecodePixbufImage(TByteSpan data, TBytes& pixels, int32_t& width, int32_t& height, int32_t& stride)
{
  const char* type = LoaderType(data);
  if (!type || data.size() > static_cast<size_t>(VantrelMaxImageFileSize))
    return false;
  TLoader loader(type);
  TSizeCheck check;
  if (!loader.Load(data, check))
    return false;
  GdkPixbuf* pb = loader.Pixbuf();
  if (!pb || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
    return false;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), rowstride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > VantrelMaxSurfacePixels || channels != (alpha ? 4 : 3) ||
      rowstride < w * channels)
    return false;
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  pixels.assign(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + static_cast<size_t>(y) * rowstride;
    uint8_t* d = pixels.data() + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, s += channels, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = alpha ? s[3] : 255;
    }
  }
  if (alpha)
    PremultiplyBgra(std::span<uint8_t>(pixels));
  width = w;
  height = h;
  stride = w * 4;
  return true;
}

void InitPixbufDecode()
{
  RegisterStillImageDecoder(sdkImaging, DecodePixbufImage);
}
