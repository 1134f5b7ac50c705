/*
 * Runs ECB, CBC, CTR and the AEAD mode over the one-block operations a cipher supplies. Encrypt
 * and Decrypt check the state, copy the input to the output and transform it there, so the block
 * loops work in place. The IV register itself is the counter in CTR and AEAD, while CBC chains
 * through ChainingValue. Installing a key wipes the IV, AAD and expected tag, so the key comes
 * first; an AEAD message then needs its mode chosen before its IV is loaded.
 */
#include "Hestra/crypto/Hestra.Crypto.SymmetricAlgorithm.h"

#include "Base/Base.ScopeExit.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Utils.h"

#include <cstring>

// KeyLen starts at the longest allowed key, so GenerateKey works before any SetKey: a MaxSize of
// 256 bits gives 32 bytes.
TSymmetricAlgorithm::TSymmetricAlgorithm(int32_t BlockSize, int32_t KeyBufferSize, TKeySizes KeySizes)
    : Sizes(KeySizes), ChainingValue(static_cast<size_t>(BlockSize)), KeyBuffer(static_cast<size_t>(KeyBufferSize)),
      KeyLen(KeySizes.MaxSize / 8), BlockBytes(BlockSize), WorkBlock(static_cast<size_t>(BlockSize)),
      IV(static_cast<size_t>(BlockSize)), Tag(16)
{
}

TSymmetricAlgorithm::~TSymmetricAlgorithm()
{
  Burn();
}

// Not virtual and limited to the members of this base, so state a cipher adds is outside its
// reach. The fixed buffers are zeroed but keep their size, which later block copies rely on; AAD
// and ExpectedTag vary in length and are released.
void TSymmetricAlgorithm::Burn()
{
  Initialized = false;
  FreshIV = false;
  secure_zero(IV);
  secure_zero(ChainingValue);
  secure_zero(WorkBlock);
  secure_zero(KeyBuffer);
  secure_zero(Tag);
  WipeByteArray(AAD);
  WipeByteArray(ExpectedTag);
}

bool TSymmetricAlgorithm::IsValidKeySize(int32_t Bits) const
{
  // With a step of 0 the loop below would never advance. Otherwise 128 to 256 in steps of 64
  // accepts 128, 192 and 256.
  if (Sizes.StepSize == 0)
    return Bits == Sizes.MinSize;
  for (int32_t b = Sizes.MinSize; b <= Sizes.MaxSize; b += Sizes.StepSize)
    if (b == Bits)
      return true;
  return false;
}

void TSymmetricAlgorithm::CheckKeySize(int32_t KeyBytes)
{
  Initialized = false;
  // Wiping comes before the check, so a refused key cannot leave the previous one in use.
  Burn();
  if (!IsValidKeySize(KeyBytes * 8)) {
    std::string list;
    if (Sizes.StepSize == 0) {
      list = std::to_string(Sizes.MinSize);
    } else {
      for (int32_t b = Sizes.MinSize; b <= Sizes.MaxSize; b += Sizes.StepSize)
        list += (list.empty() ? "" : ", ") + std::to_string(b);
    }
    throw EHestraCryptoError(HestraCryptoFormat("Invalid key size for %s: expected %s bits", ClassName(), list.c_str()),
                             seInvalidInputArgs);
  }
}

// Burn has zeroed the IV by now, so chaining starts from zeros until SetIV loads a value.
// AuthBegin runs here if the AEAD mode was chosen before the key; SetMode covers the opposite
// order.
void TSymmetricAlgorithm::InitIV()
{
  ChainingValue = IV;
  Initialized = true;
  if (Mode == smGCM)
    AuthBegin();
}

void TSymmetricAlgorithm::SetMode(TSymmetricMode NewMode)
{
  if (NewMode == Mode)
    return;
  if (NewMode == smGCM && !Has128BitBlock())
    throw EHestraCryptoError("GCM requires a 128-bit block cipher");
  Mode = NewMode;
  // An IV loaded under the previous mode does not count for an AEAD message. Setting the same mode
  // again returns above and keeps a fresh IV.
  FreshIV = false;
  if (Mode == smGCM && Initialized)
    AuthBegin();
}

void TSymmetricAlgorithm::SetKey(TByteSpan Key)
{
  KeyLen = static_cast<int32_t>(Key.size());
  ExpandKey(Key);
}

void TSymmetricAlgorithm::SetIV(TByteSpan Data)
{
  if (!Data.empty())
    SetIV(Data.data(), 0, static_cast<int32_t>(Data.size()));
}

