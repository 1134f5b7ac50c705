// fuzz-deps: mrv_Hestra mrv_HestraCrypto mrv_Base
// The SMTP reply parser on any bytes, fed whole, one byte at a time and at
// a split point taken from the input: the three give the same replies and
// the same end whenever feeding all at once succeeds. The capability list and the base64 challenge
// decoder read the replies without crashing.
#include "Hestra/smtp/Hestra.Smtp.Protocol.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Outcome(const uint8_t* Data, size_t Size, size_t Piece, size_t First)
{
  THestraSmtpReplyParser p;
  std::string out;
  try {
    size_t at = 0;
    while (at < Size) {
      const size_t n = std::min(at == 0 && First > 0 ? First : Piece, Size - at);
      p.Feed(Data + at, n);
      at += n;
      std::unique_ptr<THestraSmtpReply> r;
      while (p.TryGetReply(r)) {
        out += std::to_string(r->Code) + "|" + r->Text();
        THestraSmtpCapabilities caps;
        caps.LoadFromReply(*r);
        caps.HasAuthMechanism(samCramMd5);
        try {
          SmtpBase64Decode(r->Lines.empty() ? std::string() : r->Lines[0]);
        } catch (const EHestraException&) {
        }
      }
    }
  } catch (const EHestraException& e) {
    out += std::string("!") + e.what();
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  const std::string whole = Outcome(Data, Size, Size == 0 ? 1 : Size, 0);
  const std::string bytes = Outcome(Data, Size, 1, 0);
  const std::string split = Outcome(Data, Size, Size == 0 ? 1 : Size, Size > 0 ? 1 + Data[0] % Size : 0);
  // Feeding everything at once can only fail earlier (the buffer limit
  // counts what was fed); when it does not fail, every split agrees.
  if (whole.find('!') == std::string::npos && (bytes != whole || split != whole))
    std::abort();
  return 0;
}
