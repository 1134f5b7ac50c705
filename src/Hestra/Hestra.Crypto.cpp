/*
 * Offers hashing, HMAC, HKDF expansion, random bytes and symmetric encryption as thin layers over
 * inner algorithm objects picked by enum value. Arguments are checked here before they reach the
 * inner objects, whose cipher calls take 32-bit lengths. Hash and HMAC objects take data in pieces
 * and are ready for a new message after Final, while the one-shot functions build such an object,
 * feed it and drop it. Ciphers work in place: the input is first loaded into the output array,
 * which is wiped if the inner cipher throws.
 */
#include "Hestra/Hestra.Crypto.h"

#include "Hestra/Hestra.Crypto.Cipher.h"
#include "Hestra/Hestra.Crypto.Hash.h"
#include "Hestra/Hestra.Crypto.Hmac.h"
#include "Hestra/Hestra.Crypto.Rng.h"
#include "Hestra/Hestra.Crypto.Types.h"
#include "Hestra/Hestra.Crypto.Utils.h"

#include <climits>
#include <cstring>

// ---- support operations ----

THashAlgorithmClass GetHashAlgorithmClass(THestraCryptoHashAlgorithm Algorithm)
{
  // Yields a factory function rather than an object, because THMAC creates its own hash from it.
  switch (Algorithm) {
  case haMD5: return &NewHashAlgorithm<THash_MD5>;
  case haSHA1: return &NewHashAlgorithm<THash_SHA1>;
  case haSHA224: return &NewHashAlgorithm<THash_SHA2_224>;
  case haSHA256: return &NewHashAlgorithm<THash_SHA2_256>;
  case haSHA384: return &NewHashAlgorithm<THash_SHA2_384>;
  case haSHA512: return &NewHashAlgorithm<THash_SHA2_512>;
  }
  // Reached when the argument holds a value outside the cases above, for instance after a cast
  // from an integer.
  throw EHestraCryptoError("Unsupported hash algorithm");
}

std::unique_ptr<THashAlgorithm> CreateHashAlgorithm(THestraCryptoHashAlgorithm Algorithm)
{
  return GetHashAlgorithmClass(Algorithm)();
}

int32_t DigestSize(THestraCryptoHashAlgorithm Algorithm)
{
  // Indexed by the enum value, so the entries must stay in the enum's order, from MD5 to SHA-512.
  static const int32_t Sizes[] = {16, 20, 28, 32, 48, 64};
  if (Algorithm > haSHA512)
    throw EHestraCryptoError("Unsupported hash algorithm");
  return Sizes[Algorithm];
}

void CheckBufferRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  int64_t len = static_cast<int64_t>(Bytes.size());
  // Comparing Count with len - Offset avoids the overflow that Offset + Count could cause. With 10
  // bytes and offset 8, a count of 2 passes and 3 throws; offset 10 with count 0 is valid.
  if (Offset < 0 || Count < 0 || Offset > len || Count > len - Offset)
    throw EHestraCryptoError("Buffer range is out of bounds");
}

void CheckBuffer(const void* Buffer, int64_t Length)
{
  if (Length < 0)
    throw EHestraCryptoError("Buffer size must not be negative");
  // A null pointer is accepted as long as the length is zero.
  if (Length > 0 && Buffer == nullptr)
    throw EHestraCryptoError("Buffer must not be nil");
  if (Length > INT_MAX)
    throw EHestraCryptoError("Buffer size exceeds the supported limit");
}

void CheckArraySize(TByteSpan Bytes, const char* What)
{
  // Keeps the later casts of sizes to int32_t from changing the value.
  if (Bytes.size() > static_cast<size_t>(INT_MAX))
    throw EHestraCryptoError(HestraCryptoFormat("%s size exceeds the supported limit", What));
}

void CopyBytes(TBytes& Copy, TByteSpan Bytes)
{
  // The old contents are wiped first, since assign may free that storage. Bytes must therefore not
  // view Copy itself.
  secure_zero(Copy);
  Copy.assign(Bytes.begin(), Bytes.end());
}

void WipeBytes(TBytes& Bytes) noexcept
{
  WipeByteArray(Bytes);
}

bool ConstantTimeEqual(TByteSpan A, TByteSpan B)
{
  // Only a difference in length ends the comparison early; how long equal-sized inputs take should
  // not depend on where they differ.
  if (A.size() != B.size())
    return false;
  return CompareBytesConstantTime(A.data(), B.data(), A.size()) == 0;
}

