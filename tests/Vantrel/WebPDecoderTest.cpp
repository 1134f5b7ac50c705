/*
 * Compares still WebP decoding with dwebp's output at each selectable processor level, then tests
 * container handling, damaged lossy streams and the alpha plane filters. In the comparisons a
 * generated PNG is encoded by cwebp, and both decoders read the same bytes. The container tests
 * split a cwebp file into chunks, change or reorder them, and join them again with fresh size
 * fields. An empty pixel string stands for a failed decode throughout.
 */
#include "Vantrel/image/Vantrel.WebP.Decoder.h"

#include "ImageLevelGuard.h"
#include "WebPTestSupport.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The decoder's buffers are released with free, so unique_ptr's default delete would not match
// them.
struct TFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using TPixels = std::unique_ptr<uint8_t, TFree>;

TPixels Decode(const std::string& file, int32_t& w, int32_t& h)
{
  return TPixels(DecodeWebP(reinterpret_cast<const uint8_t*>(file.data()), file.size(), w, h));
}

// Kind selects the picture that MakePng draws, and Args go to cwebp unchanged.
struct TCase {
  int W, H, Seed;
  std::string Kind;
  std::vector<std::string> Args;
};

// Encodes once and makes one reference, then repeats just the decoding for each level, so a
// difference between levels cannot come from the input.
void ExpectSameAsDwebp(const TCase& c)
{
  const std::string png = webptest::MakePng(c.W, c.H, c.Seed, c.Kind);
  ASSERT_FALSE(png.empty());
  const std::string file = webptest::Cwebp(png, c.Args);
  std::string what = c.Kind + " " + std::to_string(c.W) + "x" + std::to_string(c.H);
  for (const auto& a : c.Args)
    what += " " + a;
  ASSERT_FALSE(file.empty()) << what;
  webptest::TPam ref;
  ASSERT_TRUE(webptest::Dwebp(file, ref)) << what;
  // Every processor level gives dwebp's pixels.
  const imgtest::TLevelGuard guard;
  for (const TImageSimdLevel level : SelectableImageSimdLevels()) {
    // DecodeWebP takes no level argument; the level is shared state and has to be set before the
    // call.
    SetImageSimdLevel(level);
    int32_t w = 0, h = 0;
    TPixels px = Decode(file, w, h);
    ASSERT_TRUE(px) << what << " " << ImageSimdLevelName(level);
    ASSERT_EQ(w, ref.Width) << what;
    ASSERT_EQ(h, ref.Height) << what;
    EXPECT_EQ(webptest::CompareBgra(px.get(), ref), "") << what << " " << ImageSimdLevelName(level);
  }
}

} // namespace

TEST(WebPDecoder, LossyMatchesDwebp)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  // Most sizes are not multiples of the 16-pixel macroblock, so the right and bottom edges are
  // cropped from partly used blocks. The options vary the quantiser, the segments and the loop
  // filter: off with -f 0, simple with -nostrong, normal with -strong.
  const TCase cases[] = {
      {1, 1, 1, "photo", {"-q", "75"}},
      {2, 3, 2, "photo", {"-q", "75"}},
      {3, 5, 3, "photo", {"-q", "30"}},
      {17, 13, 4, "photo", {"-q", "0"}},
      {33, 31, 5, "photo", {"-q", "10", "-segments", "1"}},
      {67, 45, 6, "photo", {"-q", "50"}},
      {67, 45, 7, "photo", {"-q", "90", "-m", "6"}},
      {64, 48, 8, "photo", {"-q", "100", "-sns", "0"}},
      {50, 40, 9, "photo", {"-q", "60", "-f", "0"}},
      {50, 40, 10, "photo", {"-q", "40", "-nostrong", "-f", "80"}},
      {50, 40, 11, "photo", {"-q", "40", "-strong", "-sharpness", "7", "-f", "100"}},
      {50, 40, 12, "photo", {"-q", "20", "-strong", "-sharpness", "3", "-segments", "4", "-sns", "100"}},
      {130, 70, 13, "photo", {"-q", "80", "-m", "0"}},
  };
  for (const auto& c : cases)
    ExpectSameAsDwebp(c);
}

