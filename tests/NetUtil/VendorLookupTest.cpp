/*
 * Tests the vendor lookup on small blobs assembled in memory and then on the full database,
 * compared with a reference script's reading of the registry files. MakeBlob writes header, name
 * index, bucket directory and buckets; the tests load the result, look up MACs, and overwrite or
 * cut off bytes to see which error is raised. The damage table uses the same byte offsets as
 * MakeBlob, so a change of layout has to be made in both.
 */
#include "NetUtil/NetUtil.VendorLookup.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// A small blob in the database's format, written independently of the
// generator: buckets in the given order, one vendor number per entry.
struct TFixtureBucket {
  // Prefix length. A key is the top bits of the MAC as a number: 0x001BC5074 with 36 bits covers
  // 00:1B:C5:07:40:00 to 00:1B:C5:07:4F:FF.
  uint8_t Bits;
  std::vector<std::pair<uint64_t, std::string>> Entries; // sorted by prefix
};

// Writes the low n bytes of v, lowest first: 0x1234 with n = 2 gives 34 12. The buffer must
// already reach at + n.
void Put(TBytes& b, size_t at, uint64_t v, int n)
{
  for (int i = 0; i < n; ++i)
    b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Names are collected in bucket and entry order without merging equal ones. The vendor counter
// below runs in the same order, which is what ties an entry to its name.
TBytes MakeBlob(const std::vector<TFixtureBucket>& buckets)
{
  std::vector<std::string> names;
  for (const auto& bk : buckets)
    for (const auto& e : bk.Entries)
      names.push_back(e.second);
  TBytes area;
  std::vector<uint32_t> offsets;
  for (const auto& n : names) {
    offsets.push_back(uint32_t(area.size()));
    area.insert(area.end(), n.begin(), n.end());
    area.push_back(0);
  }
  const uint32_t n = uint32_t(names.size());
  // The index has a 16-byte head, one 4-byte offset per name and the name area; the directory
  // follows. For Fixture, with 8 names in 135 bytes, it starts at 30 + 16 + 32 + 135 = 213.
  const size_t indexAt = 30, dirAt = indexAt + 16 + 4 * n + area.size();
  TBytes b(dirAt + 12 * buckets.size());
  std::memcpy(b.data(), "OUI1", 4);
  Put(b, 12, n, 4);
  Put(b, 16, buckets.size(), 1);
  Put(b, 17, 2, 1);
  Put(b, 18, dirAt, 4);
  Put(b, 22, indexAt, 4);
  Put(b, indexAt, area.size(), 4);
  Put(b, indexAt + 4, n, 4);
  Put(b, indexAt + 8, 4, 1);
  for (uint32_t i = 0; i < n; ++i)
    Put(b, indexAt + 16 + 4 * i, offsets[i], 4);
  std::memcpy(b.data() + indexAt + 16 + 4 * n, area.data(), area.size());
  uint32_t vendor = 0;
  for (size_t j = 0; j < buckets.size(); ++j) {
    const auto& bk = buckets[j];
    // Rounds up to whole bytes: 36 bits take 5, 28 take 4 and 24 take 3.
    const uint8_t k = uint8_t((bk.Bits + 7) / 8);
    const uint32_t c = uint32_t(bk.Entries.size());
    // The bucket goes at the present end of the blob, so this must be read before the resize
    // below.
    const size_t at = b.size();
    Put(b, dirAt + 12 * j, bk.Bits, 1);
    Put(b, dirAt + 12 * j + 1, k, 1);
    Put(b, dirAt + 12 * j + 2, c, 4);
    // Width, count and bit length are stored here and again in the bucket's own head; the loader
    // is expected to refuse a blob where they differ.
    Put(b, dirAt + 12 * j + 6, at, 4);
    b.resize(at + 16 + size_t(c) * (k + 2));
    Put(b, at, bk.Bits, 1);
    Put(b, at + 1, k, 1);
    Put(b, at + 2, 2, 1);
    Put(b, at + 4, c, 4);
    Put(b, at + 8, 16, 4);
    Put(b, at + 12, 16 + size_t(c) * k, 4);
    for (uint32_t i = 0; i < c; ++i) {
      // Keys are stored highest byte first, unlike the other numbers, so that comparing bytes
      // gives numeric order. The 36-bit key 0x001BC5074 becomes 00 01 BC 50 74.
      for (int x = 0; x < k; ++x)
        b[at + 16 + i * k + size_t(x)] = uint8_t(bk.Entries[i].first >> (8 * (k - 1 - x)));
      // The 2-byte vendor numbers form a second array behind the whole key array, not pairs with
      // the keys.
      Put(b, at + 16 + size_t(c) * k + 2 * i, vendor++, 2);
    }
  }
  // Has to come last, as the total size is known only after the buckets are appended.
  Put(b, 26, b.size(), 4);
  return b;
}

// The prefixes 001BC5, 001BC50 and 001BC5074 lie inside one another, so a MAC can match in three
// buckets and the order of search shows. The outer entries of the buckets test the ends of the
// search range.
const std::vector<TFixtureBucket> Fixture = {
    {36, {{0x001BC5000, "Thirty-six first"}, {0x001BC5074, "Dynasthetics"}, {0xFFFFFFFFF, "Thirty-six last"}}},
    {28, {{0x0000001, "Twenty-eight first"}, {0x001BC50, "Inner block"}}},
    {24, {{0x000001, "Twenty-four first"}, {0x001BC5, "Registration Authority"}, {0xFCFFFF, "Twenty-four last"}}},
};

THWAddr Mac(uint64_t v)
{
  THWAddr a;
  for (int i = 0; i < 6; ++i)
    a.Bytes[size_t(i)] = uint8_t(v >> (8 * (5 - i)));
  return a;
}

} // namespace

