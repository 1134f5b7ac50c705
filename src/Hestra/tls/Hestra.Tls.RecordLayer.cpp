// TLS record protection.

#include "Hestra/tls/Hestra.Tls.RecordLayer.h"

#include "Base/Base.ScopeExit.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"

#include <cstring>

namespace {
[[noreturn]] void Error(const char* Message, uint8_t Alert)
{
  throw EHestraTlsError(Message, Alert);
}

void PutU64(uint8_t* p, uint64_t v)
{
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

TBytes Header(uint8_t Type, uint16_t Version, size_t Length)
{
  if (Length > 65535)
    Error("TLS record fragment is too large", taRecordOverflow);
  return TBytes{Type, static_cast<uint8_t>(Version >> 8), static_cast<uint8_t>(Version),
                static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length)};
}

// 0xFF.. when A == B, else 0, without a branch.
uint32_t EqMask(uint32_t A, uint32_t B)
{
  const uint32_t x = A ^ B;
  return static_cast<uint32_t>((static_cast<uint64_t>(x) - 1) >> 63) * 0xFFFFFFFFu;
}
// 0xFF.. when A <= B (both below 2^31), else 0.
uint32_t LeMask(uint32_t A, uint32_t B)
{
  return static_cast<uint32_t>((static_cast<int64_t>(A) - B - 1) >> 63);
}
} // namespace

THestraTlsRecordProtection::THestraTlsRecordProtection(THestraTlsVersion V, const THestraTlsCipherSuiteInfo& Info,
                                                       TByteSpan Key, TByteSpan IvBytes, TByteSpan MacKeyBytes)
{
  if (V != Info.Version)
    Error("TLS cipher version mismatch", taInternalError);
  if (Key.size() != static_cast<size_t>(Info.KeyLength))
    Error("TLS traffic key has the wrong size", taInternalError);
  if (IvBytes.size() != static_cast<size_t>(Info.FixedIvLength))
    Error("TLS traffic IV has the wrong size", taInternalError);
  if (Info.IsCbc && MacKeyBytes.size() != static_cast<size_t>(Info.MacKeyLength))
    Error("TLS traffic MAC key has the wrong size", taInternalError);
  if (!Info.IsCbc && !MacKeyBytes.empty())
    Error("TLS AEAD traffic has an unexpected MAC key", taInternalError);
  Version = V;
  SuiteInfo = Info;
  Iv.assign(IvBytes.begin(), IvBytes.end());
  MacKey.assign(MacKeyBytes.begin(), MacKeyBytes.end());
  CipherObject = std::make_unique<THestraCryptoCipher>(Info.Cipher, Info.IsCbc ? cmCBC : cmAEAD, Key);
  if (Info.IsCbc && (Info.BlockSize < 1 || Info.BlockSize != CipherObject->BlockSize()))
    Error("TLS CBC block size mismatch", taInternalError);
}

THestraTlsRecordProtection::~THestraTlsRecordProtection()
{
  CipherObject.reset();
  WipeTlsBytes(Iv);
  WipeTlsBytes(MacKey);
}

void THestraTlsRecordProtection::Advance()
{
  if (SequenceNumber == UINT64_MAX)
    SequenceExhausted = true;
  else
    ++SequenceNumber;
}

void THestraTlsRecordProtection::Nonce(uint8_t Out[12]) const
{
  if (Iv.size() < 8)
    Error("TLS traffic IV is too short", taInternalError);
  std::memcpy(Out, Iv.data(), 12);
  uint8_t seq[8];
  PutU64(seq, SequenceNumber);
  for (int i = 0; i < 8; ++i)
    Out[4 + i] ^= seq[i];
}

void THestraTlsRecordProtection::CbcMac(TBytes& Mac, uint8_t ContentType, uint16_t V, TByteSpan Content) const
{
  if (Content.size() + 13 > 65535)
    Error("TLS MAC input is too large", taRecordOverflow);
  uint8_t head[13];
  PutU64(head, SequenceNumber);
  head[8] = ContentType;
  head[9] = static_cast<uint8_t>(V >> 8);
  head[10] = static_cast<uint8_t>(V);
  head[11] = static_cast<uint8_t>(Content.size() >> 8);
  head[12] = static_cast<uint8_t>(Content.size());
  THestraCryptoHmac hmac(SuiteInfo.MacHash, MacKey);
  hmac.Update(TByteSpan(head, 13));
  hmac.Update(Content);
  hmac.Final(Mac);
}

