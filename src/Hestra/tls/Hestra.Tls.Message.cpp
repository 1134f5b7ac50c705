// TLS presentation-language reader and writer.

#include "Hestra/tls/Hestra.Tls.Message.h"

#include "Hestra/crypto/Hestra.Crypto.Types.h"

#include <cstring>

namespace {
[[noreturn]] void Internal(const char* Message)
{
  throw EHestraTlsError(Message, taInternalError);
}
[[noreturn]] void Decode(const char* Message)
{
  throw EHestraTlsError(Message, taDecodeError);
}
} // namespace

THestraTlsWriter::~THestraTlsWriter()
{
  WipeByteArray(Buffer);
  UsedCount = 0;
}

void THestraTlsWriter::EnsureRoom(int64_t Extra)
{
  if (Extra < 0)
    Internal("Negative TLS message growth");
  if (UsedCount + Extra > 2147483647LL)
    Internal("TLS message size overflow");
  const int64_t needed = UsedCount + Extra;
  int64_t cap = static_cast<int64_t>(Buffer.size());
  if (cap >= needed)
    return;
  cap = cap < 64 ? 64 : cap;
  while (cap < needed && cap <= 1073741823)
    cap *= 2;
  if (cap < needed)
    cap = needed;
  TBytes grown(static_cast<size_t>(cap), 0);
  if (UsedCount > 0)
    std::memcpy(grown.data(), Buffer.data(), static_cast<size_t>(UsedCount));
  WipeByteArray(Buffer);
  Buffer = std::move(grown);
}

void THestraTlsWriter::WriteUInt8(uint8_t Value)
{
  EnsureRoom(1);
  Buffer[static_cast<size_t>(UsedCount++)] = Value;
}

void THestraTlsWriter::WriteUInt16(uint16_t Value)
{
  EnsureRoom(2);
  Buffer[static_cast<size_t>(UsedCount++)] = static_cast<uint8_t>(Value >> 8);
  Buffer[static_cast<size_t>(UsedCount++)] = static_cast<uint8_t>(Value);
}

void THestraTlsWriter::WriteUInt24(uint32_t Value)
{
  if (Value > 0xFFFFFF)
    Internal("TLS uint24 value is out of range");
  EnsureRoom(3);
  Buffer[static_cast<size_t>(UsedCount++)] = static_cast<uint8_t>(Value >> 16);
  Buffer[static_cast<size_t>(UsedCount++)] = static_cast<uint8_t>(Value >> 8);
  Buffer[static_cast<size_t>(UsedCount++)] = static_cast<uint8_t>(Value);
}

void THestraTlsWriter::WriteBytes(TByteSpan Data)
{
  if (Data.size() > 0x7FFFFFFF)
    Internal("TLS message size overflow");
  WriteBytes(Data, 0, static_cast<int32_t>(Data.size()));
}

void THestraTlsWriter::WriteBytes(TByteSpan Data, int32_t Offset, int32_t Count)
{
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Data.size() ||
      static_cast<size_t>(Count) > Data.size() - static_cast<size_t>(Offset))
    Internal("TLS message input range is out of bounds");
  if (Count == 0)
    return;
  EnsureRoom(Count);
  std::memcpy(Buffer.data() + UsedCount, Data.data() + Offset, static_cast<size_t>(Count));
  UsedCount += Count;
}

void THestraTlsWriter::WriteVector8(TByteSpan Data)
{
  if (Data.size() > 255)
    Internal("TLS vector8 is too long");
  WriteUInt8(static_cast<uint8_t>(Data.size()));
  WriteBytes(Data);
}

void THestraTlsWriter::WriteVector16(TByteSpan Data)
{
  if (Data.size() > 65535)
    Internal("TLS vector16 is too long");
  WriteUInt16(static_cast<uint16_t>(Data.size()));
  WriteBytes(Data);
}

void THestraTlsWriter::TakeBytes(TBytes& Result)
{
  Buffer.resize(static_cast<size_t>(UsedCount));
  WipeByteArray(Result);
  Result = std::move(Buffer);
  Buffer = TBytes();
  UsedCount = 0;
}

TBytes THestraTlsWriter::TakeBytes()
{
  TBytes out;
  TakeBytes(out);
  return out;
}