// ---- hash and HMAC objects ----

THestraCryptoHash::THestraCryptoHash(THestraCryptoHashAlgorithm Algorithm)
  : Inner(CreateHashAlgorithm(Algorithm)), Alg(Algorithm)
{
}

THestraCryptoHash::~THestraCryptoHash() = default;

void THestraCryptoHash::UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  CheckBufferRange(Bytes, Offset, Count);
  // An empty range is valid and leaves the running hash unchanged.
  if (Count > 0)
    Inner->TransformBlock(Bytes.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THestraCryptoHash::UpdateBuffer(const void* Buffer, int64_t Length)
{
  CheckBuffer(Buffer, Length);
  if (Length > 0)
    Inner->TransformBlock(TByteSpan(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)));
}

void THestraCryptoHash::Final(TBytes& Digest)
{
  // The digest is copied out before Initialize prepares the inner hash for another message, so the
  // object can be used again without being rebuilt.
  Inner->TransformFinalBlock({});
  CopyBytes(Digest, Inner->HashValue);
  Inner->Initialize();
}

TBytes THestraCryptoHash::Final()
{
  TBytes d;
  Final(d);
  return d;
}

int32_t THestraCryptoHash::HashSize() const
{
  return Inner->HashSize();
}

THestraCryptoHmac::THestraCryptoHmac(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key)
  : Inner(std::make_unique<THMAC>(GetHashAlgorithmClass(Algorithm), Key)), Alg(Algorithm)
{
}

THestraCryptoHmac::~THestraCryptoHmac() = default;

void THestraCryptoHmac::UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  CheckBufferRange(Bytes, Offset, Count);
  if (Count > 0)
    Inner->TransformBlock(Bytes.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THestraCryptoHmac::UpdateBuffer(const void* Buffer, int64_t Length)
{
  CheckBuffer(Buffer, Length);
  if (Length > 0)
    Inner->TransformBlock(TByteSpan(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)));
}

void THestraCryptoHmac::Final(TBytes& Mac)
{
  // Initialize keeps the padded key blocks, so the next message is authenticated under the same
  // key.
  Inner->TransformFinalBlock({});
  CopyBytes(Mac, Inner->HashValue);
  Inner->Initialize();
}

TBytes THestraCryptoHmac::Final()
{
  TBytes m;
  Final(m);
  return m;
}

void THestraCryptoHmac::Reset()
{
  // Drops the data fed so far but keeps the key.
  Inner->Initialize();
}

int32_t THestraCryptoHmac::HashSize() const
{
  return Inner->HashSize();
}

// ---- one-shot forms ----

void HashBytes(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, TByteSpan Data)
{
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
  // Builds the output from chained HMAC blocks, each computed over the previous block, Info and a
  // one-byte counter that starts at 1. For SHA-256 and a length of 42, the first block supplies 32
  // bytes and the second the remaining 10.
  if (Length < 0)
    throw EHestraCryptoError("HKDF output length must not be negative");
  THestraCryptoHmac mac(Algorithm, Prk);
  // The counter is a single byte, so 255 blocks are the most it can number; for SHA-256 that is
  // 8160 bytes.
  if (Length > 255 * static_cast<int64_t>(mac.HashSize()))
    throw EHestraCryptoError("HKDF output is too long");
  TBytes out(static_cast<size_t>(Length));
  TBytes prev, cur;
  try {
    size_t done = 0;
    uint8_t counter = 1;
    while (done < out.size()) {
      mac.Reset();
      // Empty on the first pass, so the first block covers just Info and the counter.
      mac.Update(prev);
      mac.Update(Info);
      mac.UpdateBuffer(&counter, 1);
      mac.Final(cur);
      size_t take = std::min(cur.size(), out.size() - done);
      std::memcpy(out.data() + done, cur.data(), take);
      done += take;
      // The spent block is wiped before the swap, which leaves cur empty for the next pass and
      // makes the new block the chaining input.
      WipeBytes(prev);
      prev.swap(cur);
      ++counter;
    }
  } catch (...) {
    WipeBytes(out);
    WipeBytes(prev);
    WipeBytes(cur);
    throw;
  }
  WipeBytes(prev);
  WipeBytes(cur);
  // The caller's array is replaced only once the whole output exists. A failure leaves it
  // unchanged, and Prk or Info may view it.
  WipeBytes(KeyMaterial);
  KeyMaterial = std::move(out);
}

