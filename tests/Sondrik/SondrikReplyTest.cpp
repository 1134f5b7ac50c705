// The reply parser: matching records to items, the reply's own status,
// skipping unknown fields, and damaged replies, which give no result.
#include "SondrikTestSupport.h"

#include <gtest/gtest.h>

using namespace sondriktest;

namespace {

// Feeds hand-built replies to the parser and checks which batch items receive a result. TItems
// owns the items and keeps the list of plain pointers that Apply takes; a test adds items, builds
// a reply with the helpers of the support header, applies it and reads each item's Id. An Id that
// still equals a default TDeviceId means that nothing was assigned. The damaged replies pin the
// strictest rule: one bad record withholds the results of the good ones as well.
struct TItems {
  std::vector<std::unique_ptr<TBatchItem>> Owned;
  TBatchList List;
  TBatchItem* Add(const THWAddr& mac, const TIPAddr& ip)
  {
    // Each item lives in its own allocation, so the returned pointer and those in List stay valid
    // while Owned grows.
    Owned.push_back(std::make_unique<TBatchItem>(mac, ip, ""));
    List.push_back(Owned.back().get());
    return Owned.back().get();
  }
};

const TIPAddr V4 = TIPAddr::Parse("10.1.2.3");
const TIPAddr V6 = TIPAddr::Parse("fd00::5");

TBytes Join(std::initializer_list<TBytes> parts)
{
  TBytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

} // namespace

TEST(SondrikReply, RecordsFillEveryMatchingItemAndNothingElse)
{
  TItems items;
  auto* a1 = items.Add(MacOf(1), V4);
  auto* a2 = items.Add(MacOf(1), V4); // the same device twice
  auto* b = items.Add(MacOf(2), V6);
  auto* otherAddr = items.Add(MacOf(3), V4);
  TReplyDevice dB;
  dB.Mac = MacOf(2).ToBytes();
  dB.Addr = V6.ToBytes();
  dB.Kind = 2;
  // The texts come in reverse order and with an unknown field 99: the field number decides where a
  // text goes, not its position.
  dB.Texts = {{14, "Linux"}, {13, "Box"}, {12, "M1"}, {11, "Brand"}, {10, "ROUTER"}, {99, "ignored"}};
  TReplyDevice noAddr = V4Device(MacOf(3), V4, "TV", "");
  noAddr.WithAddr = false;
  TReplyDevice noMac = V4Device(MacOf(3), V4, "TV", "");
  noMac.WithMac = false;
  // MacOf(3) is asked for with V4, but its records have another address, no address or no MAC, so
  // none may match. MacOf(77) was never asked for. MacOf(1) appears twice, and the later record
  // replaces the brand of the first.
  const TBytes reply = MakeReply(
      200, {V4Device(MacOf(1), V4, "PRINTER", "First"), dB, V4Device(MacOf(3), TIPAddr::Parse("10.1.2.4"), "TV", ""),
            noAddr, noMac, V4Device(MacOf(77), V4, "UNASKED", ""), V4Device(MacOf(1), V4, "PRINTER", "Later wins")});
  TProtobufParser(reply).Apply(items.List);
  EXPECT_EQ(a1->Id, (TDeviceId{"PRINTER", "Later wins", "", "", "", 1}));
  EXPECT_EQ(a2->Id, a1->Id);
  EXPECT_EQ(b->Id, (TDeviceId{"ROUTER", "Brand", "M1", "Linux", "Box", 1}));
  EXPECT_EQ(otherAddr->Id, TDeviceId());
}

TEST(SondrikReply, ServiceTextsAreValidUtf8OfAtMost255Bytes)
{
  TItems items;
  auto* item = items.Add(MacOf(1), V4);
  TReplyDevice d = V4Device(MacOf(1), V4, "", "");
  // The literal is split because E is a hex digit and would otherwise join the \xFF escape. The
  // invalid byte becomes U+FFFD, which is EF BF BD. 254 letters plus a two-byte character make 256
  // bytes, so that character is dropped whole and 254 remain; 300 single-byte letters are cut to
  // 255.
  d.Texts = {{10, "ROUT\xFF"
                  "ER"},
             {11, std::string(254, 'b') + "\xC3\xA9"},
             {12, std::string(300, 'm')}};
  TProtobufParser(MakeReply(200, {d})).Apply(items.List);
  EXPECT_EQ(item->Id.TypeKey, "ROUT\xEF\xBF\xBD"
                              "ER");
  EXPECT_EQ(item->Id.Brand, std::string(254, 'b'));
  EXPECT_EQ(item->Id.Model, std::string(255, 'm'));
}

TEST(SondrikReply, UnknownFieldsAndWireTypesAreSkipped)
{
  TItems items;
  auto* item = items.Add(MacOf(5), V4);
  // A record with a varint, a fixed64, a fixed32 and a group key before the
  // known fields.
  const TBytes record = Join({{0x18, 0x96, 0x01},             // field 3, varint
                              {0x21, 1, 2, 3, 4, 5, 6, 7, 8}, // field 4, fixed64
                              {0x2D, 1, 2, 3, 4},             // field 5, fixed32
                              {0x33},                         // field 6, start group: key only
                              DeviceRecord(V4Device(MacOf(5), V4, "WATCH", "W"))});
  const TBytes reply = Join({MakeReply(200, {}), Framed(record)});
  TProtobufParser(reply).Apply(items.List);
  EXPECT_EQ(item->Id.TypeKey, "WATCH");
}

TEST(SondrikReply, StatusOtherThan200GivesNoResults)
{
  for (uint64_t status : {404u, 0u, 500u}) {
    TItems items;
    auto* item = items.Add(MacOf(1), V4);
    TProtobufParser(MakeReply(status, {V4Device(MacOf(1), V4, "TV", "")})).Apply(items.List);
    EXPECT_EQ(item->Id, TDeviceId()) << status;
  }
}

TEST(SondrikReply, DamagedRepliesRaiseAndGiveNoResultAtAll)
{
  TReplyDevice wrongKind = V4Device(MacOf(2), V4, "TV", "");
  // Kind 2 goes with a sixteen-byte address, but the record still carries four bytes.
  wrongKind.Kind = 2;
  TReplyDevice shortAddr = V4Device(MacOf(2), V4, "TV", "");
  shortAddr.Addr = {10, 1, 2};
  const TReplyDevice last = V4Device(MacOf(2), V4, "TV", "");
  const TBytes good = MakeReply(200, {V4Device(MacOf(1), V4, "TV", ""), last});
  // The last record cut off right after its address field: its length
  // still counts its texts.
  TReplyDevice withoutTexts = last;
  // The texts are the last field of a record, so the difference in length between the two
  // encodings is exactly what must be cut from the end. Each remaining field is complete, and only
  // the record's length shows the damage.
  withoutTexts.Texts.clear();
  const TBytes whole = DeviceRecord(last), head = DeviceRecord(withoutTexts), framed = Framed(whole);
  const TBytes cutAtField = Join({MakeReply(200, {V4Device(MacOf(1), V4, "TV", "")}),
                                  TBytes(framed.begin(), framed.end() - (whole.size() - head.size()))});
  // Every reply begins with a status of 200 and a valid record for MacOf(1). In the last two cases
  // both records are whole and only the bytes after them are bad: 0x7F announces 127 bytes where
  // two follow, and 0x80 promises another varint byte that never comes.
  const struct {
    const char* What;
    TBytes Reply;
  } cases[] = {
      {"address kind does not match", MakeReply(200, {V4Device(MacOf(1), V4, "TV", ""), wrongKind})},
      {"address of three bytes", MakeReply(200, {V4Device(MacOf(1), V4, "TV", ""), shortAddr})},
      {"cut in the last record", TBytes(good.begin(), good.end() - 3)},
      {"cut at a field boundary of the last record", cutAtField},
      {"length past the end", Join({TBytes(good.begin(), good.end()), {0x7F, 0x0A, 0x7E}})},
      {"varint cut off", Join({TBytes(good.begin(), good.end()), {0x80}})},
  };
  for (const auto& c : cases) {
    TItems items;
    auto* first = items.Add(MacOf(1), V4);
    auto* second = items.Add(MacOf(2), V4);
    EXPECT_ANY_THROW(TProtobufParser(c.Reply).Apply(items.List)) << c.What;
    // The first item must stay empty although its record was read without error, so results may be
    // assigned only once the whole reply has been parsed.
    EXPECT_EQ(first->Id, TDeviceId()) << c.What;
    EXPECT_EQ(second->Id, TDeviceId()) << c.What;
  }
}
