// fuzz-deps: mrv_HestraCrypto mrv_Base
// The TLS client fed what a server might send: a recorded server flight
// with mutations, cut into pieces whose sizes come from the first bytes.
// The client draws its randoms from the fixed source the seeds were
// recorded with, so an unmutated seed replays a whole handshake.
// Whatever arrives, FeedInput answers 0, 1 or 2 and raises nothing; a
// failure leaves the client failed with a message, and only the fatal alert
// it queued is left to send; application data never appears before the
// handshake is complete.
#include "Hestra/tls/Hestra.Tls.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size < 2)
    return 0;
  THestraTlsClient client("localhost");
  client.CertificateVerifier = [](const std::vector<TBytes>&, const std::string&) { return std::string(); };
  // The source the seeds were recorded with, so a recorded flight decrypts.
  client.RandomSource = [](TBytes& b) {
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<uint8_t>(i * 7 + 1);
  };
  client.StartHandshake();
  TBytes out(static_cast<size_t>(client.PendingOutput()));
  client.ReadOutput(out, 0, static_cast<int32_t>(out.size()));
  uint32_t seed = Data[0] | (uint32_t(Data[1]) << 8);
  size_t at = 2;
  while (at < Size) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(Size - at, 1 + (seed >> 16) % 700);
    const uint8_t r = client.FeedInput(TByteSpan(Data + at, piece));
    at += piece;
    if (r > 2)
      std::abort();
    if (r == 2) {
      if (client.State() != tsFailed || client.ErrorMessage().empty())
        std::abort();
      break;
    }
    if (client.PlaintextAvailable() > 0 && !client.HandshakeComplete())
      std::abort();
    TBytes o(static_cast<size_t>(client.PendingOutput()));
    client.ReadOutput(o, 0, static_cast<int32_t>(o.size()));
  }
  return 0;
}
