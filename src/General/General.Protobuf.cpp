/*
 * Writes and reads Protocol Buffers wire primitives directly on a TStream given by the caller. The
 * writer's field methods emit a key and then the payload; a reading caller takes ReadKey first and
 * then picks the method that fits the wire type, as the reader keeps no record of it.
 */
#include "General/General.Protobuf.h"

TProtoWriter::TProtoWriter(TStream* stream) : Stream(stream)
{
  if (!stream)
    throw EStreamError("Stream is not assigned");
}

void TProtoWriter::WriteVarint(uint64_t value)
{
  // Seven bits go out per byte, lowest first, with the high bit set while more follow: 300 becomes
  // AC 02, and 0 still writes one byte.
  for (;;) {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value)
      b |= 0x80;
    Stream->WriteBuffer(&b, 1);
    if (!value)
      return;
  }
}

void TProtoWriter::WriteKey(int32_t field, uint32_t wireType)
{
  // Field 2 with wire type 2 gives 0x12.
  const uint32_t key = (static_cast<uint32_t>(field) << 3) | wireType;
  WriteVarint(key);
}

void TProtoWriter::WriteVarintField(int32_t field, uint64_t value)
{
  WriteKey(field, pwVarint);
  WriteVarint(value);
}

void TProtoWriter::WriteFixed64Field(int32_t field, uint64_t value)
{
  WriteKey(field, pwFixed64);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(value >> (8 * i));
  Stream->WriteBuffer(b, 8);
}

void TProtoWriter::WriteBytesField(int32_t field, TByteSpan data)
{
  WriteKey(field, pwBytes);
  WriteVarint(data.size());
  if (!data.empty())
    Stream->WriteBuffer(data.data(), data.size());
}

TProtoReader::TProtoReader(TStream* stream) : Stream(stream)
{
  if (!stream)
    throw EStreamError("Stream is not assigned");
}

bool TProtoReader::ReadKey(int32_t& field, int32_t& wireType)
{
  if (Stream->Position() >= Stream->Size())
    return false;
  const uint64_t key = ReadVarint();
  field = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));
  wireType = static_cast<int32_t>(key & 7);
  return true;
}

uint64_t TProtoReader::ReadVarint()
{
  uint64_t result = 0;
  unsigned shift = 0;
  for (;;) {
    uint8_t b;
    Stream->ReadBuffer(&b, 1);
    // Shifting by 64 or more is undefined, so the bits of overlong input are dropped while its
    // bytes are still consumed.
    if (shift < 64)
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80))
      return result;
  }
}

uint64_t TProtoReader::ReadFixed64()
{
  uint8_t b[8];
  Stream->ReadBuffer(b, 8);
  uint64_t v = 0;
  // Starting from the last byte makes the result little-endian on every host.
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | b[i];
  return v;
}

uint32_t TProtoReader::ReadFixed32()
{
  uint8_t b[4];
  Stream->ReadBuffer(b, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

void TProtoReader::ReadBytes(TBytes& data)
{
  const uint64_t count = ReadVarint();
  const int64_t left = Stream->Size() - Stream->Position();
  // Checking the length before the allocation keeps a corrupt count from requesting huge memory.
  if (left < 0 || count > static_cast<uint64_t>(left))
    throw EReadError("Stream read error");
  data.assign(static_cast<size_t>(count), 0);
  if (count)
    Stream->ReadBuffer(data.data(), data.size());
}
