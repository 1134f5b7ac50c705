// TLS vocabulary, cipher-suite table and byte queue.

#include "Hestra/tls/Hestra.Tls.Types.h"

#include "Hestra/crypto/Hestra.Crypto.Types.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a suite number and protocol version into the key sizes, hashes and modes the TLS code
// needs, compares and wipes secret bytes, and buffers bytes in a queue. Suite lookups scan one
// constant table and adjust the result for the version. In the queue, live bytes sit between Head
// and Tail: Append makes room through Reserve and writes at Tail, while Read copies from Head and
// consumes through Discard. Bytes outside that window are kept zero, so consumed data does not
// linger. Bad ranges throw an internal-error alert.
enum TRowVersions : uint8_t { rv13, rv12, rvLegacy };

struct TSuiteRow {
  uint16_t Suite;
  TRowVersions Versions;
  THestraTlsKeyExchange Kx;
  THestraTlsAuthentication Auth;
  THestraCryptoCipherAlgorithm Cipher;
  bool Cbc;
  THestraCryptoHashAlgorithm Prf;
  int32_t Key, FixedIv, Block;
  THestraCryptoHashAlgorithm Mac;
  int32_t MacKey;
};

// NoH marks rows without a separate MAC. It is a real enum value, so a MacKey of 0 is what tells
// such rows apart.
constexpr THestraCryptoHashAlgorithm S256 = haSHA256, S384 = haSHA384, S1 = haSHA1, NoH = haMD5;

// FixedIv is the IV part taken from the key schedule: 4 bytes for TLS 1.2 AES-GCM, whose other 8
// nonce bytes travel in the record, and 12 for TLS 1.3 and ChaCha20. Missing rows would compile as
// zeroed entries, so keep the count equal to TlsCipherSuiteCount.
const TSuiteRow SuiteRows[TlsCipherSuiteCount] = {
    {0x1301, rv13, tkxNone, tauNone, caAES, false, S256, 16, 12, 0, NoH, 0},
    {0x1302, rv13, tkxNone, tauNone, caAES, false, S384, 32, 12, 0, NoH, 0},
    {0x1303, rv13, tkxNone, tauNone, caChaCha20Poly1305, false, S256, 32, 12, 0, NoH, 0},
    {0xC02F, rv12, tkxEcdhe, tauRsa, caAES, false, S256, 16, 4, 0, NoH, 0},
    {0xC02B, rv12, tkxEcdhe, tauEcdsa, caAES, false, S256, 16, 4, 0, NoH, 0},
    {0xCCA8, rv12, tkxEcdhe, tauRsa, caChaCha20Poly1305, false, S256, 32, 12, 0, NoH, 0},
    {0xCCA9, rv12, tkxEcdhe, tauEcdsa, caChaCha20Poly1305, false, S256, 32, 12, 0, NoH, 0},
    {0xC030, rv12, tkxEcdhe, tauRsa, caAES, false, S384, 32, 4, 0, NoH, 0},
    {0xC02C, rv12, tkxEcdhe, tauEcdsa, caAES, false, S384, 32, 4, 0, NoH, 0},
    {0x009E, rv12, tkxDhe, tauRsa, caAES, false, S256, 16, 4, 0, NoH, 0},
    {0x009F, rv12, tkxDhe, tauRsa, caAES, false, S384, 32, 4, 0, NoH, 0},
    {0x009C, rv12, tkxRsa, tauRsa, caAES, false, S256, 16, 4, 0, NoH, 0},
    {0x009D, rv12, tkxRsa, tauRsa, caAES, false, S384, 32, 4, 0, NoH, 0},
    {0xC027, rv12, tkxEcdhe, tauRsa, caAES, true, S256, 16, 0, 16, S256, 32},
    {0xC028, rv12, tkxEcdhe, tauRsa, caAES, true, S384, 32, 0, 16, S384, 48},
    {0xC023, rv12, tkxEcdhe, tauEcdsa, caAES, true, S256, 16, 0, 16, S256, 32},
    {0xC024, rv12, tkxEcdhe, tauEcdsa, caAES, true, S384, 32, 0, 16, S384, 48},
    {0x0067, rv12, tkxDhe, tauRsa, caAES, true, S256, 16, 0, 16, S256, 32},
    {0x006B, rv12, tkxDhe, tauRsa, caAES, true, S256, 32, 0, 16, S256, 32},
    {0x003C, rv12, tkxRsa, tauRsa, caAES, true, S256, 16, 0, 16, S256, 32},
    {0x003D, rv12, tkxRsa, tauRsa, caAES, true, S256, 32, 0, 16, S256, 32},
    {0xC013, rvLegacy, tkxEcdhe, tauRsa, caAES, true, S256, 16, 0, 16, S1, 20},
    {0xC014, rvLegacy, tkxEcdhe, tauRsa, caAES, true, S256, 32, 0, 16, S1, 20},
    {0xC012, rvLegacy, tkxEcdhe, tauRsa, caTripleDES, true, S256, 24, 0, 8, S1, 20},
    {0xC009, rvLegacy, tkxEcdhe, tauEcdsa, caAES, true, S256, 16, 0, 16, S1, 20},
    {0xC00A, rvLegacy, tkxEcdhe, tauEcdsa, caAES, true, S256, 32, 0, 16, S1, 20},
    {0xC008, rvLegacy, tkxEcdhe, tauEcdsa, caTripleDES, true, S256, 24, 0, 8, S1, 20},
    {0x0033, rvLegacy, tkxDhe, tauRsa, caAES, true, S256, 16, 0, 16, S1, 20},
    {0x0039, rvLegacy, tkxDhe, tauRsa, caAES, true, S256, 32, 0, 16, S1, 20},
    {0x0016, rvLegacy, tkxDhe, tauRsa, caTripleDES, true, S256, 24, 0, 8, S1, 20},
    {0x002F, rvLegacy, tkxRsa, tauRsa, caAES, true, S256, 16, 0, 16, S1, 20},
    {0x0035, rvLegacy, tkxRsa, tauRsa, caAES, true, S256, 32, 0, 16, S1, 20},
    {0x000A, rvLegacy, tkxRsa, tauRsa, caTripleDES, true, S256, 24, 0, 8, S1, 20}};

