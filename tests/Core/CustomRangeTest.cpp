/*
 * Checks how a typed list of IP ranges is parsed, counted and turned into a queue of addresses to
 * scan. SetText splits the text at commas and stores the items; AddressCount and
 * AppendScanAddresses then work on what was stored. The two numbers can differ, because the queue
 * leaves out the two ends of a larger prefix and ranges with an IPv6 end. Appending adds to the
 * caller's vector, so a test that reuses one clears it first.
 */
#include "Core/Core.Common.h"
#include "Core/Core.CustomRange.h"

#include <gtest/gtest.h>

namespace {

TEST(CustomRange, AcceptedTexts)
{
  // Count covers whole ranges, Queued what is scanned. In the first case 11 addresses plus the 4
  // of the /30 make 15, and the /30 loses its two ends, leaving 13. A /31 or /32 loses none.
  // Joined drops empty items and outer spaces but keeps the spaces around a dash.
  const struct {
    const char* Text;
    const char* Joined;
    int64_t Count;
    size_t Queued;
  } cases[] = {
      {"192.168.1.10-192.168.1.20, 10.0.0.0/30", "192.168.1.10-192.168.1.20, 10.0.0.0/30", 15, 13},
      {"10.0.0.5/24", "10.0.0.5/24", 256, 254},
      {" 192.168.1.1 - 192.168.1.9 ,,", "192.168.1.1 - 192.168.1.9", 9, 9},
      {"fe80::1-fe80::9", "fe80::1-fe80::9", 9, 0},
      // Typed addresses ending in .255 and .0 are scanned; so are those
      // inside a prefix larger than a /24.
      {"10.0.0.250-10.0.1.5", "10.0.0.250-10.0.1.5", 12, 12},
      {"10.0.0.0/22", "10.0.0.0/22", 1024, 1022},
      {"10.0.0.7/32", "10.0.0.7/32", 1, 1},
      {"10.0.0.6/31", "10.0.0.6/31", 2, 2},
      {"", "", 0, 0},
      {" , ,", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TCustomRange r;
    r.SetText(c.Text);
    EXPECT_EQ(r.GetText(), c.Joined);
    EXPECT_EQ(r.AddressCount(), c.Count);
    std::vector<TIPAddr> queue;
    r.AppendScanAddresses(queue);
    EXPECT_EQ(queue.size(), c.Queued);
  }
  TCustomRange r;
  r.SetText("10.0.0.5/24");
  // The text stays as typed, while the range is widened to the whole network that the prefix
  // describes.
  EXPECT_EQ(r[0].Range.First.ToString(), "10.0.0.0");
  EXPECT_EQ(r[0].Range.Last.ToString(), "10.0.0.255");
}

TEST(CustomRange, RefusedItemsKeepTheEarlierOnes)
{
  const char* refused[] = {"10.0.0.0/0",
                           "10.0.0.0/33",
                           "10.0.0.1/abc",
                           "fe80::/64",
                           "192.168.1.20-192.168.1.10",
                           "192.168.1.1-192.168.1.2-192.168.1.3",
                           "192.168.1.1",
                           "0.0.0.0/8",
                           "10.0.0.1/24/3",
                           "10.0.0.1-x",
                           "0.0.0.0-10.0.0.1",
                           "10.0.0.0/-1"};
  for (const char* item : refused) {
    SCOPED_TRACE(item);
    TCustomRange r;
    try {
      // The bad item sits between two good ones: parsing stops at it, so the first stays stored
      // and the third is never added.
      r.SetText(std::string("10.1.1.1-10.1.1.2, ") + item + ", 10.2.2.2-10.2.2.3");
      ADD_FAILURE() << "accepted";
    } catch (const EFormattedError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(item) + " is not a valid range");
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.GetText(), "10.1.1.1-10.1.1.2");
  }
  EXPECT_THROW(TCustomRange::ParseItem("<b>-1"), EFormattedError);
  try {
    // EXPECT_THROW discards the exception, so a second call catches it to read the HTML form,
    // where the typed angle brackets must be escaped.
    TCustomRange::ParseItem("<b>-1");
  } catch (const EFormattedError& e) {
    EXPECT_EQ(e.HtmlMessage(), "&lt;b&gt;-1 is not a valid range");
  }
}

// A range whose first end is IPv4 and last end IPv6 reads as a negative span
// of low 32 bits; it must not cancel out the addresses of the other items
// (the settings refuse texts of more than 65535 addresses by this count).
TEST(CustomRange, MixedFamiliesNeverLowerTheCount)
{
  TCustomRange r;
  r.SetText("10.0.0.0/16, 10.0.0.1-fe80::1");
  EXPECT_EQ(r.size(), 2u);
  // The /16 alone has 65536 addresses. The mixed item's low 32 bits run from 167772161 down to 1,
  // and that negative span must count as 0.
  EXPECT_EQ(r.AddressCount(), 65536);
  r.SetText("0.0.0.9-fe80::1:0:20");
  // Here the low 32 bits rise from 9 to hexadecimal 20, which is 32, so the mixed range does
  // count.
  EXPECT_EQ(r.AddressCount(), 32 - 9 + 1);
  std::vector<TIPAddr> queue;
  r.AppendScanAddresses(queue);
  EXPECT_TRUE(queue.empty()) << "a range with an IPv6 end is never scanned";
}

TEST(CustomRange, QueueRulesFollowTheMask)
{
  // A /22 keeps .255 and .0 inside it, and leaves out only its own two ends.
  TCustomRange r;
  r.SetText("10.0.0.0/22, 10.9.9.255-10.9.10.0");
  std::vector<TIPAddr> queue;
  r.AppendScanAddresses(queue);
  // The /22 gives 1024 - 2 = 1022 addresses at indexes 0 to 1021, and the typed range adds both of
  // its own after them.
  ASSERT_EQ(queue.size(), 1024u);
  EXPECT_EQ(queue.front().ToString(), "10.0.0.1");
  EXPECT_EQ(queue[254].ToString(), "10.0.0.255");
  EXPECT_EQ(queue[255].ToString(), "10.0.1.0");
  EXPECT_EQ(queue[1021].ToString(), "10.0.3.254");
  EXPECT_EQ(queue[1022].ToString(), "10.9.9.255");
  EXPECT_EQ(queue[1023].ToString(), "10.9.10.0");

  // The adapter's subnet the same way, by its mask.
  const struct {
    const char* Addr;
    int Prefix;
    size_t Count;
    const char* First;
    const char* Last;
  } subnets[] = {{"10.231.5.9", 22, 1022, "10.231.4.1", "10.231.7.254"},
                 {"192.168.1.77", 24, 254, "192.168.1.1", "192.168.1.254"},
                 {"10.0.0.6", 31, 2, "10.0.0.6", "10.0.0.7"},
                 {"10.0.0.6", 32, 1, "10.0.0.6", "10.0.0.6"}};
  for (const auto& s : subnets) {
    std::vector<TIPAddr> q;
    AppendSubnetAddresses(TIPAddr::Parse(s.Addr).V4, PrefixToMask(s.Prefix), q);
    ASSERT_EQ(q.size(), s.Count) << s.Addr << "/" << s.Prefix;
    EXPECT_EQ(q.front().ToString(), s.First);
    EXPECT_EQ(q.back().ToString(), s.Last);
  }
}

TEST(CustomRange, TheAddressCapHoldsInTheLibrary)
{
  TCustomRange r;
  r.SetText("0.0.0.1-255.255.255.254"); // 4.29 billion addresses
  std::vector<TIPAddr> queue;
  try {
    r.AppendScanAddresses(queue);
    ADD_FAILURE() << "queued";
  } catch (const EFormattedError& e) {
    EXPECT_EQ(std::string(e.what()), "The IP address range is too large");
  }
  // The size is checked before anything is appended, so a refused range leaves the queue
  // untouched.
  EXPECT_TRUE(queue.empty());
  r.SetText("10.0.0.1-10.0.255.255"); // 65535: still allowed
  r.AppendScanAddresses(queue);
  EXPECT_EQ(queue.size(), 65535u);
  queue.clear();
  // Without its two ends this would queue 65534 addresses, yet it is refused: the cap applies to
  // the full count of 65536.
  r.SetText("10.0.0.0/16");
  EXPECT_THROW(r.AppendScanAddresses(queue), EFormattedError);
  EXPECT_NE(CustomRangeHint().find("behind a router"), std::string::npos);
}

} // namespace
