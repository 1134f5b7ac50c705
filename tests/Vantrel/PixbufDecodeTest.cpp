// The platform's still-image decoder as the engine's start-up registers it:
// the BMP forms the engine's own reader leaves alone (1 and 4 bits, 16 bits
// with and without bit fields, run-length 8 and 4 bits), icons and cursors,
// each beside PIL's decoding of the same file; and the size limit, which
// holds before any pixel memory is taken.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/image/Vantrel.PixbufDecode.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

// The sanitizers' allocation hooks, where the build has them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

std::atomic<size_t> LargestAllocation{0};

void OnMalloc(const volatile void*, size_t size)
{
  size_t seen = LargestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void OnFree(const volatile void*) {}

bool WatchAllocations()
{
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

TByteSpan Span(const std::string& s)
{
  return TByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// PIL's straight RGBA as premultiplied BGRA, each channel rounded.
std::string Premultiplied(const std::string& rgba)
{
  std::string out(rgba.size(), '\0');
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = uint8_t(rgba[i + 3]);
    for (int c = 0; c < 3; ++c)
      out[i + 2 - c] = char(a == 0 ? 0 : (uint8_t(rgba[i + c]) * a + 127) / 255);
    out[i + 3] = char(a);
  }
  return out;
}

// Channels further apart than the tolerance.
std::string FirstDifference(const TBytes& got, const std::string& want, int tolerance)
{
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " against " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(int(got[i]) - int(uint8_t(want[i]))) > tolerance)
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " against " +
             std::to_string(uint8_t(want[i]));
  return {};
}

// A bitmap header of the given size with no pixels behind it.
std::string BitmapHeader(int32_t width, int32_t height, uint16_t bpp)
{
  std::string b(54, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54 + 64);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  b[26] = 1;
  b[28] = char(bpp);
  return b + std::string(64, '\0');
}

// An icon directory with one entry around a bitmap of twice the height.
std::string IconAround(int32_t width, int32_t height)
{
  const std::string dib = BitmapHeader(width, 2 * height, 32).substr(14);
  std::string ico("\0\0\1\0\1\0", 6);
  std::string entry(16, '\0');
  const uint32_t size = uint32_t(dib.size()), offset = 22;
  entry[4] = 1;
  entry[6] = 32;
  std::memcpy(&entry[8], &size, 4);
  std::memcpy(&entry[12], &offset, 4);
  return ico + entry + dib;
}

// A header whose colour count (the information header's field at 32)
// claims more colours than the data holds.
std::string WithColourCount(std::string b, size_t header, uint32_t count)
{
  std::memcpy(&b[header + 32], &count, 4);
  return b;
}

} // namespace

TEST(PlatformImageDecode, BitmapAndIconFormsMatchPil)
{
  const std::string py = mrvtest::Python();
  MRV_REQUIRE(!py.empty() && mrvtest::Run({py, "-c", "import PIL"}) == 0, "python3-pil");
  InitVantrelEngine();
  const TVantrelStillImageDecoder decode = GetStillImageDecoder(sdkImaging);
  ASSERT_NE(decode, nullptr) << "the start-up fills the platform's slot";
  const std::string dir = mrvtest::TempDir();
  ASSERT_EQ(mrvtest::Run({py, mrvtest::SourceDir() + "/tests/Vantrel/bmp_ico_fixtures.py", dir}), 0);
  TVantrelCairoCanvas canvas;
  // Five and six bits widen to eight by scaling or by repeating the high
  // bits, which may differ by one.
  const struct {
    const char* Name;
    int Tolerance;
  } files[] = {{"one.bmp", 0},  {"four.bmp", 0},  {"rgb555.bmp", 1}, {"rgb565.bmp", 1}, {"rle8.bmp", 0},
               {"rle4.bmp", 0}, {"alpha.ico", 0}, {"masked.ico", 0}, {"masked.cur", 0}};
  for (const auto& [name, tolerance] : files) {
    SCOPED_TRACE(name);
    const std::string file = mrvtest::ReadFile(dir + "/" + name);
    TBytes px;
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(decode(Span(file), px, w, h, stride));
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(stride, 13 * 4);
    EXPECT_EQ(FirstDifference(px, Premultiplied(mrvtest::ReadFile(dir + "/" + name + ".rgba")), tolerance), "");
    // The canvas loads it, from memory and from a file.
    for (TVantrelImageHandle image : {canvas.LoadImageStream(Span(file)), canvas.LoadImageFile(dir + "/" + name)}) {
      ASSERT_NE(image, nullptr);
      float iw = 0, ih = 0;
      canvas.GetImageSize(image, iw, ih);
      EXPECT_EQ(iw, 13);
      EXPECT_EQ(ih, 7);
      canvas.FreeImage(image);
    }
  }
}

TEST(PlatformImageDecode, TooLargeDamagedAndOtherDataGiveNothing)
{
  const bool watched = WatchAllocations();
  struct Case {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"bitmap of 8192 x 8193", BitmapHeader(8192, 8193, 24)},
      {"bitmap of 65536 x 65536", BitmapHeader(65536, 65536, 32)},
      {"top-down bitmap of 8193 x -8192", BitmapHeader(8193, -8192, 24)},
      {"icon of 9000 x 9000", IconAround(9000, 9000)},
      {"bitmap cut short", BitmapHeader(4, 4, 24).substr(0, 30)},
      {"icon cut short", IconAround(4, 4).substr(0, 20)},
      {"icon without entries", std::string("\0\0\1\0\0\0", 6)},
      {"62-byte bitmap of 4294967295 colours", WithColourCount(BitmapHeader(1, 1, 8).substr(0, 62), 14, 0xFFFFFFFF)},
      {"bitmap of 257 colours in 8 bits", WithColourCount(BitmapHeader(1, 1, 8), 14, 257)},
      {"icon of 4294967295 colours", WithColourCount(IconAround(1, 1), 22, 0xFFFFFFFF)},
      {"bitmap whose pixels the file does not hold", BitmapHeader(4000, 4000, 32)},
      {"BM and noise", "BM" + std::string(100, '\x7f')},
      {"PNG", "\x89PNG\r\n\x1a\n" + std::string(40, '\0')},
      {"empty", ""},
  };
  TVantrelCairoCanvas canvas;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes px{1, 2, 3};
    int32_t w = -7, h = -7, stride = -7;
    LargestAllocation = 0;
    EXPECT_FALSE(DecodePixbufImage(Span(c.Data), px, w, h, stride));
    if (watched) {
      EXPECT_LT(LargestAllocation.load(), size_t(16) << 20) << "memory taken for a picture that is refused";
    }
    // Nothing was handed out or changed.
    EXPECT_EQ(px, (TBytes{1, 2, 3}));
    EXPECT_EQ(w, -7);
    EXPECT_EQ(canvas.LoadImageStream(Span(c.Data)), nullptr);
  }
  if (!watched)
    std::cout << "allocation sizes not watched: the build has no sanitizer hooks\n";
}
