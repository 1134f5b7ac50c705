// Protocol Buffers wire format, field by field, over a byte stream: unsigned
// varints, keys made of field number and wire type, little-endian fixed
// fields and length-delimited bytes. Short streams raise the stream's error.
#pragma once

#include "XmlJson/XmlJson.Common.h"

#include <cstdint>

enum TProtoWireType : uint8_t { pwVarint = 0, pwFixed64 = 1, pwBytes = 2, pwFixed32 = 5 };

class TProtoWriter {
public:
  // The stream is not owned.
  explicit TProtoWriter(TStream* stream);
  void WriteVarintField(int32_t field, uint64_t value);
  // A varint without a key (a length prefix).
  void WriteVarint(uint64_t value);
  void WriteFixed64Field(int32_t field, uint64_t value);
  void WriteBytesField(int32_t field, TByteSpan data);

private:
  void WriteKey(int32_t field, uint32_t wireType);
  TStream* Stream;
};

class TProtoReader {
public:
  // Reads from the stream's current position; the stream is not owned.
  explicit TProtoReader(TStream* stream);
  // False, reading nothing, at the end of the stream.
  bool ReadKey(int32_t& field, int32_t& wireType);
  uint64_t ReadVarint();
  uint64_t ReadFixed64();
  uint32_t ReadFixed32();
  void ReadBytes(TBytes& data);

private:
  TStream* Stream;
};
