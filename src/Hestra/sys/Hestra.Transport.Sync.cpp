/*
 * Gives blocking reads and writes over a TCP socket, either directly or through a TLS engine. On
 * the TLS path, ciphertext read from the inner transport is fed to the engine, plaintext is copied
 * out of it, and whatever the engine queues for the peer is drained to the inner transport. A
 * handshake, read or write starts by setting one deadline, and the inner time-out is then renewed
 * from the time left. Reads and writes run the handshake themselves if it is not yet complete.
 */
#include "Hestra/sys/Hestra.Transport.Sync.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Tick.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

void THestraStreamTransport::GetPeerCertificate(TBytes& Der, int32_t Index) const
{
  // Cleared first, so a caller that catches the exception does not keep an earlier certificate.
  Der.clear();
  throw std::out_of_range("peer certificate index " + std::to_string(Index) + " is out of range");
}

// ---------------------------------------------------------------------------

THestraSocketTransport::THestraSocketTransport(std::unique_ptr<THestraTcpSocket> Socket) : FSocket(std::move(Socket))
{
  // The other methods dereference FSocket unchecked, so a null socket has to be refused here.
  if (!FSocket)
    throw std::invalid_argument("socket");
}

THestraSocketTransport::~THestraSocketTransport() = default;

int64_t THestraSocketTransport::Read(void* Buffer, int64_t Count)
{
  if (Count <= 0)
    return 0;
  return FSocket->Receive(Buffer, Count);
}

void THestraSocketTransport::Write(const void* Buffer, int64_t Count)
{
  if (Count > 0)
    FSocket->Send(Buffer, Count);
}

void THestraSocketTransport::Close()
{
  FSocket->Close();
}
bool THestraSocketTransport::Connected() const
{
  return FSocket->Connected();
}
void THestraSocketTransport::SetTimeout(int Ms)
{
  FSocket->SetTimeout(Ms);
}

// ---------------------------------------------------------------------------

THestraTlsTransport::THestraTlsTransport(std::unique_ptr<THestraStreamTransport>& InnerTransport,
                                         const std::string& ServerName)
{
  if (!InnerTransport)
    throw std::invalid_argument("inner transport");
  // Init may throw, so the move comes last: on failure the caller still owns its transport.
  Init(ServerName);
  Inner = std::move(InnerTransport);
}

THestraTlsTransport::THestraTlsTransport(std::unique_ptr<THestraTcpSocket> Socket, const std::string& ServerName)
{
  Inner = std::make_unique<THestraSocketTransport>(std::move(Socket));
  Init(ServerName);
}

void THestraTlsTransport::Init(const std::string& ServerName)
{
  Client = CreateTlsClient(ServerName);
  // The pumps pass CipherStep and PlainStep as lengths without looking at the buffer sizes, so the
  // buffers must keep these sizes.
  InBuffer.resize(CipherStep);
  OutBuffer.resize(CipherStep);
  PlainBuffer.resize(PlainStep);
}

THestraTlsTransport::~THestraTlsTransport()
{
  // Closing the inner transport may raise, and an exception that leaves a destructor ends the
  // program.
  try {
    Close();
  } catch (...) {
  }
  secure_zero(PlainBuffer.data(), PlainBuffer.size());
}

void THestraTlsTransport::SetTimeout(int Ms)
{
  if (Ms < 0)
    throw std::out_of_range("timeout");
  FTimeout = Ms;
  // ApplyDeadline computes no negative value, so -1 forces the next call to set the inner time-out
  // again. A deadline already running is not moved.
  FAppliedTimeout = -1;
}

void THestraTlsTransport::StartDeadline()
{
  // A deadline of 0 stands for no limit.
  FDeadline = FTimeout > 0 ? GetTickCount64() + static_cast<uint64_t>(FTimeout) : 0;
}

void THestraTlsTransport::ApplyDeadline()
{
  int value = 0;
  if (FDeadline != 0) {
    const uint64_t now = GetTickCount64();
    if (now >= FDeadline)
      throw EHestraTimeoutError("the operation timed out", 0);
    // With a time-out of 5000 ms and 1200 ms already spent, the inner transport gets 3800. Slow
    // progress in many small steps therefore cannot stretch the whole operation.
    const uint64_t left = FDeadline - now;
    value = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    if (value == 0)
      value = 1;
  }
  // Without a deadline the value stays 0, so the inner transport is set once and not before every
  // transfer.
  if (value != FAppliedTimeout) {
    Inner->SetTimeout(value);
    FAppliedTimeout = value;
  }
}

void THestraTlsTransport::PumpOutput()
{
  while (Client->PendingOutput() > 0) {
    const int32_t n = Client->ReadOutput(OutBuffer, 0, CipherStep);
    // Output is pending, so getting none would make this loop spin forever.
    if (n < 1)
      throw EHestraException("TLS: outgoing pump stalled");
    ApplyDeadline();
    Inner->Write(OutBuffer.data(), n);
  }
}

void THestraTlsTransport::PumpOutputQuietly() noexcept
{
  // Used on the way to raising a TLS failure and while closing, where a send error must not
  // replace the first error or stop the close.
  try {
    PumpOutput();
  } catch (...) {
  }
}

void THestraTlsTransport::RaiseTlsFailure() const
{
  throw EHestraException(
      "TLS: " + (Client->ErrorMessage().empty() ? std::string("the TLS session failed") : Client->ErrorMessage()));
}