TEST(WebPDecoder, LossyAlphaMatchesDwebp)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  // Method 0 stores the alpha plane uncompressed, while the default compresses it losslessly. A
  // filter can go with either, and -alpha_q 30 reduces the alpha levels first.
  const TCase cases[] = {
      {1, 1, 21, "alpha", {"-q", "75"}},
      {31, 17, 22, "alpha", {"-q", "75", "-alpha_filter", "none"}},
      {31, 17, 23, "alpha", {"-q", "75", "-alpha_filter", "fast"}},
      {31, 17, 24, "alpha", {"-q", "75", "-alpha_filter", "best"}},
      {31, 17, 25, "alpha", {"-q", "75", "-alpha_method", "0"}},
      {31, 17, 26, "alpha", {"-q", "75", "-alpha_method", "0", "-alpha_filter", "best"}},
      {40, 20, 27, "alpha", {"-q", "50", "-alpha_q", "30", "-exact"}},
  };
  for (const auto& c : cases)
    ExpectSameAsDwebp(c);
}

TEST(WebPDecoder, LosslessMatchesDwebp)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  // The -z presets 0 to 9 trade encoding effort for size and so lead the encoder to different
  // choices for similar pictures.
  std::vector<TCase> cases;
  for (int z = 0; z <= 9; ++z)
    cases.push_back({37, 23, 30 + z, "alpha", {"-lossless", "-z", std::to_string(z)}});
  cases.push_back({1, 1, 41, "photo", {"-lossless"}});
  cases.push_back({45, 29, 42, "alpha", {"-lossless", "-exact"}});
  cases.push_back({45, 29, 43, "photo", {"-near_lossless", "40"}});
  cases.push_back({45, 29, 44, "alpha", {"-near_lossless", "80", "-exact"}});
  // The counts lie around the limits of palette packing: up to 2 colours fit eight pixels into a
  // byte, up to 4 four, up to 16 two, and 17 are not packed.
  for (int n : {1, 2, 3, 4, 16, 17})
    cases.push_back({29, 19, 50 + n, "palette" + std::to_string(n), {"-lossless", "-exact"}});
  for (const auto& c : cases)
    ExpectSameAsDwebp(c);
}

