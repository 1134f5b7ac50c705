// Reading and writing TLS messages in the presentation language of the TLS
// standards: big-endian integers and vectors with 1-, 2- or 3-byte lengths,
// and the handshake and plaintext record headers.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/tls/Hestra.Tls.Types.h"

#include <cstdint>

class THestraTlsWriter {
public:
  THestraTlsWriter() = default;
  ~THestraTlsWriter();
  THestraTlsWriter(const THestraTlsWriter&) = delete;
  THestraTlsWriter& operator=(const THestraTlsWriter&) = delete;

  void WriteUInt8(uint8_t Value);
  void WriteUInt16(uint16_t Value);
  void WriteUInt24(uint32_t Value);
  void WriteBytes(TByteSpan Data);
  void WriteBytes(TByteSpan Data, int32_t Offset, int32_t Count);
  void WriteVector8(TByteSpan Data);
  void WriteVector16(TByteSpan Data);
  // The bytes written; the writer starts empty again.
  void TakeBytes(TBytes& Result);
  TBytes TakeBytes();
  void GetBytes(TBytes& Result) { TakeBytes(Result); }
  int32_t Used() const { return UsedCount; }
  int32_t Capacity() const { return static_cast<int32_t>(Buffer.size()); }

private:
  void EnsureRoom(int64_t Extra);
  TBytes Buffer;
  int32_t UsedCount = 0;
};

// Reads over a range of a message that it shares with its creator.
class THestraTlsReader {
public:
  explicit THestraTlsReader(TByteSpan Data);
  THestraTlsReader(TByteSpan Data, int32_t Offset, int32_t Count);

  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt24();
  uint32_t ReadUInt32();
  void ReadBytes(TBytes& Dest, int32_t Count);
  void ReadOpaque(TBytes& Dest, int32_t Count) { ReadBytes(Dest, Count); }
  TBytes ReadBytes(int32_t Count);
  void ReadVector8(TBytes& Dest);
  void ReadVector16(TBytes& Dest);
  void ReadVector24(TBytes& Dest);
  TBytes ReadVector8();
  TBytes ReadVector16();
  TBytes ReadVector24();
  int32_t Remaining() const { return Limit - Cursor; }
  void ExpectEnd() const;

private:
  void Require(int64_t N) const;
  TByteSpan Message;
  int32_t Cursor = 0;
  int32_t Limit = 0;
};

void BuildHandshakeMessage(TBytes& Result, uint8_t MsgType, TByteSpan Body);
TBytes BuildHandshakeMessage(uint8_t MsgType, TByteSpan Body);
void BuildPlaintextRecord(TBytes& Result, uint8_t ContentType, TByteSpan Body, uint16_t Version);
