// The TLS client engine.

#include "Hestra/tls/Hestra.Tls.h"

#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/tls/Hestra.Tls.Message.h"
#include "Hestra/tls/Hestra.Tls.Verify.Linux.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Every failed check below ends here. FeedInput catches the exception and passes its alert code to
// Fail, so the code chosen at each call site is what the server is told.
[[noreturn]] void Error(const std::string& Message, uint8_t Alert)
{
  throw EHestraTlsError(Message, Alert);
}

// The shortest RSA modulus and finite-field group accepted from a server.
constexpr int32_t MinRsaBits = 2048;
// Counted in bytes after leading zeros are stripped, so 256 bytes stand for the 2048-bit minimum.
constexpr size_t MinDhBytes = 256;

// A ServerHello whose random equals these 32 bytes is a HelloRetryRequest; ProcessServerHello
// compares them with memcmp.
const uint8_t HelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                      0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                      0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// BuildClientHello writes the byte length of this list as the literal 22, which is 11 entries of 2
// bytes. Changing the number of entries means changing that literal too.
const uint16_t OfferedSchemes[11] = {0x0804, 0x0403, 0x0805, 0x0503, 0x0806, 0x0603,
                                     0x0401, 0x0501, 0x0601, 0x0203, 0x0201};

// Writes one extension as type, 16-bit length and data. An empty Data still yields a valid
// four-byte extension, which is how extended master secret is offered.
void Extension(THestraTlsWriter& W, uint16_t Type, TByteSpan Data)
{
  W.WriteUInt16(Type);
  W.WriteVector16(Data);
}

// The offset is checked first so that the subtraction cannot wrap, and no sum is formed that could
// overflow. With Size 10 and Offset 8, two bytes are left, so a Count of 2 passes and 3 fails.
bool RangeOk(size_t Size, int32_t Offset, int32_t Count)
{
  return Offset >= 0 && Count >= 0 && static_cast<size_t>(Offset) <= Size &&
         static_cast<size_t>(Count) <= Size - static_cast<size_t>(Offset);
}

// Wipes its bytes when it goes out of scope.
struct TWiped {
  TBytes B;
  ~TWiped() { WipeTlsBytes(B); }
};

// Any group but secp384r1 maps to P-256, so callers must have handled X25519 and rejected unknown
// groups before they ask.
THestraCryptoEcCurve GroupCurve(uint16_t Group)
{
  return Group == tngSecp384r1 ? ecP384 : ecP256;
}

} // namespace

std::unique_ptr<THestraTlsClient> CreateTlsClient(const std::string& ServerName)
{
  return std::make_unique<THestraTlsClient>(ServerName);
}

THestraTlsClient::THestraTlsClient(const std::string& Name) : TrustBundle(TlsDefaultTrustBundle()), ServerName(Name) {}

// Goes further than WipeSecrets: the randoms, session ID, public key share, cookie and
// certificates are not in the secret list, but are cleared here as well.
THestraTlsClient::~THestraTlsClient()
{
  WipeSecrets();
  WipeTlsBytes(ClientRandom);
  WipeTlsBytes(ServerRandom);
  WipeTlsBytes(LegacySessionId);
  WipeTlsBytes(KeySharePublic);
  WipeTlsBytes(RetryCookie);
  for (TBytes& c : PeerCertificates)
    WipeTlsBytes(c);
}

// The one list of byte fields that hold key material. WipeSecrets clears what it names and
// HoldsSecrets tests it, so a new secret field must be added here or both will miss it.
std::span<TBytes THestraTlsClient::*const> THestraTlsClient::SecretFields()
{
  static constexpr TBytes THestraTlsClient::*fields[] = {&THestraTlsClient::KeySharePrivate,
                                                         &THestraTlsClient::ClientHandshakeSecret,
                                                         &THestraTlsClient::ServerHandshakeSecret,
                                                         &THestraTlsClient::MasterSecret,
                                                         &THestraTlsClient::ClientApplicationSecret,
                                                         &THestraTlsClient::ServerApplicationSecret,
                                                         &THestraTlsClient::PeerPublic,
                                                         &THestraTlsClient::DhPrime,
                                                         &THestraTlsClient::DhGenerator,
                                                         &THestraTlsClient::PendingReadKey,
                                                         &THestraTlsClient::PendingReadIv,
                                                         &THestraTlsClient::PendingReadMacKey};
  return fields;
}

// Drops the record protection objects together with the fields, after which nothing can be sealed
// or opened. Fail therefore sends its alert before it calls this.
void THestraTlsClient::WipeSecrets() noexcept
{
  for (TBytes THestraTlsClient::*f : SecretFields())
    WipeTlsBytes(this->*f);
  ReadProtection.reset();
  WriteProtection.reset();
}

// Buffered transcript bytes count as held secrets too, although WipeSecrets leaves them alone;
// callers clear the transcript separately.
bool THestraTlsClient::HoldsSecrets() const
{
  for (TBytes THestraTlsClient::*f : SecretFields())
    if (!(this->*f).empty())
      return true;
  return ReadProtection || WriteProtection || !Transcript.Stored().empty();
}

// An installed RandomSource replaces the system generator for every random value the client draws.
// It receives a buffer already sized to Count and has to fill it in place.
TBytes THestraTlsClient::Random(int32_t Count) const
{
  if (!RandomSource)
    return GetRandomBytes(Count);
  TBytes out(static_cast<size_t>(Count));
  RandomSource(out);
  return out;
}

bool THestraTlsClient::IsIpLiteral(const std::string& Name)
{
  if (Name.find(':') != std::string::npos)
    return true;
  int groups = 0, digits = 0, value = 0;
  // Runs one step past the last character so that the end of the string closes the final group
  // just as a dot does.
  for (size_t i = 0; i <= Name.size(); ++i) {
    if (i == Name.size() || Name[i] == '.') {
      // An empty group, as in 1..2.3 or after a trailing dot, has no digits and rules out an
      // address.
      if (digits == 0 || value > 255)
        return false;
      ++groups;
      digits = value = 0;
    } else if (Name[i] >= '0' && Name[i] <= '9' && digits < 3) {
      value = value * 10 + (Name[i] - '0');
      ++digits;
    } else {
      return false;
    }
  }
  return groups == 4;
}

// Callers keep one Seen list per extension block, because a type may appear once in each block.
// The cap of 64 also bounds the linear search.
void THestraTlsClient::TrackExtension(std::vector<uint16_t>& Seen, uint16_t Type)
{
  if (Seen.size() >= 64)
    Error("Too many TLS extensions", taDecodeError);
  if (std::find(Seen.begin(), Seen.end(), Type) != Seen.end())
    Error("Duplicate TLS extension", taIllegalParameter);
  Seen.push_back(Type);
}

// Replaces the current key pair with a fresh one for Group. StartHandshake uses it for the first
// X25519 share, and a retry request or an ECDHE server that picks another group calls it again.
void THestraTlsClient::CreateKeyShare(uint16_t Group)
{
  if (Group != tngX25519 && Group != tngSecp256r1 && Group != tngSecp384r1)
    Error("Unsupported TLS key-share group", taIllegalParameter);
  WipeTlsBytes(KeySharePrivate);
  WipeTlsBytes(KeySharePublic);
  KeyShareGroup = Group;
  if (Group == tngX25519) {
    KeySharePrivate = Random(32);
    X25519PublicKey(KeySharePublic, KeySharePrivate);
    return;
  }
  const THestraCryptoEcCurve curve = GroupCurve(Group);
  // A random string of the right size may still not be a usable private scalar for the curve.
  // EcPublicKey then throws and a new one is drawn, with 128 attempts as the bound so that a
  // broken random source cannot loop forever.
  for (int attempt = 0; attempt < 128; ++attempt) {
    WipeTlsBytes(KeySharePrivate);
    KeySharePrivate = Random(EcCurveSize(curve));
    try {
      EcPublicKey(KeySharePublic, curve, KeySharePrivate);
      return;
    } catch (const EHestraCryptoError&) {
      WipeTlsBytes(KeySharePublic);
    }
  }
  WipeTlsBytes(KeySharePrivate);
  Error("Unable to generate a TLS key share", taInternalError);
}