void GetRandomBytes(TBytes& Bytes, int64_t Count)
{
  if (Count < 0)
    throw EHestraCryptoError("Random byte count must not be negative");
  // Filled separately, so that Bytes keeps its old contents if the random source throws.
  TBytes out(static_cast<size_t>(Count));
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
  case caAES: return std::make_unique<TCipher_Rijndael>();
  case caDES: return std::make_unique<TCipher_1DES>();
  case caTripleDES: return std::make_unique<TCipher_3DES>();
  case caChaCha20Poly1305: return std::make_unique<TCipher_Chacha20Poly1305>();
  }
  throw EHestraCryptoError("Unsupported cipher algorithm");
}

namespace {

// Puts a copy of Input into Output's own storage, so that nothing the
// output held before is released unwiped.
void LoadOutput(TBytes& Output, TByteSpan Input)
{
  // When the input starts inside the output, wiping or resizing the output would destroy it. A
  // temporary copy has storage of its own, so the nested call takes the normal path.
  if (!Output.empty() && Input.data() >= Output.data() && Input.data() < Output.data() + Output.size()) {
    TBytes copy(Input.begin(), Input.end());
    LoadOutput(Output, copy);
    WipeBytes(copy);
    return;
  }
  // Growing would move the data and free the old block with its contents, so the array is wiped
  // first and then reserved at full size.
  if (Output.capacity() < Input.size()) {
    WipeBytes(Output);
    Output.reserve(Input.size());
  } else if (Output.size() > Input.size()) {
    // Shrinking keeps the storage, and assign would leave the old tail in it: going from 32 to 20
    // bytes, the last 12 are zeroed here.
    secure_zero(Output.data() + Input.size(), Output.size() - Input.size());
  }
  Output.assign(Input.begin(), Input.end());
}

} // namespace

THestraCryptoCipher::THestraCryptoCipher(THestraCryptoCipherAlgorithm Algorithm, THestraCryptoCipherMode Mode,
                                         TByteSpan Key)
  : Alg(Algorithm), CipherMode(Mode)
{
  // Must precede the table lookup below, which uses Mode as its index.
  if (Mode > cmAEAD)
    throw EHestraCryptoError("Unsupported cipher mode");
  if (Algorithm == caChaCha20Poly1305 && Mode != cmAEAD)
    throw EHestraCryptoError("ChaCha20-Poly1305 requires AEAD mode");
  if (Mode == cmAEAD && Algorithm != caAES && Algorithm != caChaCha20Poly1305)
    throw EHestraCryptoError("AEAD mode is not supported by this cipher");
  if (Mode == cmCFB128 && Algorithm != caAES)
    throw EHestraCryptoError("CFB128 mode requires AES");
  Inner = CreateCipherAlgorithm(Algorithm);
  // Ordered like the mode enum. CFB128 maps to smECB because Transform does the chaining itself
  // and needs just the raw block operation.
  static const TSymmetricMode Inner_Modes[] = {smECB, smCBC, smCTR, smECB, smGCM};
  Inner->SetMode(Inner_Modes[Mode]);
  Inner->SetKey(Key); // a refused key frees the inner cipher with this object
}

THestraCryptoCipher::~THestraCryptoCipher() = default;

int32_t THestraCryptoCipher::BlockSize() const
{
  return Inner->BlockSize();
}

void THestraCryptoCipher::CheckIV(TByteSpan IV) const
{
  if (CipherMode == cmECB) {
    if (!IV.empty())
      throw EHestraCryptoError("ECB mode does not use an IV");
    return;
  }
  // AEAD takes a 12-byte nonce; the other modes need an IV of one cipher block, 16 bytes for AES.
  int32_t expected = CipherMode == cmAEAD ? 12 : BlockSize();
  if (IV.size() != static_cast<size_t>(expected))
    throw EHestraCryptoError(HestraCryptoFormat("Invalid IV or nonce size: expected %d bytes, received %d", expected,
                                                static_cast<int>(IV.size())));
}

