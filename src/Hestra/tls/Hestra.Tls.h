// The TLS client engine: one object per connection, TLS 1.3, 1.2, 1.1 and
// 1.0, client side only. It does no input or output of its own: the caller
// feeds it received bytes, drains the bytes to send, and moves application
// data in and out.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/tls/Hestra.Tls.Keys.h"
#include "Hestra/tls/Hestra.Tls.RecordLayer.h"
#include "Hestra/tls/Hestra.Tls.Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum THestraTlsState : uint8_t {
  tsNew = 0,
  tsHandshaking = 1,
  tsEstablished = 2,
  tsClosing = 3,
  tsClosed = 4,
  tsFailed = 5
};

enum THestraTlsStep : uint8_t {
  stNone = 0,
  stServerHello = 1,
  stEncryptedExtensions = 2,
  stCertificateOrRequest = 3,
  stCertificate = 4,
  stCertificateVerify = 5,
  stServerFinished = 6,
  stLegacyCertificate = 7,
  stServerKeyExchange = 8,
  stServerHelloDone = 9,
  stChangeCipherSpec = 10,
  stLegacyFinished = 11,
  stDone = 12
};

class THestraTlsClient {
public:
  // Checks the chain for the name; empty when it is good, else the reason.
  using TCertificateVerifier = std::function<std::string(const std::vector<TBytes>& Chain, const std::string& Name)>;

  explicit THestraTlsClient(const std::string& ServerName);
  ~THestraTlsClient();
  THestraTlsClient(const THestraTlsClient&) = delete;
  THestraTlsClient& operator=(const THestraTlsClient&) = delete;