// Builds the hello from the fields as they stand, for both the first flight and the retry. The
// random and session ID are therefore the same in both, while the key share and cookie reflect
// what the retry request changed.
TBytes THestraTlsClient::BuildClientHello()
{
  // Kept in a field because a server-name response is acceptable only if the name was really sent;
  // the ServerHello and EncryptedExtensions handlers check it.
  SniSent = !ServerName.empty() && !IsIpLiteral(ServerName);
  THestraTlsWriter body;
  body.WriteUInt16(0x0303);
  body.WriteBytes(ClientRandom);
  body.WriteVector8(LegacySessionId);
  THestraTlsWriter suites;
  for (uint16_t s : TlsOfferedSuites)
    suites.WriteUInt16(s);
  suites.WriteUInt16(0x00FF);
  body.WriteVector16(suites.TakeBytes());
  // One compression method, the null one. ProcessServerHello rejects any other choice.
  body.WriteUInt8(1);
  body.WriteUInt8(0);

  THestraTlsWriter ext, data;
  if (SniSent) {
    if (ServerName.size() < 1 || ServerName.size() > 253)
      Error("TLS server name has an invalid length", taInternalError);
    for (unsigned char c : ServerName)
      if (c == 0 || c > 0x7F)
        Error("TLS server name must be an ASCII DNS name", taInternalError);
    // The outer list length covers the name type (1 byte), the name length (2 bytes) and the name.
    // For example.com, 11 characters, it is 14, followed by the inner length 11.
    data.WriteUInt16(static_cast<uint16_t>(ServerName.size() + 3));
    data.WriteUInt8(0);
    data.WriteVector16(TByteSpan(reinterpret_cast<const uint8_t*>(ServerName.data()), ServerName.size()));
    Extension(ext, texServerName, data.TakeBytes());
  }
  // Byte length of the list: three groups of two bytes each. CreateKeyShare must be able to serve
  // every group named here, as the server may ask for any of them.
  data.WriteUInt16(6);
  for (uint16_t g : {tngX25519, tngSecp256r1, tngSecp384r1})
    data.WriteUInt16(g);
  Extension(ext, texSupportedGroups, data.TakeBytes());
  const uint8_t pointFormats[2] = {1, 0};
  Extension(ext, texEcPointFormats, pointFormats);
  data.WriteUInt16(22);
  for (uint16_t s : OfferedSchemes)
    data.WriteUInt16(s);
  Extension(ext, texSignatureAlgorithms, data.TakeBytes());
  Extension(ext, texExtendedMasterSecret, {});
  // A single zero byte is the length of an empty renegotiated-connection field, which marks this
  // as an initial handshake.
  const uint8_t reneg[1] = {0};
  Extension(ext, texRenegotiationInfo, reneg);
  // Four versions of two bytes each, newest first. The legacy version field above stays at 0x0303,
  // so this list is what tells the server that TLS 1.3 is possible.
  data.WriteUInt8(8);
  for (uint16_t v : {0x0304, 0x0303, 0x0302, 0x0301})
    data.WriteUInt16(static_cast<uint16_t>(v));
  Extension(ext, texSupportedVersions, data.TakeBytes());
  // The cookie is filled in only by a HelloRetryRequest that carried one, so the first hello never
  // contains this extension.
  if (!RetryCookie.empty()) {
    data.WriteVector16(RetryCookie);
    Extension(ext, texCookie, data.TakeBytes());
  }
  // The list holds one share: group (2 bytes), key length (2 bytes) and key. An X25519 key of 32
  // bytes gives 36, a P-256 point of 65 bytes gives 69.
  data.WriteUInt16(static_cast<uint16_t>(4 + KeySharePublic.size()));
  data.WriteUInt16(KeyShareGroup);
  data.WriteVector16(KeySharePublic);
  Extension(ext, texKeyShare, data.TakeBytes());
  body.WriteVector16(ext.TakeBytes());
  return BuildHandshakeMessage(thtClientHello, body.TakeBytes());
}

// Queues one handshake message as a record. It does not touch the transcript; callers add the
// message themselves, because the order of adding and hashing differs between steps.
void THestraTlsClient::SendHandshake(TByteSpan Message, bool Encrypted)
{
  TBytes record;
  if (Encrypted) {
    if (!WriteProtection)
      Error("TLS write keys are not installed", taInternalError);
    record = WriteProtection->SealRecord(tctHandshake, Message);
  } else {
    // The first hello goes out with record version 0x0301, which old servers accept, and the hello
    // after a retry request with 0x0303.
    BuildPlaintextRecord(record, tctHandshake, Message, FRetryReceived ? 0x0303 : 0x0301);
  }
  OutputQueue.Append(record);
}

void THestraTlsClient::SendAlert(uint8_t Level, uint8_t Description)
{
  const uint8_t alert[2] = {Level, Description};
  TBytes record;
  if (WriteProtection) {
    record = WriteProtection->SealRecord(tctAlert, alert);
  } else {
    const bool legacy = FVersion == tvTls12 || FVersion == tvTls11 || FVersion == tvTls10;
    BuildPlaintextRecord(record, tctAlert, alert, legacy ? TlsWireVersion(FVersion) : 0x0303);
  }
  OutputQueue.Append(record);
}

// Moves the connection to its final failed state. The first failure wins: later calls return at
// once, so the stored message and alert keep naming the original cause. OutputQueue is left as it
// is, so the caller can still fetch and send the alert.
void THestraTlsClient::Fail(const std::string& Message, uint8_t Alert, bool SendIt)
{
  if (FState == tsFailed)
    return;
  FErrorMessage = Message;
  FErrorAlert = Alert;
  if (SendIt) {
    // The alert needs the write keys, so it must be built before WipeSecrets. An exception while
    // sealing it is swallowed, as it must not stop the cleanup or hide the first error.
    try {
      SendAlert(2, Alert);
    } catch (...) {
    }
  }
  FState = tsFailed;
  FStep = stNone;
  // Marking both directions closed makes a later Close return without queuing a second alert.
  FPeerClosed = true;
  FCloseSent = true;
  InputQueue.Clear();
  HandshakeQueue.Clear();
  PlaintextQueue.Clear();
  Transcript.Clear();
  WipeSecrets();
}

// Works once, from tsNew. It queues the hello in OutputQueue; the caller must deliver it and then
// hand the server's bytes to FeedInput.
void THestraTlsClient::StartHandshake()
{
  if (FState != tsNew)
    Error("TLS handshake has already been started", taInternalError);
  try {
    ClientRandom = Random(32);
    LegacySessionId = Random(32);
    // The first hello gambles on X25519. A server that wants another offered group asks for it by
    // HelloRetryRequest in TLS 1.3 or names it in ServerKeyExchange in earlier versions.
    CreateKeyShare(tngX25519);
    const TBytes hello = BuildClientHello();
    Transcript.AddMessage(hello);
    SendHandshake(hello, false);
    FState = tsHandshaking;
    FStep = stServerHello;
  } catch (const std::exception& e) {
    // Nothing has reached the server yet, so no alert is sent. The partial output is dropped and
    // the exception goes on to the caller, unlike errors in FeedInput, which become a return
    // value.
    FErrorMessage = e.what();
    FState = tsFailed;
    FStep = stNone;
    WipeSecrets();
    WipeTlsBytes(ClientRandom);
    WipeTlsBytes(LegacySessionId);
    WipeTlsBytes(KeySharePublic);
    Transcript.Clear();
    OutputQueue.Clear();
    throw;
  }
}

// Takes bytes from the server in pieces of any size. Returns 0 when at least one whole record was
// handled, 1 when more input is needed and 2 when the connection has failed. Misuse by the caller,
// a bad range or a call before StartHandshake, throws instead and leaves the state unchanged.
uint8_t THestraTlsClient::FeedInput(TByteSpan Bytes, int32_t Offset, int32_t Count)
{
  if (!RangeOk(Bytes.size(), Offset, Count))
    Error("TLS input range is out of bounds", taInternalError);
  if (FState == tsFailed)
    return 2;
  if (FState == tsNew)
    Error("Start the TLS handshake before input", taInternalError);
  // Compares against the room left rather than adding, so a large Count cannot overflow. The queue
  // holds at most 4 MiB of input.
  if (Count > 0x400000 - InputQueue.Count()) {
    Fail("TLS input queue is full", taRecordOverflow, true);
    return 2;
  }
  bool processed = false;
  try {
    InputQueue.Append(Bytes, Offset, Count);
    // Processed is passed by reference so that it survives an early return from the loop when a
    // partial record follows complete ones.
    RecordLoop(processed);
  } catch (const EHestraTlsError& e) {
    Fail(e.what(), e.AlertCode, true);
    return 2;
  } catch (const EHestraCryptoError& e) {
    Fail(std::string("TLS crypto failure: ") + e.what(), taInternalError, true);
    return 2;
  } catch (const std::exception& e) {
    Fail(std::string("TLS internal failure: ") + e.what(), taInternalError, true);
    return 2;
  }
  if (FState == tsFailed)
    return 2;
  return processed ? 0 : 1;
}

