#include "Vantrel/image/Vantrel.Encoding.h"

#include "Vantrel/image/Vantrel.PngPixels.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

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

// The reader inflates the raw deflate data and reads the stream's header and
// check value itself, so that the checksum is the processor level's: zlib
// computes it a byte at a time.
struct TZlibReader::TState {
  z_stream Zs{};
  bool Open = false, Failed = false;
  bool HeaderRead = false, Ended = false;
  uint32_t Adler = 1;
  uint32_t (*Adler32)(uint32_t, const uint8_t*, size_t) = nullptr;
  std::vector<TByteSpan> Pieces;
  size_t Piece = 0; // the next piece to hand on
  const uint8_t* Next = nullptr;
  size_t Left = 0; // input of the current piece not yet handed to zlib
};

TZlibReader::TZlibReader(TByteSpan Data) : TZlibReader(std::span<const TByteSpan>(&Data, 1)) {}

TZlibReader::TZlibReader(std::span<const TByteSpan> Pieces) : FState(new TState)
{
  size_t total = 0;
  for (const TByteSpan piece : Pieces)
    if (!piece.empty()) {
      FState->Pieces.push_back(piece);
      total += piece.size();
    }
  FState->Adler32 = PngDsp(GetImageSimdLevel()).Adler32;
  FState->Open = total > 0 && inflateInit2(&FState->Zs, -MAX_WBITS) == Z_OK;
}

TZlibReader::~TZlibReader()
{
  if (FState->Open)
    inflateEnd(&FState->Zs);
  delete FState;
}

namespace {

// Hands zlib the next input when it has used all it had: the rest of the
// current piece, or the next one.
void Refill(z_stream& zs, const uint8_t*& next, size_t& left, const std::vector<TByteSpan>& pieces, size_t& piece)
{
  if (zs.avail_in != 0)
    return;
  if (left == 0 && piece < pieces.size()) {
    next = pieces[piece].data();
    left = pieces[piece].size();
    ++piece;
  }
  if (left > 0) {
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
    next += zs.avail_in;
    left -= zs.avail_in;
  }
}

} // namespace

bool TZlibReader::Take(uint8_t* To, int Count)
{
  TState& st = *FState;
  z_stream& zs = st.Zs;
  for (int i = 0; i < Count; ++i) {
    Refill(zs, st.Next, st.Left, st.Pieces, st.Piece);
    if (zs.avail_in == 0)
      return false;
    To[i] = *zs.next_in++;
    --zs.avail_in;
  }
  return true;
}

bool TZlibReader::Finish()
{
  TState& st = *FState;
  st.Ended = true;
  // A check value cut short fails the next read, as the stream has ended.
  uint8_t check[4];
  if (Take(check, 4) &&
      (uint32_t(check[0]) << 24 | uint32_t(check[1]) << 16 | uint32_t(check[2]) << 8 | check[3]) != st.Adler)
    st.Failed = true;
  return !st.Failed;
}

bool TZlibReader::Read(uint8_t* Out, size_t Count)
{
  TState& st = *FState;
  if (!st.Open || st.Failed)
    return false;
  z_stream& zs = st.Zs;
  if (st.Ended) {
    st.Failed = Count > 0;
    return !st.Failed;
  }
  if (!st.HeaderRead && Count > 0) {
    // Deflate (method 8) with a window of at most 32 KiB, the header's
    // check, no preset dictionary: what zlib accepts.
    uint8_t head[2];
    if (!Take(head, 2) || (head[0] << 8 | head[1]) % 31 != 0 || (head[0] & 15) != Z_DEFLATED || (head[0] >> 4) > 7 ||
        (head[1] & 0x20)) {
      st.Failed = true;
      return false;
    }
    st.HeaderRead = true;
  }
  const auto inputLeft = [&] { return zs.avail_in > 0 || st.Left > 0 || st.Piece < st.Pieces.size(); };
  size_t produced = 0;
  while (produced < Count) {
    Refill(zs, st.Next, st.Left, st.Pieces, st.Piece);
    zs.next_out = Out + produced;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(Count - produced, std::numeric_limits<uInt>::max()));
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    st.Adler = st.Adler32(st.Adler, Out + produced, before - zs.avail_out);
    produced += before - zs.avail_out;
    // The stream's end, or an input that ends first, before Count bytes;
    // corrupt data; a wrong check value.
    if ((rc == Z_STREAM_END || (rc == Z_BUF_ERROR && !inputLeft())) && produced < Count)
      st.Failed = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
      st.Failed = true;
    else if (rc == Z_STREAM_END && !Finish())
      st.Failed = true;
    if (st.Failed)
      return false;
    if (rc == Z_STREAM_END)
      return true;
  }
  // Once the output is full, zlib goes on over the input it holds as far as
  // it can without room (past the last byte, the check value): the input
  // of the next pieces goes the same way, as if the stream were one piece.
  while (zs.avail_in == 0 && inputLeft()) {
    Refill(zs, st.Next, st.Left, st.Pieces, st.Piece);
    zs.next_out = Out + Count;
    zs.avail_out = 0;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if ((rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) || (rc == Z_STREAM_END && !Finish())) {
      st.Failed = true;
      return false;
    }
    if (rc != Z_OK)
      break;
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
