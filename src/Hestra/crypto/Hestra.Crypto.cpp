/*
 * Puts checked, exception-throwing entry points on top of the hash, cipher, curve and big-integer
 * classes. Hash and HMAC objects share one digest base that feeds an inner algorithm, and a cipher
 * object picks its inner cipher and mode once, then runs in place on a copy of the input in the
 * caller's output array. RSA verification goes from ModPowPublic to CheckPkcs1v15 or CheckPss, the
 * latter using Mgf1 and HashBytes, while ModPowSecret has its own Montgomery arithmetic with
 * selection by mask. HKDF, random and shared-secret results are completed in local storage before
 * they replace the caller's array. Misuse throws EHestraCryptoError, but a signature or tag that
 * does not match returns false.
 */
#include "Hestra/crypto/Hestra.Crypto.h"

#include "Base/Base.ScopeExit.h"
#include "Hestra/crypto/Hestra.Crypto.ASN1.h"
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"
#include "Hestra/crypto/Hestra.Crypto.Cipher.h"
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Hash.h"
#include "Hestra/crypto/Hestra.Crypto.Hmac.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Utils.h"

#include <algorithm>
#include <climits>
#include <cstring>

// ---- support operations ----

THashAlgorithmClass GetHashAlgorithmClass(THestraCryptoHashAlgorithm Algorithm)
{
  // Returns a maker function rather than an object, because THestraCryptoHmac hands the maker on
  // to THMAC, while CreateHashAlgorithm calls it at once.
  switch (Algorithm) {
  case haMD5:
    return &NewHashAlgorithm<THash_MD5>;
  case haSHA1:
    return &NewHashAlgorithm<THash_SHA1>;
  case haSHA224:
    return &NewHashAlgorithm<THash_SHA2_224>;
  case haSHA256:
    return &NewHashAlgorithm<THash_SHA2_256>;
  case haSHA384:
    return &NewHashAlgorithm<THash_SHA2_384>;
  case haSHA512:
    return &NewHashAlgorithm<THash_SHA2_512>;
  }
  throw EHestraCryptoError("Unsupported hash algorithm");
}

std::unique_ptr<THashAlgorithm> CreateHashAlgorithm(THestraCryptoHashAlgorithm Algorithm)
{
  return GetHashAlgorithmClass(Algorithm)();
}

int32_t DigestSize(THestraCryptoHashAlgorithm Algorithm)
{
  // Indexed by the enum value, so the entries must stay in the order of the enumerators, and the
  // check below must come before the lookup.
  static const int32_t Sizes[] = {16, 20, 28, 32, 48, 64};
  if (Algorithm > haSHA512)
    throw EHestraCryptoError("Unsupported hash algorithm");
  return Sizes[Algorithm];
}

void CheckBufferRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  int64_t len = static_cast<int64_t>(Bytes.size());
  // Offset is tested against the length first, so len - Offset cannot be negative and no sum that
  // could overflow is formed. With 10 bytes and Offset 8, a Count of 2 passes and 3 throws; Offset
  // 10 with Count 0 is a valid empty range.
  if (Offset < 0 || Count < 0 || Offset > len || Count > len - Offset)
    throw EHestraCryptoError("Buffer range is out of bounds");
}

void CheckBuffer(const void* Buffer, int64_t Length)
{
  if (Length < 0)
    throw EHestraCryptoError("Buffer size must not be negative");
  // A null pointer is accepted together with length 0, so an empty buffer needs no address.
  if (Length > 0 && Buffer == nullptr)
    throw EHestraCryptoError("Buffer must not be nil");
  if (Length > INT_MAX)
    throw EHestraCryptoError("Buffer size exceeds the supported limit");
}

void CheckArraySize(TByteSpan Bytes, const char* What)
{
  if (Bytes.size() > static_cast<size_t>(INT_MAX))
    throw EHestraCryptoError(HestraCryptoFormat("%s size exceeds the supported limit", What));
}

void CopyBytes(TBytes& Copy, TByteSpan Bytes)
{
  // The old bytes are zeroed before assign, which may release the old storage when it has to grow.
  secure_zero(Copy);
  Copy.assign(Bytes.begin(), Bytes.end());
}

void WipeBytes(TBytes& Bytes) noexcept
{
  WipeByteArray(Bytes);
}

bool ConstantTimeEqual(TByteSpan A, TByteSpan B)
{
  // The length test returns early, so the lengths are not hidden; only the contents are compared
  // in constant time.
  if (A.size() != B.size())
    return false;
  return CompareBytesConstantTime(A.data(), B.data(), A.size()) == 0;
}

// ---- hash and HMAC objects ----

THestraCryptoDigest::THestraCryptoDigest(std::unique_ptr<THashAlgorithm> Algorithm) : Inner(std::move(Algorithm)) {}

THestraCryptoDigest::~THestraCryptoDigest() = default;

void THestraCryptoDigest::UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  // The range is checked even when Count is 0, so a bad offset throws although nothing would be
  // hashed.
  CheckBufferRange(Bytes, Offset, Count);
  if (Count > 0)
    Inner->TransformBlock(Bytes.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THestraCryptoDigest::UpdateBuffer(const void* Buffer, int64_t Length)
{
  CheckBuffer(Buffer, Length);
  if (Length > 0)
    Inner->TransformBlock(TByteSpan(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)));
}

// Closes the message with an empty last block, copies the hash out and only then initializes the
// inner algorithm, so the same object can take a new message afterwards.
void THestraCryptoDigest::Final(TBytes& Result)
{
  Inner->TransformFinalBlock({});
  CopyBytes(Result, Inner->HashValue);
  Inner->Initialize();
}

TBytes THestraCryptoDigest::Final()
{
  TBytes r;
  Final(r);
  return r;
}

int32_t THestraCryptoDigest::HashSize() const
{
  return Inner->HashSize();
}

THestraCryptoHash::THestraCryptoHash(THestraCryptoHashAlgorithm Algorithm)
    : THestraCryptoDigest(CreateHashAlgorithm(Algorithm)), Alg(Algorithm)
{
}

