/*
 * Loads the vendor blob into memory and finds the vendor name for a MAC address. LoadFromBytes
 * reads through TBlobReader, which throws outside the blob, and copies the name area and the
 * prefix buckets, so the blob is not needed afterwards. Lookup cuts the MAC to the prefix length
 * of one bucket after another, searches the bucket's sorted keys and hands the vendor number it
 * finds to VendorName. One shared database is created on demand under a lock and can be freed
 * again.
 */
#include "NetUtil/NetUtil.VendorLookup.h"

#include "Base/Base.Resources.h"
#include "Base/Base.ScopeExit.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Little-endian reads at absolute offsets of the blob; anything outside it
// is the stream's read error.
class TBlobReader {
public:
  explicit TBlobReader(TByteSpan data) : Data(data) {}

  TByteSpan Range(uint64_t offset, uint64_t count) const
  {
    // The offset is compared first, so the subtraction cannot wrap, and no sum is formed that
    // could overflow.
    if (offset > Data.size() || count > Data.size() - offset)
      throw EVendorLookupError("Stream read error");
    return Data.subspan(size_t(offset), size_t(count));
  }
  uint8_t U8(uint64_t offset) const { return Range(offset, 1)[0]; }
  uint16_t U16(uint64_t offset) const
  {
    auto b = Range(offset, 2);
    return uint16_t(b[0] | (b[1] << 8));
  }
  uint32_t U32(uint64_t offset) const
  {
    auto b = Range(offset, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  }
  size_t Size() const { return Data.size(); }

private:
  TByteSpan Data;
};

constexpr size_t HeaderSize = 30;
constexpr size_t IndexHeaderSize = 16;
constexpr size_t DirectoryEntrySize = 12;
constexpr size_t BucketHeaderSize = 16;

// Does no bounds check: callers pass pointers into ranges already checked. Widths other than 1 and
// 2 are read as four bytes; LoadFromBytes admits only 1, 2 and 4.
uint32_t ReadValue(const uint8_t* p, uint8_t width) noexcept
{
  switch (width) {
  case 1:
    return p[0];
  case 2:
    return uint32_t(p[0] | (p[1] << 8));
  default:
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
}

} // namespace

void TVendorLookup::Clear()
{
  VersionMajor = VersionMinor = 0;
  BuildTime = VendorCount = 0;
  BucketCount = ValueWidth = 0;
  NameOffsets.clear();
  Names.clear();
  Buckets.clear();
}

void TVendorLookup::LoadFromBytes(TByteSpan blob)
{
  Clear();
  // A blob that fails a check leaves no half-read table behind.
  TScopeExit clear{[this] { Clear(); }};
  const TBlobReader r(blob);
  const auto magic = r.Range(0, HeaderSize);
  if (std::memcmp(magic.data(), "OUI1", 4) != 0)
    throw EVendorLookupError("Not an OUI1 blob");
  VersionMajor = r.U8(4);
  VersionMinor = r.U8(5);
  BuildTime = r.U32(8);
  VendorCount = r.U32(12);
  BucketCount = r.U8(16);
  ValueWidth = r.U8(17);
  const uint32_t directoryOffset = r.U32(18);
  const uint32_t indexOffset = r.U32(22);

  // Vendor index.
  const uint32_t nameAreaSize = r.U32(indexOffset);
  if (r.U32(uint64_t(indexOffset) + 4) != VendorCount)
    throw EVendorLookupError("Vendor index count mismatch");
  if (r.U8(uint64_t(indexOffset) + 8) != 4)
    throw EVendorLookupError("Unsupported vendor index width");
  const uint64_t offsetsAt = uint64_t(indexOffset) + IndexHeaderSize;
  // The 64-bit product and the range check come before the resize, so a damaged count throws
  // instead of asking for a huge allocation.
  const auto offsets = r.Range(offsetsAt, uint64_t(VendorCount) * 4);
  const auto names = r.Range(offsetsAt + offsets.size(), nameAreaSize);
  NameOffsets.resize(VendorCount);
  // The offsets are stored unchecked; VendorName compares each with the size of the name area when
  // it is used.
  for (uint32_t i = 0; i < VendorCount; ++i)
    NameOffsets[i] = ReadValue(offsets.data() + size_t(i) * 4, 4);
  Names.assign(names.begin(), names.end());

  // Buckets, checked against their directory entries and against the
  // blob's own geometry before anything is read from them.
  if (ValueWidth != 1 && ValueWidth != 2 && ValueWidth != 4)
    throw EVendorLookupError("Bucket header mismatch");
  Buckets.reserve(BucketCount);
  for (uint32_t j = 0; j < BucketCount; ++j) {
    const uint64_t entry = uint64_t(directoryOffset) + DirectoryEntrySize * j;
    TOuiBucket b;
    b.Bits = r.U8(entry);
    b.KeyBytes = r.U8(entry + 1);
    b.Count = r.U32(entry + 2);
    const uint32_t at = r.U32(entry + 6);
    // Called only for its check: it throws when the bucket header does not fit in the blob.
    r.Range(at, BucketHeaderSize);
    const uint8_t valueWidth = r.U8(uint64_t(at) + 2);
    if (r.U8(at) != b.Bits || r.U8(uint64_t(at) + 1) != b.KeyBytes || r.U32(uint64_t(at) + 4) != b.Count)
      throw EVendorLookupError("Bucket header mismatch");
    // Lookup relies on these limits, as it shifts by 48 - Bits and fills a six-byte key. 36 bits
    // need (36 + 7) / 8 = 5 key bytes, 28 bits need 4 and 24 bits need 3.
    if (b.Bits == 0 || b.Bits > 48 || b.KeyBytes != (b.Bits + 7) / 8 || valueWidth != ValueWidth)
      throw EVendorLookupError("Bucket header mismatch");
    const uint64_t keySize = uint64_t(b.Count) * b.KeyBytes;
    const uint64_t valueSize = uint64_t(b.Count) * valueWidth;
    // Key and value positions count from the start of the bucket header, not of the blob.
    const uint64_t keysAt = uint64_t(at) + r.U32(uint64_t(at) + 8);
    const uint64_t valuesAt = uint64_t(at) + r.U32(uint64_t(at) + 12);
    if (keysAt > r.Size() || keySize > r.Size() - keysAt || valuesAt > r.Size() || valueSize > r.Size() - valuesAt)
      throw EVendorLookupError("Bucket header mismatch");
    // An empty bucket is kept without a block, and Lookup passes over it.
    if (b.Count > 0) {
      b.Block.resize(size_t(keySize + valueSize));
      const auto keys = r.Range(keysAt, keySize);
      const auto values = r.Range(valuesAt, valueSize);
      std::memcpy(b.Block.data(), keys.data(), keys.size());
      std::memcpy(b.Block.data() + keys.size(), values.data(), values.size());
    }
    Buckets.push_back(std::move(b));
  }
  clear.Dismiss();
}

TVendorLookup TVendorLookup::CreateFromResource()
{
  const auto blob = FindResource("VENDOR_LOOKUP_BIN");
  if (!blob)
    throw EVendorLookupError("Not an OUI1 blob");
  return TVendorLookup(*blob);
}

std::string_view TVendorLookup::VendorName(uint32_t n) const noexcept
{
  if (n >= NameOffsets.size() || NameOffsets[n] >= Names.size())
    return {};
  const char* start = reinterpret_cast<const char*>(Names.data()) + NameOffsets[n];
  const size_t room = Names.size() - NameOffsets[n];
  const void* zero = std::memchr(start, 0, room);
  size_t len = zero ? size_t(static_cast<const char*>(zero) - start) : room;
  if (len > MaxNameBytes) {
    // Cut at a character boundary, never inside a UTF-8 sequence.
    len = MaxNameBytes;
    // start[len] is the first byte cut off. With a two-byte character at 254 and 255, start[255]
    // is a continuation byte, so len drops to 254 and the whole character goes.
    while (len > 0 && (static_cast<uint8_t>(start[len]) & 0xC0) == 0x80)
      --len;
  }
  return {start, len};
}

std::string_view TVendorLookup::Lookup(const THWAddr& mac) const noexcept
{
  const uint64_t v = mac.ToUInt64();
  if (v == 0)
    return {};
  for (const auto& b : Buckets) {
    if (b.Count == 0)
      continue;
    // The prefix ends up right-aligned. For 00:1B:C5:0A:BC:DE and 28 bits the shift by 20 leaves
    // 0x001BC50, stored as the key bytes 00 01 BC 50. The big-endian order makes memcmp sort keys
    // as numbers.
    const uint64_t p = v >> (48 - b.Bits);
    uint8_t key[6];
    for (int i = 0; i < b.KeyBytes; ++i)
      key[i] = uint8_t(p >> (8 * (b.KeyBytes - 1 - i)));
    // Signed, because high becomes -1 when the key sorts before the first one.
    int64_t low = 0, high = int64_t(b.Count) - 1;
    while (low <= high) {
      const int64_t middle = (low + high) / 2;
      const int c = std::memcmp(b.Keys() + size_t(middle) * b.KeyBytes, key, b.KeyBytes);
      if (c < 0)
        low = middle + 1;
      else if (c > 0)
        high = middle - 1;
      else
        return VendorName(ReadValue(b.Values() + size_t(middle) * ValueWidth, ValueWidth));
    }
  }
  return {};
}

namespace {
// Guards VendorDbInstance while it is created, read or freed.
std::mutex VendorDbLock;
std::unique_ptr<TVendorLookup> VendorDbInstance;
} // namespace

const TVendorLookup& VendorDb()
{
  std::lock_guard<std::mutex> guard(VendorDbLock);
  // When loading throws, the pointer stays empty and the next call tries again.
  if (!VendorDbInstance)
    VendorDbInstance = std::make_unique<TVendorLookup>(TVendorLookup::CreateFromResource());
  return *VendorDbInstance;
}

// Ends the life of references from VendorDb and of names taken from them. A later VendorDb call
// loads the database anew.
void DoneVendorDb()
{
  std::lock_guard<std::mutex> guard(VendorDbLock);
  VendorDbInstance.reset();
}
