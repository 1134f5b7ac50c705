// A small driver for fuzz targets written against the common
// LLVMFuzzerTestOneInput entry point, so that they build with GCC and run
// under the sanitizers of the test build. It feeds every file of the seed
// corpora first, then mutated inputs (bit flips, byte changes, inserts,
// deletions, splices of two seeds) from a fixed seed until the time budget
// runs out.
//   fuzz_<name> [--seconds N] [--seed N] <corpus dir or file>...
// MRV_FUZZ_SECONDS overrides the default budget of 20 seconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
using Input = std::vector<uint8_t>;

Input ReadAll(const std::filesystem::path& p)
{
  std::ifstream in(p, std::ios::binary);
  return Input((std::istreambuf_iterator<char>(in)), {});
}

void Mutate(Input& in, const std::vector<Input>& seeds, std::mt19937_64& rng)
{
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 6) {
    case 0: // flip a bit
      if (!in.empty())
        in[rng() % in.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    case 1: // set a byte to an interesting value
      if (!in.empty()) {
        static const uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xc0, '<', '>', '&', '"', '\n', '.'};
        in[rng() % in.size()] = kInteresting[rng() % sizeof kInteresting];
      }
      break;
    case 2: // insert random bytes
      if (in.size() < 1 << 16) {
        const size_t at = in.empty() ? 0 : rng() % (in.size() + 1);
        const size_t n = 1 + rng() % 16;
        for (size_t i = 0; i < n; ++i)
          in.insert(in.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
      }
      break;
    case 3: // delete a run
      if (!in.empty()) {
        const size_t at = rng() % in.size();
        const size_t n = std::min<size_t>(in.size() - at, 1 + rng() % 16);
        in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
      }
      break;
    case 4: // duplicate a run
      if (!in.empty() && in.size() < 1 << 16) {
        const size_t at = rng() % in.size();
        const size_t n = std::min<size_t>(in.size() - at, 1 + rng() % 64);
        Input run(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        in.insert(in.begin() + static_cast<long>(rng() % (in.size() + 1)), run.begin(), run.end());
      }
      break;
    default: // splice with another seed
      if (!seeds.empty()) {
        const Input& other = seeds[rng() % seeds.size()];
        if (!other.empty()) {
          const size_t cut = in.empty() ? 0 : rng() % in.size();
          const size_t from = rng() % other.size();
          in.resize(cut);
          in.insert(in.end(), other.begin() + static_cast<long>(from), other.end());
        }
      }
      break;
    }
  }
}
} // namespace

int main(int argc, char** argv)
{
  double seconds = 20;
  uint64_t seed = 1;
  std::vector<Input> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      const std::filesystem::path p(argv[i]);
      if (std::filesystem::is_directory(p)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(p))
          if (e.is_regular_file())
            seeds.push_back(ReadAll(e.path()));
      } else if (std::filesystem::exists(p)) {
        seeds.push_back(ReadAll(p));
      }
    }
  }
  if (const char* env = std::getenv("MRV_FUZZ_SECONDS"))
    seconds = std::atof(env);
  if (seeds.empty())
    seeds.push_back({});
  for (const auto& s : seeds)
    LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = seeds.size();
  while (std::chrono::steady_clock::now() < end) {
    Input in = seeds[rng() % seeds.size()];
    Mutate(in, seeds, rng);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    ++runs;
  }
  std::printf("fuzz: %llu inputs, %zu seeds, no failure\n", static_cast<unsigned long long>(runs), seeds.size());
  return 0;
}
