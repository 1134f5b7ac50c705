// fuzz-deps: mrv_HestraCrypto mrv_Base
// DER input bound to the built-in schemas. The first byte picks the schema,
// the rest is the input. Binding answers true, false or a crypto error; a
// bound tree reads every leaf's value (or refuses it with a crypto error),
// and a bound certificate yields its key or a clear refusal.
#include "Hestra/crypto/Hestra.Crypto.ASN1.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/tls/Hestra.Tls.Keys.h"

#include <cstdlib>

namespace {

void ReadAll(THestraCryptoLexemInfo* Node)
{
  if (Node->IsAbsent())
    return;
  if (Node->IsComplex()) {
    auto* c = static_cast<THestraCryptoComplexLexemInfo*>(Node);
    for (int32_t i = 0; i < Node->GetCount(); ++i)
      ReadAll(Node->GetItem(i));
    for (auto& child : c->Children)
      ReadAll(child.get());
  }
  try {
    (void)Node->AsText();
    (void)Node->AsBytes();
  } catch (const EHestraCryptoError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size < 1)
    return 0;
  const auto desc = static_cast<THestraCryptoASN1Description>(Data[0] % ASN1DescriptionCount);
  TByteSpan der(Data + 1, Size - 1);
  THestraCryptoASN1Compiler c;
  bool bound = false;
  try {
    bound = c.Parse(desc, der);
  } catch (const EHestraCryptoError&) {
    return 0;
  }
  if (!bound)
    return 0;
  ReadAll(c.Root.get());
  if (desc == asn1_CERTIFICATE_DESC) {
    try {
      auto key = THestraTlsPeerKey::CreateFromCertificate(der);
      if (key->Kind != 1 && key->Kind != 2)
        std::abort();
    } catch (const EHestraCryptoError&) {
    } catch (const EHestraTlsError&) {
    }
  }
  return 0;
}
