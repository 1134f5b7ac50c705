// fuzz-deps: mrv_HestraCrypto mrv_Base
// The cipher facade on any key, nonce, associated data and message taken
// from the input: what AES-GCM or ChaCha20-Poly1305 seals opens to the same
// message, and any changed bit of the sealed message, its tag or its
// associated data is refused with no plaintext. The plain modes (CBC, CTR,
// CFB) of AES, DES and triple DES decrypt what they encrypt.
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4 || size > 4096)
    return 0;
  const bool chacha = data[0] & 1;
  const size_t keyBytes = chacha ? 32 : 16 + 8 * ((data[0] >> 1) % 3);
  const size_t aadBytes = data[1] % 40;
  const size_t flip = static_cast<size_t>(data[2]) << 8 | data[3];
  TBytes material(data + 4, data + size);
  material.resize(std::max(material.size(), keyBytes + 16 + aadBytes), 0x5A);
  const auto at = [&](size_t from, size_t n) {
    return TBytes(material.begin() + static_cast<long>(from), material.begin() + static_cast<long>(from + n));
  };
  const TBytes key = at(0, keyBytes), iv = at(keyBytes, 16), aad = at(keyBytes + 16, aadBytes);
  const TBytes message(material.begin() + static_cast<long>(keyBytes + 16 + aadBytes), material.end());
  const TBytes nonce(iv.begin(), iv.begin() + 12);

  THestraCryptoCipher aead(chacha ? caChaCha20Poly1305 : caAES, cmAEAD, key);
  TBytes sealed, tag, opened;
  aead.Seal(message, nonce, aad, sealed, tag);
  if (tag.size() != 16 || sealed.size() != message.size())
    std::abort();
  if (!aead.Open(sealed, nonce, aad, tag, opened) || opened != message)
    std::abort();
  const size_t total = sealed.size() + tag.size() + aad.size();
  const size_t pick = flip % total;
  const auto bit = static_cast<uint8_t>(1u << (flip % 8));
  TBytes s2 = sealed, t2 = tag, a2 = aad;
  if (pick < s2.size())
    s2[pick] ^= bit;
  else if (pick < s2.size() + t2.size())
    t2[pick - s2.size()] ^= bit;
  else
    a2[pick - s2.size() - t2.size()] ^= bit;
  opened = {1};
  if (aead.Open(s2, nonce, a2, t2, opened) || !opened.empty())
    std::abort();

  struct TPlain {
    THestraCryptoCipherAlgorithm Alg;
    size_t Key, Block;
  };
  static const TPlain plain[] = {{caAES, 0, 16}, {caDES, 8, 8}, {caTripleDES, 24, 8}};
  for (const auto& p : plain) {
    const TBytes k = p.Key ? at(0, p.Key) : key;
    const TBytes v(iv.begin(), iv.begin() + static_cast<long>(p.Block));
    for (const THestraCryptoCipherMode mode : {cmCBC, cmCTR, cmCFB128}) {
      if (mode == cmCFB128 && p.Block != 16)
        continue;
      THestraCryptoCipher c(p.Alg, mode, k);
      TBytes text = message;
      if (mode == cmCBC)
        text.resize(text.size() / p.Block * p.Block);
      TBytes enc, dec, again;
      c.Encrypt(enc, text, v);
      c.Decrypt(dec, enc, v);
      c.Encrypt(again, text, v);
      if (dec != text || again != enc || enc.size() != text.size())
        std::abort();
    }
  }
  return 0;
}
