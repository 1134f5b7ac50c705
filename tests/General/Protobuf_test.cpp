/*
 * Checks the protobuf reader and writer on memory streams: exact bytes written, fields read back,
 * errors on input that is cut short, and exchange with protoc. Reading alternates between ReadKey,
 * which yields a field number and wire type, and the read method that fits that type. The caller
 * has to choose that method, since the reader leaves the value unread until asked.
 */
#include "General/General.Protobuf.h"

#include "support/TestSupport.h"

#include <cstring>

namespace {

// Gives two digits per byte with blanks between, so 0x96 becomes "96" from 0x96 >> 4 = 9 and 0x96
// & 15 = 6.
std::string Hex(const TBytes& b)
{
  static const char h[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    if (!s.empty())
      s += ' ';
    s += h[x >> 4];
    s += h[x & 15];
  }
  return s;
}

TBytes Bytes(const std::string& s)
{
  return TBytes(s.begin(), s.end());
}

// Copies the bit pattern, where a cast would convert the value. 1.0 becomes 0x3FF0000000000000,
// which goes out lowest byte first and so ends in F0 3F.
uint64_t DoubleBits(double d)
{
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

} // namespace

TEST(Protobuf, WritesTheWireForm)
{
  struct Case {
    std::function<void(TProtoWriter&)> write;
    std::string hex;
  } cases[] = {
      {[](TProtoWriter& w) { w.WriteVarintField(1, 150); }, "08 96 01"},
      {[](TProtoWriter& w) { w.WriteVarint(300); }, "AC 02"},
      {[](TProtoWriter& w) { w.WriteVarint(0); }, "00"},
      {[](TProtoWriter& w) { w.WriteVarint(UINT64_MAX); }, "FF FF FF FF FF FF FF FF FF 01"},
      {[](TProtoWriter& w) { w.WriteVarintField(1, static_cast<uint64_t>(int64_t(-1))); },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {[](TProtoWriter& w) { w.WriteBytesField(2, {}); }, "12 00"},
      {[](TProtoWriter& w) { w.WriteBytesField(2, Bytes("abc")); }, "12 03 61 62 63"},
      {[](TProtoWriter& w) { w.WriteFixed64Field(2, DoubleBits(1.0)); }, "11 00 00 00 00 00 00 F0 3F"},
      {[](TProtoWriter& w) { w.WriteVarintField(16, 0); }, "80 01 00"},
      {[](TProtoWriter& w) { w.WriteVarintField(536870911, 1); }, "F8 FF FF FF 0F 01"},
  };
  // A key is the field number times 8 plus the wire type: field 2 as bytes is 2 * 8 + 2 = 0x12,
  // and field 16 gives 128, which already needs two bytes, 80 01. Varints hold seven bits per
  // byte, lowest first, so 150 = 128 + 22 becomes 96 01. Zeros and empty byte fields are still
  // written, and -1 takes ten bytes.
  for (const auto& c : cases) {
    TMemoryStream ms;
    TProtoWriter w(&ms);
    c.write(w);
    EXPECT_EQ(Hex(ms.Bytes()), c.hex);
  }
}

TEST(Protobuf, ReadsFieldsAndSkipsByWireType)
{
  TMemoryStream ms(TBytes{0x08, 0x96, 0x01, 0x15, 0x01, 0x02, 0x03, 0x04, 0x12, 0x02, 'h', 'i',
                          0x19, 1,    0,    0,    0,    0,    0,    0,    0x80, 0x00, 0x00});
  TProtoReader r(&ms);
  int32_t f, wt;
  ASSERT_TRUE(r.ReadKey(f, wt));
  EXPECT_EQ(f, 1);
  EXPECT_EQ(wt, 0);
  EXPECT_EQ(r.ReadVarint(), 150u);
  ASSERT_TRUE(r.ReadKey(f, wt));
  EXPECT_EQ(f, 2);
  // Key 0x15 is 21 = 2 * 8 + 5, a fixed32. The next key, 0x12, has the same field number with
  // another type, so the number alone does not tell how to read a value.
  EXPECT_EQ(wt, 5);
  EXPECT_EQ(r.ReadFixed32(), 0x04030201u);
  ASSERT_TRUE(r.ReadKey(f, wt));
  TBytes data;
  r.ReadBytes(data);
  EXPECT_EQ(data, Bytes("hi"));
  ASSERT_TRUE(r.ReadKey(f, wt));
  EXPECT_EQ(wt, 1);
  EXPECT_EQ(r.ReadFixed64(), 0x8000000000000001ull);
  ASSERT_TRUE(r.ReadKey(f, wt)); // field 0 is not checked
  EXPECT_EQ(f, 0);
  EXPECT_EQ(r.ReadVarint(), 0u);
  // The end of the stream between two fields is the normal end and returns false; an end inside a
  // field raises instead.
  EXPECT_FALSE(r.ReadKey(f, wt));
  EXPECT_EQ(ms.Position(), ms.Size());

  TMemoryStream empty;
  TProtoReader e(&empty);
  EXPECT_FALSE(e.ReadKey(f, wt));
  EXPECT_EQ(empty.Position(), 0);

  // Eleven bytes: the groups beyond bit 63 are dropped.
  TMemoryStream longVarint(TBytes{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  // The eleventh byte would set bit 70 and is dropped, leaving the 1 from the first byte. All
  // eleven bytes must still be consumed, or the next key would start inside this number.
  EXPECT_EQ(TProtoReader(&longVarint).ReadVarint(), 1u);
  EXPECT_EQ(longVarint.Position(), 11);
}

TEST(Protobuf, TruncatedInputRaisesTheReadError)
{
  struct Case {
    TBytes bytes;
    int read; // 0 varint after key, 1 fixed64, 2 fixed32, 3 bytes
  } cases[] = {
      {{0x08, 0x96}, 0},
      {{0x09, 1, 2, 3}, 1},
      {{0x0D, 1, 2, 3}, 2},
      {{0x0A, 0x05, 'a', 'b'}, 3},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 3}, // huge count: no huge buffer
      {{0x0A}, 3},
  };
  for (const auto& c : cases) {
    TMemoryStream ms(c.bytes);
    TProtoReader r(&ms);
    int32_t f, wt;
    // Each row holds a complete key, so this read succeeds and the error has to come from the
    // value.
    ASSERT_TRUE(r.ReadKey(f, wt));
    TBytes data;
    try {
      switch (c.read) {
      case 0:
        r.ReadVarint();
        break;
      case 1:
        r.ReadFixed64();
        break;
      case 2:
        r.ReadFixed32();
        break;
      default:
        r.ReadBytes(data);
        break;
      }
      // Reached only when the read returned without raising; the dump identifies the row.
      ADD_FAILURE() << Hex(c.bytes);
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  }
  // On Linux /dev/full refuses writes as if the disk were full, so the writer must raise at the
  // write itself.
  TFileStream full("/dev/full", fmOpenWrite);
  TProtoWriter w(&full);
  EXPECT_THROW(w.WriteVarintField(1, 1), EWriteError);
}

// protoc decodes what the writer writes, and what protoc encodes reads back.
TEST(Protobuf, AgreesWithProtoc)
{
  const std::string protoc = mrvtest::FindProgram("protoc");
  MRV_REQUIRE(!protoc.empty(), "protoc (protobuf-compiler)");
  TMemoryStream inner;
  // A nested message is written to its own stream first, because its length goes in front of its
  // content.
  TProtoWriter iw(&inner);
  iw.WriteVarintField(1, 7);
  iw.WriteBytesField(2, Bytes("mac"));
  TMemoryStream ms;
  TProtoWriter w(&ms);
  w.WriteVarintField(1, 150);
  w.WriteVarintField(3, UINT64_MAX);
  w.WriteFixed64Field(4, DoubleBits(2.5));
  w.WriteBytesField(5, Bytes("h\xC3\xA9llo"));
  w.WriteBytesField(6, inner.Bytes());
  w.WriteVarintField(1000, 1);
  std::string out;
  // Without a schema protoc prints a fixed64 in hexadecimal, non-ASCII bytes as octal escapes, and
  // bytes that parse as a message as a nested block.
  ASSERT_EQ(mrvtest::Run({protoc, "--decode_raw"}, &out, ms.Text()), 0);
  EXPECT_EQ(out, "1: 150\n3: 18446744073709551615\n4: 0x4004000000000000\n5: \"h\\303\\251llo\"\n"
                 "6 {\n  1: 7\n  2: \"mac\"\n}\n1000: 1\n");

  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/m.proto", "syntax = \"proto3\";\n"
                                       "message Inner { uint64 a = 1; string b = 2; }\n"
                                       "message M { uint64 v = 1; fixed64 f = 4; double d = 7; fixed32 g = 8;"
                                       " bytes s = 5; Inner i = 6; }\n");
  std::string encoded;
  ASSERT_EQ(mrvtest::Run({protoc, "-I" + dir, "--encode=M", dir + "/m.proto"}, &encoded,
                         "v: 300 f: 81985529216486895 d: 1.5 g: 4000000000 s: \"xyz\" i { a: 9 b: \"q\" }"),
            0);
  TMemoryStream in(Bytes(encoded));
  TProtoReader r(&in);
  int32_t f, wt;
  int seen = 0;
  while (r.ReadKey(f, wt)) {
    ++seen;
    // Goes by field number, so the test does not depend on the order in which protoc writes the
    // fields.
    switch (f) {
    case 1:
      EXPECT_EQ(r.ReadVarint(), 300u);
      break;
    case 4:
      EXPECT_EQ(r.ReadFixed64(), 81985529216486895ull);
      break;
    case 7:
      EXPECT_EQ(r.ReadFixed64(), DoubleBits(1.5));
      break;
    case 8:
      EXPECT_EQ(r.ReadFixed32(), 4000000000u);
      break;
    case 5: {
      TBytes b;
      r.ReadBytes(b);
      EXPECT_EQ(b, Bytes("xyz"));
      break;
    }
    case 6: {
      TBytes b;
      r.ReadBytes(b);
      // A reader over just these bytes stops at the end of the nested message. It overwrites f and
      // wt, which the outer loop sets again with its next ReadKey.
      TMemoryStream sub(b);
      TProtoReader sr(&sub);
      ASSERT_TRUE(sr.ReadKey(f, wt));
      EXPECT_EQ(sr.ReadVarint(), 9u);
      ASSERT_TRUE(sr.ReadKey(f, wt));
      TBytes q;
      sr.ReadBytes(q);
      EXPECT_EQ(q, Bytes("q"));
      EXPECT_FALSE(sr.ReadKey(f, wt));
      break;
    }
    default:
      ADD_FAILURE() << "field " << f;
    }
  }
  // A missing field would reach none of the cases above, so the count is what catches it.
  EXPECT_EQ(seen, 6);
}