// THMAC gets the maker function of the hash instead of a finished hash object, so it can create
// the hash objects itself.
THestraCryptoHmac::THestraCryptoHmac(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key)
    : THestraCryptoDigest(std::make_unique<THMAC>(GetHashAlgorithmClass(Algorithm), Key)), Alg(Algorithm)
{
}

// Drops whatever was fed in since the last start and begins a new message; HkdfExpand relies on
// the key staying in place across this call.
void THestraCryptoHmac::Reset()
{
  Inner->Initialize();
}

// ---- one-shot forms ----

namespace {

// The 128-byte-block hashes skip the hash object; false for the others.
bool Sha512OneShotInto(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, const uint8_t* Data, size_t Count)
{
  if (Algorithm != haSHA512 && Algorithm != haSHA384)
    return false;
  const size_t size = Algorithm == haSHA512 ? 64 : 48;
  // A digest array that already has the right size is overwritten in place without a new
  // allocation; one of another size is zeroed before assign can release it.
  if (Digest.size() != size) {
    secure_zero(Digest);
    Digest.assign(size, 0);
  }
  Sha512OneShot(Digest.data(), size, Algorithm == haSHA384, Data, Count);
  return true;
}

} // namespace

void HashBytes(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, TByteSpan Data)
{
  // SHA-384 and SHA-512 are finished here; the other algorithms go through a digest object, and an
  // unsupported value throws when that object is made.
  if (Sha512OneShotInto(Digest, Algorithm, Data.data(), Data.size()))
    return;
  THestraCryptoHash h(Algorithm);
  h.Update(Data);
  h.Final(Digest);
}

TBytes HashBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Data)
{
  TBytes d;
  HashBytes(d, Algorithm, Data);
  return d;
}

void HashBuffer(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, const void* Buffer, int64_t Length)
{
  // Must come before the cast to size_t below, which would turn a negative length into a huge
  // count.
  CheckBuffer(Buffer, Length);
  if (Sha512OneShotInto(Digest, Algorithm, static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)))
    return;
  THestraCryptoHash h(Algorithm);
  h.UpdateBuffer(Buffer, Length);
  h.Final(Digest);
}

void HmacBytes(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  THestraCryptoHmac h(Algorithm, Key);
  h.Update(Data);
  h.Final(Mac);
}

TBytes HmacBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  TBytes m;
  HmacBytes(m, Algorithm, Key, Data);
  return m;
}

void ComputeHmac(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  HmacBytes(Mac, Algorithm, Key, Data);
}

// ---- key derivation and randomness ----

void HkdfExpand(TBytes& KeyMaterial, THestraCryptoHashAlgorithm Algorithm, TByteSpan Prk, TByteSpan Info,
                int64_t Length)
{
  if (Length < 0)
    throw EHestraCryptoError("HKDF output length must not be negative");
  THestraCryptoHmac mac(Algorithm, Prk);
  // The block counter is a single byte that starts at 1, so there are at most 255 blocks. With
  // SHA-256 the limit is 255 * 32 = 8160 bytes.
  if (Length > 255 * static_cast<int64_t>(mac.HashSize()))
    throw EHestraCryptoError("HKDF output is too long");
  TBytes out(static_cast<size_t>(Length));
  TBytes prev, cur;
  {
    // Wipes the intermediate blocks on leaving the scope, whether by the normal end or by an
    // exception, since they are themselves key material.
    TScopeExit wipe{[&] {
      WipeBytes(prev);
      WipeBytes(cur);
    }};
    // Until Dismiss is reached, an exception wipes the partly filled output as well.
    TScopeExit wipeOut{[&] { WipeBytes(out); }};
    size_t done = 0;
    uint8_t counter = 1;
    while (done < out.size()) {
      // Each block is the HMAC of the previous block, Info and the counter byte. In the first
      // round prev is empty, so the block covers Info and the byte 1 alone.
      mac.Reset();
      mac.Update(prev);
      mac.Update(Info);
      mac.UpdateBuffer(&counter, 1);
      mac.Final(cur);
      // The last block may be cut short: for 42 bytes with SHA-256, the first round takes 32 and
      // the second 10.
      size_t take = std::min(cur.size(), out.size() - done);
      std::memcpy(out.data() + done, cur.data(), take);
      done += take;
      // The older block is wiped before the swap, so the new block becomes prev and cur receives
      // the wiped array for the next round.
      WipeBytes(prev);
      prev.swap(cur);
      ++counter;
    }
    wipeOut.Dismiss();
  }
  // KeyMaterial is touched only now, so Prk and Info may be views into it, and a throw further up
  // leaves it as it was.
  WipeBytes(KeyMaterial);
  KeyMaterial = std::move(out);
}

void GetRandomBytes(TBytes& Bytes, int64_t Count)
{
  if (Count < 0)
    throw EHestraCryptoError("Random byte count must not be negative");
  TBytes out(static_cast<size_t>(Count));
  // A count of 0 gives an empty array without calling the generator. Should FillRandom throw,
  // Bytes keeps its old contents, as it is replaced last.
  if (Count > 0)
    FillRandom(out.data(), Count);
  WipeBytes(Bytes);
  Bytes = std::move(out);
}

TBytes GetRandomBytes(int64_t Count)
{
  TBytes b;
  GetRandomBytes(b, Count);
  return b;
}

// ---- ciphers ----

std::unique_ptr<TSymmetricAlgorithm> CreateCipherAlgorithm(THestraCryptoCipherAlgorithm Algorithm)
{
  switch (Algorithm) {
  case caAES:
    return std::make_unique<TCipher_Rijndael>();
  case caDES:
    return std::make_unique<TCipher_1DES>();
  case caTripleDES:
    return std::make_unique<TCipher_3DES>();
  case caChaCha20Poly1305:
    return std::make_unique<TCipher_Chacha20Poly1305>();
  }
  throw EHestraCryptoError("Unsupported cipher algorithm");
}

