// fuzz-deps: mrv_Hestra mrv_Base
// SNMP replies from the network: any input decodes or is refused without
// reading outside it; what decodes and can be written again reads back to
// the same octets.
#include "Hestra/snmp/Hestra.Snmp.Protocol.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  THestraSnmpMessage m;
  if (m.Decode(data, size) != speNone) {
    if (m.ErrorText.empty() || !m.VarBinds.empty())
      std::abort();
    return 0;
  }
  for (const auto& b : m.VarBinds)
    (void)SnmpValueToText(b);
  TBytes wire;
  try {
    wire = m.Encode();
  } catch (const EHestraException&) {
    return 0;
  }
  THestraSnmpMessage back;
  if (back.Decode(wire.data(), wire.size()) != speNone || back.Encode() != wire)
    std::abort();
  if (m.Version == svV3 && !m.MsgFlags.Contains(mfPriv)) {
    TBytes scoped = m.EncodeScopedPdu();
    if (back.DecodeScopedPdu(scoped.data(), scoped.size()) != speNone)
      std::abort();
  }
  return 0;
}