TBytes THestraTlsRecordProtection::SealRecord(uint8_t ContentType, TByteSpan Plaintext)
{
  if (SequenceExhausted)
    Error("TLS record sequence exhausted", taInternalError);
  if (ContentType < 21 || ContentType > 23)
    Error("Invalid protected TLS content type", taInternalError);
  if (Plaintext.size() > 16384)
    Error("TLS plaintext record is too large", taRecordOverflow);
  TBytes fragment;
  uint8_t outerType = ContentType;
  if (SuiteInfo.IsCbc) {
    if (Version != tvTls12 && Version != tvTls11 && Version != tvTls10)
      Error("TLS CBC has an invalid version", taInternalError);
    TBytes mac;
    CbcMac(mac, ContentType, TlsWireVersion(Version), Plaintext);
    if (mac.size() != static_cast<size_t>(SuiteInfo.MacKeyLength))
      Error("TLS HMAC returned an invalid size", taInternalError);
    const int32_t bs = SuiteInfo.BlockSize;
    TBytes data(Plaintext.begin(), Plaintext.end());
    data.insert(data.end(), mac.begin(), mac.end());
    const uint8_t pad = static_cast<uint8_t>(bs - 1 - static_cast<int32_t>(data.size() % static_cast<size_t>(bs)));
    data.insert(data.end(), static_cast<size_t>(pad) + 1, pad);
    TBytes ct;
    if (Version == tvTls10) {
      CipherObject->Encrypt(ct, data, Iv);
      Iv.assign(ct.end() - bs, ct.end());
      fragment = std::move(ct);
    } else {
      TBytes iv = GetRandomBytes(bs);
      CipherObject->Encrypt(ct, data, iv);
      fragment = std::move(iv);
      fragment.insert(fragment.end(), ct.begin(), ct.end());
    }
    WipeTlsBytes(data);
  } else if (Version == tvTls13 || Version == tvTls12) {
    TBytes inner(Plaintext.begin(), Plaintext.end());
    if (Version == tvTls13) {
      inner.push_back(ContentType);
      outerType = tctApplicationData;
    }
    uint8_t nonce[12];
    TBytes aad;
    const bool explicitNonce = Version == tvTls12 && SuiteInfo.Cipher == caAES;
    if (explicitNonce) {
      std::memcpy(nonce, Iv.data(), 4);
      PutU64(nonce + 4, SequenceNumber);
    } else {
      Nonce(nonce);
    }
    if (Version == tvTls13) {
      aad = Header(tctApplicationData, 0x0303, inner.size() + 16);
    } else {
      aad.resize(13);
      PutU64(aad.data(), SequenceNumber);
      aad[8] = ContentType;
      aad[9] = 3;
      aad[10] = 3;
      aad[11] = static_cast<uint8_t>(Plaintext.size() >> 8);
      aad[12] = static_cast<uint8_t>(Plaintext.size());
    }
    TBytes ct, tag;
    CipherObject->Seal(inner, TByteSpan(nonce, 12), aad, ct, tag);
    if (tag.size() != 16)
      Error("TLS AEAD returned an invalid tag size", taInternalError);
    if (ct.size() != inner.size())
      Error("TLS AEAD returned an invalid ciphertext size", taInternalError);
    if (explicitNonce)
      fragment.assign(nonce + 4, nonce + 12);
    fragment.insert(fragment.end(), ct.begin(), ct.end());
    fragment.insert(fragment.end(), tag.begin(), tag.end());
    WipeTlsBytes(inner);
  } else {
    Error("TLS record protection has no version", taInternalError);
  }
  TBytes record = Header(outerType, Version == tvTls13 ? 0x0303 : TlsWireVersion(Version), fragment.size());
  record.insert(record.end(), fragment.begin(), fragment.end());
  Advance();
  return record;
}