  void StartHandshake();
  // 0: at least one whole record processed; 1: no whole record yet;
  // 2: the connection has failed.
  uint8_t FeedInput(TByteSpan Bytes, int32_t Offset, int32_t Count);
  uint8_t FeedInput(TByteSpan Bytes) { return FeedInput(Bytes, 0, static_cast<int32_t>(Bytes.size())); }
  int32_t PendingOutput() const { return OutputQueue.Count(); }
  int32_t ReadOutput(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t PlaintextAvailable() const { return PlaintextQueue.Count(); }
  int32_t ReadPlaintext(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t WritePlaintext(TByteSpan Bytes, int32_t Offset, int32_t Count);
  int32_t WritePlaintext(TByteSpan Bytes) { return WritePlaintext(Bytes, 0, static_cast<int32_t>(Bytes.size())); }
  int32_t PeerCertificateCount() const { return static_cast<int32_t>(PeerCertificates.size()); }
  void GetPeerCertificate(TBytes& Der, int32_t Index) const;
  void Close();

  // The connection as the caller sees it.
  THestraTlsState State() const { return FState; }
  bool HandshakeComplete() const { return FHandshakeComplete; }
  bool PeerClosed() const { return FPeerClosed; }
  bool CloseSent() const { return FCloseSent; }
  // Why the connection failed, and the alert that told or was told of it.
  const std::string& ErrorMessage() const { return FErrorMessage; }
  uint8_t ErrorAlert() const { return FErrorAlert; }
  // What the handshake settled on.
  THestraTlsVersion Version() const { return FVersion; }
  uint16_t CipherSuite() const { return FCipherSuite; }
  bool RetryReceived() const { return FRetryReceived; }
  bool ExtendedMasterSecret() const { return FExtendedMasterSecret; }
  bool CertificateRequested() const { return FCertificateRequested; }
  // The server message the handshake waits for next.
  THestraTlsStep Step() const { return FStep; }
  // Whether any key, secret or handshake transcript is still kept (none is
  // once the connection has failed).
  bool HoldsSecrets() const;

  // The file of trusted roots (PEM) the server's chain must reach; the
  // verifier, when set, replaces the platform check (tests).
  std::string TrustBundle;
  TCertificateVerifier CertificateVerifier;
  // Fills the randoms, session ID and key-exchange secrets of the handshake
  // when set; the system source otherwise. Only for replaying recorded
  // handshakes (fuzzing): a fixed source makes every secret predictable.
  std::function<void(TBytes& Bytes)> RandomSource;

private:
  // The unit tests' way to put a client straight into the established
  // state with record keys of their own.
  friend struct THestraTlsClientTestAccess;

  THestraTlsState FState = tsNew;
  bool FHandshakeComplete = false;
  bool FPeerClosed = false;
  bool FCloseSent = false;
  std::string FErrorMessage;
  uint8_t FErrorAlert = 0;

  // Handshake state.
  std::string ServerName;
  THestraTlsStep FStep = stNone;
  THestraTlsVersion FVersion = tvNone;
  uint16_t FCipherSuite = 0;
  THestraTlsCipherSuiteInfo SuiteInfo;
  uint16_t RetrySuite = 0;
  bool FRetryReceived = false, SniSent = false, FExtendedMasterSecret = false, FCertificateRequested = false;
  THestraTlsByteQueue InputQueue, HandshakeQueue, OutputQueue, PlaintextQueue;
  THestraTlsTranscript Transcript;
  std::unique_ptr<THestraTlsRecordProtection> ReadProtection, WriteProtection;
  TBytes ClientRandom, ServerRandom, LegacySessionId;
  uint16_t KeyShareGroup = 0;
  TBytes KeySharePrivate, KeySharePublic, RetryCookie;
  TBytes ClientHandshakeSecret, ServerHandshakeSecret, MasterSecret, ClientApplicationSecret, ServerApplicationSecret;
  TBytes PeerPublic, DhPrime, DhGenerator;
  TBytes PendingReadKey, PendingReadIv, PendingReadMacKey;
  std::vector<TBytes> PeerCertificates;
  std::unique_ptr<THestraTlsPeerKey> PeerKey;

  void SendHandshake(TByteSpan Message, bool Encrypted);
  void SendAlert(uint8_t Level, uint8_t Description);
  void Fail(const std::string& Message, uint8_t Alert, bool SendIt);
  void CheckServerCertificate();
  void CreateKeyShare(uint16_t Group);
  TBytes BuildClientHello();
  static void TrackExtension(std::vector<uint16_t>& Seen, uint16_t Type);
  static bool IsIpLiteral(const std::string& Name);
  TBytes Random(int32_t Count) const;
  void RecordLoop(bool& Processed);
  void DispatchRecord(uint8_t Type, uint16_t RecordVersion, TBytes& Fragment);
  void DispatchContent(uint8_t Type, TBytes& Data);
  void HandleAlert(const TBytes& Data);
  void DispatchHandshake(const TBytes& Message);
  void ProcessServerHello(const TBytes& Message);
  void Tls13EncryptedExtensions(const TBytes& Message);
  void Tls13CertificateRequest(const TBytes& Message);
  void ProcessCertificate(const TBytes& Message, bool Tls13);
  void Tls13CertificateVerify(const TBytes& Message);
  void Tls13Finished(const TBytes& Message);
  void Tls13PostHandshake(const TBytes& Message);
  void LegacyDispatch(const TBytes& Message);
  void LegacyServerKeyExchange(const TBytes& Message);
  void LegacyCertificateRequest(const TBytes& Message);
  void LegacyServerHelloDone(const TBytes& Message);
  void LegacyChangeCipherSpec(const TBytes& Data);
  void LegacyFinished(const TBytes& Message);
  std::unique_ptr<THestraTlsRecordProtection> Tls13Protection(TByteSpan Secret);
  // The fields that hold key material, which a failure or the end wipes.
  static std::span<TBytes THestraTlsClient::*const> SecretFields();
  void WipeSecrets() noexcept;
};

std::unique_ptr<THestraTlsClient> CreateTlsClient(const std::string& ServerName);
