// bench-deps: mrv_Sondrik mrv_NetUtil mrv_General mrv_Base
// The vendor database: lookups per second over every registry prefix, beside
// a plain std::unordered_map of the same entries and beside python3-netaddr
// (EUI(...).oui.registration()) on the same MACs; the blob's size and load
// time; and the recognition client's batch latency from the first Lookup to
// the reply of a fake service on loopback.
#include "Base/Base.Resources.h"
#include "NetUtil/NetUtil.VendorLookup.h"
#include "Sondrik/Sondrik.Core.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace {

THWAddr MacOf(uint64_t v)
{
  THWAddr a;
  for (int i = 0; i < 6; ++i)
    a.Bytes[size_t(i)] = uint8_t(v >> (8 * (5 - i)));
  return a;
}

// One MAC inside every prefix of every bucket (the middle of its block).
const std::vector<THWAddr>& AllPrefixMacs()
{
  static const std::vector<THWAddr> macs = [] {
    std::vector<THWAddr> v;
    for (const auto& b : VendorDb().Buckets)
      for (uint32_t i = 0; i < b.Count; ++i) {
        uint64_t key = 0;
        for (int k = 0; k < b.KeyBytes; ++k)
          key = key << 8 | b.Keys()[size_t(i) * b.KeyBytes + size_t(k)];
        const int free = 48 - b.Bits;
        v.push_back(MacOf(key << free | (uint64_t(1) << (free - 1))));
      }
    return v;
  }();
  return macs;
}

void VendorDbLookup(benchmark::State& state)
{
  const auto& macs = AllPrefixMacs();
  const auto& db = VendorDb();
  size_t bytes = 0;
  for (auto _ : state)
    for (const auto& m : macs)
      bytes += db.Lookup(m).size();
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations() * macs.size()));
}
BENCHMARK(VendorDbLookup)->Unit(benchmark::kMillisecond);

// The same entries in one hash map keyed by prefix length and prefix,
// tried longest first.
void UnorderedMapLookup(benchmark::State& state)
{
  const auto& db = VendorDb();
  std::unordered_map<uint64_t, std::string> map;
  std::vector<uint8_t> bits;
  for (const auto& b : db.Buckets) {
    bits.push_back(b.Bits);
    for (uint32_t i = 0; i < b.Count; ++i) {
      uint64_t key = 0;
      for (int k = 0; k < b.KeyBytes; ++k)
        key = key << 8 | b.Keys()[size_t(i) * b.KeyBytes + size_t(k)];
      const uint8_t* v = b.Values() + size_t(i) * db.ValueWidth;
      const uint32_t vendor = db.ValueWidth == 1   ? v[0]
                              : db.ValueWidth == 2 ? uint32_t(v[0] | v[1] << 8)
                                                   : uint32_t(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24);
      map.emplace(uint64_t(b.Bits) << 56 | key, std::string(db.VendorName(vendor)));
    }
  }
  const auto& macs = AllPrefixMacs();
  size_t bytes = 0;
  for (auto _ : state)
    for (const auto& m : macs) {
      const uint64_t v = m.ToUInt64();
      for (uint8_t b : bits)
        if (const auto it = map.find(uint64_t(b) << 56 | v >> (48 - b)); it != map.end()) {
          bytes += it->second.size();
          break;
        }
    }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations() * macs.size()));
}
BENCHMARK(UnorderedMapLookup)->Unit(benchmark::kMillisecond);

// python3-netaddr on the same MACs, timed by Python itself.
void NetaddrLookup(benchmark::State& state)
{
  const auto dir = std::filesystem::temp_directory_path() / "mrv-bench-vendor";
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "macs.txt");
    for (const auto& m : AllPrefixMacs())
      f << m.ToString('-') << "\n";
  }
  const std::string script = "import sys, time\n"
                             "from netaddr import EUI\n"
                             "macs = open(sys.argv[1]).read().split()\n"
                             "t = time.perf_counter()\n"
                             "for m in macs:\n"
                             "    try:\n"
                             "        EUI(m).oui.registration()\n"
                             "    except Exception:\n"
                             "        pass\n"
                             "print(len(macs) / (time.perf_counter() - t))\n";
  std::ofstream(dir / "netaddr_lookup.py") << script;
  double perSecond = 0;
  for (auto _ : state) {
    const std::string cmd = "/usr/bin/python3 " + (dir / "netaddr_lookup.py").string() + " " +
                            (dir / "macs.txt").string() + " > " + (dir / "out.txt").string();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("python3-netaddr is missing");
      return;
    }
    std::ifstream(dir / "out.txt") >> perSecond;
  }
  state.counters["lookups_per_second"] = perSecond;
}
BENCHMARK(NetaddrLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

void BlobLoad(benchmark::State& state)
{
  const auto blob = FindResource("VENDOR_LOOKUP_BIN");
  for (auto _ : state) {
    TVendorLookup db(*blob);
    benchmark::DoNotOptimize(db.Buckets.data());
  }
  state.counters["blob_bytes"] = double(blob->size());
  state.counters["entries"] = double(VendorDb().VendorCount);
  state.SetBytesProcessed(int64_t(state.iterations() * blob->size()));
}
BENCHMARK(BlobLoad)->Unit(benchmark::kMillisecond);

// One lookup of an unknown device through the batcher to the fake
// recognition service of the tests: the wait for the next batch (up to one
// second) plus the exchange.
void BatchLatency(benchmark::State& state)
{
  const auto dir = std::filesystem::temp_directory_path() / "mrv-bench-recognition";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "answers.json") << R"({"devices": {"021100000001": {"type": "ROUTER"}}})";
  const std::string script = std::string(MRV_SOURCE_DIR) + "/tests/Sondrik/fake_recognition_service.py";
  const std::string cmd =
      "/usr/bin/python3 " + script + " " + dir.string() + " BENCH dGVzdC1waHJhc2UtMjEtYnl0ZXMh > /dev/null 2>&1 &";
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("cannot start the fake service");
    return;
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "port"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string port;
  std::ifstream(dir / "port") >> port;
  if (port.empty()) {
    state.SkipWithError("the fake service did not start (python3-protobuf missing?)");
    return;
  }
  TSondrikConfig config;
  config.Enabled = true;
  config.Endpoint = "http://127.0.0.1:" + port;
  config.ClientPhrase = "dGVzdC1waHJhc2UtMjEtYnl0ZXMh";
  const THWAddr mac = MacOf(0x021100000001);
  const TIPAddr ip = TIPAddr::Parse("10.0.0.1");
  for (auto _ : state) {
    TDeviceId id;
    // A new client with its cache in memory: every lookup asks the service.
    TSondrik fresh(":memory:", config, nullptr, "BENCH");
    const auto t0 = std::chrono::steady_clock::now();
    const bool found = fresh.Lookup(mac, ip, "bench", id);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!found)
      state.SkipWithError("the fake service did not answer");
  }
  std::system(("/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen('http://127.0.0.1:" + port +
               "/quit')\" > /dev/null 2>&1")
                  .c_str());
}
BENCHMARK(BatchLatency)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
