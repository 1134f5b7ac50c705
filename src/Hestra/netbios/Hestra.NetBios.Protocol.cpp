#include "Hestra/netbios/Hestra.NetBios.Protocol.h"

#include <cstring>

namespace {

uint16_t Word(const uint8_t* P)
{
  return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

constexpr size_t EntrySize = 18;
constexpr size_t NamesOffset = 57;

} // namespace

void BuildNodeStatusRequest(uint16_t TransactionId, uint8_t (&Packet)[NetBiosNodeStatusRequestSize])
{
  std::memset(Packet, 0, sizeof Packet);
  Packet[0] = static_cast<uint8_t>(TransactionId >> 8);
  Packet[1] = static_cast<uint8_t>(TransactionId);
  Packet[5] = 1; // QDCOUNT
  Packet[12] = 0x20;
  // First-level encoding of "*" and fifteen zero bytes.
  uint8_t name[16] = {'*'};
  for (int i = 0; i < 16; ++i) {
    Packet[13 + 2 * i] = static_cast<uint8_t>('A' + (name[i] >> 4));
    Packet[14 + 2 * i] = static_cast<uint8_t>('A' + (name[i] & 0x0F));
  }
  Packet[45] = 0;
  Packet[47] = 0x21; // NBSTAT
  Packet[49] = 0x01; // IN
}

THestraNetBiosStatus CheckNameServiceReply(const uint8_t* Data, size_t Length, size_t MinLength, uint16_t TransactionId)
{
  if (!Data || Length < MinLength || Length < 12)
    return nbsTooShort;
  if (Word(Data) != TransactionId)
    return nbsWrongId;
  const uint16_t flags = Word(Data + 2);
  if (!(flags & 0x8000))
    return nbsNotResponse;
  if ((flags & 0x0F) != 0)
    return nbsErrorCode;
  if (Word(Data + 6) == 0)
    return nbsNoAnswer;
  if (Word(Data + 4) != 0)
    return nbsMalformed;
  return nbsOk;
}

THestraNetBiosStatus ParseNodeStatusReply(const uint8_t* Data, size_t Length, uint16_t TransactionId,
                                          THestraNetBiosReply& Reply)
{
  Reply = THestraNetBiosReply();
  const THestraNetBiosStatus s = CheckNameServiceReply(Data, Length, NamesOffset, TransactionId);
  if (s != nbsOk)
    return s;
  if (Word(Data + 46) != 0x0021 || Word(Data + 48) != 0x0001)
    return nbsMalformed;
  const size_t count = Data[56];
  if (count == 0)
    return nbsNoAnswer;
  const size_t usable = std::min<size_t>(Length, static_cast<size_t>(Word(Data + 54)) + 56);
  const size_t namesEnd = NamesOffset + EntrySize * count;
  if (namesEnd > usable)
    return nbsMalformed;
  THestraNetBiosReply r;
  r.Entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = Data + NamesOffset + EntrySize * i;
    std::memcpy(r.Entries[i].Name.data(), e, 15);
    r.Entries[i].Suffix = e[15];
    r.Entries[i].Flags = Word(e + 16);
  }
  if (namesEnd + 6 <= usable)
    std::memcpy(r.Mac.data(), Data + namesEnd, 6);
  Reply = std::move(r);
  return nbsOk;
}

std::string FindNetBiosName(const THestraNetBiosReply& Reply, uint8_t Suffix, bool Group)
{
  for (const auto& e : Reply.Entries) {
    if (e.Suffix != Suffix || ((e.Flags & NetBiosGroupFlag) != 0) != Group)
      continue;
    std::string n(reinterpret_cast<const char*>(e.Name.data()), e.Name.size());
    while (!n.empty() && (n.back() == ' ' || n.back() == '\0'))
      n.pop_back();
    return n;
  }
  return {};
}
