// The vocabulary shared by every part of the TLS engine: protocol versions,
// the cipher-suite table, the error that carries the alert to send, the byte
// queue the engine buffers in, and wiping and comparing secret bytes.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <cstdint>
#include <stdexcept>
#include <string>

enum THestraTlsVersion : uint8_t { tvNone = 0, tvTls12 = 1, tvTls13 = 2, tvTls11 = 3, tvTls10 = 4 };

enum THestraTlsKeyExchange : uint8_t { tkxNone = 0, tkxEcdhe = 1, tkxDhe = 2, tkxRsa = 3 };

enum THestraTlsAuthentication : uint8_t { tauNone = 0, tauRsa = 1, tauEcdsa = 2 };

struct THestraTlsCipherSuiteInfo {
  uint16_t Suite = 0;
  THestraTlsVersion Version = tvNone;
  THestraCryptoCipherAlgorithm Cipher = caAES;
  THestraCryptoHashAlgorithm PrfHash = haMD5;
  int32_t KeyLength = 0;
  int32_t FixedIvLength = 0;
  int32_t BlockSize = 0;
  THestraCryptoHashAlgorithm MacHash = haMD5;
  int32_t MacKeyLength = 0;
  THestraTlsKeyExchange KeyExchange = tkxNone;
  bool IsCbc = false;
  THestraTlsAuthentication Authentication = tauNone;
};

// The suites the client offers, in the order of its ClientHello.
constexpr int TlsCipherSuiteCount = 33;
extern const uint16_t TlsOfferedSuites[TlsCipherSuiteCount];

// Alert descriptions, content, handshake and extension types, groups.
enum : uint8_t {
  taCloseNotify = 0,
  taUnexpectedMessage = 10,
  taBadRecordMac = 20,
  taRecordOverflow = 22,
  taHandshakeFailure = 40,
  taBadCertificate = 42,
  taIllegalParameter = 47,
  taDecodeError = 50,
  taDecryptError = 51,
  taProtocolVersion = 70,
  taInternalError = 80,
  taNoRenegotiation = 100,
  taMissingExtension = 109,
  taUnsupportedExtension = 110
};
enum : uint8_t { tctChangeCipherSpec = 20, tctAlert = 21, tctHandshake = 22, tctApplicationData = 23 };
enum : uint8_t {
  thtHelloRequest = 0,
  thtClientHello = 1,
  thtServerHello = 2,
  thtNewSessionTicket = 4,
  thtEncryptedExtensions = 8,
  thtCertificate = 11,
  thtServerKeyExchange = 12,
  thtCertificateRequest = 13,
  thtServerHelloDone = 14,
  thtCertificateVerify = 15,
  thtClientKeyExchange = 16,
  thtFinished = 20,
  thtKeyUpdate = 24,
  thtMessageHash = 254
};
enum : uint16_t {
  texServerName = 0,
  texSupportedGroups = 10,
  texEcPointFormats = 11,
  texSignatureAlgorithms = 13,
  texExtendedMasterSecret = 23,
  texSupportedVersions = 43,
  texCookie = 44,
  texKeyShare = 51,
  texRenegotiationInfo = 0xFF01
};
enum : uint16_t { tngX25519 = 29, tngSecp256r1 = 23, tngSecp384r1 = 24 };

// The failure of a TLS operation, with the alert description to send.
class EHestraTlsError : public std::runtime_error {
public:
  EHestraTlsError(const std::string& Message, uint8_t Alert) : std::runtime_error(Message), AlertCode(Alert) {}
  uint8_t AlertCode;
};

bool GetTlsCipherSuiteInfo(uint16_t Suite, THestraTlsVersion Version, THestraTlsCipherSuiteInfo& Info);
uint16_t TlsWireVersion(THestraTlsVersion Version);
// Constant time in the length; False when the lengths differ.
bool TlsBytesEqual(TByteSpan A, TByteSpan B);
void WipeTlsBytes(TBytes& Bytes) noexcept;

// A growable first-in first-out byte buffer whose free bytes are all zero.
class THestraTlsByteQueue {
public:
  TBytes Data;
  int32_t Head = 0;
  int32_t Tail = 0;

  THestraTlsByteQueue() = default;
  ~THestraTlsByteQueue() { Clear(); }
  THestraTlsByteQueue(const THestraTlsByteQueue&) = delete;
  THestraTlsByteQueue& operator=(const THestraTlsByteQueue&) = delete;

  int32_t Count() const { return Tail - Head; }
  void Reserve(int32_t Extra);
  void Append(TByteSpan Bytes, int32_t Offset, int32_t Count);
  void Append(TByteSpan Bytes) { Append(Bytes, 0, static_cast<int32_t>(Bytes.size())); }
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t Read(uint8_t* Buffer, int32_t Count);
  void Peek(TBytes& Bytes, int32_t Offset, int32_t Count) const;
  uint8_t PeekByte(int32_t Offset) const;
  void Discard(int32_t Count);
  void Clear() noexcept;
};