// Cuts whole records off the input queue. A partial record stays queued with its header, and the
// next FeedInput reads that header again.
void THestraTlsClient::RecordLoop(bool& Processed)
{
  while (InputQueue.Count() >= 5 && FState != tsFailed) {
    const uint8_t type = InputQueue.PeekByte(0);
    const uint16_t version = static_cast<uint16_t>((InputQueue.PeekByte(1) << 8) | InputQueue.PeekByte(2));
    const int32_t length = (InputQueue.PeekByte(3) << 8) | InputQueue.PeekByte(4);
    // 0x4800 is 18432 bytes, a full 16384-byte fragment plus 2048 for protection overhead.
    // Checking it before waiting for the body stops an oversized record as soon as its header
    // arrives.
    if (length > 0x4800)
      Error("TLS record is too large", taRecordOverflow);
    // A header announcing 100 bytes needs 105 in the queue; with 104 the loop stops and nothing is
    // consumed.
    if (InputQueue.Count() < 5 + length)
      return;
    TWiped fragment;
    InputQueue.Peek(fragment.B, 5, length);
    // The record leaves the queue before it is handled, so that handlers which clear the queues,
    // as Fail does, find them consistent.
    InputQueue.Discard(5 + length);
    DispatchRecord(type, version, fragment.B);
    Processed = true;
  }
}

// Decides whether a record is opened with the read keys or passed on as plaintext, then gives the
// content to DispatchContent.
void THestraTlsClient::DispatchRecord(uint8_t Type, uint16_t RecordVersion, TBytes& Fragment)
{
  if (RecordVersion < 0x0301 || RecordVersion > 0x0303)
    Error("Unsupported TLS record version", taProtocolVersion);
  // TLS 1.3 servers may send a dummy ChangeCipherSpec for the benefit of middleboxes. It is
  // dropped during the handshake, and also while the version is still open, because it carries no
  // meaning there. Any other form falls through and is rejected.
  if (Type == tctChangeCipherSpec && FState == tsHandshaking && Fragment.size() == 1 && Fragment[0] == 1 &&
      (FVersion == tvTls13 || FVersion == tvNone)) {
    if (RecordVersion != 0x0303)
      Error("Invalid TLS ChangeCipherSpec version", taProtocolVersion);
    return;
  }
  const bool legacy = FVersion == tvTls12 || FVersion == tvTls11 || FVersion == tvTls10;
  if (Type == tctChangeCipherSpec && legacy && RecordVersion != TlsWireVersion(FVersion))
    Error("Invalid TLS ChangeCipherSpec version", taProtocolVersion);
  // In the older versions ChangeCipherSpec bypasses the read keys and goes straight to
  // LegacyChangeCipherSpec, which refuses it once ReadProtection is set. For everything else the
  // true content type comes out of OpenRecord, since TLS 1.3 hides it inside the encrypted record.
  if (ReadProtection && !(legacy && Type == tctChangeCipherSpec)) {
    uint8_t inner = 0;
    TWiped plain;
    ReadProtection->OpenRecord(Type, RecordVersion, Fragment, inner, plain.B);
    DispatchContent(inner, plain.B);
    return;
  }
  DispatchContent(Type, Fragment);
}

void THestraTlsClient::DispatchContent(uint8_t Type, TBytes& Data)
{
  switch (Type) {
  case tctChangeCipherSpec:
    if (FVersion == tvTls12 || FVersion == tvTls11 || FVersion == tvTls10)
      LegacyChangeCipherSpec(Data);
    else
      Error("Unexpected TLS ChangeCipherSpec", taUnexpectedMessage);
    return;
  case tctAlert:
    HandleAlert(Data);
    return;
  case tctHandshake: {
    // The limit is a four-byte header plus the largest 24-bit length: 4 + 16777215 = 16777219, or
    // 0x1000003. The widening cast keeps the size comparison signed.
    if (static_cast<int64_t>(Data.size()) > 0x1000003 - HandshakeQueue.Count())
      Error("TLS handshake buffer is too large", taDecodeError);
    HandshakeQueue.Append(Data);
    // Record and message borders are independent: one record may hold several messages, and one
    // message may span records. Length bytes 00 01 2C mean a 300-byte body, so the loop waits
    // until 304 bytes are queued.
    while (HandshakeQueue.Count() >= 4 && FState != tsFailed) {
      const int32_t len =
          (HandshakeQueue.PeekByte(1) << 16) | (HandshakeQueue.PeekByte(2) << 8) | HandshakeQueue.PeekByte(3);
      if (HandshakeQueue.Count() < 4 + len)
        return;
      TWiped message;
      HandshakeQueue.Peek(message.B, 0, 4 + len);
      // Removing the message before dispatch matters: handlers at a key change test
      // HandshakeQueue.Count() for zero to prove that nothing follows their message.
      HandshakeQueue.Discard(4 + len);
      DispatchHandshake(message.B);
    }
    return;
  }
  case tctApplicationData:
    if (FState != tsEstablished)
      Error("Application data before TLS handshake", taUnexpectedMessage);
    // At most 16 MiB of unread data is held. A caller who feeds input without draining it through
    // ReadPlaintext runs into this and loses the connection.
    if (static_cast<int64_t>(Data.size()) > 0x1000000 - PlaintextQueue.Count())
      Error("TLS application-data queue is full", taInternalError);
    PlaintextQueue.Append(Data);
    return;
  default:
    Error("Unknown TLS record content type", taUnexpectedMessage);
  }
}

// Any alert other than close_notify ends the connection, even one sent at warning level, and no
// alert goes back in reply.
void THestraTlsClient::HandleAlert(const TBytes& Data)
{
  if (Data.size() != 2)
    Error("Malformed TLS alert", taDecodeError);
  if (Data[1] != taCloseNotify) {
    if (Data[0] != 1 && Data[0] != 2)
      Error("Malformed TLS alert level", taDecodeError);
    Fail(HestraCryptoFormat("Peer sent TLS alert %d", Data[1]), Data[1], false);
    return;
  }
  // Must be set before Close, which looks at this flag to choose tsClosed over tsClosing.
  FPeerClosed = true;
  if (!FCloseSent)
    Close();
  FState = FCloseSent ? tsClosed : tsClosing;
}

// Routes a message by step and version. The order of the handshake is enforced here: each step
// names the types it accepts, and its handler moves FStep on after success.
void THestraTlsClient::DispatchHandshake(const TBytes& Message)
{
  // DispatchContent passes on whole messages with their four-byte header, so the type byte is
  // present even if the body is empty.
  const uint8_t type = Message[0];
  // Comes before the version tests because ServerHello is what sets FVersion. After a retry
  // request the step is still stServerHello, although the version is already TLS 1.3.
  if (FStep == stServerHello) {
    if (type != thtServerHello)
      Error("Expected TLS ServerHello", taUnexpectedMessage);
    ProcessServerHello(Message);
    return;
  }
  if (FVersion == tvTls12 || FVersion == tvTls11 || FVersion == tvTls10) {
    LegacyDispatch(Message);
    return;
  }
  if (FVersion != tvTls13)
    Error("TLS version is not negotiated", taUnexpectedMessage);
  if (FState == tsEstablished) {
    Tls13PostHandshake(Message);
    return;
  }
  switch (FStep) {
  case stEncryptedExtensions:
    if (type != thtEncryptedExtensions)
      Error("Expected TLS EncryptedExtensions", taUnexpectedMessage);
    Tls13EncryptedExtensions(Message);
    return;
  // CertificateRequest is optional and comes before the certificate. Once one was handled the step
  // is stCertificate, which refuses a second.
  case stCertificateOrRequest:
    if (type == thtCertificateRequest)
      Tls13CertificateRequest(Message);
    else if (type == thtCertificate)
      ProcessCertificate(Message, true);
    else
      Error("Expected TLS Certificate", taUnexpectedMessage);
    return;
  case stCertificate:
    if (type != thtCertificate)
      Error("Expected TLS Certificate", taUnexpectedMessage);
    ProcessCertificate(Message, true);
    return;
  case stCertificateVerify:
    if (type != thtCertificateVerify)
      Error("Expected TLS CertificateVerify", taUnexpectedMessage);
    Tls13CertificateVerify(Message);
    return;
  case stServerFinished:
    if (type != thtFinished)
      Error("Expected TLS Finished", taUnexpectedMessage);
    Tls13Finished(Message);
    return;
  default:
    Error("Unexpected TLS handshake message", taUnexpectedMessage);
  }
}