void THestraTlsRecordProtection::OpenRecord(uint8_t ContentType, uint16_t RecordVersion, TByteSpan Fragment,
                                            uint8_t& InnerType, TBytes& Plaintext)
{
  if (SequenceExhausted)
    Error("TLS record sequence exhausted", taInternalError);
  if (RecordVersion != (Version == tvTls13 ? 0x0303 : TlsWireVersion(Version)))
    Error("Invalid protected TLS record version", taProtocolVersion);
  TBytes plain;
  {
    TScopeExit wipe{[&] { WipeTlsBytes(plain); }};
    if (SuiteInfo.IsCbc) {
      if (ContentType < 21 || ContentType > 23)
        Error("Invalid protected TLS content type", taUnexpectedMessage);
      if (Fragment.size() > 0x4800)
        Error("TLS CBC record overflow", taRecordOverflow);
      const size_t bs = static_cast<size_t>(SuiteInfo.BlockSize);
      if (Version == tvTls10) {
        if (Fragment.size() < bs || Fragment.size() % bs)
          Error("Malformed TLS CBC record", taBadRecordMac);
        CipherObject->Decrypt(plain, Fragment, Iv);
        Iv.assign(Fragment.end() - static_cast<std::ptrdiff_t>(bs), Fragment.end());
      } else {
        if (Fragment.size() < 2 * bs || (Fragment.size() - bs) % bs)
          Error("Malformed TLS CBC record", taBadRecordMac);
        CipherObject->Decrypt(plain, Fragment.subspan(bs), Fragment.subspan(0, bs));
      }
      // Padding, in constant time over the last 256 positions.
      const uint32_t len = static_cast<uint32_t>(plain.size());
      const uint32_t pad = plain.back();
      uint32_t bad = ~LeMask(pad + 1, len) & 1;
      for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t b = i < len ? plain[len - 1 - i] : 0;
        bad |= (LeMask(i, pad) & (b ^ pad)) != 0;
      }
      const uint32_t macLen = static_cast<uint32_t>(SuiteInfo.MacKeyLength);
      int64_t contentLen = static_cast<int64_t>(len) - 1 - pad - macLen;
      if (contentLen < 0) {
        bad = 1;
        contentLen = 0;
      }
      // The received MAC, picked from every position it might take.
      TBytes received(macLen, 0);
      const uint32_t maxStart = len >= macLen + 1 ? len - macLen - 1 : 0;
      const uint32_t minStart = maxStart >= 256 ? maxStart - 256 : 0;
      const uint32_t start = static_cast<uint32_t>(contentLen);
      for (uint32_t s = minStart; s <= maxStart; ++s) {
        const uint32_t take = EqMask(s, start) & ~(0u - bad);
        for (uint32_t k = 0; k < macLen && s + k < len; ++k)
          received[k] |= static_cast<uint8_t>(plain[s + k] & take);
      }
      // The MAC over the content, with the hash run as if over the longest
      // content the record could hold, so its time does not show the padding.
      TBytes mac;
      CbcMac(mac, ContentType, RecordVersion, TByteSpan(plain.data(), static_cast<size_t>(contentLen)));
      {
        const int64_t longest = static_cast<int64_t>(maxStart);
        if (longest > contentLen) {
          THestraCryptoHash dummy(SuiteInfo.MacHash);
          dummy.Update(TByteSpan(plain.data() + contentLen, static_cast<size_t>(longest - contentLen)));
          TBytes sink = dummy.Final();
          WipeTlsBytes(sink);
        }
      }
      const bool macOk = TlsBytesEqual(mac, received);
      if (bad || !macOk)
        Error("TLS record authentication failed", taBadRecordMac);
      if (contentLen > 16384)
        Error("TLS CBC plaintext overflow", taRecordOverflow);
      plain.resize(static_cast<size_t>(contentLen));
      InnerType = ContentType;
    } else if (Version == tvTls13) {
      if (Fragment.size() < 16)
        Error("Truncated protected TLS record", taBadRecordMac);
      if (ContentType != tctApplicationData)
        Error("Invalid TLS 1.3 outer content type", taUnexpectedMessage);
      if (Fragment.size() > 0x4100)
        Error("TLS 1.3 record overflow", taRecordOverflow);
      uint8_t nonce[12];
      Nonce(nonce);
      const TBytes aad = Header(ContentType, RecordVersion, Fragment.size());
      const size_t ctLen = Fragment.size() - 16;
      if (!CipherObject->Open(Fragment.subspan(0, ctLen), TByteSpan(nonce, 12), aad, Fragment.subspan(ctLen), plain))
        Error("TLS record authentication failed", taBadRecordMac);
      while (!plain.empty() && plain.back() == 0)
        plain.pop_back();
      if (plain.empty())
        Error("TLS 1.3 inner plaintext has no content type", taUnexpectedMessage);
      InnerType = plain.back();
      plain.pop_back();
      if (InnerType < 21 || InnerType > 23)
        Error("Invalid TLS 1.3 inner content type", taUnexpectedMessage);
      if (plain.size() > 16384)
        Error("TLS 1.3 plaintext overflow", taRecordOverflow);
    } else if (Version == tvTls12) {
      if (Fragment.size() < 16)
        Error("Truncated protected TLS record", taBadRecordMac);
      if (ContentType < 21 || ContentType > 23)
        Error("Invalid protected TLS content type", taUnexpectedMessage);
      if (Fragment.size() > 0x4800)
        Error("TLS 1.2 record overflow", taRecordOverflow);
      uint8_t nonce[12];
      TByteSpan body = Fragment;
      if (SuiteInfo.Cipher == caAES) {
        if (Fragment.size() < 24)
          Error("Truncated TLS 1.2 GCM record", taBadRecordMac);
        std::memcpy(nonce, Iv.data(), 4);
        std::memcpy(nonce + 4, Fragment.data(), 8);
        body = Fragment.subspan(8);
      } else {
        Nonce(nonce);
      }
      const size_t ctLen = body.size() - 16;
      uint8_t aad[13];
      PutU64(aad, SequenceNumber);
      aad[8] = ContentType;
      aad[9] = static_cast<uint8_t>(RecordVersion >> 8);
      aad[10] = static_cast<uint8_t>(RecordVersion);
      aad[11] = static_cast<uint8_t>(ctLen >> 8);
      aad[12] = static_cast<uint8_t>(ctLen);
      if (!CipherObject->Open(body.subspan(0, ctLen), TByteSpan(nonce, 12), TByteSpan(aad, 13), body.subspan(ctLen),
                              plain))
        Error("TLS record authentication failed", taBadRecordMac);
      if (plain.size() > 16384)
        Error("TLS 1.2 plaintext overflow", taRecordOverflow);
      InnerType = ContentType;
    } else {
      Error("TLS record protection has no version", taInternalError);
    }
    wipe.Dismiss();
  }
  WipeTlsBytes(Plaintext);
  Plaintext = std::move(plain);
  Advance();
}