[[noreturn]] void Internal(const char* Message)
{
  throw EHestraTlsError(Message, taInternalError);
}

bool RangeOk(size_t Size, int32_t Offset, int32_t Count)
{
  // Subtracting instead of adding Offset and Count avoids overflow. With Size 10, Offset 8 and
  // Count 5, the test is 5 <= 2 and fails; Offset 10 with Count 0 passes.
  return Offset >= 0 && Count >= 0 && static_cast<size_t>(Offset) <= Size &&
         static_cast<size_t>(Count) <= Size - static_cast<size_t>(Offset);
}

} // namespace

// Holds the same suites as SuiteRows but in offer order, so a suite added to one belongs in the
// other too.
const uint16_t TlsOfferedSuites[TlsCipherSuiteCount] = {
    0x1301, 0x1303, 0x1302, 0xC02F, 0xC02B, 0xCCA8, 0xCCA9, 0xC030, 0xC02C, 0x009E, 0x009F,
    0x009C, 0x009D, 0xC027, 0xC028, 0xC013, 0xC014, 0xC012, 0xC023, 0xC024, 0xC009, 0xC00A,
    0xC008, 0x0067, 0x006B, 0x0033, 0x0039, 0x0016, 0x003C, 0x003D, 0x002F, 0x0035, 0x000A};

bool GetTlsCipherSuiteInfo(uint16_t Suite, THestraTlsVersion Version, THestraTlsCipherSuiteInfo& Info)
{
  // Clears results of an earlier call; after a false return Info holds just the suite and version
  // asked for.
  Info = THestraTlsCipherSuiteInfo();
  Info.Suite = Suite;
  Info.Version = Version;
  for (const TSuiteRow& r : SuiteRows) {
    if (r.Suite != Suite)
      continue;
    // Versions are tested by equality because the enum values are not in protocol order: tvTls11
    // is 3 but tvTls13 is 2.
    const bool ok = (r.Versions == rv13 && Version == tvTls13) || (r.Versions == rv12 && Version == tvTls12) ||
                    (r.Versions == rvLegacy && (Version == tvTls12 || Version == tvTls11 || Version == tvTls10));
    if (!ok)
      return false;
    Info.Cipher = r.Cipher;
    Info.PrfHash = r.Prf;
    Info.KeyLength = r.Key;
    Info.FixedIvLength = r.FixedIv;
    Info.BlockSize = r.Block;
    Info.MacHash = r.Mac;
    Info.MacKeyLength = r.MacKey;
    Info.KeyExchange = r.Kx;
    Info.IsCbc = r.Cbc;
    Info.Authentication = r.Auth;
    // TLS 1.0 derives the first CBC IV with the keys, while later versions send one in each
    // record. Suite 0xC012 thus gets 8 under TLS 1.0 and 0 under TLS 1.2.
    if (r.Cbc && r.Mac == haSHA1)
      Info.FixedIvLength = Version == tvTls10 ? r.Block : 0;
    return true;
  }
  return false;
}

uint16_t TlsWireVersion(THestraTlsVersion Version)
{
  switch (Version) {
  case tvTls12:
    return 0x0303;
  case tvTls13:
    return 0x0304;
  case tvTls11:
    return 0x0302;
  case tvTls10:
    return 0x0301;
  default:
    return 0;
  }
}

