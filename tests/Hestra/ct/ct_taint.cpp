// Runs the secret-key operations with the secret bytes marked undefined for
// valgrind's memcheck: any branch or memory address that depends on them is
// reported. Built without sanitizers, run by the test suite under valgrind
// with ct_taint.supp, which admits only the documented data-dependent
// decisions (the private-key range check, the final is-infinity tests, the
// signing loop's retry decision and the encoding of the public signature).
#include "Hestra/Hestra.Crypto.EcCryptography.h"

#include <valgrind/memcheck.h>

#include <cstdio>

namespace {

TBytes Secret(size_t n, uint8_t seed)
{
  TBytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(seed + 29 * i);
  b[0] = 0x01; // below every order
  return b;
}

void Taint(TBytes& b)
{
  VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size());
}

void Publish(TBytes& b)
{
  VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
}

} // namespace

int main()
{
  const size_t sizes[] = {32, 48, 66};
  for (int curve = 0; curve < 3; ++curve) {
    TBytes peerKey = DerivePublicKey(curve, Secret(sizes[curve], 0x5A));
    TBytes d = Secret(sizes[curve], uint8_t(0x33 + curve));
    Taint(d);
    TBytes pub = DerivePublicKey(curve, d);
    TBytes shared = EcdhSharedSecret(curve, d, peerKey);
    TBytes digest(32, 0x6B);
    TBytes sig = EcdsaSign(curve, digest, d);
    Publish(pub);
    Publish(shared);
    Publish(sig);
    std::printf("curve %d: %zu %zu %zu\n", curve, pub.size(), shared.size(), sig.size());
  }
  TBytes k = Secret(32, 0x77), u(32, 0), out(32);
  u[0] = 9;
  Taint(k);
  X25519(out.data(), k.data(), u.data());
  Publish(out);
  std::printf("x25519: %02x\n", out[0]);
  return 0;
}
