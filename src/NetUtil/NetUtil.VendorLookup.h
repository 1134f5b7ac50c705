// The vendor database: the organisation a MAC address was assigned to, from
// the "OUI1" blob compiled into the program ("VENDOR_LOOKUP_BIN"), built from
// the public MAC address registry. Buckets of 36-, 28- and 24-bit prefixes
// are searched in directory order (longest first); the first hit wins.
#pragma once

#include "Base/Base.Types.h"
#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// A damaged blob: "Not an OUI1 blob", "Vendor index count mismatch",
// "Unsupported vendor index width", "Bucket header mismatch", or "Stream read
// error" when an offset or count points past the end of the blob.
class EVendorLookupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One bucket: Count keys of KeyBytes bytes (big-endian prefixes, sorted),
// then Count vendor numbers of the blob's value width, in one block.
struct TOuiBucket {
  uint8_t Bits = 0;
  uint8_t KeyBytes = 0;
  uint32_t Count = 0;
  TBytes Block;

  const uint8_t* Keys() const { return Block.data(); }
  const uint8_t* Values() const { return Block.data() + size_t(Count) * KeyBytes; }
};

class TVendorLookup {
public:
  static constexpr size_t MaxNameBytes = 255;

  // An empty database (every lookup gives no name).
  TVendorLookup() = default;
  // Loads a blob; raises EVendorLookupError when it is damaged.
  explicit TVendorLookup(TByteSpan blob) { LoadFromBytes(blob); }
  // Loads the embedded "VENDOR_LOOKUP_BIN" resource.
  static TVendorLookup CreateFromResource();

  void LoadFromBytes(TByteSpan blob);
  void Clear();

  // The vendor's name (at most MaxNameBytes, cut at a character boundary),
  // empty for the all-zero MAC or when no prefix matches. Allocates nothing;
  // the text lives as long as the database.
  std::string_view Lookup(const THWAddr& mac) const noexcept;
  // The name of vendor number n; empty when there is none.
  std::string_view VendorName(uint32_t n) const noexcept;

  uint8_t VersionMajor = 0, VersionMinor = 0;
  uint32_t BuildTime = 0;
  uint32_t VendorCount = 0;
  uint8_t BucketCount = 0;
  uint8_t ValueWidth = 0;
  std::vector<uint32_t> NameOffsets;
  TBytes Names;
  std::vector<TOuiBucket> Buckets;
};

// The process-wide vendor database, loaded from the resource on first use;
// DoneVendorDb frees it.
const TVendorLookup& VendorDb();
void DoneVendorDb();
