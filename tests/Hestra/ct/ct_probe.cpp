// Runs the secret-key operations of the crypto library under valgrind's
// memcheck with the secret bytes marked undefined: every branch or memory
// address that depends on a secret is then reported as a use of an
// uninitialised value. Outputs are marked defined again before they are
// printed, so only the computation itself is judged.
//
//   ct_probe x25519 | derive | ecdh | sign | modpow | canary | vartime
//
// "canary" branches on a secret byte and indexes a table with it on
// purpose, "vartime" hands a secret scalar to the big-integer curve
// code, which is meant for public data only: both show that the run detects
// what it looks for. Prints "ok <case>" at the end.
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace {

void Secret(void* Bytes, size_t Count)
{
  VALGRIND_MAKE_MEM_UNDEFINED(Bytes, Count);
}

void Public(const void* Bytes, size_t Count)
{
  VALGRIND_MAKE_MEM_DEFINED(Bytes, Count);
}

void Print(const char* What, const uint8_t* Bytes, size_t Count)
{
  Public(&Count, sizeof Count); // a signature's length follows from r and s
  Public(Bytes, Count);
  std::printf("%s ", What);
  for (size_t i = 0; i < Count; ++i)
    std::printf("%02x", Bytes[i]);
  std::printf("\n");
}

void Print(const char* What, const TBytes& Bytes)
{
  Print(What, Bytes.data(), Bytes.size());
}

// A fixed secret of Size bytes below every curve order (the top byte is
// small), different for each Seed.
TBytes SecretKey(size_t Size, uint8_t Seed)
{
  TBytes k(Size);
  for (size_t i = 0; i < Size; ++i)
    k[i] = static_cast<uint8_t>(Seed * 37 + i * 101 + 1);
  k[0] = 0x01;
  Secret(k.data(), k.size());
  return k;
}

// ECDSA nonces come from the kernel generator: they are secrets as well.
ssize_t SecretGetRandom(void* Buffer, size_t Length, unsigned Flags)
{
  ssize_t n = getrandom(Buffer, Length, Flags);
  if (n > 0)
    Secret(Buffer, static_cast<size_t>(n));
  return n;
}

const int CurveSizes[] = {32, 48, 66};

void RunX25519()
{
  uint8_t base[32] = {9}, pub[32], peerPub[32], shared[32];
  TBytes a = SecretKey(32, 1), b = SecretKey(32, 2);
  X25519(pub, a.data(), base);
  X25519(peerPub, b.data(), base);
  Public(peerPub, 32);
  X25519(shared, a.data(), peerPub);
  Print("public", pub, 32);
  Print("shared", shared, 32);
}

void RunDerive()
{
  for (int curve = 0; curve < 3; ++curve)
    Print("public", DerivePublicKey(curve, SecretKey(size_t(CurveSizes[curve]), 3)));
}

void RunEcdh()
{
  for (int curve = 0; curve < 3; ++curve) {
    size_t size = size_t(CurveSizes[curve]);
    TBytes peer = DerivePublicKey(curve, SecretKey(size, 4));
    Public(peer.data(), peer.size());
    Print("shared", EcdhSharedSecret(curve, SecretKey(size, 5), peer));
  }
}

void RunSign()
{
  SetGetRandomCall(SecretGetRandom);
  TBytes digest(64, 0xa5);
  for (int curve = 0; curve < 3; ++curve)
    Print("signature", EcdsaSign(curve, digest, SecretKey(size_t(CurveSizes[curve]), 6)));
  SetGetRandomCall(nullptr);
}

// A secret exponent (finite-field Diffie-Hellman) over a public base and
// modulus.
void RunModPow()
{
  TBytes modulus(256), base(256);
  for (size_t i = 0; i < modulus.size(); ++i) {
    modulus[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
    base[i] = static_cast<uint8_t>(0x35 ^ (i * 17));
  }
  modulus[0] = 0xFF;
  modulus.back() |= 1;
  base[0] = 0x12;
  TBytes result;
  ModPowSecret(result, base, SecretKey(32, 10), modulus);
  Print("power", result);
}

// Both faults the probe exists to find, on purpose.
void RunCanary()
{
  static const uint8_t table[256] = {1, 2, 3};
  TBytes k = SecretKey(2, 7);
  volatile uint8_t sink = 0;
  if (k[1] & 1)
    sink = 1;
  sink = table[k[1]];
  (void)sink;
}

// The big-integer curve multiplication serves public data (signature
// verification) and may take time that depends on the scalar: with a secret
// scalar the run has to report it.
void RunVariableTime()
{
  auto curve = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(1));
  TBytes point = DerivePublicKey(0, SecretKey(32, 8));
  Public(point.data(), point.size());
  auto p = curve->DecodePoint(point, 0, static_cast<int32_t>(point.size()));
  TBigInteger scalar = TBigInteger::CreateFromBytes(SecretKey(32, 9));
  Print("product", curve->EncodePoint(curve->MultiplyPoint(p.get(), &scalar).get()));
}

} // namespace

int main(int argc, char** argv)
{
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "x25519")
    RunX25519();
  else if (what == "derive")
    RunDerive();
  else if (what == "ecdh")
    RunEcdh();
  else if (what == "sign")
    RunSign();
  else if (what == "canary")
    RunCanary();
  else if (what == "vartime")
    RunVariableTime();
  else if (what == "modpow")
    RunModPow();
  else {
    std::fprintf(stderr, "usage: ct_probe x25519|derive|ecdh|sign|modpow|canary|vartime\n");
    return 2;
  }
  std::printf("ok %s\n", what.c_str());
  return 0;
}
