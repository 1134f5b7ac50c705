// Blocking byte streams for the blocking protocol clients: one interface
// over a plain TCP socket and over TLS, so that the HTTP and SMTP clients
// read and write without knowing whether the connection is encrypted.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/sys/Hestra.Sync.h"
#include "Hestra/tls/Hestra.Tls.h"

#include <cstdint>
#include <memory>
#include <string>

class THestraStreamTransport {
public:
  THestraStreamTransport() = default;
  THestraStreamTransport(const THestraStreamTransport&) = delete;
  THestraStreamTransport& operator=(const THestraStreamTransport&) = delete;
  virtual ~THestraStreamTransport() = default;

  // Waits for at least one byte; returns how many were copied (at most
  // Count). 0 means the stream ended (or Count was 0).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes all Count bytes or raises.
  virtual void Write(const void* Buffer, int64_t Count) = 0;
  // Ends the stream; safe to call more than once.
  virtual void Close() = 0;
  virtual bool Connected() const = 0;
  virtual void SetTimeout(int Ms) = 0;
  virtual bool IsSecure() const { return false; }
  // True when the stream's end was announced by the peer (TLS close_notify);
  // a plain stream has no such announcement and answers false.
  virtual bool EndConfirmed() const { return false; }
  virtual int32_t PeerCertificateCount() const { return 0; }
  virtual void GetPeerCertificate(TBytes& Der, int32_t Index) const;
};

class THestraSocketTransport : public THestraStreamTransport {
public:
  explicit THestraSocketTransport(std::unique_ptr<THestraTcpSocket> Socket);
  ~THestraSocketTransport() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Close() override;
  bool Connected() const override;
  void SetTimeout(int Ms) override;

  THestraTcpSocket& Socket() { return *FSocket; }

private:
  std::unique_ptr<THestraTcpSocket> FSocket;
};

class THestraTlsTransport : public THestraStreamTransport {
public:
  static constexpr int32_t CipherStep = 32768;
  static constexpr int32_t PlainStep = 65536;

  // Takes Inner over only when construction succeeds.
  THestraTlsTransport(std::unique_ptr<THestraStreamTransport>& Inner, const std::string& ServerName);
  THestraTlsTransport(std::unique_ptr<THestraTcpSocket> Socket, const std::string& ServerName);
  ~THestraTlsTransport() override;

  void Handshake();
  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  void Close() override;
  bool Connected() const override;
  // Negative raises std::out_of_range.
  void SetTimeout(int Ms) override;
  bool IsSecure() const override { return Client->State() == tsEstablished; }
  bool EndConfirmed() const override { return Client->PeerClosed(); }
  int32_t PeerCertificateCount() const override { return Client->PeerCertificateCount(); }
  void GetPeerCertificate(TBytes& Der, int32_t Index) const override { Client->GetPeerCertificate(Der, Index); }

  // The engine, for settings made before the handshake (trust bundle).
  THestraTlsClient& TlsClient() { return *Client; }
  int Timeout() const { return FTimeout; }

private:
  void Init(const std::string& ServerName);
  void StartDeadline();
  void ApplyDeadline();
  void PumpOutput();
  void PumpOutputQuietly() noexcept;
  [[noreturn]] void RaiseTlsFailure() const;
  void PumpHandshake();
  int64_t ReadUnguarded(void* Buffer, int64_t Count);
  void WriteUnguarded(const void* Buffer, int64_t Count);
  int32_t ReadInner();

  std::unique_ptr<THestraStreamTransport> Inner;
  std::unique_ptr<THestraTlsClient> Client;
  TBytes InBuffer, OutBuffer, PlainBuffer;
  int FTimeout = 0;
  uint64_t FDeadline = 0;
  int FAppliedTimeout = -1;
};
