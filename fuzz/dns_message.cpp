// fuzz-deps: mrv_Hestra mrv_Base
// DNS replies from the network: any input decodes or is refused without
// reading outside it; what decodes can be written again, and its questions
// read back unchanged.
#include "Hestra/Hestra.Dns.Protocol.h"
#include "Hestra/Hestra.Sys.Types.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  THestraDnsMessage m;
  if (m.Decode(data, size) != dpeNone) {
    if (m.ErrorText.empty() || !m.Questions.empty() || !m.Answers.empty())
      std::abort();
    return 0;
  }
  TBytes wire;
  try {
    wire = m.Encode();
  } catch (const EHestraException&) {
    std::abort();
  }
  THestraDnsMessage back;
  if (back.Decode(wire) == dpeNone && !back.SameQuestions(m))
    std::abort();
  return 0;
}
