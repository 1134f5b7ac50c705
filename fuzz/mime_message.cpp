// fuzz-deps: mrv_Hestra mrv_HestraCrypto mrv_Base
// The mail message renderer with headers, names, addresses, attachments and
// bodies taken from the input: it either refuses with its error or gives a
// message with no bare CR or LF anywhere, so nothing the input holds can
// start a header line of its own.
#include "Hestra/smtp/Hestra.Smtp.Protocol.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  std::vector<std::string> f(1);
  for (size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0xFF && f.size() < 10)
      f.emplace_back();
    else
      f.back() += static_cast<char>(Data[i]);
  }
  f.resize(10);
  THestraMailMessage m;
  try {
    m.From.SetText(f[0]);
    m.To.SetText(f[1]);
    m.Cc.SetText(f[2]);
    m.Subject = f[3];
    m.Body = f[4];
    if (!f[5].empty())
      m.Headers.push_back(f[5]);
    if (!f[6].empty() || !f[7].empty())
      m.Attachments.push_back({f[6], f[7], "", f[8], TBytes(f[9].begin(), f[9].end())});
    m.Date = 46000.5;
    TBytes out;
    m.Render(out);
    const std::string text(out.begin(), out.end());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        std::abort(); // a bare LF
      if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
        std::abort(); // a bare CR
    }
  } catch (const EHestraException&) {
  }
  return 0;
}
