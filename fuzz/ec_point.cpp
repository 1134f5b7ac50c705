// fuzz-deps: mrv_HestraCrypto mrv_Base
// Elliptic-curve keys and signatures from peers, on the NIST curves, where
// the fixed-width and the big-integer arithmetic must agree. The first byte
// picks the curve, the next Size bytes are a private key, the next 32 a
// digest, the rest a peer's point or signature. A private key in range gives
// the same public key both ways, which decodes and encodes unchanged, makes
// the same shared secret both ways, and signs digests that verify. Both
// sides accept or refuse the same peer points, and no signature bytes make
// verification fail other than by answering false.
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<THestraCryptoECCryptographyBI> Curve(int index)
{
  auto c = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(static_cast<uint8_t>(index + 1)));
  return std::unique_ptr<THestraCryptoECCryptographyBI>(static_cast<THestraCryptoECCryptographyBI*>(c.release()));
}

std::unique_ptr<THestraCryptoCustomECPoint> TryDecode(THestraCryptoECCryptographyBI& c, TByteSpan bytes)
{
  try {
    return c.DecodePoint(bytes, 0, static_cast<int32_t>(bytes.size()));
  } catch (const EHestraCryptoError&) {
    return nullptr;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const int index = data[0] % 3;
  auto curve = Curve(index);
  const size_t keySize = curve->Size;
  const TByteSpan rest(data + 1, size - 1);
  const TByteSpan key = rest.first(std::min(keySize, rest.size()));
  const TByteSpan afterKey = rest.subspan(key.size());
  const TByteSpan digest = afterKey.first(std::min<size_t>(32, afterKey.size()));
  const TByteSpan peer = afterKey.subspan(digest.size());

  // Verification of any signature bytes against the base point.
  if (!peer.empty())
    (void)curve->VerifyDigest(digest, peer, curve->G.get());

  TBytes pub;
  try {
    pub = DerivePublicKey(index, key);
  } catch (const EHestraCryptoError&) {
    return 0;
  }
  auto point = TryDecode(*curve, pub);
  if (!point || curve->EncodePoint(point.get()) != pub)
    std::abort();
  const TBigInteger d = TBigInteger::CreateFromBytes(key);
  if (curve->EncodePoint(curve->MultiplyPoint(curve->G.get(), &d).get()) != pub)
    std::abort();

  // The shared secret with our own public key, both ways.
  const TBytes self = EcdhSharedSecret(index, key, pub);
  const TBytes selfBI = curve->EncodePoint(curve->MultiplyPoint(point.get(), &d).get());
  if (self.size() != keySize || !std::equal(self.begin(), self.end(), selfBI.begin() + 1))
    std::abort();

  // A peer point: both sides accept it or neither does.
  if (!peer.empty()) {
    auto peerPoint = TryDecode(*curve, peer);
    TBytes secret;
    bool accepted = true;
    try {
      secret = EcdhSharedSecret(index, key, peer);
    } catch (const EHestraCryptoError&) {
      accepted = false;
    }
    const bool infinityForm = peer.size() == 1 && peer[0] == 0;
    if (accepted != (peerPoint != nullptr && !infinityForm))
      std::abort();
    if (accepted) {
      const TBytes shared = curve->EncodePoint(curve->MultiplyPoint(peerPoint.get(), &d).get());
      if (!std::equal(secret.begin(), secret.end(), shared.begin() + 1))
        std::abort();
    }
  }

  // What we sign verifies with our public key.
  if (!digest.empty()) {
    const TBytes signature = EcdsaSign(index, digest, key);
    if (!curve->VerifyDigest(digest, signature, point.get()))
      std::abort();
  }
  return 0;
}
