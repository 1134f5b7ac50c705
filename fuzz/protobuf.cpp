// fuzz-deps: mrv_General mrv_XmlJson mrv_Base
// The protocol buffers reader over any bytes: fields read until the end or a
// stream error, never past the data. The fields read write out again and
// read back as the same fields.
#include "General/General.Protobuf.h"

#include <cstdlib>
#include <vector>

namespace {

struct TField {
  int32_t Number, Wire;
  uint64_t Value;
  TBytes Bytes;
  bool operator==(const TField&) const = default;
};

// Reads fields until the end, a wire type the reader has no call for, or
// a short stream; true when it reached the end cleanly.
bool ReadAll(const TBytes& data, std::vector<TField>& fields)
{
  TMemoryStream stream(data);
  TProtoReader reader(&stream);
  try {
    int32_t number, wire;
    while (reader.ReadKey(number, wire)) {
      TField f{number, wire, 0, {}};
      switch (wire) {
      case pwVarint:
        f.Value = reader.ReadVarint();
        break;
      case pwFixed64:
        f.Value = reader.ReadFixed64();
        break;
      case pwFixed32:
        f.Value = reader.ReadFixed32();
        break;
      case pwBytes:
        reader.ReadBytes(f.Bytes);
        break;
      default:
        return false;
      }
      if (stream.Position() > stream.Size())
        std::abort();
      fields.push_back(std::move(f));
    }
  } catch (const EReadError& e) {
    if (std::string(e.what()).empty())
      std::abort();
    return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<TField> fields;
  ReadAll(TBytes(data, data + size), fields);
  TMemoryStream out;
  TProtoWriter writer(&out);
  std::vector<TField> written;
  for (const auto& f : fields) {
    // Field numbers beyond 29 bits do not fit a key; fixed32 has no writer.
    if (f.Number < 0 || f.Number >= 1 << 29 || f.Wire == pwFixed32)
      continue;
    switch (f.Wire) {
    case pwVarint:
      writer.WriteVarintField(f.Number, f.Value);
      break;
    case pwFixed64:
      writer.WriteFixed64Field(f.Number, f.Value);
      break;
    case pwBytes:
      writer.WriteBytesField(f.Number, f.Bytes);
      break;
    }
    written.push_back(f);
  }
  std::vector<TField> back;
  if (!ReadAll(out.Bytes(), back) || back != written)
    std::abort();
  return 0;
}
