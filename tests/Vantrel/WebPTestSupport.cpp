/*
 * Runs the external programs behind the WebP tests and hands their results back as bytes or
 * pixels. Pictures are made by a Python script and encoded by cwebp, while dwebp turns a WebP file
 * into reference pixels that a decoder's output is compared with. Data passes through files in one
 * temporary directory, each under a fresh name. A failed run is reported by an empty string or
 * false.
 */
#include "WebPTestSupport.h"

#include "support/TestSupport.h"

#include <atomic>
#include <sstream>

namespace webptest {

namespace {
std::string FreshPath(const std::string& ext)
{
  // The counter is shared by all extensions, giving f0.png, f1.webp and so on; being atomic, it
  // hands out no number twice in a process.
  static std::atomic<int> counter{0};
  static const std::string dir = mrvtest::TempDir();
  return dir + "/f" + std::to_string(counter++) + ext;
}
} // namespace

bool ToolsPresent()
{
  return !mrvtest::FindProgram("cwebp").empty() && !mrvtest::FindProgram("dwebp").empty() &&
         mrvtest::Run({mrvtest::Python(), "-c", "import PIL"}) == 0;
}

std::string MakePng(int w, int h, int seed, const std::string& kind)
{
  const std::string path = FreshPath(".png");
  const int rc = mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/webp_fixture.py", path,
                               std::to_string(w), std::to_string(h), std::to_string(seed), kind});
  return rc == 0 ? path : std::string();
}

std::string Cwebp(const std::string& png, const std::vector<std::string>& args)
{
  const std::string out = FreshPath(".webp");
  std::vector<std::string> argv = {"cwebp", "-quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {png, "-o", out});
  if (mrvtest::Run(argv) != 0)
    return {};
  return mrvtest::ReadFile(out);
}

bool Dwebp(const std::string& webp, TPam& pam)
{
  const std::string in = FreshPath(".webp"), out = FreshPath(".pam");
  mrvtest::WriteFile(in, webp);
  if (mrvtest::Run({"dwebp", "-quiet", "-pam", in, "-o", out}) != 0)
    return false;
  const std::string data = mrvtest::ReadFile(out);
  // P7 header: WIDTH, HEIGHT, DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA, ENDHDR.
  const size_t end = data.find("ENDHDR\n");
  if (data.rfind("P7\n", 0) != 0 || end == std::string::npos)
    return false;
  std::istringstream header(data.substr(0, end));
  std::string key;
  while (header >> key) {
    // Other keys and their values are read as words and passed over. pam already has its new size
    // when a later check fails, so its contents count only after true.
    if (key == "WIDTH")
      header >> pam.Width;
    else if (key == "HEIGHT")
      header >> pam.Height;
  }
  // 7 is the length of "ENDHDR\n"; the pixels start right after it.
  const size_t start = end + 7;
  const size_t size = size_t(pam.Width) * pam.Height * 4;
  if (data.size() - start != size)
    return false;
  pam.Rgba.assign(data.begin() + long(start), data.end());
  return true;
}

std::string CompareBgra(const uint8_t* bgra, const TPam& pam)
{
  // The reference sets the number of pixels compared, so bgra must hold at least as many bytes;
  // compare the sizes first.
  for (size_t i = 0; i < pam.Rgba.size(); i += 4) {
    const uint8_t* p = bgra + i;
    const uint8_t* q = pam.Rgba.data() + i;
    if (p[2] != q[0] || p[1] != q[1] || p[0] != q[2] || p[3] != q[3]) {
      std::ostringstream s;
      const size_t n = i / 4;
      s << "pixel (" << n % pam.Width << ", " << n / pam.Width << "): BGRA " << int(p[0]) << "," << int(p[1]) << ","
        << int(p[2]) << "," << int(p[3]) << " but dwebp RGBA " << int(q[0]) << "," << int(q[1]) << "," << int(q[2])
        << "," << int(q[3]);
      return s.str();
    }
  }
  return {};
}

} // namespace webptest
