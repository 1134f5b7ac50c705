// The request: the identifiers, the time stamp, the device messages byte by
// byte and the multipart body's frame.
#include "SondrikTestSupport.h"

#include <gtest/gtest.h>

using namespace sondriktest;

// Pins down the bytes of a recognition request, from the inside out: the identifiers made from the
// computer name, the time stamp, the length-prefixed device messages behind one header, and the
// multipart body around them. Expected bytes are written out by hand instead of being made with
// the builder's own writer, so a change in field order, in a length or in the treatment of empty
// values shows up as a difference.
TEST(SondrikRequest, IdentifiersComeFromTheSha1OfTheComputerName)
{
  std::string clientId, systemId;
  ComputeClientIds("", clientId, systemId); // SHA-1 da39a3ee5e6b4b0d3255bfef95601890afd80709
  EXPECT_EQ(clientId, "MA-4b0d3255bfef9560");
  EXPECT_EQ(systemId, "mirv-DA39A3EE5E6B");
  // The first twelve hex digits of the hash, in upper case, form the system id; the next sixteen,
  // in lower case, form the client id.
  ComputeClientIds("abc", clientId, systemId); // a9993e364706816aba3e25717850c26c9cd0d89d
  EXPECT_EQ(clientId, "MA-816aba3e25717850");
  EXPECT_EQ(systemId, "mirv-A9993E364706");
}

TEST(SondrikRequest, TimeStampIsTheLocalWallClockCountedAsUtc)
{
  TDateParts p;
  // One day is 86,400,000 ms, and 1.25 seconds more give 86,401,250. No time zone offset enters
  // the sum, so the result is the same on a machine in any zone.
  p.Year = 1970, p.Month = 1, p.Day = 2, p.Hour = 0, p.Minute = 0, p.Second = 1, p.MSec = 250;
  EXPECT_EQ(RequestTimeStamp(EncodeDateTime(p)), 86401250);
  p.Year = 2024, p.Month = 2, p.Day = 29, p.Hour = 23, p.Minute = 59, p.Second = 59, p.MSec = 999;
  EXPECT_EQ(RequestTimeStamp(EncodeDateTime(p)), 1709251199999);
}

TEST(SondrikRequest, DeviceMessagesByteForByte)
{
  TProtobufBuilder b("mirv-X", TSecureBytes(Text("P")));
  TIPAddr noFamily;
  noFamily.AddrType = TAddrType(9);
  b.Add(MacOf(1), TIPAddr::Parse("10.0.0.1"), "a");
  b.Add(MacOf(2), TIPAddr::Parse("::1"), "");
  b.Add(MacOf(3), noFamily, "");
  // The first byte, 0x17, counts the 23 bytes that follow. Field 1 wraps the MAC, field 2 wraps
  // the address and its kind, and field 4 is the name.
  const TBytes v4 = {0x17, 0x0A, 0x08, 0x0A, 0x06, 0x02, 0x11, 0,    0,    0,    1,    0x12,
                     0x08, 0x0A, 0x04, 10,   0,    0,    1,    0x10, 0x01, 0x22, 0x01, 'a'};
  TBytes v6 = {0x22, 0x0A, 0x08, 0x0A, 0x06, 0x02, 0x11, 0, 0, 0, 2, 0x12, 0x14, 0x0A, 0x10};
  // Fifteen zero bytes and the 1 that starts the next insert are the sixteen bytes of ::1.
  v6.insert(v6.end(), 15, 0);
  v6.insert(v6.end(), {1, 0x10, 0x02, 0x22, 0x00});
  // An unknown family is sent with a zero-length address and kind 10, which is its type 9 plus
  // one. The empty address and name are still written as fields of length 0.
  const TBytes none = {0x12, 0x0A, 0x08, 0x0A, 0x06, 0x02, 0x11, 0,    0,   0,
                       3,    0x12, 0x04, 0x0A, 0x00, 0x10, 0x0A, 0x22, 0x00};
  TBytes expected = v4;
  expected.insert(expected.end(), v6.begin(), v6.end());
  expected.insert(expected.end(), none.begin(), none.end());
  EXPECT_EQ(b.Items, expected);
  EXPECT_EQ(b.Count, 3);

  // One header, then the devices: the header of a one-device batch.
  TProtobufBuilder one("mirv-X", TSecureBytes(Text("P")));
  one.Add(MacOf(1), TIPAddr::Parse("10.0.0.1"), "a");
  TDateParts p;
  p.Year = 1970, p.Month = 1, p.Day = 1, p.Second = 1;
  // A fixed time makes the payload repeatable: one second after the epoch is 1000 ms, the varint
  // E8 07 at the end of the header.
  one.Time = EncodeDateTime(p);
  TBytes payload;
  one.Build(payload);
  const TBytes header = {0x1F, 0x0A, 0x0C, 0x0A, 0x01, 'P', 0x11, 0,   0,   0,    0,    0,    0,    0xF0, 0x3F, 0x12,
                         0x0F, 0x0A, 0x06, 'm',  'i',  'r', 'v',  '-', 'X', 0x10, 0x01, 0x18, 0x01, 0x20, 0xE8, 0x07};
  TBytes whole = header;
  whole.insert(whole.end(), v4.begin(), v4.end());
  EXPECT_EQ(payload, whole);
}

TEST(SondrikRequest, MultipartBodyFrame)
{
  TMultipartBuilder b("PC", TSecureBytes(Text("P")));
  // Must stop the test on failure, because the loop below indexes all 36 characters.
  ASSERT_EQ(b.Boundary.size(), 36u);
  for (size_t i = 0; i < 36; ++i) {
    const char c = b.Boundary[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-') << b.Boundary;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << b.Boundary;
  }
  EXPECT_NE(TMultipartBuilder("PC", TSecureBytes()).Boundary, b.Boundary);
  b.Add(MacOf(1), TIPAddr::Parse("10.0.0.1"), "a");
  TBytes body;
  b.Build(body);
  const std::string text(body.begin(), body.end());
  TBytes payload;
  // A second build, needed for the length of the payload; its bytes are not compared with those in
  // the body because the time stamp may have moved on.
  b.Payload->Build(payload);
  const std::string d = "--" + b.Boundary + "\r\n";
  // The fixed lengths follow from the identifiers: "MA-" and 16 digits make 19, "mirv-" and 12
  // digits make 17.
  const std::string expected =
      d + "Content-Disposition: form-data; name=\"ci\"\r\nContent-Length: 19\r\n\r\n" + b.ClientId + "\r\n" + d +
      "Content-Disposition: form-data; name=\"s\"\r\nContent-Length: 17\r\n\r\n" + b.SystemId + "\r\n" + d +
      "Content-Disposition: form-data; name=\"f\"; filename=\"" + b.SystemId +
      "\"\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  ASSERT_EQ(text.substr(0, expected.size()), expected);
  // The payload (its time stamp may differ by a millisecond), then CRLF and
  // the last part.
  const std::string tail = "\r\n" + d +
                           "Content-Disposition: form-data; name=\"pid\"\r\nContent-Length: 4\r\n\r\nFREE\r\n--" +
                           b.Boundary + "--\r\n";
  ASSERT_GT(text.size(), expected.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // With head and tail matched, the total length shows that nothing but the payload lies between
  // them.
  EXPECT_EQ(text.size(), expected.size() + payload.size() + tail.size());
}
