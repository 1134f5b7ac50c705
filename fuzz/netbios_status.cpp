// fuzz-deps: mrv_Hestra mrv_Base
// Node-status answers from the network: any input is read or refused
// without reading outside it, and a refused one leaves no entries behind.
#include "Hestra/Hestra.NetBios.Protocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  const uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);
  THestraNetBiosReply reply;
  const THestraNetBiosStatus s = ParseNodeStatusReply(data, size, id, reply);
  if (s != nbsOk && !reply.Entries.empty())
    std::abort();
  if (s == nbsOk && (reply.Entries.empty() || reply.Entries.size() > 255))
    std::abort();
  (void)FindNetBiosName(reply, 0x00, false);
  return 0;
}
