#include "Vantrel/Vantrel.Encoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr size_t UnsizedLimit = size_t(1) << 28; // 256 MiB
constexpr size_t FirstChunk = 65536;

// Inflates into Output until it holds Limit bytes, the stream ends or the
// input runs out. The buffer grows as data comes, so a short or hostile
// stream never costs much more memory than it really inflates to. False on corrupt
// data or when memory runs out.
bool InflateUpTo(TByteSpan data, TBytes& output, size_t limit)
{
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK)
    return false;
  zs.next_in = const_cast<Bytef*>(data.data());
  size_t inLeft = data.size();
  size_t produced = 0;
  bool ok = true;
  try {
    while (produced < limit) {
      // First room for eight times the input (most image data inflates to
      // less), then doubling.
      if (produced == output.size())
        output.resize(std::min(limit, output.empty() ? std::max(FirstChunk, data.size() * 8) : output.size() * 2));
      if (zs.avail_in == 0 && inLeft > 0) {
        zs.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, std::numeric_limits<uInt>::max()));
        inLeft -= zs.avail_in;
      }
      zs.next_out = output.data() + produced;
      zs.avail_out = static_cast<uInt>(std::min<size_t>(output.size() - produced, std::numeric_limits<uInt>::max()));
      uInt before = zs.avail_out;
      int rc = inflate(&zs, Z_NO_FLUSH);
      produced += before - zs.avail_out;
      if (rc == Z_STREAM_END)
        break;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0)
        break; // the input ended before the stream did
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        ok = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  inflateEnd(&zs);
  output.resize(ok ? produced : 0);
  return ok;
}

} // namespace

struct TZlibReader::TState {
  z_stream Zs{};
  bool Open = false, Failed = false;
  const uint8_t* Next = nullptr;
  size_t Left = 0; // input not yet handed to zlib
};

TZlibReader::TZlibReader(TByteSpan Data) : FState(new TState)
{
  FState->Open = !Data.empty() && inflateInit(&FState->Zs) == Z_OK;
  FState->Next = Data.data();
  FState->Left = Data.size();
}

TZlibReader::~TZlibReader()
{
  if (FState->Open)
    inflateEnd(&FState->Zs);
  delete FState;
}

bool TZlibReader::Read(uint8_t* Out, size_t Count)
{
  TState& st = *FState;
  if (!st.Open || st.Failed)
    return false;
  z_stream& zs = st.Zs;
  size_t produced = 0;
  while (produced < Count) {
    if (zs.avail_in == 0 && st.Left > 0) {
      zs.next_in = const_cast<Bytef*>(st.Next);
      zs.avail_in = static_cast<uInt>(std::min<size_t>(st.Left, std::numeric_limits<uInt>::max()));
      st.Next += zs.avail_in;
      st.Left -= zs.avail_in;
    }
    zs.next_out = Out + produced;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(Count - produced, std::numeric_limits<uInt>::max()));
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    // The stream's end, or an input that ends first, before Count bytes;
    // corrupt data.
    if ((rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs.avail_in == 0 && st.Left == 0)) && produced < Count)
      st.Failed = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
      st.Failed = true;
    if (st.Failed)
      return false;
  }
  return true;
}

bool ZlibInflate(TByteSpan Data, TBytes& Output, int32_t ExpectedSize)
{
  Output.clear();
  if (Data.empty())
    return false;
  if (ExpectedSize >= 1) {
    if (!InflateUpTo(Data, Output, size_t(ExpectedSize)) || Output.size() != size_t(ExpectedSize)) {
      Output.clear();
      return false;
    }
    return true;
  }
  // Unsized: whatever comes out below 256 MiB.
  if (!InflateUpTo(Data, Output, UnsizedLimit) || Output.empty() || Output.size() >= UnsizedLimit) {
    Output.clear();
    Output.shrink_to_fit();
    return false;
  }
  return true;
}