void THestraCryptoCipher::Transform(TBytes& Output, TByteSpan Input, TByteSpan IV, bool Encrypting)
{
  if (CipherMode == cmAEAD)
    throw EHestraCryptoError("Call Seal or Open when using AEAD mode");
  CheckArraySize(Input, "Cipher input");
  CheckIV(IV);
  // No padding is added here, so 20 bytes in CBC mode with AES are refused. The remaining modes
  // take any length.
  if ((CipherMode == cmECB || CipherMode == cmCBC) && Input.size() % static_cast<size_t>(BlockSize()) != 0)
    throw EHestraCryptoError("Input length must be a multiple of the block size");
  // The checks above throw before Output is touched. From here on its old contents are gone, so IV
  // must not view Output.
  LoadOutput(Output, Input);
  TBytes& out = Output;
  if (CipherMode == cmCFB128) {
    // The cast is valid because the constructor admits CFB128 for AES alone.
    auto& aes = static_cast<TCipher_Rijndael&>(*Inner);
    uint8_t reg[16], ks[16];
    std::memcpy(reg, IV.data(), 16);
    for (size_t pos = 0; pos < out.size(); pos += 16) {
      size_t n = std::min<size_t>(16, out.size() - pos);
      std::memcpy(ks, reg, 16);
      // CFB encrypts the register in both directions; decryption never needs the inverse block
      // operation.
      aes.EncryptSingleBlock(ks);
      for (size_t i = 0; i < n; ++i) {
        // Saved before the in-place write, because decryption feeds this ciphertext byte back into
        // the register. Encryption feeds back the byte just produced, so both sides chain on
        // ciphertext. In a short last block, the unused keystream bytes are simply ignored.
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
    try {
      if (Encrypting)
        Inner->Encrypt(out.data(), static_cast<int32_t>(out.size()), out.data());
      else
        Inner->Decrypt(out.data(), static_cast<int32_t>(out.size()), out.data());
    } catch (...) {
      // The array may hold plaintext or a half-processed mix, so the caller gets it back empty.
      WipeBytes(out);
      throw;
    }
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
  // Nonce and additional data must be set before encrypting, as the tag covers them. The caller
  // must never repeat a nonce under the same key; doing so breaks both GCM and ChaCha20-Poly1305.
  Inner->SetIV(Nonce.data(), 0, static_cast<int32_t>(Nonce.size()));
  Inner->SetAAD(AdditionalData);
  LoadOutput(Ciphertext, Plaintext);
  try {
    Inner->Encrypt(Ciphertext.data(), static_cast<int32_t>(Ciphertext.size()), Ciphertext.data());
  } catch (...) {
    // The array was loaded with the plaintext, which must not remain in what the caller takes for
    // ciphertext.
    WipeBytes(Ciphertext);
    throw;
  }
  // The tag is complete only after all the plaintext has been processed.
  Inner->GetTag(Tag);
}

bool THestraCryptoCipher::Open(TByteSpan Ciphertext, TByteSpan Nonce, TByteSpan AdditionalData, TByteSpan Tag,
                               TBytes& Plaintext)
{
  // The plaintext output starts empty; a ciphertext read from that same
  // array is copied first.
  TBytes aliased;
  // Returns false, with Plaintext empty, for a tag of the wrong size or a failed authentication;
  // other errors throw. The copy is needed because the wipe that follows frees the storage
  // Ciphertext would still point to.
  if (!Plaintext.empty() && Ciphertext.data() >= Plaintext.data() &&
      Ciphertext.data() < Plaintext.data() + Plaintext.size()) {
    aliased.assign(Ciphertext.begin(), Ciphertext.end());
    Ciphertext = aliased;
  }
  WipeBytes(Plaintext);
  if (CipherMode != cmAEAD)
    throw EHestraCryptoError("Cipher is not in AEAD mode");
  CheckArraySize(Ciphertext, "Ciphertext");
  CheckArraySize(AdditionalData, "Cipher additional authenticated data");
  CheckIV(Nonce);
  if (Tag.size() != 16)
    return false;
  Inner->SetIV(Nonce.data(), 0, static_cast<int32_t>(Nonce.size()));
  Inner->SetAAD(AdditionalData);
  // Set before Decrypt, which reports a mismatch through the authentication exception caught
  // below.
  Inner->SetExpectedTag(Tag.data(), 0, 16);
  LoadOutput(Plaintext, Ciphertext);
  try {
    Inner->Decrypt(Plaintext.data(), static_cast<int32_t>(Plaintext.size()), Plaintext.data());
  } catch (const EHestraCryptoAuthenticationError&) {
    // Decryption runs in place, so unauthenticated data may already be in the array and must not
    // reach the caller.
    WipeBytes(Plaintext);
    return false;
  } catch (...) {
    WipeBytes(Plaintext);
    throw;
  }
  return true;
}
