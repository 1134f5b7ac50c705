/*
 * Decodes small pictures through DecodeImageStream and holds the pixels against reference RGBA
 * bytes converted to premultiplied BGRA. Decode wraps a file's bytes in a stream, copies the
 * result into a TStill and frees the decoder's buffer, so the tests handle plain strings. The
 * picture files come from a script that runs on the first call of Fixtures, and the tests share
 * that directory and add converted files to it. After the pixel comparisons come the cases to
 * refuse: junk, empty and null input, and headers with huge dimensions. Cut files may decode or
 * fail, but must not fail with pixels in hand.
 */
#include "Vantrel/image/Vantrel.StillImage.h"
#include "Vantrel/image/Vantrel.WebP.Canvas.h"

#include "WebPTestSupport.h"
#include "support/TestSupport.h"

#include <cstdlib>

namespace {

TByteSpan Span(const std::string& s)
{
  return TByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// One decoding result. Bgra is filled on success only, and W == -1 marks a failure that still left
// a pixel pointer behind, which the tests check apart from Ok.
struct TStill {
  bool Ok = false;
  int32_t W = 0, H = 0, Stride = 0;
  std::string Bgra;
};

TStill Decode(const std::string& file, size_t position = 0)
{
  // The span only points into the file's string, so that string must outlive the stream.
  TVantrelByteStream s(Span(file), position);
  TStill r;
  uint8_t* px = nullptr;
  // The pixels are copied out before the buffer is freed, and the free runs on success and failure
  // alike; px starts as null for decoders that set nothing.
  r.Ok = DecodeImageStream(&s, px, r.W, r.H, r.Stride);
  if (r.Ok)
    r.Bgra.assign(reinterpret_cast<char*>(px), size_t(r.Stride) * r.H);
  else if (px)
    r.Ok = false, r.W = -1; // a failure must not hand out pixels
  FreeDecodedPixels(px);
  return r;
}

// RGBA straight alpha to premultiplied BGRA, truncating as the readers do.
std::string Premultiplied(const std::string& rgba)
{
  std::string out(rgba.size(), '\0');
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // The casts to uint8_t matter where char is signed: alpha 128 would otherwise read as -128.
    // For (200, 100, 50, 128) the products divided by 255 are 100.4, 50.2 and 25.1, and channel c
    // lands at byte 2 - c, giving 25, 50, 100, 128.
    const unsigned a = uint8_t(rgba[i + 3]);
    for (int c = 0; c < 3; ++c)
      out[i + 2 - c] = char(a == 0 ? 0 : uint8_t(rgba[i + c]) * a / 255);
    out[i + 3] = char(a);
  }
  return out;
}

// Returns an empty string for equal buffers, so callers compare with "" and a failure prints one
// line instead of whole pictures. A refused decode shows up as size 0.
std::string FirstDifference(const std::string& got, const std::string& want)
{
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " against " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(uint8_t(got[i])) + " against " +
             std::to_string(uint8_t(want[i]));
  return {};
}

std::string Fixtures()
{
  // Kept for the whole process, so the script runs once. If it fails, the name goes back to empty:
  // the caller's assertion stops that test and the next call tries again.
  static std::string dir;
  if (dir.empty()) {
    dir = mrvtest::TempDir();
    if (mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/still_fixtures.py", dir}) != 0)
      dir = "";
  }
  return dir;
}

} // namespace

TEST(StillFallback, ReadersMatchPil)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const std::string dir = Fixtures();
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.bmp", "a.gif", "a.ppm", "a.pgm"}) {
    const TStill r = Decode(mrvtest::ReadFile(dir + "/" + name));
    ASSERT_TRUE(r.Ok) << name;
    EXPECT_EQ(r.W, 23) << name;
    EXPECT_EQ(r.H, 17) << name;
    EXPECT_EQ(r.Stride, 23 * 4) << name;
    // Each picture has its own reference beside it, named after the full file name, as in
    // a.png.rgba.
    EXPECT_EQ(FirstDifference(r.Bgra, Premultiplied(mrvtest::ReadFile(dir + "/" + name + ".rgba"))), "") << name;
  }
  // Formats PIL does not write here, made by ImageMagick and dwebp from the
  // same picture: 32-bit BMP with an alpha mask, 16-bit PPM, PAM with alpha.
  const std::string src = dir + "/src.png";
  const std::string want = Premultiplied(mrvtest::ReadFile(src + ".rgba"));
  ASSERT_EQ(mrvtest::Run({"convert", src, "-define", "bmp:format=bmp4", dir + "/a32.bmp"}), 0);
  EXPECT_EQ(FirstDifference(Decode(mrvtest::ReadFile(dir + "/a32.bmp")).Bgra, want), "") << "32-bit BMP";
  // No .rgba exists for this file; the 8-bit PPM, already checked in the loop above, serves as the
  // reference.
  ASSERT_EQ(mrvtest::Run({"convert", dir + "/a.ppm", "-depth", "16", dir + "/a16.ppm"}), 0);
  EXPECT_EQ(
      FirstDifference(Decode(mrvtest::ReadFile(dir + "/a16.ppm")).Bgra, Decode(mrvtest::ReadFile(dir + "/a.ppm")).Bgra),
      "")
      << "16-bit PPM";
  const std::string webp = webptest::Cwebp(src, {"-lossless", "-exact"});
  mrvtest::WriteFile(dir + "/a.webp", webp);
  ASSERT_EQ(mrvtest::Run({"dwebp", "-quiet", "-pam", dir + "/a.webp", "-o", dir + "/a.pam"}), 0);
  EXPECT_EQ(FirstDifference(Decode(mrvtest::ReadFile(dir + "/a.pam")).Bgra, want), "") << "PAM";
}

