// fuzz-deps: mrv_Hestra mrv_Base
// NetBIOS node-status answers from the network (the first two bytes are
// taken as the expected transaction id, so that most inputs pass the id
// check): any answer is read or refused without reading outside it, a
// refused answer leaves an empty reply, and a name table read writes out as
// an answer that reads back to the same table and unit id.
#include "Hestra/netbios/Hestra.NetBios.Protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

TBytes BuildAnswer(uint16_t id, const THestraNetBiosReply& reply)
{
  TBytes a = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0};
  a.push_back(0x20);
  a.push_back('C');
  a.push_back('K');
  a.insert(a.end(), 30, 'A');
  a.push_back(0);
  const size_t rdLength = 1 + 18 * reply.Entries.size() + 6;
  const uint8_t fixed[] = {
      0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0, static_cast<uint8_t>(rdLength >> 8), static_cast<uint8_t>(rdLength)};
  a.insert(a.end(), std::begin(fixed), std::end(fixed));
  a.push_back(static_cast<uint8_t>(reply.Entries.size()));
  for (const auto& e : reply.Entries) {
    a.insert(a.end(), e.Name.begin(), e.Name.end());
    a.push_back(e.Suffix);
    a.push_back(static_cast<uint8_t>(e.Flags >> 8));
    a.push_back(static_cast<uint8_t>(e.Flags));
  }
  a.insert(a.end(), reply.Mac.begin(), reply.Mac.end());
  return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  // A copy of exactly the input's size lets the sanitizer see any read past it.
  const TBytes copy(data, data + size);
  THestraNetBiosReply reply;
  reply.Entries.resize(1);
  const THestraNetBiosStatus status = ParseNodeStatusReply(copy.data(), copy.size(), id, reply);
  if (status != nbsOk) {
    if (!reply.Entries.empty() || reply.Mac != std::array<uint8_t, 6>{} || status == nbsNone)
      std::abort();
    return 0;
  }
  if (reply.Entries.empty() || reply.Entries.size() > 255)
    std::abort();
  for (const auto& e : reply.Entries) {
    const bool group = (e.Flags & NetBiosGroupFlag) != 0;
    const std::string name = FindNetBiosName(reply, e.Suffix, group);
    const auto first = std::find_if(reply.Entries.begin(), reply.Entries.end(), [&](const THestraNetBiosEntry& f) {
      return f.Suffix == e.Suffix && ((f.Flags & NetBiosGroupFlag) != 0) == group;
    });
    if (name.size() > 15 || std::memcmp(name.data(), first->Name.data(), name.size()) != 0 ||
        (!name.empty() && (name.back() == ' ' || name.back() == '\0')))
      std::abort();
  }
  const TBytes answer = BuildAnswer(id, reply);
  THestraNetBiosReply back;
  if (ParseNodeStatusReply(answer.data(), answer.size(), id, back) != nbsOk || back.Mac != reply.Mac ||
      back.Entries.size() != reply.Entries.size())
    std::abort();
  for (size_t i = 0; i < back.Entries.size(); ++i)
    if (back.Entries[i].Name != reply.Entries[i].Name || back.Entries[i].Suffix != reply.Entries[i].Suffix ||
        back.Entries[i].Flags != reply.Entries[i].Flags)
      std::abort();
  uint8_t request[NetBiosNodeStatusRequestSize];
  BuildNodeStatusRequest(id, request);
  if (request[0] != (id >> 8) || request[1] != (id & 0xFF))
    std::abort();
  return 0;
}