void TSymmetricAlgorithm::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count)
{
  if (Count <= 0 || Count > BlockBytes || Buffer == nullptr || Offset < 0)
    throw EHestraCryptoError("The initialization vector is invalid");
  std::memcpy(IV.data(), Buffer + Offset, static_cast<size_t>(Count));
  ChainingValue = IV;
  // This marks the IV as usable for one AEAD message; AeadKeystream clears the mark again.
  FreshIV = true;
}

// Restarts a CBC chain, since CBC leaves the IV register unchanged. The counter modes advance that
// register itself, so this does not rewind them.
void TSymmetricAlgorithm::ResetIV()
{
  ChainingValue = IV;
}

void TSymmetricAlgorithm::SetAAD(TByteSpan Data)
{
  WipeByteArray(AAD);
  AAD.assign(Data.begin(), Data.end());
}

// The old data goes first, so Buffer must not point into AAD. A null Buffer or a Count of 0 or
// less leaves AAD empty.
void TSymmetricAlgorithm::SetAAD(const uint8_t* Buffer, int32_t Offset, int32_t Count)
{
  WipeByteArray(AAD);
  if (Count > 0 && Buffer != nullptr)
    AAD.assign(Buffer + Offset, Buffer + Offset + Count);
}

// Any length is stored here; DecryptInPlace later rejects a tag that is not 16 bytes, including
// one never set.
void TSymmetricAlgorithm::SetExpectedTag(const uint8_t* Buffer, int32_t Offset, int32_t Count)
{
  WipeByteArray(ExpectedTag);
  if (Count > 0 && Buffer != nullptr)
    ExpectedTag.assign(Buffer + Offset, Buffer + Offset + Count);
}

void TSymmetricAlgorithm::GetTag(TBytes& OutTag) const
{
  if (Mode != smGCM)
    throw EHestraCryptoError("This operation requires GCM mode");
  // assign may reallocate, so the old contents are zeroed while they can still be reached.
  secure_zero(OutTag);
  OutTag.assign(Tag.begin(), Tag.end());
}

void TSymmetricAlgorithm::IncrementCounter()
{
  // A byte that wraps to 0 carries into the one before it: 00 FF becomes 01 00. All bytes FF wrap
  // to all zeros.
  for (int32_t i = BlockBytes - 1; i >= 0; --i)
    if (++IV[static_cast<size_t>(i)] != 0)
      break;
}

void TSymmetricAlgorithm::GenerateIV()
{
  TBytes iv(static_cast<size_t>(BlockBytes));
  FillRandom(iv.data(), BlockBytes);
  TScopeExit wipe{[&] { secure_zero(iv); }};
  SetIV(iv);
}

void TSymmetricAlgorithm::GenerateKey()
{
  TBytes key(static_cast<size_t>(KeyLen));
  FillRandom(key.data(), KeyLen);
  TScopeExit wipe{[&] { secure_zero(key); }};
  SetKey(key);
}

void TSymmetricAlgorithm::Encrypt(const uint8_t* Input, int32_t Count, uint8_t* Output)
{
  // Checked before the copy, so a refused call leaves Output untouched. The memmove below allows
  // the two buffers to overlap.
  CheckReady(Count);
  if (Count > 0 && Input != Output)
    std::memmove(Output, Input, static_cast<size_t>(Count));
  EncryptInPlace(Output, Count);
}

void TSymmetricAlgorithm::Decrypt(const uint8_t* Input, int32_t Count, uint8_t* Output)
{
  CheckReady(Count);
  if (Count > 0 && Input != Output)
    std::memmove(Output, Input, static_cast<size_t>(Count));
  DecryptInPlace(Output, Count);
}

void TSymmetricAlgorithm::CheckReady(int32_t Count)
{
  if (!Initialized)
    throw EHestraCryptoError(HestraCryptoFormat("%s is not initialized; set its key first", ClassName()));
  if (Count < 0)
    throw EHestraCryptoError("Buffer size must not be negative");
  // ECB and CBC carry no keystream for a partial block: refuse it rather
  // than invent a padding.
  if ((Mode == smECB || Mode == smCBC) && Count % BlockBytes != 0)
    throw EHestraCryptoError("Input length must be a multiple of the block size");
  // Every AEAD message needs its own IV: a counter reused under one key
  // would repeat the keystream.
  if (Mode == smGCM && !FreshIV)
    throw EHestraCryptoError("The initialization vector is invalid");
}