namespace {

// Puts a copy of Input into Output's own storage, so that nothing the
// output held before is released unwiped.
void LoadOutput(TBytes& Output, TByteSpan Input)
{
  // An input that starts inside Output's own storage would be destroyed by the wipe, reserve or
  // clear below. It is copied out first, and the call repeats with the copy, which lies elsewhere
  // and so takes the normal path.
  if (!Output.empty() && Input.data() >= Output.data() && Input.data() < Output.data() + Output.size()) {
    TBytes copy(Input.begin(), Input.end());
    LoadOutput(Output, copy);
    WipeBytes(copy);
    return;
  }
  // Growing releases the old storage, so it is wiped before reserve.
  if (Output.capacity() < Input.size()) {
    WipeBytes(Output);
    Output.reserve(Input.size());
  } else if (Output.size() > Input.size()) {
    // When the new contents are shorter, the tail would stay in the storage after clear. With 100
    // bytes held and 60 loaded, bytes 60 to 99 are zeroed here and the first 60 are overwritten
    // below.
    secure_zero(Output.data() + Input.size(), Output.size() - Input.size());
  }
  // In pieces of a kilobyte: the C library copies longer spans with a
  // string instruction that some processors (AMD Zen 3) run at a fraction
  // of its speed when the destination lies just above the source, as two
  // buffers from the heap often do; the shorter ones go through vector
  // registers at full speed on every processor.
  constexpr size_t piece = 1024;
  // Clear keeps the capacity, which by now is large enough, so the inserts do not reallocate. An
  // input of 2500 bytes goes in as 1024, 1024 and 452.
  Output.clear();
  for (size_t pos = 0; pos < Input.size(); pos += piece)
    Output.insert(Output.end(), Input.begin() + static_cast<std::ptrdiff_t>(pos),
                  Input.begin() + static_cast<std::ptrdiff_t>(std::min(Input.size(), pos + piece)));
}

} // namespace

THestraCryptoCipher::THestraCryptoCipher(THestraCryptoCipherAlgorithm Algorithm, THestraCryptoCipherMode Mode,
                                         TByteSpan Key)
    : Alg(Algorithm), CipherMode(Mode)
{
  // This upper bound also keeps the index into Inner_Modes below inside the table.
  if (Mode > cmAEAD)
    throw EHestraCryptoError("Unsupported cipher mode");
  if (Algorithm == caChaCha20Poly1305 && Mode != cmAEAD)
    throw EHestraCryptoError("ChaCha20-Poly1305 requires AEAD mode");
  if (Mode == cmAEAD && Algorithm != caAES && Algorithm != caChaCha20Poly1305)
    throw EHestraCryptoError("AEAD mode is not supported by this cipher");
  if (Mode == cmCFB128 && Algorithm != caAES)
    throw EHestraCryptoError("CFB128 mode requires AES");
  Inner = CreateCipherAlgorithm(Algorithm);
  // Indexed by the cipher mode, so the order must follow the enum. CFB128 maps to smECB because
  // Transform builds the feedback itself from single-block encryptions, and ChaCha20-Poly1305
  // shares the smGCM entry because AEAD is the one mode it is allowed.
  static const TSymmetricMode Inner_Modes[] = {smECB, smCBC, smCTR, smECB, smGCM};
  Inner->SetMode(Inner_Modes[Mode]);
  Inner->SetKey(Key); // a refused key frees the inner cipher with this object
}

THestraCryptoCipher::~THestraCryptoCipher() = default;

int32_t THestraCryptoCipher::BlockSize() const
{
  return Inner->BlockSize();
}

// ECB demands an empty IV, AEAD exactly 12 bytes, and the other modes exactly one cipher block.
// Transform relies on this when it copies 16 bytes of IV for CFB128.
void THestraCryptoCipher::CheckIV(TByteSpan IV) const
{
  if (CipherMode == cmECB) {
    if (!IV.empty())
      throw EHestraCryptoError("ECB mode does not use an IV");
    return;
  }
  int32_t expected = CipherMode == cmAEAD ? 12 : BlockSize();
  if (IV.size() != static_cast<size_t>(expected))
    throw EHestraCryptoError(HestraCryptoFormat("Invalid IV or nonce size: expected %d bytes, received %d", expected,
                                                static_cast<int>(IV.size())));
}

void THestraCryptoCipher::Transform(TBytes& Output, TByteSpan Input, TByteSpan IV, bool Encrypting)
{
  if (CipherMode == cmAEAD)
    throw EHestraCryptoError("Call Seal or Open when using AEAD mode");
  // The size is later cast to int32_t for the inner cipher, so it has to fit. This check and the
  // next two run before LoadOutput, so a refused call leaves Output unchanged.
  CheckArraySize(Input, "Cipher input");
  CheckIV(IV);
  // The output has the length of the input and no padding is added, so ECB and CBC take whole
  // blocks; the other two modes accept any length.
  if ((CipherMode == cmECB || CipherMode == cmCBC) && Input.size() % static_cast<size_t>(BlockSize()) != 0)
    throw EHestraCryptoError("Input length must be a multiple of the block size");
  LoadOutput(Output, Input);
  TBytes& out = Output;
  if (CipherMode == cmCFB128) {
    // The cast holds because the constructor refuses CFB128 for anything but AES.
    auto& aes = static_cast<TCipher_Rijndael&>(*Inner);
    uint8_t reg[16], ks[16];
    std::memcpy(reg, IV.data(), 16);
    // Each step encrypts the register to get 16 key bytes and XORs them in. An input of 20 bytes
    // runs as 16 and then 4, with the last 12 key bytes unused.
    for (size_t pos = 0; pos < out.size(); pos += 16) {
      size_t n = std::min<size_t>(16, out.size() - pos);
      std::memcpy(ks, reg, 16);
      // The forward cipher is used in both directions, since decryption only needs the same key
      // bytes again.
      aes.EncryptSingleBlock(ks);
      for (size_t i = 0; i < n; ++i) {
        // The input byte is saved because the next line overwrites it in place. The register must
        // receive the ciphertext byte: the new one when encrypting, the saved one when decrypting.
        uint8_t in = out[pos + i];
        out[pos + i] = static_cast<uint8_t>(in ^ ks[i]);
        reg[i] = Encrypting ? out[pos + i] : in;
      }
    }
    secure_zero(reg, sizeof reg);
    secure_zero(ks, sizeof ks);
  } else {
    if (CipherMode != cmECB)
      Inner->SetIV(IV.data(), 0, static_cast<int32_t>(IV.size()));
    // If the inner cipher throws, Output holds a copy of the input or a half-processed mix, so it
    // is wiped unless the call completes.
    TScopeExit wipe{[&] { WipeBytes(out); }};
    if (Encrypting)
      Inner->Encrypt(out.data(), static_cast<int32_t>(out.size()), out.data());
    else
      Inner->Decrypt(out.data(), static_cast<int32_t>(out.size()), out.data());
    wipe.Dismiss();
  }
}

