// fuzz-deps: mrv_Hestra mrv_HestraCrypto mrv_Base
// The incoming SNMPv3 check on any bytes, with keys for authentication and
// each privacy type: it never crashes and never writes to the input.
#include "Hestra/snmp/Hestra.Snmp.Usm.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  for (const auto priv : {sptNone, sptDes, sptAes128, sptAes256}) {
    THestraSnmpUsmKeys keys;
    keys.AuthType = satSha1;
    keys.PrivType = priv;
    keys.AuthKey = TBytes(20, 0x11);
    keys.PrivKey = TBytes(static_cast<size_t>(UsmPrivKeyLength(priv)), 0x22);
    const TBytes before(Data, Data + Size);
    THestraSnmpMessage m;
    bool authenticated = false;
    UsmCheckIncoming(&m, Size ? Data : nullptr, static_cast<int64_t>(Size), keys, authenticated);
    if (TBytes(Data, Data + Size) != before)
      std::abort();
  }
  return 0;
}