bool TlsBytesEqual(TByteSpan A, TByteSpan B)
{
  if (A.size() != B.size())
    return false;
  volatile uint8_t acc = 0;
  uint8_t x = 0;
  // Differences are gathered over the full length instead of stopping at the first mismatch, which
  // would reveal its position through timing.
  for (size_t i = 0; i < A.size(); ++i)
    x |= static_cast<uint8_t>(A[i] ^ B[i]);
  acc = x;
  return acc == 0;
}

void WipeTlsBytes(TBytes& Bytes) noexcept
{
  WipeByteArray(Bytes);
}

void THestraTlsByteQueue::Reserve(int32_t Extra)
{
  if (Extra < 0)
    Internal("Negative TLS buffer growth");
  // Keeps the total within int32_t, which Head and Tail rely on.
  if (Extra > 0x7FFFFFFF - Count())
    Internal("TLS buffer size overflow");
  const int64_t capacity = static_cast<int64_t>(Data.size());
  if (capacity - Tail >= Extra)
    return;
  // Sliding live bytes to the front may free enough room without allocating. With Head 100 and
  // Tail 250, 150 bytes move to 0 and the stale 150 to 249 are zeroed.
  if (Head > 0) {
    const int32_t n = Count();
    std::memmove(Data.data(), Data.data() + Head, static_cast<size_t>(n));
    std::memset(Data.data() + n, 0, static_cast<size_t>(Tail - n));
    Head = 0;
    Tail = n;
    if (capacity - Tail >= Extra)
      return;
  }
  const int64_t needed = static_cast<int64_t>(Count()) + Extra;
  int64_t cap = std::max<int64_t>(capacity, 256);
  while (cap < needed) {
    // Another doubling would pass the int32_t limit, so the exact need is taken. Otherwise
    // capacity doubles: 256 with 1000 needed becomes 1024.
    if (cap > 0x3FFFFFFF) {
      cap = needed;
      break;
    }
    cap *= 2;
  }
  // Grow into a fresh array so the old bytes can be wiped.
  TBytes grown(static_cast<size_t>(cap), 0);
  const int32_t n = Count();
  if (n > 0)
    std::memcpy(grown.data(), Data.data() + Head, static_cast<size_t>(n));
  // Must come after the copy and before the assignment, which releases the old storage.
  WipeByteArray(Data);
  Data = std::move(grown);
  Head = 0;
  Tail = n;
}

void THestraTlsByteQueue::Append(TByteSpan Bytes, int32_t Offset, int32_t Count)
{
  if (!RangeOk(Bytes.size(), Offset, Count))
    Internal("TLS input range is out of bounds");
  if (Count == 0)
    return;
  // May move or replace the storage, so Bytes must not view this queue's own Data.
  Reserve(Count);
  std::memcpy(Data.data() + Tail, Bytes.data() + Offset, static_cast<size_t>(Count));
  Tail += Count;
}

int32_t THestraTlsByteQueue::Read(TBytes& Buffer, int32_t Offset, int32_t Count)
{
  if (!RangeOk(Buffer.size(), Offset, Count))
    Internal("TLS output range is out of bounds");
  return Read(Buffer.data() + Offset, Count);
}

int32_t THestraTlsByteQueue::Read(uint8_t* Buffer, int32_t Count)
{
  // A short queue yields fewer bytes rather than an error, so callers must use the returned count.
  const int32_t n = std::min(Count, this->Count());
  if (n <= 0)
    return 0;
  std::memcpy(Buffer, Data.data() + Head, static_cast<size_t>(n));
  Discard(n);
  return n;
}

void THestraTlsByteQueue::Peek(TBytes& Bytes, int32_t Offset, int32_t Count) const
{
  // Unlike Read, asking for more than is queued throws. Offset counts from Head, and nothing is
  // consumed.
  if (Offset < 0 || Count < 0 || Offset > this->Count() || Count > this->Count() - Offset)
    Internal("TLS buffer range is out of bounds");
  Bytes.assign(Data.begin() + Head + Offset, Data.begin() + Head + Offset + Count);
}

uint8_t THestraTlsByteQueue::PeekByte(int32_t Offset) const
{
  if (Offset < 0 || Offset >= Count())
    Internal("TLS buffer offset is out of bounds");
  return Data[static_cast<size_t>(Head + Offset)];
}

void THestraTlsByteQueue::Discard(int32_t Count)
{
  if (Count < 0 || Count > this->Count())
    Internal("TLS discard range is out of bounds");
  // Zeroing before Head moves on keeps the free bytes zero.
  if (Count > 0)
    std::memset(Data.data() + Head, 0, static_cast<size_t>(Count));
  Head += Count;
  // An emptied queue restarts at 0, regaining its whole capacity without a move.
  if (Head == Tail)
    Head = Tail = 0;
}

void THestraTlsByteQueue::Clear() noexcept
{
  WipeByteArray(Data);
  Head = Tail = 0;
}