void THestraCryptoCipher::Encrypt(TBytes& Output, TByteSpan Input, TByteSpan IV)
{
  Transform(Output, Input, IV, true);
}

void THestraCryptoCipher::Decrypt(TBytes& Output, TByteSpan Input, TByteSpan IV)
{
  Transform(Output, Input, IV, false);
}

void THestraCryptoCipher::Seal(TByteSpan Plaintext, TByteSpan Nonce, TByteSpan AdditionalData, TBytes& Ciphertext,
                               TBytes& Tag)
{
  if (CipherMode != cmAEAD)
    throw EHestraCryptoError("Cipher is not in AEAD mode");
  CheckArraySize(Plaintext, "Cipher plaintext");
  CheckArraySize(AdditionalData, "Cipher additional authenticated data");
  CheckIV(Nonce);
  // The nonce and the additional data must be set before Encrypt, and the tag read after it,
  // because the tag covers the additional data and the whole ciphertext.
  Inner->SetIV(Nonce.data(), 0, static_cast<int32_t>(Nonce.size()));
  Inner->SetAAD(AdditionalData);
  LoadOutput(Ciphertext, Plaintext);
  // Ciphertext holds the plaintext until Encrypt has run over it, so a throw must not leave it
  // behind.
  TScopeExit wipe{[&] { WipeBytes(Ciphertext); }};
  Inner->Encrypt(Ciphertext.data(), static_cast<int32_t>(Ciphertext.size()), Ciphertext.data());
  wipe.Dismiss();
  Inner->GetTag(Tag);
}

