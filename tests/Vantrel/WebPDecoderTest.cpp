#include "Vantrel/Vantrel.WebP.Decoder.h"

#include "WebPTestSupport.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>

namespace {

struct TFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using TPixels = std::unique_ptr<uint8_t, TFree>;

TPixels Decode(const std::string& file, int32_t& w, int32_t& h)
{
  return TPixels(DecodeWebP(reinterpret_cast<const uint8_t*>(file.data()), file.size(), w, h));
}

struct TCase {
  int W, H, Seed;
  std::string Kind;
  std::vector<std::string> Args;
};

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
  int32_t w = 0, h = 0;
  TPixels px = Decode(file, w, h);
  ASSERT_TRUE(px) << what;
  ASSERT_EQ(w, ref.Width) << what;
  ASSERT_EQ(h, ref.Height) << what;
  EXPECT_EQ(webptest::CompareBgra(px.get(), ref), "") << what;
}

} // namespace

TEST(WebPDecoder, LossyMatchesDwebp)
{
  MRV_REQUIRE(webptest::ToolsPresent(), "cwebp, dwebp and python3-pil");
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
  std::vector<TCase> cases;
  for (int z = 0; z <= 9; ++z)
    cases.push_back({37, 23, 30 + z, "alpha", {"-lossless", "-z", std::to_string(z)}});
  cases.push_back({1, 1, 41, "photo", {"-lossless"}});
  cases.push_back({45, 29, 42, "alpha", {"-lossless", "-exact"}});
  cases.push_back({45, 29, 43, "photo", {"-near_lossless", "40"}});
  cases.push_back({45, 29, 44, "alpha", {"-near_lossless", "80", "-exact"}});
  for (int n : {1, 2, 3, 4, 16, 17})
    cases.push_back({29, 19, 50 + n, "palette" + std::to_string(n), {"-lossless", "-exact"}});
  for (const auto& c : cases)
    ExpectSameAsDwebp(c);
}