namespace {

// The payload is kept without the padding byte; Riff adds it again where the length is odd.
struct TChunk {
  std::string Code, Payload;
};

// Walks the chunks after the 12-byte RIFF header. An empty file, as from a failed encoder run,
// gives an empty list, and Find then returns null.
std::vector<TChunk> Chunks(const std::string& file)
{
  std::vector<TChunk> out;
  for (size_t pos = 12; pos + 8 <= file.size();) {
    // The casts keep bytes above 127 from turning negative, and the top byte is widened before the
    // shift so that it cannot overflow a signed int.
    const uint32_t size = uint8_t(file[pos + 4]) | uint8_t(file[pos + 5]) << 8 | uint8_t(file[pos + 6]) << 16 |
                          uint32_t(uint8_t(file[pos + 7])) << 24;
    out.push_back({file.substr(pos, 4), file.substr(pos + 8, size)});
    // Chunks start at even offsets: a payload of 5 bytes moves the position by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return out;
}

std::string Le32(uint32_t v)
{
  return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// The size fields are computed from the current payloads, so a chunk that a test has shortened
// still sits in a consistent container.
std::string Riff(const std::vector<TChunk>& chunks)
{
  std::string body = "WEBP";
  for (const auto& c : chunks) {
    body += c.Code + Le32(uint32_t(c.Payload.size())) + c.Payload;
    if (c.Payload.size() & 1)
      body += '\0';
  }
  return "RIFF" + Le32(uint32_t(body.size())) + body;
}

// Returns a pointer to the first match inside the vector, so the vector must outlive it and stay
// unchanged.
const TChunk* Find(const std::vector<TChunk>& chunks, const std::string& code)
{
  for (const auto& c : chunks)
    if (c.Code == code)
      return &c;
  return nullptr;
}

// Decodes and returns the pixels as a byte string (empty on failure).
std::string Pixels(const std::string& file, int32_t* w = nullptr, int32_t* h = nullptr)
{
  int32_t ww = 0, hh = 0;
  TPixels px = Decode(file, ww, hh);
  if (w)
    *w = ww;
  if (h)
    *h = hh;
  // Built from pointer and length because pixel bytes may be zero.
  return px ? std::string(reinterpret_cast<const char*>(px.get()), size_t(ww) * hh * 4) : std::string();
}

// Looks at the fourth byte of each BGRA pixel. An empty string gives false, so a failed decode
// does not pass for an opaque picture.
bool AllOpaque(const std::string& bgra)
{
  for (size_t i = 3; i < bgra.size(); i += 4)
    if (uint8_t(bgra[i]) != 255)
      return false;
  return !bgra.empty();
}

} // namespace

TEST(WebPDecoder, ContainerRules)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const std::string png = webptest::MakePng(21, 19, 60, "alpha");
  const auto lossy = Chunks(webptest::Cwebp(png, {"-q", "60"}));
  const auto lossless = Chunks(webptest::Cwebp(png, {"-lossless"}));
  const TChunk* vp8x = Find(lossy, "VP8X");
  const TChunk* alph = Find(lossy, "ALPH");
  const TChunk* vp8 = Find(lossy, "VP8 ");
  const TChunk* vp8l = Find(lossless, "VP8L");
  // The pointers are dereferenced from here on, so a missing chunk has to end the test.
  ASSERT_TRUE(vp8x && alph && vp8 && vp8l);

  const std::string with_alpha = Pixels(Riff({*vp8x, *alph, *vp8}));
  ASSERT_FALSE(with_alpha.empty());
  EXPECT_FALSE(AllOpaque(with_alpha));
  // An "ALPH" chunk after the bitstream counts the same.
  EXPECT_EQ(Pixels(Riff({*vp8x, *vp8, *alph})), with_alpha);
  // Without the "VP8X" alpha flag the alpha plane is ignored.
  EXPECT_TRUE(AllOpaque(Pixels(Riff({*alph, *vp8}))));
  TChunk no_flag = *vp8x;
  // Bit 0x10 of the first VP8X byte announces alpha; the other flags are kept.
  no_flag.Payload[0] = char(no_flag.Payload[0] & ~0x10);
  EXPECT_TRUE(AllOpaque(Pixels(Riff({no_flag, *alph, *vp8}))));
  // A failing alpha plane leaves the image opaque rather than failing it.
  TChunk bad_alpha = *alph;
  // The low two bits hold the compression method. The mask clears them and leaves the filter bits
  // above alone.
  bad_alpha.Payload[0] = char((bad_alpha.Payload[0] & ~3) | 2); // compression method 2
  EXPECT_TRUE(AllOpaque(Pixels(Riff({*vp8x, bad_alpha, *vp8}))));
  // "VP8L" wins over "VP8 ", wherever it stands.
  const std::string lossless_pixels = Pixels(Riff({*vp8l}));
  ASSERT_FALSE(lossless_pixels.empty());
  EXPECT_EQ(Pixels(Riff({*vp8, *vp8l})), lossless_pixels);
  // The RIFF size field is not used.
  std::string wrong_size = Riff({*vp8l});
  // Bytes 4 to 7 are the size field right after "RIFF".
  wrong_size.replace(4, 4, Le32(12345678));
  EXPECT_EQ(Pixels(wrong_size), lossless_pixels);
  // Foreign, short, animated-only and overrunning files give nothing.
  EXPECT_EQ(Pixels("RIFF\x04\0\0\0WEBQ"), "");
  EXPECT_EQ(Pixels("RIFF"), "");
  EXPECT_EQ(Pixels(Riff({{"ANMF", vp8l->Payload}})), "");
  std::string overrun = Riff({*vp8l});
  // The chunk's size field now promises more bytes than the file has left.
  overrun.resize(overrun.size() - 10);
  EXPECT_EQ(Pixels(overrun), "");
}

TEST(WebPDecoder, BadLossyStreamsGiveNothing)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
  const auto chunks = Chunks(webptest::Cwebp(webptest::MakePng(64, 64, 61, "photo"), {"-q", "90"}));
  const TChunk* vp8 = Find(chunks, "VP8 ");
  ASSERT_TRUE(vp8);
  // The unchanged stream must decode first, so that the failures below can be put down to the
  // change made.
  ASSERT_FALSE(Pixels(Riff({*vp8})).empty());
  // Applies the change to a fresh copy and wraps it again, so the changes do not add up and the
  // container stays well formed.
  auto with = [&](auto change) {
    TChunk c = *vp8;
    change(c.Payload);
    return Pixels(Riff({c}));
  };
  // The lowest bit of the first byte is 0 for a key frame; setting it announces an inter frame.
  EXPECT_EQ(with([](std::string& p) { p[0] = char(p[0] | 1); }), "") << "inter frame";
  EXPECT_EQ(with([](std::string& p) { p[3] = 0; }), "") << "start code";
  EXPECT_EQ(with([](std::string& p) { p[10] = char(0xff); }), "") << "colour space 1";
  EXPECT_EQ(with([](std::string& p) { p.resize(9); }), "") << "short header";
  EXPECT_EQ(with([](std::string& p) { p.resize(p.size() - p.size() / 8); }), "") << "cut in the last row";
  // Bytes 6 and 7 hold the width, 8 and 9 the height, low byte first.
  EXPECT_EQ(with([](std::string& p) { p[6] = p[7] = p[8] = p[9] = 0; }), "") << "empty image";
  EXPECT_EQ(with([](std::string& p) {
              // 8192 x 8193 is 67,117,056 pixels, one row of 8192 over the limit.
              p[6] = 0;
              p[7] = 0x20; // 8192
              p[8] = 1;
              p[9] = 0x20; // 8193
            }),
            "")
      << "more than 67,108,864 pixels";
}

