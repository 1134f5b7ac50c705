// Runs the secret-key operations of the symmetric ciphers, hashes and MACs
// under valgrind's memcheck with keys, nonces-derived state and message
// bytes marked undefined: a branch or a memory address that depends on them
// is reported as a use of an uninitialised value. Outputs are marked defined
// before they are printed.
//
//   ct_probe_sym <case> portable|processor|without-aesni
//
// cases: aes-ecb aes-cbc aes-ctr aes-cfb aes-gcm-seal aes-gcm-open des tdes
//        chacha-seal chacha-open hmac hkdf canary
// Prints "ok <case>" at the end.
#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>

namespace {

TBytes Secret(size_t Count, uint8_t Seed)
{
  TBytes b(Count);
  for (size_t i = 0; i < Count; ++i)
    b[i] = static_cast<uint8_t>(Seed * 29 + i * 83 + 5);
  VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size());
  return b;
}

TBytes PublicBytes(size_t Count, uint8_t Seed)
{
  TBytes b(Count);
  for (size_t i = 0; i < Count; ++i)
    b[i] = static_cast<uint8_t>(Seed + i);
  return b;
}

void Print(const char* What, const TBytes& Bytes)
{
  VALGRIND_MAKE_MEM_DEFINED(Bytes.data(), Bytes.size());
  std::printf("%s ", What);
  for (uint8_t b : Bytes)
    std::printf("%02x", b);
  std::printf("\n");
}

// Data of 200 bytes crosses whole blocks, the bulk routines and a tail.
void RunBlock(THestraCryptoCipherAlgorithm Alg, THestraCryptoCipherMode Mode, size_t KeyLen, size_t Length)
{
  THestraCryptoCipher c(Alg, Mode, Secret(KeyLen, 1));
  TBytes iv = Mode == cmECB ? TBytes{} : PublicBytes(static_cast<size_t>(c.BlockSize()), 2);
  TBytes ct, pt;
  c.Encrypt(ct, Secret(Length, 3), iv);
  c.Decrypt(pt, ct, iv);
  Print("ciphertext", ct);
  Print("plaintext", pt);
}

void RunSeal(THestraCryptoCipherAlgorithm Alg, size_t KeyLen, bool AlsoOpen)
{
  THestraCryptoCipher c(Alg, cmAEAD, Secret(KeyLen, 4));
  TBytes nonce = PublicBytes(12, 5), aad = PublicBytes(21, 6), ct, tag, pt;
  // 1040 bytes, sixty-five 16-byte blocks: the vector Poly1305 takes 64 of
  // them eight at a time, the AES-GCM passes 64 in their groups, and a tail
  // follows both.
  c.Seal(Secret(1040, 7), nonce, aad, ct, tag);
  if (AlsoOpen) {
    // The ciphertext and tag are public once sent; the verdict is public.
    VALGRIND_MAKE_MEM_DEFINED(ct.data(), ct.size());
    VALGRIND_MAKE_MEM_DEFINED(tag.data(), tag.size());
    bool ok = c.Open(ct, nonce, aad, tag, pt);
    VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
    std::printf("opened %d\n", ok ? 1 : 0);
    Print("plaintext", pt);
  }
  Print("ciphertext", ct);
  Print("tag", tag);
}

void RunCanary()
{
  static const uint8_t table[256] = {1, 2, 3};
  TBytes k = Secret(2, 8);
  volatile uint8_t sink = 0;
  if (k[1] & 1)
    sink = 1;
  sink = table[k[1]];
  (void)sink;
}

} // namespace

int main(int argc, char** argv)
{
  const std::string what = argc > 1 ? argv[1] : "";
  const std::string level = argc > 2 ? argv[2] : "portable";
  SetCryptoPortable(level == "portable");
  if (level != "portable") {
    // Memcheck runs the AES, carry-less-multiplication and vector routines;
    // the SHA extensions it does not emulate stay off. Without AES-NI the
    // bitsliced AES runs on the vector routines.
    TCpuFeatures f = GetCpuFeatures();
    f.SHA = false;
    if (level == "without-aesni")
      f.AESNI = f.VAES = false;
    SetCryptoFeatures(f);
  }
  int32_t granularity = 0;
  std::printf("routines aes=%d ghash=%d chacha=%d poly=%d\n", GetAesEncryptBlock() != nullptr,
              GetGhashMultiply() != nullptr, GetChaChaBulk(granularity) != nullptr ? granularity : 0,
              GetPolySimdLevel());
  if (what == "aes-ecb")
    RunBlock(caAES, cmECB, 32, 192);
  else if (what == "aes-cbc")
    RunBlock(caAES, cmCBC, 16, 192);
  else if (what == "aes-ctr")
    RunBlock(caAES, cmCTR, 24, 200);
  else if (what == "aes-cfb")
    RunBlock(caAES, cmCFB128, 16, 200);
  else if (what == "des")
    RunBlock(caDES, cmCBC, 8, 200 - 200 % 8);
  else if (what == "tdes")
    RunBlock(caTripleDES, cmCBC, 24, 200 - 200 % 8);
  else if (what == "aes-gcm-seal")
    RunSeal(caAES, 16, false);
  else if (what == "aes-gcm-open")
    RunSeal(caAES, 32, true);
  else if (what == "chacha-seal")
    RunSeal(caChaCha20Poly1305, 32, false);
  else if (what == "chacha-open")
    RunSeal(caChaCha20Poly1305, 32, true);
  else if (what == "hmac") {
    for (auto alg : {haMD5, haSHA1, haSHA256, haSHA384, haSHA512})
      Print("mac", HmacBytes(alg, Secret(alg >= haSHA384 ? 131 : 70, 9), Secret(300, 10)));
  } else if (what == "hkdf") {
    TBytes okm;
    HkdfExpand(okm, haSHA256, Secret(32, 11), PublicBytes(10, 12), 100);
    Print("okm", okm);
  } else if (what == "canary")
    RunCanary();
  else {
    std::fprintf(stderr, "unknown case %s\n", what.c_str());
    return 2;
  }
  std::printf("ok %s\n", what.c_str());
  return 0;
}
