// fuzz-deps: mrv_Hestra mrv_Base
// DNS replies from the network: any input decodes or is refused without
// reading outside it; what decodes can be written again, and its questions
// read back unchanged; without names inside RDATA it reads back whole and
// writes the same bytes again.
#include "Hestra/dns/Hestra.Dns.Protocol.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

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
  // RDATA is written back as it was read, so a name compressed inside it
  // would point into the old message; without such records the written
  // message reads back whole and writes the same bytes again.
  for (const auto* records : {&m.Answers, &m.Authority, &m.Additional})
    for (const auto& r : *records)
      if (r.RType == 2 || r.RType == 5 || r.RType == 6 || r.RType == 12 || r.RType == 15 || r.RType == 33)
        return 0;
  if (back.Decode(wire) != dpeNone || back.Encode() != wire || back.Answers.size() != m.Answers.size() ||
      back.Authority.size() != m.Authority.size() || back.Additional.size() != m.Additional.size())
    std::abort();
  for (size_t i = 0; i < m.Answers.size(); ++i)
    if (!DnsNameEquals(back.Answers[i].Name, m.Answers[i].Name) || back.Answers[i].Data != m.Answers[i].Data ||
        back.Answers[i].Address != m.Answers[i].Address || back.Answers[i].Texts != m.Answers[i].Texts)
      std::abort();
  return 0;
}