// Parses the hello fully before judging it, because which extensions are legal depends on the
// version they select. It then ends in one of three ways: answering a retry request, deriving the
// TLS 1.3 handshake keys, or recording the choices of an older version.
void THestraTlsClient::ProcessServerHello(const TBytes& Message)
{
  // The reader starts behind the message type and the three length bytes; the other message
  // parsers do the same.
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  const uint16_t legacyVersion = r.ReadUInt16();
  if (legacyVersion < 0x0301 || legacyVersion > 0x0303)
    Error("Invalid TLS ServerHello version", taProtocolVersion);
  const TBytes random = r.ReadBytes(32);
  const bool hrr = std::memcmp(random.data(), HelloRetryRandom, 32) == 0;
  const TBytes sessionId = r.ReadVector8();
  const uint16_t suite = r.ReadUInt16();
  if (r.ReadUInt8() != 0)
    Error("TLS compression is unsupported", taIllegalParameter);
  TBytes extensions;
  // Servers of the older versions may leave out the extension block altogether, which is read as
  // an empty one.
  if (r.Remaining() > 0)
    r.ReadVector16(extensions);
  r.ExpectEnd();

  std::vector<uint16_t> seen;
  bool sawServerName = false, sawPointFormats = false, sawEms = false, sawVersions = false, sawCookie = false;
  bool sawKeyShare = false, sawReneg = false;
  uint16_t selected = 0;
  TBytes cookie, keyShare;
  THestraTlsReader er(extensions);
  while (er.Remaining() > 0) {
    const uint16_t type = er.ReadUInt16();
    const TBytes data = er.ReadVector16();
    TrackExtension(seen, type);
    THestraTlsReader d(data);
    switch (type) {
    case texServerName:
      if (!data.empty())
        Error("Malformed server-name response", taDecodeError);
      sawServerName = true;
      break;
    case texEcPointFormats: {
      const TBytes list = d.ReadVector8();
      d.ExpectEnd();
      // The list must include format 0, uncompressed, as the legacy point checks accept no other
      // encoding.
      if (std::find(list.begin(), list.end(), 0) == list.end())
        Error("Unsupported EC point format", taIllegalParameter);
      sawPointFormats = true;
      break;
    }
    case texExtendedMasterSecret:
      if (!data.empty())
        Error("Malformed extended-master-secret extension", taDecodeError);
      sawEms = true;
      break;
    case texSupportedVersions:
      selected = d.ReadUInt16();
      d.ExpectEnd();
      sawVersions = true;
      break;
    case texCookie:
      cookie = d.ReadVector16();
      d.ExpectEnd();
      if (cookie.empty())
        Error("Empty TLS retry cookie", taIllegalParameter);
      sawCookie = true;
      break;
    case texKeyShare:
      keyShare = data;
      sawKeyShare = true;
      break;
    case texRenegotiationInfo: {
      const TBytes inner = d.ReadVector8();
      d.ExpectEnd();
      // A non-empty value would refer to an earlier handshake on this connection, and there is
      // none.
      if (!inner.empty())
        Error("TLS renegotiation is unsupported", taHandshakeFailure);
      sawReneg = true;
      break;
    }
    default:
      Error("Unsolicited TLS ServerHello extension", taUnsupportedExtension);
    }
  }

  THestraTlsVersion version;
  // The extension alone marks TLS 1.3. The legacy field must then still read 0x0303, and no
  // version but 0x0304 may be selected this way; older versions are taken from the legacy field.
  if (sawVersions) {
    if (selected != 0x0304 || legacyVersion != 0x0303)
      Error("Unsupported selected TLS version", taProtocolVersion);
    version = tvTls13;
  } else {
    if (hrr)
      Error("HelloRetryRequest has no TLS version", taMissingExtension);
    version = legacyVersion == 0x0303 ? tvTls12 : legacyVersion == 0x0302 ? tvTls11 : tvTls10;
  }
  // Set before the remaining checks, so an alert raised by one of them carries the record version
  // of the chosen protocol.
  FVersion = version;
  THestraTlsCipherSuiteInfo info;
  if (!GetTlsCipherSuiteInfo(suite, version, info))
    Error("Server selected an unoffered cipher", taIllegalParameter);
  SuiteInfo = info;

  if (version == tvTls13) {
    if (!TlsBytesEqual(sessionId, LegacySessionId))
      Error("TLS 1.3 session ID was not echoed", taIllegalParameter);
    if (!sawKeyShare)
      Error("TLS ServerHello has no key share", taMissingExtension);
    if (sawEms || sawReneg || sawServerName || sawPointFormats)
      Error("Invalid TLS 1.3 ServerHello extension", taUnsupportedExtension);
    THestraTlsReader kr(keyShare);
    const uint16_t group = kr.ReadUInt16();
    TBytes serverKey;
    // A retry request names only the wanted group, without a key.
    if (!hrr)
      serverKey = kr.ReadVector16();
    kr.ExpectEnd();
    if (hrr) {
      if (HandshakeQueue.Count() != 0)
        Error("Handshake data follows TLS HelloRetryRequest", taUnexpectedMessage);
      if (FRetryReceived)
        Error("Second TLS HelloRetryRequest", taUnexpectedMessage);
      // The wanted group must be one that was offered, and not the one already tried, since
      // repeating it would change nothing.
      if ((group != tngX25519 && group != tngSecp256r1 && group != tngSecp384r1) || group == KeyShareGroup)
        Error("Invalid TLS retry key-share group", taIllegalParameter);
      // For a retry the transcript must run: hash of the first hello, the retry request, the
      // second hello. The replacement has to come first, while the first hello is the only message
      // recorded.
      Transcript.ReplaceWithMessageHash(SuiteInfo.PrfHash);
      Transcript.AddMessage(Message);
      FRetryReceived = true;
      RetrySuite = suite;
      // May be empty, in which case BuildClientHello leaves the cookie extension out.
      RetryCookie = cookie;
      CreateKeyShare(group);
      const TBytes hello = BuildClientHello();
      Transcript.AddMessage(hello);
      SendHandshake(hello, false);
      // FStep stays at stServerHello, so the next message must be the real ServerHello.
      // FRetryReceived makes a second retry request fail.
      return;
    }
    if (sawCookie)
      Error("Cookie in final TLS ServerHello", taUnsupportedExtension);
    if (FRetryReceived && suite != RetrySuite)
      Error("TLS retry changed cipher suite", taIllegalParameter);
    if (group != KeyShareGroup)
      Error("Server selected the wrong key share", taIllegalParameter);
    // Messages after ServerHello are protected with the new keys. Plaintext bytes already queued
    // behind it would otherwise be taken for protected ones.
    if (HandshakeQueue.Count() != 0)
      Error("Handshake data follows TLS ServerHello", taUnexpectedMessage);
    FCipherSuite = suite;
    ServerRandom = random;
    Transcript.AddMessage(Message);
    TWiped shared;
    if (group == tngX25519 && serverKey.size() != 32)
      Error("Invalid X25519 server key share", taIllegalParameter);
    try {
      if (group == tngX25519)
        X25519SharedSecret(shared.B, KeySharePrivate, serverKey);
      else
        EcdhSharedSecret(shared.B, GroupCurve(group), KeySharePrivate, serverKey);
    } catch (const EHestraCryptoError&) {
      Error("Invalid TLS server key share", taIllegalParameter);
    }
    // Handshake keys.
    const THestraCryptoHashAlgorithm h = SuiteInfo.PrfHash;
    const size_t hLen = static_cast<size_t>(TlsHashLength(h));
    // No pre-shared key is in use, so zeros of hash length stand in for it, and later for the
    // input of the master secret. With a 32-byte hash these are 32 zero bytes.
    const TBytes zeros(hLen, 0);
    TWiped early, derived;
    HmacBytes(early.B, h, zeros, zeros);
    const TBytes emptyHash = HashBytes(h, TByteSpan());
    DeriveSecret(derived.B, h, early.B, "derived", emptyHash);
    // MasterSecret first serves as a holder for the handshake secret. Both traffic secrets and the
    // next derivation read it before the real master secret replaces it below.
    HmacBytes(MasterSecret, h, derived.B, shared.B);
    // Covers everything up to and including ServerHello, so it must be taken after that message
    // was added and before any other is.
    const TBytes th = Transcript.Hash(h);
    DeriveSecret(ClientHandshakeSecret, h, MasterSecret, "c hs traffic", th);
    DeriveSecret(ServerHandshakeSecret, h, MasterSecret, "s hs traffic", th);
    DeriveSecret(derived.B, h, MasterSecret, "derived", emptyHash);
    TWiped master;
    HmacBytes(master.B, h, derived.B, zeros);
    WipeTlsBytes(MasterSecret);
    MasterSecret = std::move(master.B);
    // Both directions switch at once. From here the client's alerts are sealed too, and the
    // Finished sent later uses these keys.
    WriteProtection = Tls13Protection(ClientHandshakeSecret);
    ReadProtection = Tls13Protection(ServerHandshakeSecret);
    WipeTlsBytes(KeySharePrivate);
    FStep = stEncryptedExtensions;
    return;
  }

  // TLS 1.2, 1.1, 1.0.
  if (sessionId.size() > 32)
    Error("TLS session ID is too long", taIllegalParameter);
  if (sawKeyShare || sawCookie)
    Error("Invalid legacy ServerHello extension", taUnsupportedExtension);
  // A server may confirm the name only if the hello carried one.
  if (sawServerName && !SniSent)
    Error("Unsolicited server-name response", taUnsupportedExtension);
  // A server able to speak TLS 1.3 that settles for less marks the end of its random: seven
  // letters at bytes 24 to 30, then 0 or 1 in byte 31. The hello offered TLS 1.3, so the marker
  // means that the offer was changed on the way.
  static const uint8_t downgrade[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
  if (std::memcmp(random.data() + 24, downgrade, 7) == 0 && (random[31] == 0x00 || random[31] == 0x01))
    Error("TLS downgrade marker received", taIllegalParameter);
  FCipherSuite = suite;
  FExtendedMasterSecret = sawEms;
  ServerRandom = random;
  Transcript.AddMessage(Message);
  FStep = stLegacyCertificate;
}

// Expands one traffic secret into key and IV for a new record protection object. SuiteInfo must be
// set first, as it supplies the hash and both lengths. The MAC key is empty because TLS 1.3 suites
// authenticate as part of the encryption.
std::unique_ptr<THestraTlsRecordProtection> THestraTlsClient::Tls13Protection(TByteSpan Secret)
{
  TWiped key, iv;
  HkdfExpandLabel(key.B, SuiteInfo.PrfHash, Secret, "key", {}, SuiteInfo.KeyLength);
  HkdfExpandLabel(iv.B, SuiteInfo.PrfHash, Secret, "iv", {}, SuiteInfo.FixedIvLength);
  return std::make_unique<THestraTlsRecordProtection>(tvTls13, SuiteInfo, key.B, iv.B, TByteSpan());
}

// Accepts the two extensions the hello gives cause for, server name and supported groups, and
// rejects the rest. The group list is checked for form and then ignored, as the key exchange is
// already done.
void THestraTlsClient::Tls13EncryptedExtensions(const TBytes& Message)
{
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  const TBytes extensions = r.ReadVector16();
  r.ExpectEnd();
  std::vector<uint16_t> seen;
  THestraTlsReader er(extensions);
  while (er.Remaining() > 0) {
    const uint16_t type = er.ReadUInt16();
    const TBytes data = er.ReadVector16();
    TrackExtension(seen, type);
    if (type == texServerName) {
      if (!SniSent || !data.empty())
        Error("Invalid server-name response", taUnsupportedExtension);
    } else if (type == texSupportedGroups) {
      try {
        THestraTlsReader d(data);
        const TBytes groups = d.ReadVector16();
        d.ExpectEnd();
        // The exception is caught a few lines below, so that reader errors and this check end in
        // the same message and alert.
        if (groups.empty() || groups.size() % 2)
          throw EHestraTlsError("", taDecodeError);
      } catch (const EHestraTlsError&) {
        Error("Malformed supported-groups response", taDecodeError);
      }
    } else {
      Error("Unsolicited encrypted extension", taUnsupportedExtension);
    }
  }
  Transcript.AddMessage(Message);
  FStep = stCertificateOrRequest;
}

// The client has no certificate to offer, so the request is checked and only remembered.
// Tls13Finished answers it with an empty certificate list. Extensions other than the signature
// algorithms are passed over.
void THestraTlsClient::Tls13CertificateRequest(const TBytes& Message)
{
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  // Requiring an empty context here allows the reply to use a fixed empty one.
  if (!r.ReadVector8().empty())
    Error("Invalid handshake certificate context", taIllegalParameter);
  const TBytes extensions = r.ReadVector16();
  r.ExpectEnd();
  std::vector<uint16_t> seen;
  bool sawSigAlgs = false;
  THestraTlsReader er(extensions);
  while (er.Remaining() > 0) {
    const uint16_t type = er.ReadUInt16();
    const TBytes data = er.ReadVector16();
    TrackExtension(seen, type);
    if (type == texSignatureAlgorithms) {
      try {
        THestraTlsReader d(data);
        const TBytes list = d.ReadVector16();
        d.ExpectEnd();
        if (list.empty() || list.size() % 2)
          throw EHestraTlsError("", taDecodeError);
      } catch (const EHestraTlsError&) {
        Error("Malformed certificate-request signature algorithms", taDecodeError);
      }
      sawSigAlgs = true;
    }
  }
  if (!sawSigAlgs)
    Error("CertificateRequest has no signature algorithms", taMissingExtension);
  Transcript.AddMessage(Message);
  FCertificateRequested = true;
  FStep = stCertificate;
}

// Shared by all versions. It reads the chain, takes the public key from the leaf and has the chain
// checked; only then does the message enter the transcript and the step advance. Possession of the
// private key is proved later, by a signature or by the server being able to decrypt the premaster
// secret.
void THestraTlsClient::ProcessCertificate(const TBytes& Message, bool Tls13)
{
  for (TBytes& c : PeerCertificates)
    WipeTlsBytes(c);
  PeerCertificates.clear();
  PeerKey.reset();
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  if (Tls13 && !r.ReadVector8().empty())
    Error("Invalid server certificate context", taIllegalParameter);
  const TBytes list = r.ReadVector24();
  r.ExpectEnd();
  THestraTlsReader lr(list);
  size_t total = 0;
  while (lr.Remaining() > 0) {
    TBytes der = lr.ReadVector24();
    if (der.empty())
      Error("Empty server certificate", taBadCertificate);
    // TLS 1.3 adds an extension block after each certificate. Its framing and duplicates are
    // checked, and the content is skipped.
    if (Tls13) {
      const TBytes exts = lr.ReadVector16();
      std::vector<uint16_t> seen;
      THestraTlsReader er(exts);
      while (er.Remaining() > 0) {
        TrackExtension(seen, er.ReadUInt16());
        er.ReadVector16();
      }
    }
    if (PeerCertificates.size() >= 64)
      Error("Too many server certificates", taBadCertificate);
    // At most 64 certificates and 4 MiB of DER in total are kept.
    if (total + der.size() > 0x400000)
      Error("Server certificate chain is too large", taBadCertificate);
    total += der.size();
    PeerCertificates.push_back(std::move(der));
  }
  if (PeerCertificates.empty())
    Error("Server sent no certificate", taBadCertificate);
  try {
    // The server's own certificate is the first of the list; its key verifies the handshake
    // signatures.
    PeerKey = THestraTlsPeerKey::CreateFromCertificate(PeerCertificates[0]);
  } catch (const std::exception& e) {
    Error(std::string("Invalid server certificate: ") + e.what(), taBadCertificate);
  }
  if (PeerKey->Kind == 1 && PeerKey->ModulusBits() < MinRsaBits)
    Error("Server RSA key is shorter than 2048 bits", taHandshakeFailure);
  // In the older versions the cipher suite fixes the kind of certificate key. TLS 1.3 suites say
  // nothing about it, and the signature scheme settles it in CertificateVerify.
  if (!Tls13 && PeerKey->Kind != SuiteInfo.Authentication)
    Error("Certificate key does not match the selected cipher suite", taIllegalParameter);
  CheckServerCertificate();
  Transcript.AddMessage(Message);
  if (Tls13)
    FStep = stCertificateVerify;
  else
    FStep = SuiteInfo.KeyExchange == tkxRsa ? stServerHelloDone : stServerKeyExchange;
}

// An installed CertificateVerifier replaces the platform check completely, the host name included.
// Either one accepts with an empty string and refuses with a reason.
void THestraTlsClient::CheckServerCertificate()
{
  const std::string reason = CertificateVerifier
                                 ? CertificateVerifier(PeerCertificates, ServerName)
                                 : VerifyServerCertificateChain(PeerCertificates, ServerName, TrustBundle);
  if (!reason.empty())
    Error("Invalid server certificate: " + reason, taBadCertificate);
}

void THestraTlsClient::Tls13CertificateVerify(const TBytes& Message)
{
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  const uint16_t scheme = r.ReadUInt16();
  const TBytes signature = r.ReadVector16();
  r.ExpectEnd();
  if (signature.empty())
    Error("Empty TLS CertificateVerify signature", taDecodeError);
  // 64 spaces, the label and its zero byte, the transcript hash; written
  // in place (an insert that grows the buffer draws a false -Warray-bounds
  // from GCC 12 at -O2).
  static constexpr std::string_view label = "TLS 1.3, server CertificateVerify";
  // Taken before this message is added, because the signature covers the transcript up to the
  // certificate.
  const TBytes th = Transcript.Hash(SuiteInfo.PrfHash);
  // Filling with 0x20 supplies the 64 spaces, and the other parts are written over the rest. With
  // a 32-byte hash the size is 64 + 33 + 1 + 32 = 130.
  TBytes content(64 + label.size() + 1 + th.size(), 0x20);
  std::copy(label.begin(), label.end(), content.begin() + 64);
  content[64 + label.size()] = 0;
  std::copy(th.begin(), th.end(), content.end() - static_cast<std::ptrdiff_t>(th.size()));
  if (!PeerKey || !PeerKey->VerifySchemeSignature(scheme, content, signature, true))
    Error("TLS CertificateVerify failed", taDecryptError);
  Transcript.AddMessage(Message);
  FStep = stServerFinished;
}

// Checks the server's Finished, derives the application keys, sends the client's closing flight
// and opens the connection. Hashes, key switches and messages depend on each other, so the order
// of the steps is part of the protocol.
void THestraTlsClient::Tls13Finished(const TBytes& Message)
{
  const THestraCryptoHashAlgorithm h = SuiteInfo.PrfHash;
  TByteSpan verify = TByteSpan(Message).subspan(4);
  if (verify.size() != static_cast<size_t>(TlsHashLength(h)))
    Error("Invalid TLS Finished size", taDecodeError);
  // The server's next bytes use the application keys, so nothing read under the handshake keys may
  // be left over.
  if (HandshakeQueue.Count() != 0)
    Error("Handshake data follows TLS Finished", taUnexpectedMessage);
  TWiped expected;
  Tls13FinishedData(expected.B, h, ServerHandshakeSecret, Transcript.Hash(h));
  if (!TlsBytesEqual(expected.B, verify))
    Error("TLS Finished verification failed", taDecryptError);
  Transcript.AddMessage(Message);
  // The application secrets cover the transcript up to the server's Finished. The hash must be
  // taken before the client's own messages are added.
  const TBytes th = Transcript.Hash(h);
  DeriveSecret(ClientApplicationSecret, h, MasterSecret, "c ap traffic", th);
  DeriveSecret(ServerApplicationSecret, h, MasterSecret, "s ap traffic", th);
  ReadProtection = Tls13Protection(ServerApplicationSecret);
  if (FCertificateRequested) {
    // An empty certificate message: one byte for the empty context and three for the empty list.
    const uint8_t empty[4] = {0, 0, 0, 0};
    const TBytes cert = BuildHandshakeMessage(thtCertificate, empty);
    Transcript.AddMessage(cert);
    SendHandshake(cert, true);
  }
  TWiped mine;
  // Hashes the transcript again, since the client's Finished also covers its certificate message
  // if one was sent.
  Tls13FinishedData(mine.B, h, ClientHandshakeSecret, Transcript.Hash(h));
  TWiped finished{BuildHandshakeMessage(thtFinished, mine.B)};
  Transcript.AddMessage(finished.B);
  SendHandshake(finished.B, true);
  // Switching the write side must wait until the client's Finished has been sealed under the
  // handshake keys. The read side was switched earlier, because the server was already finished.
  WriteProtection = Tls13Protection(ClientApplicationSecret);
  // The application secrets are kept, as Tls13PostHandshake derives their successors from them.
  WipeTlsBytes(ClientHandshakeSecret);
  WipeTlsBytes(ServerHandshakeSecret);
  WipeTlsBytes(MasterSecret);
  Transcript.Clear();
  FStep = stDone;
  FHandshakeComplete = true;
  FState = tsEstablished;
}

// Handles what a server may send after the handshake. Session tickets are checked for form and
// dropped, so no session is resumed; key updates replace the read keys and, on request, the write
// keys.
void THestraTlsClient::Tls13PostHandshake(const TBytes& Message)
{
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  if (Message[0] == thtNewSessionTicket) {
    r.ReadUInt32();
    r.ReadUInt32();
    r.ReadVector8();
    if (r.ReadVector16().empty())
      Error("Empty TLS session ticket", taDecodeError);
    const TBytes exts = r.ReadVector16();
    r.ExpectEnd();
    std::vector<uint16_t> seen;
    THestraTlsReader er(exts);
    while (er.Remaining() > 0) {
      TrackExtension(seen, er.ReadUInt16());
      er.ReadVector16();
    }
    return;
  }
  if (Message[0] == thtKeyUpdate) {
    const uint8_t request = r.ReadUInt8();
    r.ExpectEnd();
    if (request > 1)
      Error("Invalid TLS KeyUpdate request", taIllegalParameter);
    const THestraCryptoHashAlgorithm h = SuiteInfo.PrfHash;
    TWiped next;
    HkdfExpandLabel(next.B, h, ServerApplicationSecret, "traffic upd", {}, TlsHashLength(h));
    // After the swap next.B holds the old secret, which TWiped clears at the end of the scope if
    // it is not overwritten before.
    std::swap(ServerApplicationSecret, next.B);
    ReadProtection = Tls13Protection(ServerApplicationSecret);
    if (request == 1) {
      const uint8_t zero[1] = {0};
      // The answer must still be sealed with the old write key, since it is what announces the
      // change; the new key follows. It carries 0, asking for no update in return, so the two
      // sides do not answer each other without end.
      SendHandshake(BuildHandshakeMessage(thtKeyUpdate, zero), true);
      HkdfExpandLabel(next.B, h, ClientApplicationSecret, "traffic upd", {}, TlsHashLength(h));
      std::swap(ClientApplicationSecret, next.B);
      WriteProtection = Tls13Protection(ClientApplicationSecret);
    }
    return;
  }
  Error("Unsupported post-handshake message", taUnexpectedMessage);
}

// ---------------------------------------------------------------------------
// TLS 1.2, 1.1 and 1.0

void THestraTlsClient::LegacyDispatch(const TBytes& Message)
{
  const uint8_t type = Message[0];
  if (FState == tsEstablished) {
    // A bare HelloRequest asks for renegotiation. It is declined with a warning and the connection
    // goes on; any other handshake message at this stage ends it.
    if (type == thtHelloRequest && Message.size() == 4) {
      SendAlert(1, taNoRenegotiation);
      return;
    }
    Error("TLS renegotiation is unsupported", taUnexpectedMessage);
  }
  switch (FStep) {
  case stLegacyCertificate:
    if (type != thtCertificate)
      Error("Expected TLS Certificate", taUnexpectedMessage);
    ProcessCertificate(Message, false);
    return;
  case stServerKeyExchange:
    if (type != thtServerKeyExchange)
      Error("Expected TLS ServerKeyExchange", taUnexpectedMessage);
    LegacyServerKeyExchange(Message);
    return;
  case stServerHelloDone:
    // A CertificateRequest may come before ServerHelloDone and leaves the step unchanged, so its
    // handler has to refuse a second one itself.
    if (type == thtCertificateRequest)
      LegacyCertificateRequest(Message);
    else if (type == thtServerHelloDone)
      LegacyServerHelloDone(Message);
    else
      Error("Expected TLS ServerHelloDone", taUnexpectedMessage);
    return;
  case stLegacyFinished:
    if (type != thtFinished)
      Error("Expected TLS Finished", taUnexpectedMessage);
    LegacyFinished(Message);
    return;
  default:
    Error("Unexpected legacy TLS handshake message", taUnexpectedMessage);
  }
}

// Reads the server's ephemeral key, checks it and verifies the signature over it. The fields used
// by LegacyServerHelloDone are set only after the signature has passed.
void THestraTlsClient::LegacyServerKeyExchange(const TBytes& Message)
{
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  const size_t paramsStart = 4;
  uint16_t group = 0;
  TBytes point, p, g, ys;
  if (SuiteInfo.KeyExchange == tkxEcdhe) {
    if (r.ReadUInt8() != 3)
      Error("Unsupported TLS ECDHE curve type", taIllegalParameter);
    group = r.ReadUInt16();
    if (group != tngX25519 && group != tngSecp256r1 && group != tngSecp384r1)
      Error("Unsupported TLS ECDHE group", taIllegalParameter);
    point = r.ReadVector8();
    if (group == tngX25519 && point.size() != 32)
      Error("Invalid X25519 server key share", taIllegalParameter);
    // Points must be uncompressed: the byte 4 and two coordinates. That makes 1 + 2 * 32 = 65
    // bytes for P-256 and 1 + 2 * 48 = 97 for P-384.
    if (group == tngSecp256r1 && (point.size() != 65 || point[0] != 4))
      Error("Invalid P-256 server key share", taIllegalParameter);
    if (group == tngSecp384r1 && (point.size() != 97 || point[0] != 4))
      Error("Invalid P-384 server key share", taIllegalParameter);
  } else {
    // Without leading zeros the byte count shows the real size, so a short prime cannot pass as a
    // long one by padding.
    p = StripLeadingZeros(r.ReadVector16());
    g = StripLeadingZeros(r.ReadVector16());
    ys = StripLeadingZeros(r.ReadVector16());
    // The size test comes first, so back() is not reached on an empty modulus. Sizes from 128 to
    // 255 bytes pass here and fail at the next check, which sends a different alert.
    if (p.size() < 128 || p.size() > 1024 || (p.back() & 1) == 0)
      Error("Unsupported TLS DHE modulus", taIllegalParameter);
    if (p.size() < MinDhBytes)
      Error("TLS DHE group is shorter than 2048 bits", taHandshakeFailure);
    TBytes pMinus1 = p;
    pMinus1.back() ^= 1; // p is odd
    const TBytes one{1};
    // Both values must lie strictly between 1 and p - 1, as 0, 1 and p - 1 would confine the
    // shared secret to trivial values. For p = 23 the range is 2 to 21.
    if (!BytesLess(one, g) || !BytesLess(g, pMinus1))
      Error("Invalid TLS DHE generator", taIllegalParameter);
    if (!BytesLess(one, ys) || !BytesLess(ys, pMinus1))
      Error("Invalid TLS DHE server share", taIllegalParameter);
  }
  // The signature covers exactly the parameter bytes as received. For a P-256 point they end at 4
  // + 1 + 2 + 1 + 65 = 73, so 69 bytes of the message are signed.
  const size_t paramsEnd = Message.size() - static_cast<size_t>(r.Remaining());
  uint16_t scheme = 0;
  // Only TLS 1.2 names the signature scheme in the message; before it the kind of key decides.
  if (FVersion == tvTls12)
    scheme = r.ReadUInt16();
  const TBytes signature = r.ReadVector16();
  r.ExpectEnd();
  if (signature.empty())
    Error("Empty ServerKeyExchange signature", taDecodeError);
  // Putting both randoms in front ties the signature to this connection, so signed parameters of
  // another one do not verify.
  TBytes content = ClientRandom;
  content.insert(content.end(), ServerRandom.begin(), ServerRandom.end());
  content.insert(content.end(), Message.begin() + static_cast<std::ptrdiff_t>(paramsStart),
                 Message.begin() + static_cast<std::ptrdiff_t>(paramsEnd));
  const bool ok = FVersion == tvTls12 ? PeerKey->VerifySchemeSignature(scheme, content, signature, false)
                                      : PeerKey->VerifyLegacySignature(content, signature);
  if (!ok)
    Error("TLS ServerKeyExchange signature failed", taDecryptError);
  if (SuiteInfo.KeyExchange == tkxEcdhe) {
    // The pair made for the hello is reused if the server picked the same group. Otherwise a new
    // one is made, and its public part goes into ClientKeyExchange.
    if (group != KeyShareGroup)
      CreateKeyShare(group);
    WipeTlsBytes(PeerPublic);
    PeerPublic = point;
  } else {
    WipeTlsBytes(KeySharePrivate);
    WipeTlsBytes(KeySharePublic);
    DhPrime = p;
    DhGenerator = g;
    PeerPublic = ys;
  }
  Transcript.AddMessage(Message);
  FStep = stServerHelloDone;
}

// Remembers that a certificate was asked for, so that LegacyServerHelloDone sends an empty one.
// FStep does not change, because ServerHelloDone must still follow.
void THestraTlsClient::LegacyCertificateRequest(const TBytes& Message)
{
  if (FCertificateRequested)
    Error("Duplicate TLS CertificateRequest", taUnexpectedMessage);
  THestraTlsReader r(Message, 4, static_cast<int32_t>(Message.size()) - 4);
  const TBytes types = r.ReadVector8();
  TBytes sigs;
  if (FVersion == tvTls12)
    sigs = r.ReadVector16();
  const TBytes authorities = r.ReadVector16();
  r.ExpectEnd();
  if (types.empty())
    Error("Empty TLS certificate-type list", taDecodeError);
  if (FVersion == tvTls12 && (sigs.empty() || sigs.size() % 2))
    Error("Malformed TLS signature-algorithm list", taDecodeError);
  THestraTlsReader ar(authorities);
  while (ar.Remaining() > 0)
    ar.ReadVector16();
  Transcript.AddMessage(Message);
  FCertificateRequested = true;
}

// Sends the client's whole second flight: an empty certificate if asked for, ClientKeyExchange,
// ChangeCipherSpec and Finished. On the way it computes the premaster secret, the master secret
// and the keys of both directions.
void THestraTlsClient::LegacyServerHelloDone(const TBytes& Message)
{
  if (Message.size() != 4)
    Error("Trailing data in TLS message", taDecodeError);
  if (HandshakeQueue.Count() != 0)
    Error("Handshake data follows TLS ServerHelloDone", taUnexpectedMessage);
  Transcript.AddMessage(Message);
  const uint16_t wire = TlsWireVersion(FVersion);
  // The records are collected here and queued together at the end, so an error halfway leaves no
  // partial flight in the output, just the alert.
  std::vector<TBytes> records;
  if (FCertificateRequested) {
    // Three zero bytes for an empty list. The older versions have no context byte, which is why
    // the TLS 1.3 counterpart has four.
    const uint8_t empty[3] = {0, 0, 0};
    const TBytes cert = BuildHandshakeMessage(thtCertificate, empty);
    Transcript.AddMessage(cert);
    TBytes rec;
    BuildPlaintextRecord(rec, tctHandshake, cert, wire);
    records.push_back(std::move(rec));
  }
  TWiped premaster;
  THestraTlsWriter body;
  try {
    if (SuiteInfo.KeyExchange == tkxEcdhe) {
      body.WriteVector8(KeySharePublic);
      if (KeyShareGroup == tngX25519)
        X25519SharedSecret(premaster.B, KeySharePrivate, PeerPublic);
      else
        EcdhSharedSecret(premaster.B, GroupCurve(KeyShareGroup), KeySharePrivate, PeerPublic);
    } else if (SuiteInfo.KeyExchange == tkxDhe) {
      TWiped x;
      // An all-zero exponent would give a public value of 1, so it is drawn again.
      do {
        WipeTlsBytes(x.B);
        x.B = Random(32);
      } while (std::all_of(x.B.begin(), x.B.end(), [](uint8_t b) { return b == 0; }));
      TBytes yc;
      ModPowSecret(yc, DhGenerator, x.B, DhPrime);
      ModPowSecret(premaster.B, PeerPublic, x.B, DhPrime);
      // These versions define the DHE premaster secret without its leading zero bytes. Keeping
      // them would yield different keys than the server's whenever the result happens to be short.
      TBytes stripped = StripLeadingZeros(premaster.B);
      WipeTlsBytes(premaster.B);
      premaster.B = std::move(stripped);
      if (premaster.B.empty())
        Error("Invalid TLS DHE shared secret", taIllegalParameter);
      body.WriteVector16(StripLeadingZeros(yc));
    } else {
      premaster.B = Random(48);
      // The first two bytes repeat the version offered in the hello, 0x0303, even if the server
      // chose an older one. The server can compare them to notice a changed offer.
      premaster.B[0] = 3;
      premaster.B[1] = 3;
      TBytes encrypted;
      PeerKey->EncryptPreMaster(encrypted, premaster.B);
      body.WriteVector16(encrypted);
    }
  } catch (const EHestraCryptoError&) {
    Error("Invalid TLS server key share", taIllegalParameter);
  }
  const TBytes kx = BuildHandshakeMessage(thtClientKeyExchange, body.TakeBytes());
  // Must come before the master secret, since the extended form hashes the transcript including
  // this message.
  Transcript.AddMessage(kx);
  {
    TBytes rec;
    BuildPlaintextRecord(rec, tctHandshake, kx, wire);
    records.push_back(std::move(rec));
  }
  for (TBytes* b : {&KeySharePrivate, &KeySharePublic, &PeerPublic, &DhPrime, &DhGenerator})
    WipeTlsBytes(*b);

  const THestraCryptoHashAlgorithm h = SuiteInfo.PrfHash;
  // The extended form binds the master secret to the whole handshake so far; the older one uses
  // the two randoms only. Both give 48 bytes.
  if (FExtendedMasterSecret) {
    TBytes hash;
    TlsLegacyHandshakeHash(hash, Transcript, FVersion, h);
    TlsLegacyPrf(MasterSecret, FVersion, h, premaster.B, "extended master secret", hash, 48);
  } else {
    TBytes seed = ClientRandom;
    seed.insert(seed.end(), ServerRandom.begin(), ServerRandom.end());
    TlsLegacyPrf(MasterSecret, FVersion, h, premaster.B, "master secret", seed, 48);
  }
  WipeTlsBytes(premaster.B);
  const int32_t mk = SuiteInfo.MacKeyLength, kl = SuiteInfo.KeyLength, il = SuiteInfo.FixedIvLength;
  // The key expansion takes the randoms with the server's first, the reverse of the master secret
  // seed above.
  TBytes seed = ServerRandom;
  seed.insert(seed.end(), ClientRandom.begin(), ClientRandom.end());
  TWiped block;
  // Each direction needs a MAC key, a key and an IV. With lengths of 20, 16 and 16 the block is 2
  // * 52 = 104 bytes.
  TlsLegacyPrf(block.B, FVersion, h, MasterSecret, "key expansion", seed, 2 * (mk + kl + il));
  const uint8_t* p = block.B.data();
  auto take = [&](int32_t n) {
    TBytes out(p, p + n);
    p += n;
    return out;
  };
  // The order of the calls is the layout of the key block: both MAC keys, both keys, both IVs, the
  // client's before the server's. The server's IV is the last piece and is taken below.
  TWiped clientMac{take(mk)}, serverMac{take(mk)}, clientKey{take(kl)}, serverKey{take(kl)}, clientIv{take(il)};
  WipeTlsBytes(PendingReadMacKey);
  WipeTlsBytes(PendingReadKey);
  WipeTlsBytes(PendingReadIv);
  // The read keys wait here until the server's ChangeCipherSpec, as its records up to then are
  // still plaintext.
  PendingReadMacKey = serverMac.B;
  PendingReadKey = serverKey.B;
  PendingReadIv = take(il);
  // Kept local until the flight is queued, because the records before Finished go out in
  // plaintext.
  auto protection =
      std::make_unique<THestraTlsRecordProtection>(FVersion, SuiteInfo, clientKey.B, clientIv.B, clientMac.B);
  {
    const uint8_t ccs[1] = {1};
    TBytes rec;
    BuildPlaintextRecord(rec, tctChangeCipherSpec, ccs, wire);
    records.push_back(std::move(rec));
  }
  TBytes hash;
  // ChangeCipherSpec is not a handshake message and is left out of the transcript. Finished is
  // added after its own hash was taken, so that the server's Finished covers it.
  TlsLegacyHandshakeHash(hash, Transcript, FVersion, h);
  TWiped verify;
  TlsLegacyPrf(verify.B, FVersion, h, MasterSecret, "client finished", hash, 12);
  const TBytes finished = BuildHandshakeMessage(thtFinished, verify.B);
  records.push_back(protection->SealRecord(tctHandshake, finished));
  Transcript.AddMessage(finished);
  for (const TBytes& rec : records)
    OutputQueue.Append(rec);
  // The same object that sealed Finished must carry on, since record sequence numbers continue
  // from it.
  WriteProtection = std::move(protection);
  FStep = stChangeCipherSpec;
}

// Puts the pending read keys into use. It is accepted once, directly before the server's Finished,
// and not while part of a handshake message is queued, since that message would then straddle the
// key change.
void THestraTlsClient::LegacyChangeCipherSpec(const TBytes& Data)
{
  if (FStep != stChangeCipherSpec || ReadProtection || Data.size() != 1 || Data[0] != 1 || HandshakeQueue.Count() != 0)
    Error("Unexpected TLS ChangeCipherSpec", taUnexpectedMessage);
  if (PendingReadKey.size() != static_cast<size_t>(SuiteInfo.KeyLength) ||
      PendingReadIv.size() != static_cast<size_t>(SuiteInfo.FixedIvLength) ||
      PendingReadMacKey.size() != static_cast<size_t>(SuiteInfo.MacKeyLength))
    Error("TLS read keys are unavailable", taInternalError);
  ReadProtection = std::make_unique<THestraTlsRecordProtection>(FVersion, SuiteInfo, PendingReadKey, PendingReadIv,
                                                                PendingReadMacKey);
  WipeTlsBytes(PendingReadKey);
  WipeTlsBytes(PendingReadIv);
  WipeTlsBytes(PendingReadMacKey);
  FStep = stLegacyFinished;
}

void THestraTlsClient::LegacyFinished(const TBytes& Message)
{
  // The four-byte header and 12 bytes of verify data.
  if (Message.size() != 16)
    Error("Invalid TLS Finished size", taDecodeError);
  if (HandshakeQueue.Count() != 0)
    Error("Handshake data follows TLS Finished", taUnexpectedMessage);
  TBytes hash;
  TlsLegacyHandshakeHash(hash, Transcript, FVersion, SuiteInfo.PrfHash);
  TWiped expected;
  TlsLegacyPrf(expected.B, FVersion, SuiteInfo.PrfHash, MasterSecret, "server finished", hash, 12);
  if (!TlsBytesEqual(expected.B, TByteSpan(Message).subspan(4)))
    Error("TLS Finished verification failed", taDecryptError);
  Transcript.AddMessage(Message);
  // These versions have no key update, so with both directions keyed the master secret is of no
  // further use.
  WipeTlsBytes(MasterSecret);
  Transcript.Clear();
  FStep = stDone;
  FHandshakeComplete = true;
  FState = tsEstablished;
}

// ---------------------------------------------------------------------------
// Application data and closing

int32_t THestraTlsClient::ReadOutput(TBytes& Buffer, int32_t Offset, int32_t Count)
{
  return OutputQueue.Read(Buffer, Offset, Count);
}

// Fail clears this queue, so data not fetched before an error is lost.
int32_t THestraTlsClient::ReadPlaintext(TBytes& Buffer, int32_t Offset, int32_t Count)
{
  return PlaintextQueue.Read(Buffer, Offset, Count);
}

// Seals the bytes into records and queues them. It returns Count or throws, so there is no short
// write to handle.
int32_t THestraTlsClient::WritePlaintext(TByteSpan Bytes, int32_t Offset, int32_t Count)
{
  if (!RangeOk(Bytes.size(), Offset, Count))
    Error("TLS plaintext range is out of bounds", taInternalError);
  if (FState != tsEstablished || FCloseSent)
    Error("TLS application-data writes are closed", taInternalError);
  int32_t done = 0;
  bool first = true;
  while (done < Count) {
    // A record holds at most 16384 bytes of plaintext, so 40000 bytes become 16384, 16384 and
    // 7232.
    int32_t n = std::min(Count - done, 0x4000);
    // TLS 1.0 in CBC mode uses the last block of one record as the IV of the next, which makes it
    // predictable. Sending the first byte alone puts fresh output before the rest: 20000 bytes
    // become 1, 16384 and 3615.
    if (first && FVersion == tvTls10 && SuiteInfo.IsCbc && Count > 1)
      n = 1;
    first = false;
    const TBytes record = WriteProtection->SealRecord(
        tctApplicationData, Bytes.subspan(static_cast<size_t>(Offset + done), static_cast<size_t>(n)));
    OutputQueue.Append(record);
    done += n;
  }
  return Count;
}

void THestraTlsClient::GetPeerCertificate(TBytes& Der, int32_t Index) const
{
  if (Index < 0 || Index >= PeerCertificateCount())
    Error("TLS peer-certificate index is out of bounds", taInternalError);
  Der = PeerCertificates[static_cast<size_t>(Index)];
}

// Closes the sending side once; further calls do nothing. The state becomes tsClosed if the peer
// has closed already, and otherwise tsClosing until its close_notify arrives in HandleAlert.
void THestraTlsClient::Close()
{
  if (FCloseSent)
    return;
  // In these states there is no open connection to announce an end to, so the flag is set and
  // nothing is sent.
  if (FState == tsNew || FState == tsClosed || FState == tsFailed) {
    FCloseSent = true;
    return;
  }
  SendAlert(1, taCloseNotify);
  FCloseSent = true;
  FState = FPeerClosed ? tsClosed : tsClosing;
}
