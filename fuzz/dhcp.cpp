// fuzz-deps: mrv_Core mrv_Base
// DHCP datagrams heard on the network: any datagram is read as a request or
// refused without reading outside it, a refused one leaves an empty result,
// and the address and MAC read write out as a request that reads back to
// the same address and MAC.
#include "Core/Core.DHCP.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const TBytes copy(data, data + size);
  TDhcpRequest request;
  request.Mac = HWAddrBroadcast;
  if (!ParseDhcpRequest(copy, request)) {
    if (!request.Mac.IsZero() || !(request.Requested == TIPAddr()))
      std::abort();
    return 0;
  }
  if (request.Requested.AddrType != atIPv4 || size < 240 || data[0] != 1)
    std::abort();
  const size_t hlen = std::min<size_t>(data[2], 6);
  for (size_t i = 0; i < 6; ++i)
    if (request.Mac.Bytes[i] != (i < hlen ? data[28 + i] : 0))
      std::abort();
  TBytes out(236, 0);
  out[0] = 1;
  out[1] = 1;
  out[2] = 6;
  std::memcpy(out.data() + 28, request.Mac.Bytes.data(), 6);
  const uint8_t options[] = {99, 130, 83, 99, 53, 1, 3, 50, 4};
  out.insert(out.end(), std::begin(options), std::end(options));
  const TBytes addr = request.Requested.ToBytes();
  out.insert(out.end(), addr.begin(), addr.end());
  out.push_back(255);
  TDhcpRequest back;
  if (!ParseDhcpRequest(out, back) || !(back.Mac == request.Mac) || !(back.Requested == request.Requested))
    std::abort();
  return 0;
}