TEST(StillFallback, PremultiplicationOfTheTwoPaths)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const std::string dir = Fixtures();
  ASSERT_FALSE(dir.empty());
  const std::string png = mrvtest::ReadFile(dir + "/src.png");
  // Lossless, so that both paths start from the same samples and can differ only in how they
  // premultiply.
  const std::string webp = webptest::Cwebp(dir + "/src.png", {"-lossless", "-exact"});
  const TStill by_reader = Decode(png);
  const TStill by_webp = Decode(webp);
  ASSERT_TRUE(by_reader.Ok && by_webp.Ok);
  // Pixel i of the first row in memory order B, G, R, A, so index 2 is red.
  auto px = [](const TStill& s, int i) {
    return std::vector<int>{uint8_t(s.Bgra[i * 4]), uint8_t(s.Bgra[i * 4 + 1]), uint8_t(s.Bgra[i * 4 + 2]),
                            uint8_t(s.Bgra[i * 4 + 3])};
  };
  // (R 200, G 100, B 50, A 128) both ways; R 255 at alpha 127 gives 127 both
  // ways; R 1 at alpha 128 gives 1 by rounding (WebP) and 0 by truncation.
  EXPECT_EQ(px(by_webp, 0), (std::vector<int>{25, 50, 100, 128}));
  EXPECT_EQ(px(by_reader, 0), (std::vector<int>{25, 50, 100, 128}));
  EXPECT_EQ(px(by_webp, 1)[2], 127);
  EXPECT_EQ(px(by_reader, 1)[2], 127);
  // 1 * 128 / 255 is 0.502, the smallest kind of value that tells rounding from truncation.
  EXPECT_EQ(px(by_webp, 2)[2], 1);
  EXPECT_EQ(px(by_reader, 2)[2], 0);
  // DecodeWebPPremultiplied directly, and its refusals.
  int32_t w = 0, h = 0;
  uint8_t* p = nullptr;
  ASSERT_TRUE(DecodeWebPPremultiplied(reinterpret_cast<const uint8_t*>(webp.data()), int32_t(webp.size()), w, h, p));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size_t(w) * h * 4), by_webp.Bgra);
  FreeDecodedPixels(p);
  EXPECT_FALSE(DecodeWebPPremultiplied(nullptr, 10, w, h, p));
  EXPECT_FALSE(DecodeWebPPremultiplied(reinterpret_cast<const uint8_t*>(webp.data()), 0, w, h, p));
  // p held the address of a good decode earlier; after the refusals it must read null so that
  // nobody takes it for pixels.
  EXPECT_EQ(p, nullptr);
  FreeDecodedPixels(nullptr);
}