TEST(VendorLookup, LongestPrefixFirstAndBucketBounds)
{
  const TVendorLookup db(MakeBlob(Fixture));
  const struct {
    uint64_t Mac;
    const char* Name;
  } cases[] = {
      {0x000000000000, ""},                       // zero MAC: no search
      {0x001BC5000001, "Thirty-six first"},       // first key of the 36-bit bucket
      {0xFFFFFFFFF123, "Thirty-six last"},        // last key of the 36-bit bucket
      {0x001BC5074ABC, "Dynasthetics"},           // 36 bits win over 28 and 24
      {0x001BC50FFFFF, "Inner block"},            // 28 bits win over 24
      {0x001BC5FFFFFF, "Registration Authority"}, // only the 24-bit block holds it
      {0x000000100000, "Twenty-eight first"},     // first key of the 28-bit bucket
      {0x000001000000, "Twenty-four first"},      // first key of the 24-bit bucket
      {0xFCFFFF000000, "Twenty-four last"},       // last key of the 24-bit bucket
      {0x123456789ABC, ""},                       // in no bucket
  };
  for (const auto& c : cases)
    EXPECT_EQ(db.Lookup(Mac(c.Mac)), c.Name) << std::hex << c.Mac;
}

TEST(VendorLookup, LongNamesAreCutAtACharacterBoundary)
{
  // 254 ASCII bytes then a two-byte character: 255 bytes would split it.
  const std::string name = std::string(254, 'a') + "\xC3\xA9" + "tail";
  const TVendorLookup db(MakeBlob({{24, {{0x0A0B0C, name}}}}));
  EXPECT_EQ(db.Lookup(Mac(0x0A0B0C000000)), std::string(254, 'a'));
  // With plain ASCII the full 255 bytes are kept, so the 254 above comes from the character
  // boundary and not from a lower limit.
  const std::string exact(255, 'b');
  const TVendorLookup db2(MakeBlob({{24, {{0x0A0B0C, exact + "cut"}}}}));
  EXPECT_EQ(db2.Lookup(Mac(0x0A0B0C000000)), exact);
}