TEST(WebPDecoder, AlphaPlaneFilters)
{
  // A header byte followed by six residuals of 1 for a plane of 3 x 2, so the result shows what
  // the filter predicted.
  const uint8_t ones[7] = {0, 1, 1, 1, 1, 1, 1};
  struct {
    int Filter;
    // Filter 3 predicts left + above - upper left. The second row starts from the value above, 1 +
    // 1 = 2, then gives 2 + 2 - 1 + 1 = 4 and 4 + 3 - 2 + 1 = 6.
    uint8_t Want[6];
  } cases[] = {{0, {1, 1, 1, 1, 1, 1}}, {1, {1, 2, 3, 2, 3, 4}}, {2, {1, 2, 3, 2, 3, 4}}, {3, {1, 2, 3, 2, 4, 6}}};
  for (const auto& c : cases) {
    uint8_t data[7];
    std::memcpy(data, ones, 7);
    // The filter number sits in bits 2 and 3, so filter 3 makes the header byte 12.
    data[0] = uint8_t(c.Filter << 2); // method 0, uncompressed
    std::unique_ptr<uint8_t, TFree> a(DecodeAlphaPlane(data, 7, 3, 2));
    ASSERT_TRUE(a) << c.Filter;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.get()), 6), std::string(reinterpret_cast<const char*>(c.Want), 6))
        << c.Filter;
  }
  // The plane needs 1 + 3 * 2 = 7 bytes; with 6 the result is null instead of a partly filled
  // plane.
  EXPECT_EQ(DecodeAlphaPlane(ones, 6, 3, 2), nullptr) << "one byte short";
  const uint8_t method2[7] = {2, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(DecodeAlphaPlane(method2, 7, 3, 2), nullptr) << "method 2";
}
