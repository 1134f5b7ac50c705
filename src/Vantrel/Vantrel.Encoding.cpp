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