int32_t THestraTlsTransport::ReadInner()
{
  ApplyDeadline();
  return static_cast<int32_t>(Inner->Read(InBuffer.data(), CipherStep));
}

void THestraTlsTransport::PumpHandshake()
{
  if (Client->State() == tsFailed)
    RaiseTlsFailure();
  if (Client->HandshakeComplete())
    return;
  if (Client->State() == tsNew)
    Client->StartHandshake();
  while (!Client->HandshakeComplete()) {
    // The peer answers only what it has received, so queued messages must leave before the
    // blocking read, or both sides would wait.
    PumpOutput();
    if (Client->State() == tsFailed)
      RaiseTlsFailure();
    if (Client->State() == tsClosing || Client->State() == tsClosed)
      throw EHestraException("TLS: the peer closed during the handshake");
    const int32_t n = ReadInner();
    if (n <= 0)
      throw EHestraException("TLS: the peer closed during the handshake");
    // A result of 2 is handled as a fatal error. What the engine has queued for the peer is still
    // sent if possible, then the engine's message is raised.
    if (Client->FeedInput(InBuffer, 0, n) == 2) {
      PumpOutputQuietly();
      RaiseTlsFailure();
    }
    // The input just fed may have completed the handshake and ended the loop, so the last messages
    // have to be sent here.
    PumpOutput();
  }
}

void THestraTlsTransport::Handshake()
{
  StartDeadline();
  try {
    PumpHandshake();
  } catch (const EHestraException&) {
    // Passed on unchanged, so that callers can still catch EHestraTimeoutError and its siblings by
    // type.
    throw;
  } catch (const std::exception& e) {
    throw EHestraException(std::string("TLS: ") + e.what());
  }
}

int64_t THestraTlsTransport::ReadUnguarded(void* Buffer, int64_t Count)
{
  StartDeadline();
  PumpHandshake();
  for (;;) {
    // Looked at before PeerClosed(), so data that arrived ahead of the peer's close is still
    // delivered.
    if (Client->PlaintextAvailable() > 0) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(PlainStep, Count));
      const int32_t got = Client->ReadPlaintext(PlainBuffer, 0, want);
      if (got > 0) {
        std::memcpy(Buffer, PlainBuffer.data(), static_cast<size_t>(got));
        secure_zero(PlainBuffer.data(), static_cast<size_t>(got));
        return got;
      }
    }
    if (Client->PeerClosed())
      return 0;
    if (Client->State() == tsFailed)
      RaiseTlsFailure();
    const int32_t n = ReadInner();
    // The inner stream ended without a TLS close. This also returns 0, and EndConfirmed() tells
    // the two endings apart.
    if (n <= 0)
      return 0;
    if (Client->FeedInput(InBuffer, 0, n) == 2) {
      PumpOutputQuietly();
      RaiseTlsFailure();
    }
    PumpOutput();
  }
}

int64_t THestraTlsTransport::Read(void* Buffer, int64_t Count)
{
  if (Count <= 0)
    return 0;
  try {
    return ReadUnguarded(Buffer, Count);
  } catch (const EHestraException&) {
    throw;
  } catch (const std::exception& e) {
    throw EHestraException(std::string("TLS: ") + e.what());
  }
}

void THestraTlsTransport::WriteUnguarded(const void* Buffer, int64_t Count)
{
  StartDeadline();
  PumpHandshake();
  const auto* src = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    // 100000 bytes go out as pieces of 65536 and 34464, all under the one deadline set above.
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(PlainStep, Count - done));
    std::memcpy(PlainBuffer.data(), src + done, static_cast<size_t>(piece));
    int32_t taken = 0;
    {
      // The scope guard wipes the plaintext copy even when WritePlaintext raises.
      TScopeExit wipe{[&] { secure_zero(PlainBuffer.data(), static_cast<size_t>(piece)); }};
      taken = Client->WritePlaintext(PlainBuffer, 0, piece);
    }
    if (taken < piece) {
      if (Client->State() == tsFailed)
        RaiseTlsFailure();
      throw EHestraException("TLS: plaintext write stalled");
    }
    // Draining after each piece keeps the engine from piling up the ciphertext of the whole
    // buffer.
    PumpOutput();
    done += piece;
  }
}

void THestraTlsTransport::Write(const void* Buffer, int64_t Count)
{
  if (Count <= 0)
    return;
  try {
    WriteUnguarded(Buffer, Count);
  } catch (const EHestraException&) {
    throw;
  } catch (const std::exception& e) {
    throw EHestraException(std::string("TLS: ") + e.what());
  }
}

void THestraTlsTransport::Close()
{
  // The closing message makes sense only for a session that has started and not failed.
  // CloseSent() keeps a second Close() from sending it again.
  if (Client && !Client->CloseSent() && Client->State() != tsNew && Client->State() != tsFailed) {
    try {
      Client->Close();
    } catch (...) {
    }
    PumpOutputQuietly();
  }
  if (Inner)
    Inner->Close();
}

bool THestraTlsTransport::Connected() const
{
  // Decrypted bytes can still be read after the connection below has gone.
  if (Client->PlaintextAvailable() > 0)
    return true;
  return Inner && Inner->Connected() && Client->State() == tsEstablished && !Client->CloseSent();
}