void TSymmetricAlgorithm::CtrInPlace(uint8_t* Data, int32_t Count)
{
  int32_t blocks = Count / BlockBytes;
  int32_t n = blocks > 0 ? BulkLength(blocks) : 0;
  // BulkProcess has to move the counter past its n blocks itself, because the loop below goes on
  // from IV as it finds it.
  if (n > 0)
    BulkProcess(Data, n, false);
  int32_t pos = n * BlockBytes;
  while (pos < Count) {
    // A short last block still uses up a whole counter value: 20 bytes in 16-byte blocks take two,
    // and the other 12 keystream bytes are dropped. A message split over several calls therefore
    // matches a single call only if every part but the last is a multiple of the block size.
    int32_t r = std::min(BlockBytes, Count - pos);
    std::memcpy(WorkBlock.data(), IV.data(), static_cast<size_t>(BlockBytes));
    EncryptBlock(WorkBlock.data());
    XorBytesInto(Data + pos, 0, WorkBlock.data(), static_cast<size_t>(r));
    IncrementCounter();
    pos += r;
  }
}

// The AEAD keystream: the counter advances before every block, so the first
// data block uses the loaded counter plus one. The authenticator absorbs
// the ciphertext: after the XOR when encrypting, before it when decrypting.
void TSymmetricAlgorithm::AeadKeystream(uint8_t* Data, int32_t Count, bool Encrypting)
{
  AuthStart();
  int32_t blocks = Count / BlockBytes;
  int32_t n = blocks > 0 ? BulkLength(blocks) : 0;
  // When BulkAead returns false it must have left Data and the counter alone, since the same
  // blocks are then processed again through AuthUpdate and BulkProcess.
  if (n > 0 && !BulkAead(Data, n, Encrypting)) {
    if (!Encrypting)
      AuthUpdate(Data, n * BlockBytes);
    BulkProcess(Data, n, true);
    if (Encrypting)
      AuthUpdate(Data, n * BlockBytes);
  }
  int32_t pos = n * BlockBytes;
  while (pos < Count) {
    int32_t r = std::min(BlockBytes, Count - pos);
    if (!Encrypting)
      AuthUpdate(Data + pos, r);
    IncrementCounter();
    std::memcpy(WorkBlock.data(), IV.data(), static_cast<size_t>(BlockBytes));
    EncryptBlock(WorkBlock.data());
    XorBytesInto(Data + pos, 0, WorkBlock.data(), static_cast<size_t>(r));
    if (Encrypting)
      AuthUpdate(Data + pos, r);
    pos += r;
  }
  AuthFinish(Count);
  // Cleared after decryption too, even if the tag is then refused, so a retry must load the IV
  // again.
  FreshIV = false;
}

void TSymmetricAlgorithm::EncryptInPlace(uint8_t* Data, int32_t Count)
{
  switch (Mode) {
  case smECB:
    for (int32_t pos = 0; pos < Count; pos += BlockBytes)
      EncryptBlock(Data + pos);
    break;
  case smCBC:
    for (int32_t pos = 0; pos < Count; pos += BlockBytes) {
      XorBytesInto(Data + pos, 0, ChainingValue.data(), static_cast<size_t>(BlockBytes));
      EncryptBlock(Data + pos);
      // The last ciphertext block stays in ChainingValue after the call, so the next call
      // continues the same chain.
      std::memcpy(ChainingValue.data(), Data + pos, static_cast<size_t>(BlockBytes));
    }
    break;
  case smCTR:
    CtrInPlace(Data, Count);
    break;
  case smGCM:
    AeadKeystream(Data, Count, true);
    break;
  }
  secure_zero(WorkBlock);
}

void TSymmetricAlgorithm::DecryptInPlace(uint8_t* Data, int32_t Count)
{
  switch (Mode) {
  case smECB:
    for (int32_t pos = 0; pos < Count; pos += BlockBytes)
      DecryptBlock(Data + pos);
    break;
  case smCBC:
    for (int32_t pos = 0; pos < Count; pos += BlockBytes) {
      // DecryptBlock overwrites the ciphertext in place, yet the next block needs it for chaining,
      // so it is saved first.
      std::memcpy(WorkBlock.data(), Data + pos, static_cast<size_t>(BlockBytes));
      DecryptBlock(Data + pos);
      XorBytesInto(Data + pos, 0, ChainingValue.data(), static_cast<size_t>(BlockBytes));
      std::memcpy(ChainingValue.data(), WorkBlock.data(), static_cast<size_t>(BlockBytes));
    }
    break;
  case smCTR:
    CtrInPlace(Data, Count);
    break;
  case smGCM: {
    AeadKeystream(Data, Count, false);
    // The size test comes first, so the comparison never reads past a short or empty expected tag.
    bool ok = ExpectedTag.size() == 16 && CompareBytesConstantTime(ExpectedTag.data(), Tag.data(), 16) == 0;
    if (!ok) {
      // Nothing unauthenticated stays readable.
      if (Count > 0)
        secure_zero(Data, static_cast<size_t>(Count));
      secure_zero(WorkBlock);
      throw EHestraCryptoAuthenticationError("Ciphertext authentication failed");
    }
    break;
  }
  }
  secure_zero(WorkBlock);
}