THestraTlsReader::THestraTlsReader(TByteSpan Data) : Message(Data), Cursor(0)
{
  if (Data.size() > 0x7FFFFFFF)
    Decode("TLS message range is out of bounds");
  Limit = static_cast<int32_t>(Data.size());
}

THestraTlsReader::THestraTlsReader(TByteSpan Data, int32_t Offset, int32_t Count) : Message(Data)
{
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Data.size() ||
      static_cast<size_t>(Count) > Data.size() - static_cast<size_t>(Offset))
    Decode("TLS message range is out of bounds");
  Cursor = Offset;
  Limit = Offset + Count;
}

void THestraTlsReader::Require(int64_t N) const
{
  if (N < 0 || N > Limit - Cursor)
    Decode("Truncated TLS message");
}

uint8_t THestraTlsReader::ReadUInt8()
{
  Require(1);
  return Message[static_cast<size_t>(Cursor++)];
}

uint16_t THestraTlsReader::ReadUInt16()
{
  Require(2);
  const uint16_t v =
      static_cast<uint16_t>((Message[static_cast<size_t>(Cursor)] << 8) | Message[static_cast<size_t>(Cursor) + 1]);
  Cursor += 2;
  return v;
}

uint32_t THestraTlsReader::ReadUInt24()
{
  Require(3);
  const size_t c = static_cast<size_t>(Cursor);
  const uint32_t v = (uint32_t(Message[c]) << 16) | (uint32_t(Message[c + 1]) << 8) | Message[c + 2];
  Cursor += 3;
  return v;
}

uint32_t THestraTlsReader::ReadUInt32()
{
  Require(4);
  const size_t c = static_cast<size_t>(Cursor);
  const uint32_t v = (uint32_t(Message[c]) << 24) | (uint32_t(Message[c + 1]) << 16) | (uint32_t(Message[c + 2]) << 8) |
                     Message[c + 3];
  Cursor += 4;
  return v;
}

void THestraTlsReader::ReadBytes(TBytes& Dest, int32_t Count)
{
  Require(Count);
  Dest.assign(Message.begin() + Cursor, Message.begin() + Cursor + Count);
  Cursor += Count;
}

TBytes THestraTlsReader::ReadBytes(int32_t Count)
{
  TBytes out;
  ReadBytes(out, Count);
  return out;
}

void THestraTlsReader::ReadVector8(TBytes& Dest)
{
  ReadBytes(Dest, ReadUInt8());
}
void THestraTlsReader::ReadVector16(TBytes& Dest)
{
  ReadBytes(Dest, ReadUInt16());
}
void THestraTlsReader::ReadVector24(TBytes& Dest)
{
  ReadBytes(Dest, static_cast<int32_t>(ReadUInt24()));
}
TBytes THestraTlsReader::ReadVector8()
{
  return ReadBytes(ReadUInt8());
}
TBytes THestraTlsReader::ReadVector16()
{
  return ReadBytes(ReadUInt16());
}
TBytes THestraTlsReader::ReadVector24()
{
  return ReadBytes(static_cast<int32_t>(ReadUInt24()));
}

void THestraTlsReader::ExpectEnd() const
{
  if (Remaining() != 0)
    Decode("Trailing data in TLS message");
}

void BuildHandshakeMessage(TBytes& Result, uint8_t MsgType, TByteSpan Body)
{
  // An outgoing message that does not fit its header is the sender's fault.
  if (Body.size() > 0xFFFFFF)
    Internal("TLS handshake message is too large");
  THestraTlsWriter w;
  w.WriteUInt8(MsgType);
  w.WriteUInt24(static_cast<uint32_t>(Body.size()));
  w.WriteBytes(Body);
  w.TakeBytes(Result);
}

TBytes BuildHandshakeMessage(uint8_t MsgType, TByteSpan Body)
{
  TBytes out;
  BuildHandshakeMessage(out, MsgType, Body);
  return out;
}

void BuildPlaintextRecord(TBytes& Result, uint8_t ContentType, TByteSpan Body, uint16_t Version)
{
  if (Body.size() > 0x4000)
    throw EHestraTlsError("TLS plaintext record is too large", taRecordOverflow);
  THestraTlsWriter w;
  w.WriteUInt8(ContentType);
  w.WriteUInt16(Version);
  w.WriteUInt16(static_cast<uint16_t>(Body.size()));
  w.WriteBytes(Body);
  w.TakeBytes(Result);
}