bool THestraCryptoCipher::Open(TByteSpan Ciphertext, TByteSpan Nonce, TByteSpan AdditionalData, TByteSpan Tag,
                               TBytes& Plaintext)
{
  // The plaintext output starts empty; a ciphertext read from that same
  // array is copied first.
  TBytes aliased;
  if (!Plaintext.empty() && Ciphertext.data() >= Plaintext.data() &&
      Ciphertext.data() < Plaintext.data() + Plaintext.size()) {
    aliased.assign(Ciphertext.begin(), Ciphertext.end());
    Ciphertext = aliased;
  }
  // Wiped ahead of the checks, so each way out other than success, by exception or by false,
  // leaves no earlier plaintext in the array.
  WipeBytes(Plaintext);
  if (CipherMode != cmAEAD)
    throw EHestraCryptoError("Cipher is not in AEAD mode");
  CheckArraySize(Ciphertext, "Ciphertext");
  CheckArraySize(AdditionalData, "Cipher additional authenticated data");
  CheckIV(Nonce);
  // A tag of the wrong length counts as a failed authentication, not as misuse, so it returns
  // false; a nonce of the wrong length throws.
  if (Tag.size() != 16)
    return false;
  Inner->SetIV(Nonce.data(), 0, static_cast<int32_t>(Nonce.size()));
  Inner->SetAAD(AdditionalData);
  // The expected tag has to be in place before Decrypt, which reports a mismatch by throwing
  // EHestraCryptoAuthenticationError.
  Inner->SetExpectedTag(Tag.data(), 0, 16);
  LoadOutput(Plaintext, Ciphertext);
  try {
    // The guard sits inside the try block, so Plaintext is wiped during unwinding, before the
    // handler returns false. Other exceptions wipe it too and pass on to the caller.
    TScopeExit wipe{[&] { WipeBytes(Plaintext); }};
    Inner->Decrypt(Plaintext.data(), static_cast<int32_t>(Plaintext.size()), Plaintext.data());
    wipe.Dismiss();
  } catch (const EHestraCryptoAuthenticationError&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Public-key operations

namespace {

[[noreturn]] void PkFail(const std::string& Message)
{
  throw EHestraCryptoError(Message);
}

void CheckCurve(THestraCryptoEcCurve Curve)
{
  if (Curve > ecP521)
    PkFail("Unsupported elliptic curve");
}

// Wipes a word array and releases it.
void WipeLimbs(TLongWordArr& L) noexcept
{
  // Zeroing has to come before clear, since afterwards the size is 0 and the old words are no
  // longer reachable through it.
  secure_zero(L.data(), L.size() * sizeof(uint32_t));
  L.clear();
  L.shrink_to_fit();
}

} // namespace

int32_t EcCurveSize(THestraCryptoEcCurve Curve)
{
  CheckCurve(Curve);
  // Bytes of one coordinate in enum order; P-521 needs 66 because 65 bytes hold only 520 bits.
  static const int32_t sizes[3] = {32, 48, 66};
  return sizes[Curve];
}

void X25519PublicKey(TBytes& PublicKey, TByteSpan PrivateKey)
{
  if (PrivateKey.size() != 32)
    PkFail(HestraCryptoFormat("%s must be 32 bytes", "X25519 private key"));
  // The base point's u coordinate is 9, stored little-endian: first byte 9, the other 31 zero.
  uint8_t scalar[32], base[32] = {9}, out[32];
  std::memcpy(scalar, PrivateKey.data(), 32);
  X25519(out, scalar, base);
  PublicKey.assign(out, out + 32);
  secure_zero(scalar, sizeof scalar);
  secure_zero(out, sizeof out);
}

void X25519SharedSecret(TBytes& Secret, TByteSpan PrivateKey, TByteSpan PeerPublicKey)
{
  if (PrivateKey.size() != 32)
    PkFail(HestraCryptoFormat("%s must be 32 bytes", "X25519 private key"));
  if (PeerPublicKey.size() != 32)
    PkFail(HestraCryptoFormat("%s must be 32 bytes", "X25519 public key"));
  uint8_t scalar[32], u[32], out[32];
  std::memcpy(scalar, PrivateKey.data(), 32);
  std::memcpy(u, PeerPublicKey.data(), 32);
  X25519(out, scalar, u);
  // All 32 bytes are ORed together without stopping early. A low-order peer key makes the ladder's
  // result zero, and such a secret would not depend on the private key.
  uint8_t any = 0;
  for (uint8_t b : out)
    any |= b;
  // PkFail throws and plain stack arrays have no destructor to clear them, so scalar and out are
  // wiped by hand before it can be reached.
  secure_zero(scalar, sizeof scalar);
  if (any == 0) {
    secure_zero(out, sizeof out);
    PkFail("X25519 produced an all-zero secret");
  }
  WipeBytes(Secret);
  Secret.assign(out, out + 32);
  secure_zero(out, sizeof out);
}

void EcPublicKey(TBytes& PublicKey, THestraCryptoEcCurve Curve, TByteSpan PrivateKey)
{
  CheckCurve(Curve);
  PublicKey = DerivePublicKey(static_cast<int>(Curve), PrivateKey);
}

void EcdhSharedSecret(TBytes& Secret, THestraCryptoEcCurve Curve, TByteSpan PrivateKey, TByteSpan PeerPublicKey)
{
  CheckCurve(Curve);
  // The secret is computed before the old one is wiped, so the keys may be views into Secret, and
  // a throw leaves it unchanged.
  TBytes s = EcdhSharedSecret(static_cast<int>(Curve), PrivateKey, PeerPublicKey);
  WipeBytes(Secret);
  Secret = std::move(s);
}

void FillCurveParameters(THestraCryptoECParameters& Parameters, THestraCryptoEcCurve Curve)
{
  CheckCurve(Curve);
  // The parameter function counts curves from 1 while the enum counts from 0, so ecP521, value 2,
  // is passed as 3.
  Parameters = NistCurveParameters(static_cast<uint8_t>(Curve + 1));
}

std::unique_ptr<THestraCryptoCustomECCryptography> CreateCurve(THestraCryptoEcCurve Curve)
{
  THestraCryptoECParameters p;
  FillCurveParameters(p, Curve);
  return p.CurveClass(p);
}

bool EcPointOnCurve(THestraCryptoEcCurve Curve, TByteSpan PublicKey)
{
  // Only the uncompressed form is accepted: the byte 04 and two full coordinates, 65, 97 or 133
  // bytes in all. The size test stands first, so an empty key is refused before its first byte is
  // read.
  if (PublicKey.size() != static_cast<size_t>(2 * EcCurveSize(Curve) + 1) || PublicKey[0] != 0x04)
    return false;
  try {
    auto curve = CreateCurve(Curve);
    auto pt = curve->DecodePoint(PublicKey, 0, static_cast<int32_t>(PublicKey.size()));
    return true;
  } catch (const EHestraCryptoError& e) {
    // Only the code for a bad point becomes false; any other error is not an answer about the
    // point and is thrown on.
    if (e.ErrorCode == seInvalidEcPointFormat)
      return false;
    throw;
  }
}

bool EcdsaVerify(THestraCryptoEcCurve Curve, TByteSpan Digest, TByteSpan Signature, TByteSpan PublicKey)
{
  CheckCurve(Curve);
  // A single zero byte encodes the point at infinity, which is no valid public key, so it is
  // refused before decoding.
  if (PublicKey.size() == 1 && PublicKey[0] == 0)
    return false;
  try {
    auto curve = CreateCurve(Curve);
    auto pt = curve->DecodePoint(PublicKey, 0, static_cast<int32_t>(PublicKey.size()));
    return curve->VerifyDigest(Digest, Signature, pt.get());
  } catch (const EHestraCryptoError& e) {
    // A malformed public key makes the signature invalid rather than the call; other errors reach
    // the caller.
    if (e.ErrorCode == seInvalidEcPointFormat)
      return false;
    throw;
  }
}

namespace {

// The bytes after the leading zeros, as a view.
TByteSpan WithoutLeadingZeros(TByteSpan Bytes)
{
  size_t i = 0;
  while (i < Bytes.size() && Bytes[i] == 0)
    ++i;
  return Bytes.subspan(i);
}

} // namespace

// A number that is all zeros becomes an empty array, not a single zero byte.
TBytes StripLeadingZeros(TByteSpan Bytes)
{
  const TByteSpan s = WithoutLeadingZeros(Bytes);
  return TBytes(s.begin(), s.end());
}

// Compares big-endian unsigned numbers of any width; equal values give false. 00 01 02 is not less
// than FF, because two significant bytes outrank one. The running time depends on the contents, so
// secrets go through LimbsLess instead.
bool BytesLess(TByteSpan A, TByteSpan B)
{
  const TByteSpan a = WithoutLeadingZeros(A), b = WithoutLeadingZeros(B);
  if (a.size() != b.size())
    return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

int32_t BitLength(TByteSpan Bytes)
{
  const TByteSpan a = WithoutLeadingZeros(Bytes);
  if (a.empty())
    return 0;
  // The first byte left is not zero, which __builtin_clz requires. For 01 00 this gives 1 * 8 +
  // (32 - 31) = 9 bits.
  return static_cast<int32_t>((a.size() - 1) * 8) + (32 - __builtin_clz(static_cast<unsigned>(a[0])));
}

void DigestInfoPrefix(TBytes& Prefix, THestraCryptoHashAlgorithm Hash)
{
  // One entry per hash in enum order, used as an index below, so the range check has to come
  // before the lookup.
  static const char* const prefixes[6] = {
      "3020300C06082A864886F70D020505000410",   "3021300906052B0E03021A05000414",
      "302D300D06096086480165030402040500041C", "3031300D060960864801650304020105000420",
      "3041300D060960864801650304020205000430", "3051300D060960864801650304020305000440"};
  if (Hash > haSHA512)
    PkFail("Unsupported hash algorithm");
  // Decoded once; every verification reads the bytes.
  static const std::vector<TBytes> decoded = [] {
    std::vector<TBytes> d;
    for (const char* p : prefixes)
      d.push_back(HexToBytes(p));
    return d;
  }();
  Prefix = decoded[Hash];
}

bool CheckPkcs1v15(THestraCryptoHashAlgorithm Hash, TByteSpan Digest, TByteSpan EncodedMessage)
{
  if (Digest.size() != static_cast<size_t>(DigestSize(Hash)))
    return false;
  TBytes prefix;
  DigestInfoPrefix(prefix, Hash);
  // The 3 stands for the bytes 00, 01 and 00 around the padding. A 256-byte block with SHA-256
  // leaves 256 - (19 + 32 + 3) = 202 bytes of FF. The sum is signed, so a block that is too short
  // gives a negative number and fails the minimum of 8.
  const int64_t pad =
      static_cast<int64_t>(EncodedMessage.size()) - static_cast<int64_t>(prefix.size() + Digest.size() + 3);
  if (pad < 8)
    return false;
  // The one valid block is built in full and compared as a whole, instead of parsing the received
  // one, so no byte of it can go unchecked.
  TBytes expected;
  expected.reserve(EncodedMessage.size());
  expected.push_back(0x00);
  expected.push_back(0x01);
  expected.insert(expected.end(), static_cast<size_t>(pad), 0xFF);
  expected.push_back(0x00);
  expected.insert(expected.end(), prefix.begin(), prefix.end());
  expected.insert(expected.end(), Digest.begin(), Digest.end());
  return ConstantTimeEqual(expected, EncodedMessage);
}

void Mgf1(TBytes& Mask, THestraCryptoHashAlgorithm Hash, TByteSpan Seed, int64_t Length)
{
  if (Length < 0)
    PkFail("Mask length must not be negative");
  TBytes out;
  // The hash input is the seed followed by a four-byte big-endian counter, which is rewritten in
  // place each round.
  TBytes input(Seed.begin(), Seed.end());
  input.resize(Seed.size() + 4);
  for (uint32_t counter = 0; static_cast<int64_t>(out.size()) < Length; ++counter) {
    StoreUInt32BE(input.data() + Seed.size(), counter);
    TBytes block = HashBytes(Hash, input);
    // The last block is cut to fit: a mask of 223 bytes with SHA-256 takes six blocks of 32 and 31
    // bytes of a seventh.
    const size_t take = std::min<size_t>(block.size(), static_cast<size_t>(Length) - out.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    WipeBytes(block);
  }
  WipeBytes(input);
  WipeBytes(Mask);
  Mask = std::move(out);
}

bool CheckPss(THestraCryptoHashAlgorithm Hash, TByteSpan MessageHash, TByteSpan EncodedMessage, int32_t ModulusBits,
              int32_t SaltLength)
{
  const int32_t hLen = DigestSize(Hash);
  if (MessageHash.size() != static_cast<size_t>(hLen))
    return false;
  // A salt length of -1 means as long as the digest; other negative values are refused.
  const int32_t sLen = SaltLength == -1 ? hLen : SaltLength;
  if (sLen < 0)
    return false;
  // The encoded message has one bit less than the modulus. For 2048 bits that is 2047 bits in 256
  // bytes; for 2049 bits it is still 256 bytes, so the 257-byte input carries one extra leading
  // byte, which must be zero.
  const int32_t emBits = ModulusBits - 1;
  const int32_t emLen = (emBits + 7) / 8;
  if (emLen < 1 || EncodedMessage.size() < static_cast<size_t>(emLen))
    return false;
  const size_t extra = EncodedMessage.size() - static_cast<size_t>(emLen);
  for (size_t i = 0; i < extra; ++i)
    if (EncodedMessage[i] != 0)
      return false;
  TByteSpan em = EncodedMessage.subspan(extra);
  if (em[static_cast<size_t>(emLen) - 1] != 0xBC)
    return false;
  const int32_t dbLen = emLen - hLen - 1;
  // Ensures that the data block has room for the 01 byte and the salt, which the indexing below
  // depends on.
  if (dbLen - sLen - 1 < 0)
    return false;
  TByteSpan maskedDb = em.subspan(0, static_cast<size_t>(dbLen));
  TByteSpan h = em.subspan(static_cast<size_t>(dbLen), static_cast<size_t>(hLen));
  // Counts the unused bits at the top of the first byte, which must be zero. With 2048 bits z is 1
  // and topMask is 80; with z 0 the mask becomes 0.
  const int32_t z = 8 * emLen - emBits;
  const uint8_t topMask = static_cast<uint8_t>(0xFF << (8 - z));
  if (z > 0 && (maskedDb[0] & topMask))
    return false;
  TBytes db;
  // The mask is generated from the hash h, and XOR with the masked block recovers the data block.
  Mgf1(db, Hash, h, dbLen);
  for (int32_t i = 0; i < dbLen; ++i)
    db[static_cast<size_t>(i)] ^= maskedDb[static_cast<size_t>(i)];
  // The mask also covers the unused top bits, so they are cleared again before the zero test.
  if (z > 0)
    db[0] &= static_cast<uint8_t>(~topMask);
  // The data block is zeros, the byte 01 and then the salt. With 223 bytes and a salt of 32, bytes
  // 0 to 189 are zero, byte 190 is 01 and the salt begins at 191.
  const int32_t zeros = dbLen - sLen - 1;
  for (int32_t i = 0; i < zeros; ++i)
    if (db[static_cast<size_t>(i)] != 0)
      return false;
  if (db[static_cast<size_t>(zeros)] != 0x01)
    return false;
  // The hash is recomputed over eight zero bytes, the message hash and the recovered salt, and has
  // to equal h.
  TBytes mPrime(8, 0);
  mPrime.insert(mPrime.end(), MessageHash.begin(), MessageHash.end());
  mPrime.insert(mPrime.end(), db.end() - sLen, db.end());
  const TBytes h2 = HashBytes(Hash, mPrime);
  WipeBytes(db);
  return ConstantTimeEqual(h, h2);
}

bool RsaVerify(THestraCryptoHashAlgorithm Hash, THestraCryptoRsaScheme Scheme, TByteSpan Digest, TByteSpan Signature,
               TByteSpan Modulus, TByteSpan Exponent, int32_t SaltLength)
{
  const TByteSpan n = WithoutLeadingZeros(Modulus), e = WithoutLeadingZeros(Exponent);
  // The signature must be exactly as long as the modulus without its leading zeros, so shorter or
  // padded forms are refused.
  if (n.empty() || e.empty() || Signature.size() != n.size())
    return false;
  // Even values cannot belong to an RSA key, and with an exponent of 1 the signature would be its
  // own encoded message.
  if ((n.back() & 1) == 0 || (e.back() & 1) == 0 || (e.size() == 1 && e[0] < 3))
    return false;
  // Without this, adding the modulus to a valid signature could give a second one that also
  // verifies.
  if (!BytesLess(Signature, n))
    return false;
  TBytes m;
  ModPowPublic(m, Signature, e, n);
  if (Scheme == rsPkcs1v15)
    return CheckPkcs1v15(Hash, Digest, m);
  if (Scheme == rsPss)
    return CheckPss(Hash, Digest, m, BitLength(n), SaltLength);
  return false;
}

void ModPowPublic(TBytes& Result, TByteSpan Base, TByteSpan Exponent, TByteSpan Modulus)
{
  if (Modulus.empty() || Exponent.empty())
    PkFail("Exponent and modulus must not be empty");
  const TBigInteger m = TBigInteger::CreateFromBytes(Modulus);
  if (m.IsZero())
    PkFail("Modulus must be positive");
  const TBigInteger b = TBigInteger::CreateFromBytes(Base);
  const TBigInteger e = TBigInteger::CreateFromBytes(Exponent);
  // Asked for in the full length of the modulus, because the PKCS #1 block begins with a zero byte
  // that must be present for the comparison.
  Result = b.ModPow(e, m).ToBytes(static_cast<int32_t>(Modulus.size()));
}

void BytesToLimbs(TLongWordArr& Limbs, TByteSpan Bytes, int32_t Count)
{
  // Leading zero bytes count towards the width here, so a padded number can be refused although
  // its value would fit.
  if (Bytes.size() > static_cast<size_t>(Count) * 4)
    PkFail("Integer is wider than the modulus");
  Limbs.assign(static_cast<size_t>(Count), 0);
  for (size_t i = 0; i < Bytes.size(); ++i) {
    // Turns the big-endian byte position into a bit position in little-endian limbs. For 01 02 03
    // 04 05 and two limbs, the first byte lands at bit 32, giving limb 1 = 1 and limb 0 =
    // 02030405.
    const size_t bit = (Bytes.size() - 1 - i) * 8;
    Limbs[bit / 32] |= static_cast<uint32_t>(Bytes[i]) << (bit % 32);
  }
}

bool LimbsLess(const TLongWordArr& A, const TLongWordArr& B)
{
  // Borrow of A - B over all limbs, without a data-dependent branch.
  uint64_t borrow = 0;
  const size_t n = std::max(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t a = i < A.size() ? A[i] : 0, b = i < B.size() ? B[i] : 0;
    // Both limbs are below 2^32, so a negative difference wraps and sets bit 63, which becomes the
    // next borrow. The borrow left after the top limb means A is less than B.
    const uint64_t d = a - b - borrow;
    borrow = (d >> 63) & 1;
  }
  return borrow != 0;
}

uint32_t MontgomeryInverse(uint32_t LowLimb)
{
  if ((LowLimb & 1) == 0)
    PkFail("Modulus must be odd");
  // Newton's iteration for the inverse modulo 2^32. For an odd number 1 is right in the lowest
  // bit, and each round doubles the correct bits: 2, 4, 8, 16, 32, hence five rounds.
  uint32_t x = 1;
  for (int i = 0; i < 5; ++i)
    x = x * (2 - LowLimb * x);
  // The negated inverse is what the reduction needs: for 3 the result is 55555555 hex, and 3 times
  // that is FFFFFFFF, or -1.
  return static_cast<uint32_t>(0u - x);
}

void MontgomeryMultiply(TLongWordArr& Result, const TLongWordArr& A, const TLongWordArr& B, const TLongWordArr& M,
                        uint32_t MInv)
{
  const size_t n = M.size();
  if (n == 0 || A.size() != n || B.size() != n)
    PkFail("Invalid Montgomery operand size");
  // The product takes 2n limbs, and the extra one catches the carry of the reduction.
  TLongWordArr t(2 * n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
      // Cannot overflow: the largest sum, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1.
      const uint64_t v = static_cast<uint64_t>(A[i]) * B[j] + t[i + j] + carry;
      t[i + j] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    // Carried through every higher limb, whatever the carry is.
    for (size_t k = i + n; k < t.size(); ++k) {
      const uint64_t v = static_cast<uint64_t>(t[k]) + carry;
      t[k] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // u is chosen so that adding u * M clears limb i. With one limb, M = 3 and t[0] = 1, u is
    // 55555555 hex, u * 3 + 1 is 2^32, and the result 1 stands in the upper limb. After n rounds
    // the upper limbs hold A * B / 2^(32n) modulo M.
    const uint32_t u = t[i] * MInv;
    uint64_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint64_t v = static_cast<uint64_t>(u) * M[j] + t[i + j] + carry;
      t[i + j] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    for (size_t k = i + n; k < t.size(); ++k) {
      const uint64_t v = static_cast<uint64_t>(t[k]) + carry;
      t[k] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  TLongWordArr diff(n, 0);
  uint64_t borrow = 0;
  // With both operands below M the value is below 2M, so a single subtraction reduces it fully. It
  // is computed in any case and the choice made by mask.
  for (size_t j = 0; j < n; ++j) {
    const uint64_t d = static_cast<uint64_t>(t[n + j]) - M[j] - borrow;
    diff[j] = static_cast<uint32_t>(d);
    borrow = (d >> 63) & 1;
  }
  const uint32_t top = t[2 * n];
  // Take the difference when the top limb is set or nothing was borrowed.
  const uint32_t takeDiff = static_cast<uint32_t>(0u - ((top != 0) | (borrow == 0)));
  // Result is first written here, after the operands were read for the last time, so it may be the
  // same array as A or B.
  Result.resize(n);
  for (size_t j = 0; j < n; ++j)
    Result[j] = (diff[j] & takeDiff) | (t[n + j] & ~takeDiff);
  WipeLimbs(t);
  WipeLimbs(diff);
}

void MontgomeryRSquared(TLongWordArr& RR, const TLongWordArr& M)
{
  const size_t n = M.size();
  TLongWordArr r(n, 0), d(n, 0);
  r[0] = 1;
  // Starts from 1 and doubles modulo M 64n times, which gives 2^(64n), the square of the
  // Montgomery factor 2^(32n). M must have at least one limb.
  for (size_t step = 0; step < 64 * n; ++step) {
    uint32_t over = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t next = r[j] >> 31;
      r[j] = (r[j] << 1) | over;
      over = next;
    }
    uint64_t borrow = 0;
    for (size_t j = 0; j < n; ++j) {
      const uint64_t v = static_cast<uint64_t>(r[j]) - M[j] - borrow;
      d[j] = static_cast<uint32_t>(v);
      borrow = (v >> 63) & 1;
    }
    // A bit shifted out of the top means the doubled value exceeds M even if the subtraction
    // borrowed. With one limb, M = FFFFFFFB and r = 80000000, the doubled limb is 0 with over set,
    // and the wrapped difference 5 is the right remainder.
    const uint32_t take = static_cast<uint32_t>(0u - ((over != 0) | (borrow == 0)));
    for (size_t j = 0; j < n; ++j)
      r[j] = (d[j] & take) | (r[j] & ~take);
  }
  WipeLimbs(d);
  RR = std::move(r);
}

void ModPowSecret(TBytes& Result, TByteSpan Base, TByteSpan Exponent, TByteSpan Modulus)
{
  if (Exponent.empty())
    PkFail("Secret exponent must not be empty");
  // Rounded up to whole limbs, so a modulus of 5 bytes takes two.
  const int32_t n = static_cast<int32_t>((Modulus.size() + 3) / 4);
  if (n == 0)
    PkFail("Modulus must not be empty");
  TLongWordArr m, b, e, rr, bm, a, one, t, u;
  // Clears all working numbers on each way out, including the throws from the checks below.
  TScopeExit wipe{[&] {
    for (TLongWordArr* l : {&m, &b, &e, &rr, &bm, &a, &one, &t, &u})
      WipeLimbs(*l);
  }};
  BytesToLimbs(m, Modulus, n);
  BytesToLimbs(b, Base, n);
  BytesToLimbs(e, Exponent, n);
  // The Montgomery product reduces by one subtraction, which is enough only for operands below the
  // modulus.
  if (!LimbsLess(b, m))
    PkFail("Base must be smaller than the modulus");
  const uint32_t mInv = MontgomeryInverse(m[0]);
  MontgomeryRSquared(rr, m);
  // Brings the base into Montgomery form, b * 2^(32n) modulo m; the same product with 1 below
  // gives the start value of the accumulator.
  MontgomeryMultiply(bm, b, rr, m, mInv);
  one.assign(static_cast<size_t>(n), 0);
  one[0] = 1;
  MontgomeryMultiply(a, one, rr, m, mInv);
  // Runs over all 32n bit positions, not just the exponent's own length, so the number of steps
  // depends only on the modulus size. Leading zero bits merely square one.
  for (int32_t i = 32 * n - 1; i >= 0; --i) {
    MontgomeryMultiply(t, a, a, m, mInv);
    // The product with the base is computed for a zero bit too, and the mask then picks u or t.
    // For exponent 5, bits 101, the accumulator goes through b, b^2 and b^5.
    MontgomeryMultiply(u, t, bm, m, mInv);
    const uint32_t mask = static_cast<uint32_t>(0u - ((e[static_cast<size_t>(i / 32)] >> (i % 32)) & 1));
    for (size_t j = 0; j < a.size(); ++j)
      a[j] = (u[j] & mask) | (t[j] & ~mask);
  }
  // Multiplying by plain 1 divides out the Montgomery factor and leaves the ordinary result, below
  // the modulus and so fitting its byte length.
  MontgomeryMultiply(t, a, one, m, mInv);
  TBytes out(Modulus.size(), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t bit = (out.size() - 1 - i) * 8;
    out[i] = static_cast<uint8_t>(t[bit / 32] >> (bit % 32));
  }
  // Replaced only after the inputs are no longer needed, so Base, Exponent or Modulus may be views
  // into Result.
  WipeBytes(Result);
  Result = std::move(out);
}

// ---------------------------------------------------------------------------
// DER documents

uint8_t GetAsn1Description(uint8_t Format)
{
  // The format number doubles as the description number that the constructor casts to the parser's
  // enum, so values above the last format must be refused here.
  if (Format > afRsaPssParameters)
    PkFail("Unsupported ASN.1 format");
  return Format;
}

THestraCryptoAsn1Document::THestraCryptoAsn1Document(uint8_t Format, TByteSpan Der)
{
  auto compiler = std::make_unique<THestraCryptoASN1Compiler>();
  const auto desc = static_cast<THestraCryptoASN1Description>(GetAsn1Description(Format));
  if (!compiler->Parse(desc, Der))
    PkFail("The ASN.1 document is malformed");
  // The parser is stored only after a successful parse; on a malformed document the local pointer
  // frees it as the constructor throws.
  Compiler = std::move(compiler);
}

THestraCryptoAsn1Document::~THestraCryptoAsn1Document() = default;

THestraCryptoLexemInfo* THestraCryptoAsn1Document::FindElement(const std::string& Name)
{
  if (Name.empty())
    PkFail("ASN.1 element name must not be empty");
  if (!Compiler)
    PkFail("ASN.1 document is not initialized");
  return Compiler->FindElement(Name);
}

// Searches for Name below the element Scope instead of in the whole document, which tells apart
// equal names in different branches, and returns the resolved element.
THestraCryptoLexemInfo* THestraCryptoAsn1Document::FindElementIn(const std::string& Scope, const std::string& Name)
{
  THestraCryptoLexemInfo* scope = FindElement(Scope);
  if (Name.empty())
    PkFail("ASN.1 element name must not be empty");
  return scope->FindElement(Name)->Resolve();
}

void THestraCryptoAsn1Document::ReadBytes(TBytes& Bytes, const std::string& Name)
{
  Bytes = FindElement(Name)->AsBytes();
}

void THestraCryptoAsn1Document::ReadUnsignedInteger(TBytes& Bytes, const std::string& Name)
{
  Bytes = FindElement(Name)->AsUnsignedInteger();
}

void THestraCryptoAsn1Document::ReadOid(std::string& Text, const std::string& Name)
{
  Text = FindElement(Name)->AsObjectIdentifier();
}