TEST(VendorLookup, DamagedBlobsRaiseTheirErrorAndKeepNothing)
{
  const TBytes good = MakeBlob(Fixture);
  // Three of the four offset bytes are enough for a blob this small.
  const size_t dir = good[18] | (good[19] << 8) | (good[20] << 16);
  const size_t bucket0 = good[dir + 6] | (good[dir + 7] << 8) | (good[dir + 8] << 16);
  // A value of 0x7F in the top byte of an offset or size points some two billion bytes ahead, far
  // past the end. AlsoAt changes the key width in directory and bucket alike, so the two agree and
  // the check against the prefix length or the six-byte limit must catch it.
  const struct {
    const char* What;
    size_t At;
    uint8_t Value;
    const char* Message;
    size_t AlsoAt = 0; // a second byte set to Value (0: none)
  } cases[] = {
      {"magic", 0, 'X', "Not an OUI1 blob"},
      {"index count", 30 + 4, 99, "Vendor index count mismatch"},
      {"offset width", 30 + 8, 2, "Unsupported vendor index width"},
      {"bucket bits", bucket0, 35, "Bucket header mismatch"},
      {"bucket key width", bucket0 + 1, 4, "Bucket header mismatch"},
      {"bucket count", bucket0 + 4, 9, "Bucket header mismatch"},
      {"key width not the prefix in bytes", dir + 1, 4, "Bucket header mismatch", bucket0 + 1},
      {"key width above six bytes", dir + 1, 7, "Bucket header mismatch", bucket0 + 1},
      {"header value width", 17, 3, "Bucket header mismatch"},
      {"bucket value width", bucket0 + 2, 4, "Bucket header mismatch"},
      {"key array outside", bucket0 + 11, 0x7F, "Bucket header mismatch"},
      {"value array outside", bucket0 + 15, 0x7F, "Bucket header mismatch"},
      {"directory outside", 21, 0x7F, "Stream read error"},
      {"name area outside", 30 + 3, 0x7F, "Stream read error"},
  };
  for (const auto& c : cases) {
    TBytes bad = good;
    bad[c.At] = c.Value;
    if (c.AlsoAt)
      bad[c.AlsoAt] = c.Value;
    // Starts out loaded with a good blob, so the checks after the failure prove that the earlier
    // contents are gone too.
    TVendorLookup db(MakeBlob(Fixture));
    try {
      db.LoadFromBytes(bad);
      ADD_FAILURE() << c.What << ": loaded";
    } catch (const EVendorLookupError& e) {
      EXPECT_STREQ(e.what(), c.Message) << c.What;
    }
    EXPECT_TRUE(db.Buckets.empty()) << c.What;
    EXPECT_EQ(db.Lookup(Mac(0x001BC5074ABC)), "") << c.What;
  }
  // Cut inside the header or the index: the read error; cut inside a
  // bucket's arrays: the bucket check refuses it before reading.
  const std::pair<size_t, const char*> cuts[] = {{0, "Stream read error"},
                                                 {29, "Stream read error"},
                                                 {60, "Stream read error"},
                                                 {good.size() - 1, "Bucket header mismatch"}};
  // 29 is one byte short of the header, and 60 falls within the name offsets, which occupy bytes
  // 46 to 77.
  for (const auto& [len, message] : cuts) {
    try {
      TVendorLookup db{TByteSpan(good.data(), len)};
      ADD_FAILURE() << "a blob cut to " << len << " bytes loaded";
    } catch (const EVendorLookupError& e) {
      EXPECT_STREQ(e.what(), message) << len;
    }
  }
}

TEST(VendorLookup, EveryRegistryEntryMatchesTheReference)
{
  const std::string dir = "/usr/share/ieee-data/";
  MRV_REQUIRE(!mrvtest::ReadFile(dir + "oui.csv").empty(), "ieee-data");
  std::string out;
  // The files are passed with the longest prefixes first. The script must print one line per
  // entry: a MAC, a tab and the expected name.
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/NetUtil/vendor_reference.py",
                          dir + "oui36.csv", dir + "mam.csv", dir + "oui.csv"},
                         &out),
            0);
  const TVendorLookup& db = VendorDb();
  EXPECT_EQ(db.Buckets.size(), 3u);
  std::istringstream lines(out);
  std::string line;
  size_t checked = 0, wrong = 0;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const THWAddr mac = THWAddr::Parse(line.substr(0, tab));
    const std::string expected = line.substr(tab + 1);
    // The counter rises on each mismatch, but only the first ten are printed.
    if (db.Lookup(mac) != expected && ++wrong <= 10)
      ADD_FAILURE() << line.substr(0, tab) << ": \"" << db.Lookup(mac) << "\", expected \"" << expected << "\"";
    ++checked;
  }
  EXPECT_EQ(wrong, 0u);
  // Without this lower bound an empty or short reference output would pass with no mismatch.
  EXPECT_GT(checked, 50000u);
}