TEST(StillFallback, StreamsAndRefusals)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const std::string dir = Fixtures();
  ASSERT_FALSE(dir.empty());
  const std::string png = mrvtest::ReadFile(dir + "/a.png");
  // A stream positioned in the middle decodes from its first byte.
  EXPECT_EQ(Decode(png, png.size() / 2).Bgra, Decode(png).Bgra);
  EXPECT_FALSE(Decode("no picture at all").Ok);
  EXPECT_FALSE(Decode("").Ok);
  uint8_t* px = nullptr;
  int32_t w, h, stride;
  EXPECT_FALSE(DecodeImageStream(nullptr, px, w, h, stride));
  // Truncated and corrupt files fail without raising.
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.bmp", "a.gif", "a.ppm"}) {
    const std::string file = mrvtest::ReadFile(dir + "/" + name);
    const TStill cut = Decode(file.substr(0, file.size() / 3));
    // Ok is not checked, because a third of a file may be enough for some readers. Only a failure
    // that hands out pixels is wrong.
    EXPECT_NE(cut.W, -1) << name;
  }
  // Headers that claim more than 67,108,864 pixels are refused before any
  // decoding: PNG (IHDR 10000 x 10000, its CRC right), JPEG (SOF patched),
  // BMP, PNM.
  std::string big_png = png;
  {
    // After the chunk type come width and height (4 bytes each), five single-byte fields and the
    // CRC, hence the offsets 4, 12 and 17. The explicit length 8 keeps the zero bytes in the
    // string; 0x2710 is 10000.
    const size_t ihdr = big_png.find("IHDR");
    ASSERT_NE(ihdr, std::string::npos);
    const std::string dims = std::string("\0\0\x27\x10\0\0\x27\x10", 8);
    big_png.replace(ihdr + 4, 8, dims);
    std::string crc;
    // A PNG chunk's CRC covers its type and data, here 4 + 8 + 5 bytes. It is computed anew so
    // that the refusal cannot come from a checksum mismatch.
    ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", "import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])))",
                            "49484452" + std::string("0000271000002710") +
                                [&] {
                                  std::string hex;
                                  const char* digits = "0123456789abcdef";
                                  for (size_t i = ihdr + 12; i < ihdr + 17; ++i)
                                    hex += std::string(1, digits[uint8_t(big_png[i]) >> 4]) +
                                           digits[uint8_t(big_png[i]) & 15];
                                  return hex;
                                }()},
                           &crc),
              0);
    // stoul stops at the line feed that print adds. PNG stores the CRC with its high byte first.
    const uint32_t v = uint32_t(std::stoul(crc));
    const char be[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    big_png.replace(ihdr + 17, 4, be, 4);
  }
  std::string big_jpg = mrvtest::ReadFile(dir + "/a.jpg");
  {
    // The marker is followed by a 2-byte length and a 1-byte precision, so height and width start
    // at offset 5. Their product, 3,600,000,000, does not fit a signed 32-bit integer.
    const size_t sof = big_jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    big_jpg.replace(sof + 5, 4, "\xEA\x60\xEA\x60"); // 60000 x 60000
  }
  std::string big_bmp = mrvtest::ReadFile(dir + "/a.bmp");
  // Width and height follow the 14-byte file header and the 4-byte header size, low byte first.
  big_bmp.replace(18, 8, std::string("\x10\x27\0\0\x10\x27\0\0", 8));
  const std::string big_pnm = "P6\n10000 10000\n255\n" + std::string(64, 'x');
  for (const auto& [what, file] : {std::pair<const char*, const std::string&>{"PNG", big_png},
                                   {"JPEG", big_jpg},
                                   {"BMP", big_bmp},
                                   {"PNM", big_pnm}}) {
    const TStill r = Decode(file);
    EXPECT_FALSE(r.Ok) << what;
    EXPECT_NE(r.W, -1) << what;
  }
}

TEST(StillFallback, CutJpegRowsAreAllWritten)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const std::string dir = Fixtures();
  ASSERT_FALSE(dir.empty());
  // The JPEG reader fills its picture row by row without clearing it first:
  // a file cut short that still decodes must come out opaque everywhere,
  // the rows past the cut included.
  const std::string jpg = mrvtest::ReadFile(dir + "/a.jpg");
  // Starts with the whole file and goes down to a quarter of it; a cut that is refused is skipped.
  for (const size_t eighths : {8, 7, 6, 5, 4, 3, 2}) {
    const TStill r = Decode(jpg.substr(0, jpg.size() * eighths / 8));
    EXPECT_NE(r.W, -1) << eighths;
    if (!r.Ok)
      continue;
    ASSERT_EQ(r.Bgra.size(), size_t(23) * 17 * 4) << eighths;
    // JPEG has no alpha, so each fourth byte must be 255. A row left unwritten would show whatever
    // the memory held.
    for (size_t i = 3; i < r.Bgra.size(); i += 4)
      ASSERT_EQ(uint8_t(r.Bgra[i]), 255) << eighths << " eighths, pixel " << i / 4;
  }
}
