/*
 * Decodes WebP data into calloc'ed pixel buffers that pass to the caller. DecodeWebP walks the
 * RIFF chunks and picks DecodeVP8L for lossless data or TVP8Decoder for lossy key frames, whose
 * alpha comes from DecodeAlphaPlane. The lossless side reads transforms, prefix-code tables and
 * pixels from one bit reader, then undoes the transforms in reverse order. The lossy side parses a
 * header, rebuilds macroblocks in raster order, filters the finished frame and converts it to
 * BGRA. Rejected data gives false or null, but a rejected alpha plane just leaves the lossy
 * picture opaque.
 */
#include "Vantrel/Vantrel.WebP.Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A zero-filled buffer from calloc, released with std::free unless handed out.
struct TFreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T> using TCBuffer = std::unique_ptr<T[], TFreeDeleter>;

template <typename T> TCBuffer<T> AllocZeroed(size_t count)
{
  // calloc may return null for a count of zero, which callers would take for a failed allocation,
  // so at least one element is requested. It also returns null when count times the element size
  // overflows.
  return TCBuffer<T>(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T))));
}

uint32_t Le16(const uint8_t* p)
{
  return p[0] | (p[1] << 8);
}
uint32_t Le24(const uint8_t* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16);
}
uint32_t Le32(const uint8_t* p)
{
  // The top byte is widened to unsigned before the shift; as an int, a byte of 128 or more shifted
  // by 24 would not fit.
  return Le24(p) | (uint32_t(p[3]) << 24);
}

// ---------------------------------------------------------------------------
// Lossless bitstream

// Bits are read least significant first from a 64-bit window refilled a byte
// at a time while it holds at most 56 bits.
class TVP8LBitReader {
public:
  // Fills the window at once, so that Peek has data before the first Skip.
  TVP8LBitReader(const uint8_t* data, size_t length) : FData(data), FLength(length) { Fill(); }

  // Shows the next bits without using them up. Near the end of the data the missing high bits are
  // zero, so a table lookup still gets a valid index, and the Skip that follows notices the
  // shortage.
  uint32_t Peek() const { return uint32_t(FValue); }
  void Skip(int n)
  {
    // Asking for more bits than remain sets FEnd for good and empties the window, so later reads
    // deliver zeros. Callers test AtEnd at certain points instead of after each read, which is why
    // a loop that depends on input needs such a test.
    if (n > FBits) {
      FEnd = true;
      FValue = 0;
      FBits = 0;
    } else {
      FValue >>= n;
      FBits -= n;
    }
    Fill();
  }
  uint32_t Read(int n)
  {
    if (n == 0)
      return 0;
    // The mask is built in 64 bits, which keeps the shift defined for n = 32 too. The low bits
    // come out first: a window of binary 10110 read with n = 3 gives binary 110, that is 6.
    const uint32_t v = uint32_t(FValue & ((uint64_t(1) << n) - 1));
    Skip(n);
    return v;
  }
  bool AtEnd() const { return FEnd; }
  void Fill()
  {
    // A byte goes in only if it fits whole above the bits already held. While input lasts, the
    // window therefore ends up with at least 57 bits, more than the longest single read made here.
    while (FBits <= 56 && FPos < FLength) {
      FValue |= uint64_t(FData[FPos++]) << FBits;
      FBits += 8;
    }
  }
  // Bits still held in the window: the prefix-code reader asks for at most 15.
  int Available() const { return FBits; }

private:
  const uint8_t* FData;
  size_t FLength;
  size_t FPos = 0;
  uint64_t FValue = 0;
  int FBits = 0;
  bool FEnd = false;
};

// One entry of a two-level prefix-code table: in the root (8 bits), a Bits
// value above 8 marks a pointer to a second-level table of 2^(Bits - 8)
// entries at offset Value; otherwise Bits is the code length and Value the
// symbol. Bits 0 decodes Value without consuming anything.
struct THuffEntry {
  uint8_t Bits;
  uint16_t Value;
};

constexpr int kRootBits = 8;
constexpr int kMaxTableEntries = 4096;

// Builds the lookup table of a canonical prefix code given its code lengths
// (0 = unused symbol). False for a code without symbols, an over-subscribed
// code, or one that needs more than kMaxTableEntries entries. Patterns left
// free by an incomplete code decode as symbol 0 and consume no bits.
bool BuildHuffTable(const uint8_t* lengths, int count, std::vector<THuffEntry>& table)
{
  // Counts how many codes have each length. The counts later give the first code of each length,
  // while used and single catch the code that has just one symbol.
  int bl_count[16] = {};
  int used = 0, single = 0;
  for (int s = 0; s < count; ++s)
    if (lengths[s]) {
      ++bl_count[lengths[s]];
      ++used;
      single = s;
    }
  if (used == 0)
    return false;
  table.assign(1 << kRootBits, THuffEntry{0, 0});
  // With a single symbol there is nothing to tell apart, whatever length it was given. All root
  // entries get Bits 0, so ReadSymbol returns the symbol and consumes no input.
  if (used == 1) {
    for (auto& e : table)
      e = THuffEntry{0, uint16_t(single)};
    return true;
  }
  // left is the number of free code patterns at the current length; it doubles with each added bit
  // and loses one for each code. Three codes of length 1 give 2 - 3 = -1, an over-subscribed set.
  // A positive rest at the end means an incomplete code, which is accepted.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - bl_count[len];
    if (left < 0)
      return false;
  }
  int next_code[16] = {};
  // Canonical numbering: the codes of one length are consecutive, and the next length starts at
  // the following value shifted left. Lengths 1, 2, 2 give the codes 0, 10 and 11 in binary.
  for (int len = 1, code = 0; len <= 15; ++len) {
    next_code[len] = code;
    code = (code + bl_count[len]) << 1;
  }
  // Codes are numbered with their first bit on top, but the reader delivers the first bit lowest.
  // Reversing each code makes it usable directly as a table index: binary 10 becomes 01.
  auto reverse = [](uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
      r = (r << 1) | (code & 1);
      code >>= 1;
    }
    return r;
  };
  std::vector<uint32_t> codes(count);
  uint8_t sub_bits[1 << kRootBits] = {};
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    if (!len)
      continue;
    // Symbols must be visited in ascending order, because next_code hands out the codes of one
    // length in that order.
    codes[s] = reverse(next_code[len]++, len);
    // Long codes with the same first 8 bits share one second-level table, sized for the longest of
    // them. If codes of 9 and 11 bits share a root pattern, sub_bits is 3 and the table gets 8
    // entries.
    if (len > kRootBits) {
      const uint32_t root = codes[s] & ((1 << kRootBits) - 1);
      sub_bits[root] = uint8_t(std::max<int>(sub_bits[root], len - kRootBits));
    }
  }
  // Second-level tables are laid out behind the root once their sizes are final. The limit on the
  // total also keeps each offset within the 16-bit Value field.
  for (int r = 0; r < (1 << kRootBits); ++r)
    if (sub_bits[r]) {
      const size_t offset = table.size();
      if (offset + (size_t(1) << sub_bits[r]) > size_t(kMaxTableEntries))
        return false;
      table.resize(offset + (size_t(1) << sub_bits[r]), THuffEntry{0, 0});
      table[r] = THuffEntry{uint8_t(kRootBits + sub_bits[r]), uint16_t(offset)};
    }
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s];
    if (!len)
      continue;
    const uint32_t code = codes[s];
    if (len <= kRootBits) {
      // A short code owns each root slot whose low len bits equal it. The reversed code 01 of
      // length 2 fills slots 1, 5, 9 and so on up to 253, so the bits that follow the code do not
      // matter.
      for (uint32_t i = code; i < (1u << kRootBits); i += 1u << len)
        table[i] = THuffEntry{uint8_t(len), uint16_t(s)};
    } else {
      const uint32_t root = code & ((1 << kRootBits) - 1);
      const int sb = sub_bits[root];
      const size_t base = table[root].Value;
      const int rest = len - kRootBits;
      // Inside the second table the index is the code without its first 8 bits. Bits stores just
      // the remaining length, since ReadSymbol adds kRootBits when it skips.
      for (uint32_t i = code >> kRootBits; i < (1u << sb); i += 1u << rest)
        table[base + i] = THuffEntry{uint8_t(rest), uint16_t(s)};
    }
  }
  return true;
}

// Decodes one symbol with one lookup, or two for codes longer than 8 bits. Both lookups use the
// same peeked bits, and the input moves on once, by the full code length. The table must come from
// BuildHuffTable; an offset from another table would send the second lookup astray.
int ReadSymbol(const THuffEntry* table, TVP8LBitReader& br)
{
  const uint32_t bits = br.Peek();
  const THuffEntry& e = table[bits & ((1 << kRootBits) - 1)];
  if (e.Bits <= kRootBits) {
    br.Skip(e.Bits);
    return e.Value;
  }
  const THuffEntry& e2 = table[e.Value + ((bits >> kRootBits) & ((1u << (e.Bits - kRootBits)) - 1))];
  if (e2.Bits == 0)
    return e2.Value; // outside an incomplete code: symbol 0, nothing consumed
  br.Skip(kRootBits + e2.Bits);
  return e2.Value;
}

// The five codes of one group: green (with length prefixes and cache
// indices), red, blue, alpha, distance prefixes; all in one table vector.
struct THTreeGroup {
  // Offsets rather than pointers, because the shared vector can move in memory while later tables
  // are appended.
  size_t Offset[5];
};

// The i-th length in the stream belongs to symbol kCodeLengthOrder[i]. A stream that sends just
// four lengths sets symbols 17, 18, 0 and 1 and leaves the others unused.
constexpr int kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Reads the description of one prefix code and builds its table. A simple description names one or
// two symbols directly; the normal one sends the list of code lengths, itself compressed with a
// small prefix code of 19 symbols. The result replaces the old content of table.
bool ReadPrefixCode(TVP8LBitReader& br, int alphabet, std::vector<THuffEntry>& table)
{
  std::vector<uint8_t> lengths(alphabet, 0);
  if (br.Read(1)) {
    const int num = int(br.Read(1)) + 1;
    // The first symbol can be sent in a single bit when it is 0 or 1. A second symbol takes 8
    // bits, and if it equals the first the code simply ends up with one symbol. Both are checked,
    // because 8 bits can exceed the 40 symbols of the distance alphabet.
    const int first_bits = br.Read(1) ? 8 : 1;
    const int s0 = int(br.Read(first_bits));
    if (s0 >= alphabet)
      return false;
    lengths[s0] = 1;
    if (num == 2) {
      const int s1 = int(br.Read(8));
      if (s1 >= alphabet)
        return false;
      lengths[s1] = 1;
    }
  } else {
    uint8_t cl_lengths[19] = {};
    // Four bits plus 4 give 4 to 19 lengths, so the index into kCodeLengthOrder stays in range.
    const int num_codes = int(br.Read(4)) + 4;
    for (int i = 0; i < num_codes; ++i)
      cl_lengths[kCodeLengthOrder[i]] = uint8_t(br.Read(3));
    std::vector<THuffEntry> cl_table;
    if (!BuildHuffTable(cl_lengths, 19, cl_table))
      return false;
    int max_symbol = alphabet;
    // An optional limit on how many length symbols follow, a repeat code counting as one.
    // length_bits runs from 2 to 16 in steps of 2. Symbols not reached before the limit keep
    // length 0.
    if (br.Read(1)) {
      const int length_bits = 2 + 2 * int(br.Read(3));
      max_symbol = 2 + int(br.Read(length_bits));
      if (max_symbol > alphabet)
        return false;
    }
    // The length that code 16 repeats before a nonzero length has been read.
    int prev = 8;
    int sym = 0;
    while (sym < alphabet) {
      if (max_symbol-- == 0)
        break;
      // Needed inside the loop: after the end of the data the reader returns zeros, and the loop
      // would go on filling lengths from them.
      if (br.AtEnd())
        return false;
      const int code = ReadSymbol(cl_table.data(), br);
      if (code < 16) {
        lengths[sym++] = uint8_t(code);
        if (code)
          prev = code;
      } else {
        // Code 16 repeats the last nonzero length 3 to 6 times, code 17 writes 3 to 10 zeros and
        // code 18 writes 11 to 138 zeros. Code 18 with extra bits of value 5, for instance, gives
        // 16 zeros.
        const int extra = code == 16 ? 2 : code == 17 ? 3 : 7;
        const int offset = code == 18 ? 11 : 3;
        const int repeat = int(br.Read(extra)) + offset;
        // A run past the end of the alphabet is an error; without this test the loop below would
        // write beyond lengths.
        if (sym + repeat > alphabet)
          return false;
        const uint8_t v = code == 16 ? uint8_t(prev) : 0;
        for (int i = 0; i < repeat; ++i)
          lengths[sym++] = v;
      }
    }
  }
  // Zeros read after the end of the data could still describe a usable code, so the end is tested
  // before the table is built.
  if (br.AtEnd())
    return false;
  return BuildHuffTable(lengths.data(), alphabet, table);
}

// Plane codes 1..120 of backward distances: (x offset, y offset).
constexpr int8_t kDistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2}, {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4}, {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5}, {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2}, {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1}, {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3}, {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4}, {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5}, {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7}, {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6}, {8, 7}};

int DivRoundUp(int v, int bits)
{
  // Counts the blocks of 2^bits pixels needed to cover v pixels, a partial block included: 17
  // pixels with bits 4 give (17 + 15) >> 4 = 2.
  return (v + (1 << bits) - 1) >> bits;
}

struct TTransform {
  // 0 is prediction, 1 cross colour, 2 subtract green and 3 colour indexing, as the switch in
  // DecodeStream shows.
  int Type = 0;
  // For types 0 and 1 the block size shift; for type 3 the shift that says how many pixels share
  // one packed pixel.
  int Bits = 0;
  int Width = 0; // the image width where the transform applies
  int Height = 0;
  // The block modes or multipliers for types 0 and 1, the colour table for type 3, and empty for
  // type 2.
  std::vector<uint32_t> Data;
};

// The meta prefix-code information of one image stream.
struct TVP8LMeta {
  int Bits = 0; // entropy block size bits; 0 = no entropy image
  int BlocksWide = 0;
  std::vector<uint32_t> Image; // one group index a block, already remapped
  std::vector<THTreeGroup> Groups;
  std::vector<THuffEntry> Tables;
};

class TVP8LDecoder {
public:
  TVP8LDecoder(const uint8_t* data, size_t length, int64_t tableBudget) : FBr(data, length), FTableBudget(tableBudget)
  {
  }
  TVP8LBitReader& Reader() { return FBr; }
  void SetTableBudget(int64_t entries) { FTableBudget = entries; }

  // Decodes an image stream of width x height; the main stream carries
  // transforms and meta prefix codes, a sub-image stream neither.
  bool DecodeStream(int width, int height, bool main, std::vector<uint32_t>& out, int depth = 0);

private:
  bool ReadGroups(int width, int height, bool main, int cacheBits, TVP8LMeta& meta, int depth);
  bool DecodePixels(int width, int height, int cacheBits, const TVP8LMeta& meta, uint32_t* out);

  TVP8LBitReader FBr;
  // Table entries that may still be kept. The main stream and its sub-images draw on the same
  // allowance, and ReadGroups subtracts what it has stored.
  int64_t FTableBudget;
};

// Reads the optional entropy image, which assigns a code group to each block, and then the five
// prefix codes of each group. DecodePixels uses the result. The order follows the bit stream, so
// no read may be moved or left out.
bool TVP8LDecoder::ReadGroups(int width, int height, bool main, int cacheBits, TVP8LMeta& meta, int depth)
{
  int num_groups = 1;
  std::vector<uint32_t> remap;
  // The order of the operands matters: a sub-image stream has no bit here, and reading one would
  // shift everything after it.
  if (main && FBr.Read(1)) {
    meta.Bits = int(FBr.Read(3)) + 2;
    meta.BlocksWide = DivRoundUp(width, meta.Bits);
    const int bh = DivRoundUp(height, meta.Bits);
    if (!DecodeStream(meta.BlocksWide, bh, false, meta.Image, depth + 1))
      return false;
    int max_group = 0;
    for (auto& v : meta.Image) {
      // The group number is in the red and green bytes of the entropy pixel: 0xFF000100 names
      // group 1. Alpha and blue are dropped.
      v = (v >> 8) & 0xffff;
      max_group = std::max<int>(max_group, int(v));
    }
    num_groups = max_group + 1;
    if (num_groups > 1000000)
      return false;
    // Only the groups the entropy image names get tables; they are numbered
    // densely in order of first use, so at most one group a block is kept.
    remap.assign(num_groups, UINT32_MAX);
    // Entropy values 7, 3, 7 become 0, 1, 0 and two groups are kept. remap then leads from a
    // number in the stream to its place in meta.Groups.
    uint32_t next = 0;
    for (auto& v : meta.Image) {
      if (remap[v] == UINT32_MAX)
        remap[v] = next++;
      v = remap[v];
    }
    meta.Groups.resize(next);
  } else {
    meta.Groups.resize(1);
  }
  // The green alphabet holds 256 literals, 24 length prefixes and one symbol for each cache slot:
  // with 10 cache bits it has 256 + 24 + 1024 = 1304 symbols. The last alphabet is for distance
  // prefixes.
  const int alphabets[5] = {256 + 24 + (cacheBits ? 1 << cacheBits : 0), 256, 256, 256, 40};
  std::vector<THuffEntry> table;
  for (int g = 0; g < num_groups; ++g) {
    // A group that no block uses is still parsed, since its codes stand in the stream before those
    // of the next group, but its tables are dropped.
    const bool keep = remap.empty() || remap[g] != UINT32_MAX;
    THTreeGroup group{};
    for (int i = 0; i < 5; ++i) {
      if (!ReadPrefixCode(FBr, alphabets[i], table))
        return false;
      if (keep) {
        group.Offset[i] = meta.Tables.size();
        // Tested before the insert, so that the vector does not grow past the allowance.
        if (int64_t(meta.Tables.size() + table.size()) > FTableBudget)
          return false;
        meta.Tables.insert(meta.Tables.end(), table.begin(), table.end());
      }
    }
    if (keep)
      meta.Groups[remap.empty() ? 0 : remap[g]] = group;
  }
  FTableBudget -= int64_t(meta.Tables.size());
  return true;
}

// Produces the pixels in raster order from literals, backward copies and colour cache hits. The
// position is kept twice: pos indexes out, while x and y select the code group, so both must
// advance together in each branch.
bool TVP8LDecoder::DecodePixels(int width, int height, int cacheBits, const TVP8LMeta& meta, uint32_t* out)
{
  const int64_t total = int64_t(width) * height;
  std::vector<uint32_t> cache(cacheBits ? size_t(1) << cacheBits : 0, 0);
  // Used only when there is a cache; cacheBits is then 1 to 11 and the shift 31 to 21. With no
  // cache it would be 32, which is not a valid shift for a 32-bit value.
  const int cache_shift = 32 - cacheBits;
  const THuffEntry* tables = meta.Tables.data();
  int64_t pos = 0;
  int x = 0, y = 0;
  // The slot is the top cacheBits bits of a 32-bit product, so a colour maps to a fixed slot and a
  // newer colour replaces an older one there. Cache symbols in the stream count on this content,
  // so copied pixels have to be inserted just like literals.
  auto insert = [&](uint32_t argb) {
    if (cacheBits)
      cache[(argb * 0x1E35A7BDu) >> cache_shift] = argb;
  };
  // Turns a prefix symbol into a length or distance code, reading extra bits for larger ones.
  // Symbols 0 to 3 mean 1 to 4. Symbol 4 has one extra bit and gives 5 or 6; symbol 7 has two and
  // gives 13 to 16.
  auto prefix_value = [&](int symbol) -> int {
    if (symbol < 4)
      return symbol + 1;
    const int extra = (symbol - 2) >> 1;
    const int offset = (2 + (symbol & 1)) << extra;
    return offset + int(FBr.Read(extra)) + 1;
  };
  while (pos < total) {
    // Tested for each symbol, because a truncated stream would otherwise be decoded from zero bits
    // up to the last pixel.
    if (FBr.AtEnd())
      return false;
    // The group is looked up again for each symbol by the block that holds the current pixel. With
    // Bits 3, the pixel at x = 20, y = 9 uses column 2 of block row 1.
    const THTreeGroup& g = meta.Bits
                               ? meta.Groups[meta.Image[size_t(y >> meta.Bits) * meta.BlocksWide + (x >> meta.Bits)]]
                               : meta.Groups[0];
    // The green symbol decides what follows: below 256 it is a literal green value, from 256 to
    // 279 a length prefix, and from 280 up an index into the colour cache.
    const int green = ReadSymbol(tables + g.Offset[0], FBr);
    if (green < 256) {
      const uint32_t red = ReadSymbol(tables + g.Offset[1], FBr);
      const uint32_t blue = ReadSymbol(tables + g.Offset[2], FBr);
      const uint32_t alpha = ReadSymbol(tables + g.Offset[3], FBr);
      // The symbols come in the order green, red, blue, alpha; they are put together here as
      // alpha, red, green, blue from the top byte down.
      const uint32_t argb = (alpha << 24) | (red << 16) | (uint32_t(green) << 8) | blue;
      out[pos++] = argb;
      insert(argb);
      if (++x == width) {
        x = 0;
        ++y;
      }
    } else if (green < 256 + 24) {
      const int length = prefix_value(green - 256);
      const int dist_symbol = ReadSymbol(tables + g.Offset[4], FBr);
      const int dist_code = prefix_value(dist_symbol);
      int64_t dist;
      if (dist_code > 120) {
        dist = dist_code - 120;
      } else {
        // Small codes name a neighbour by column and row offsets, which makes the distance depend
        // on the width. In an image 100 wide, code 4 stands for (-1, 1) and gives 99. In very
        // narrow images the sum can fall below 1 and is raised to 1.
        dist = kDistanceMap[dist_code - 1][0] + int64_t(kDistanceMap[dist_code - 1][1]) * width;
        if (dist < 1)
          dist = 1;
      }
      // A copy may not reach back before the first pixel nor run past the last one. This test is
      // what keeps both indexes of the loop below within out.
      if (dist > pos || length > total - pos || FBr.AtEnd())
        return false;
      // Copies one pixel at a time, going forward, because source and target may overlap: distance
      // 1 repeats the last pixel length times. A block copy would read pixels that are not written
      // yet.
      for (int i = 0; i < length; ++i, ++pos) {
        out[pos] = out[pos - dist];
        insert(out[pos]);
      }
      x += length;
      // A copy can cover several rows, so whole widths are taken off until x is back inside the
      // row.
      while (x >= width) {
        x -= width;
        ++y;
      }
    } else {
      const uint32_t index = uint32_t(green - 280);
      if (index >= cache.size())
        return false;
      const uint32_t argb = cache[index];
      out[pos++] = argb;
      insert(argb);
      if (++x == width) {
        x = 0;
        ++y;
      }
    }
  }
  // Running out on the very last symbol is not seen by the test at the top of the loop, so the end
  // is checked once more.
  return !FBr.AtEnd();
}

uint32_t Average2(uint32_t a, uint32_t b)
{
  // Averages four channels at once, rounding down. The shared bits are added to half of the
  // differing bits, and the mask clears the lowest bit of each byte so that the shift moves
  // nothing into the byte below. For one channel, 5 and 8 give 6 + 0 = 6.
  return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}

uint32_t AddPixels(uint32_t a, uint32_t b)
{
  // Adds channel by channel modulo 256. Splitting into two pairs leaves an empty byte above each
  // channel to catch its carry, which the final mask removes: 0xF0 + 0x20 gives 0x10 and does not
  // disturb the neighbour.
  const uint32_t ag = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
  const uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
  return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

int Channel(uint32_t v, int shift)
{
  return int((v >> shift) & 0xff);
}

// Chooses left or top, whichever is nearer to left + top - topLeft summed over the four channels.
// The distance to left reduces to |top - topLeft| and the distance to top to |left - topLeft|. A
// tie goes to top.
uint32_t Select(uint32_t left, uint32_t top, uint32_t topLeft)
{
  int pl = 0, pt = 0;
  for (int s = 0; s < 32; s += 8) {
    pl += std::abs(Channel(top, s) - Channel(topLeft, s));
    pt += std::abs(Channel(left, s) - Channel(topLeft, s));
  }
  return pl < pt ? left : top;
}

int Clamp255(int v)
{
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Computes a + b - c for each channel and clamps it to a byte: 200 + 100 - 20 = 280 becomes 255.
uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c)
{
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8)
    r |= uint32_t(Clamp255(Channel(a, s) + Channel(b, s) - Channel(c, s))) << s;
  return r;
}

uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b)
{
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = Channel(a, s);
    // The division rounds toward zero, which a right shift would not do for negative differences.
    // With values 10 and 13, -3 / 2 is -1 and the result is 9; a shift would give 8.
    r |= uint32_t(Clamp255(ca + (ca - Channel(b, s)) / 2)) << s;
  }
  return r;
}

// Gives the predicted value for the pixel at p from neighbours that are already restored. It reads
// the row above and the pixel to the left, so it may be used just for x >= 1 and y >= 1, as
// InversePredictor does.
uint32_t Predict(int mode, const uint32_t* p, int width)
{
  const uint32_t left = p[-1];
  const uint32_t top = p[-width];
  const uint32_t top_left = p[-width - 1];
  // In the last column this address wraps to the first pixel of the current row, which is already
  // restored. That is the value used there, so no special case is needed.
  const uint32_t top_right = p[-width + 1];
  switch (mode) {
  case 1:
    return left;
  case 2:
    return top;
  case 3:
    return top_right;
  case 4:
    return top_left;
  case 5:
    return Average2(Average2(left, top_right), top);
  case 6:
    return Average2(left, top_left);
  case 7:
    return Average2(left, top);
  case 8:
    return Average2(top_left, top);
  case 9:
    return Average2(top, top_right);
  case 10:
    return Average2(Average2(left, top_left), Average2(top, top_right));
  case 11:
    return Select(left, top, top_left);
  case 12:
    return ClampAddSubtractFull(left, top, top_left);
  case 13:
    return ClampAddSubtractHalf(Average2(left, top), top_left);
  default:
    return 0xFF000000u; // 0, and 14 and 15 alike
  }
}

// Turns prediction differences back into pixels, in place. The scan must go left to right and top
// to bottom, since each sum builds on restored neighbours. The borders do not look at the modes:
// the first pixel adds opaque black, the rest of the first row adds left, and the first column
// adds top.
void InversePredictor(const TTransform& t, uint32_t* data)
{
  const int w = t.Width, h = t.Height;
  const int bw = DivRoundUp(w, t.Bits);
  data[0] = AddPixels(data[0], 0xFF000000u);
  for (int x = 1; x < w; ++x)
    data[x] = AddPixels(data[x], data[x - 1]);
  for (int y = 1; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    row[0] = AddPixels(row[0], row[-w]);
    const uint32_t* modes = t.Data.data() + size_t(y >> t.Bits) * bw;
    for (int x = 1; x < w; ++x) {
      // The mode is the low four bits of the green byte in the block's sub-image pixel.
      const int mode = int((modes[x >> t.Bits] >> 8) & 0xf);
      row[x] = AddPixels(row[x], Predict(mode, row + x, w));
    }
  }
}

int ColorDelta(uint8_t multiplier, uint8_t color)
{
  // Both factors are signed bytes and the product has 5 fraction bits, so a multiplier of 32 means
  // 1. A multiplier byte of 0xE0 is -32 and turns the colour 10 into -10.
  return (int(int8_t(multiplier)) * int(int8_t(color))) >> 5;
}

void InverseCrossColor(const TTransform& t, uint32_t* data)
{
  const int w = t.Width, h = t.Height;
  const int bw = DivRoundUp(w, t.Bits);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = data + size_t(y) * w;
    const uint32_t* elems = t.Data.data() + size_t(y >> t.Bits) * bw;
    for (int x = 0; x < w; ++x) {
      const uint32_t e = elems[x >> t.Bits];
      const uint8_t g2r = uint8_t(e), g2b = uint8_t(e >> 8), r2b = uint8_t(e >> 16);
      const uint32_t argb = row[x];
      const uint8_t green = uint8_t(argb >> 8);
      const uint8_t red = uint8_t(((argb >> 16) & 0xff) + ColorDelta(g2r, green));
      // Uses the red value just restored, not the stored one, so red has to be computed before
      // blue. The cast to a byte makes both sums wrap modulo 256.
      const uint8_t blue = uint8_t((argb & 0xff) + ColorDelta(g2b, green) + ColorDelta(r2b, red));
      row[x] = (argb & 0xFF00FF00u) | (uint32_t(red) << 16) | blue;
    }
  }
}

void InverseSubtractGreen(size_t count, uint32_t* data)
{
  for (size_t i = 0; i < count; ++i) {
    const uint32_t argb = data[i];
    const uint32_t green = (argb >> 8) & 0xff;
    // Green is added to red and blue together. The mask removes the carries, so each channel wraps
    // on its own.
    const uint32_t rb = ((argb & 0x00FF00FFu) + ((green << 16) | green)) & 0x00FF00FFu;
    data[i] = (argb & 0xFF00FF00u) | rb;
  }
}

// Widens the packed image (width ceil(w / 2^bits)) back to t.Width.
void InverseColorIndexing(const TTransform& t, const uint32_t* packed, uint32_t* out)
{
  const int w = t.Width, h = t.Height;
  const int pw = DivRoundUp(w, t.Bits);
  const int per_byte = 1 << t.Bits;
  const int index_bits = 8 >> t.Bits;
  const uint32_t mask = (1u << index_bits) - 1;
  // Each packed pixel carries 8, 4, 2 or 1 indices in its green byte, the leftmost pixel in the
  // lowest bits. With Bits 3, the pixel at x = 10 comes from packed pixel 1, bit 2. A row starts
  // on a new packed pixel, so padding at the end of a row is skipped.
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = packed + size_t(y) * pw;
    uint32_t* dst = out + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      const uint32_t indices = (src[x >> t.Bits] >> 8) & 0xff;
      const uint32_t index = (indices >> ((x & (per_byte - 1)) * index_bits)) & mask;
      dst[x] = t.Data[index];
    }
  }
}

// Decodes one image in stream order: transforms, colour cache size, code groups, pixels. It calls
// itself for the sub-images that transforms and code groups need, reading them from the same bit
// reader. On failure the content of out is not to be used.
bool TVP8LDecoder::DecodeStream(int width, int height, bool main, std::vector<uint32_t>& out, int depth)
{
  if (width < 1 || height < 1 || int64_t(width) * height > kWebPMaxPixels || depth > 2)
    return false;
  std::vector<TTransform> transforms;
  int coded_width = width;
  if (main) {
    // A 1 bit announces another transform and a 0 bit ends the list. At most four are accepted,
    // which also bounds the loop on bad data.
    while (FBr.Read(1)) {
      if (transforms.size() == 4 || FBr.AtEnd())
        return false;
      TTransform t;
      t.Type = int(FBr.Read(2));
      // The width at this point of the list. After colour indexing has packed the pixels, later
      // transforms and the pixel data see the smaller width.
      t.Width = coded_width;
      t.Height = height;
      if (t.Type == 0 || t.Type == 1) {
        t.Bits = int(FBr.Read(3)) + 2;
        if (!DecodeStream(DivRoundUp(coded_width, t.Bits), DivRoundUp(height, t.Bits), false, t.Data, depth + 1))
          return false;
      } else if (t.Type == 3) {
        const int colors = int(FBr.Read(8)) + 1;
        // Small palettes pack several indices into one pixel: up to 2 colours 8 pixels, up to 4
        // colours 4 and up to 16 colours 2. Larger palettes are not packed.
        t.Bits = colors > 16 ? 0 : colors > 4 ? 1 : colors > 2 ? 2 : 3;
        if (!DecodeStream(colors, 1, false, t.Data, depth + 1))
          return false;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(t.Data.data());
        // The colour table is stored as differences, so each colour adds the one before it.
        // Working on bytes keeps the channels apart and lets them wrap modulo 256.
        for (size_t i = 4; i < size_t(colors) * 4; ++i)
          bytes[i] = uint8_t(bytes[i] + bytes[i - 4]);
        // Padded with zero entries to the full range of an index, so that an index beyond the
        // palette reads transparent black and not foreign memory. Five colours give Bits 1, hence
        // 4-bit indices and 16 entries.
        t.Data.resize(size_t(1) << (8 >> t.Bits), 0);
        coded_width = DivRoundUp(coded_width, t.Bits);
      }
      transforms.push_back(std::move(t));
    }
  }
  int cache_bits = 0;
  if (FBr.Read(1)) {
    cache_bits = int(FBr.Read(4));
    // The upper limit keeps the green alphabet at 256 + 24 + 2048 symbols or fewer.
    if (cache_bits < 1 || cache_bits > 11)
      return false;
  }
  TVP8LMeta meta;
  if (!ReadGroups(coded_width, height, main, cache_bits, meta, depth))
    return false;
  if (FBr.AtEnd())
    return false;
  // The buffer has the packed width, which equals width unless colour indexing narrowed it.
  // Undoing that transform below restores the full width.
  out.assign(size_t(coded_width) * height, 0);
  if (!DecodePixels(coded_width, height, cache_bits, meta, out.data()))
    return false;
  // The transforms are undone last to first, because each was recorded with the width and pixel
  // form left by the ones before it.
  for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
    switch (it->Type) {
    case 0:
      InversePredictor(*it, out.data());
      break;
    case 1:
      InverseCrossColor(*it, out.data());
      break;
    case 2:
      InverseSubtractGreen(size_t(it->Width) * it->Height, out.data());
      break;
    default: {
      // The widened rows would overwrite packed pixels still to be read, so this step needs a
      // second buffer.
      std::vector<uint32_t> wide(size_t(it->Width) * it->Height);
      InverseColorIndexing(*it, out.data(), wide.data());
      out.swap(wide);
    }
    }
  }
  return true;
}

// Prefix-code tables kept for one image: a fixed allowance plus an amount in
// proportion to the pixels, so hostile group counts cannot claim gigabytes.
int64_t TableBudget(int64_t pixels)
{
  // Counted in table entries, not bytes. An image of 100 x 100 pixels may keep 1048576 + 160000 =
  // 1208576 entries.
  return (int64_t(1) << 20) + 16 * pixels;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Lossy bitstream (RFC 6386 key frames)

// Subblock mode probabilities of key frames, by the modes above and left.
const uint8_t kBModeProb[10][10][9] = {{{231, 120, 48, 89, 115, 113, 120, 152, 112},
                                        {152, 179, 64, 126, 170, 118, 46, 70, 95},
                                        {175, 69, 143, 80, 85, 82, 72, 155, 103},
                                        {56, 58, 10, 171, 218, 189, 17, 13, 152},
                                        {144, 71, 10, 38, 171, 213, 144, 34, 26},
                                        {114, 26, 17, 163, 44, 195, 21, 10, 173},
                                        {121, 24, 80, 195, 26, 62, 44, 64, 85},
                                        {170, 46, 55, 19, 136, 160, 33, 206, 71},
                                        {63, 20, 8, 114, 114, 208, 12, 9, 226},
                                        {81, 40, 11, 96, 182, 84, 29, 16, 36}},
                                       {{134, 183, 89, 137, 98, 101, 106, 165, 148},
                                        {72, 187, 100, 130, 157, 111, 32, 75, 80},
                                        {66, 102, 167, 99, 74, 62, 40, 234, 128},
                                        {41, 53, 9, 178, 241, 141, 26, 8, 107},
                                        {104, 79, 12, 27, 217, 255, 87, 17, 7},
                                        {74, 43, 26, 146, 73, 166, 49, 23, 157},
                                        {65, 38, 105, 160, 51, 52, 31, 115, 128},
                                        {87, 68, 71, 44, 114, 51, 15, 186, 23},
                                        {47, 41, 14, 110, 182, 183, 21, 17, 194},
                                        {66, 45, 25, 102, 197, 189, 23, 18, 22}},
                                       {{88, 88, 147, 150, 42, 46, 45, 196, 205},
                                        {43, 97, 183, 117, 85, 38, 35, 179, 61},
                                        {39, 53, 200, 87, 26, 21, 43, 232, 171},
                                        {56, 34, 51, 104, 114, 102, 29, 93, 77},
                                        {107, 54, 32, 26, 51, 1, 81, 43, 31},
                                        {39, 28, 85, 171, 58, 165, 90, 98, 64},
                                        {34, 22, 116, 206, 23, 34, 43, 166, 73},
                                        {68, 25, 106, 22, 64, 171, 36, 225, 114},
                                        {34, 19, 21, 102, 132, 188, 16, 76, 124},
                                        {62, 18, 78, 95, 85, 57, 50, 48, 51}},
                                       {{193, 101, 35, 159, 215, 111, 89, 46, 111},
                                        {60, 148, 31, 172, 219, 228, 21, 18, 111},
                                        {112, 113, 77, 85, 179, 255, 38, 120, 114},
                                        {40, 42, 1, 196, 245, 209, 10, 25, 109},
                                        {100, 80, 8, 43, 154, 1, 51, 26, 71},
                                        {88, 43, 29, 140, 166, 213, 37, 43, 154},
                                        {61, 63, 30, 155, 67, 45, 68, 1, 209},
                                        {142, 78, 78, 16, 255, 128, 34, 197, 171},
                                        {41, 40, 5, 102, 211, 183, 4, 1, 221},
                                        {51, 50, 17, 168, 209, 192, 23, 25, 82}},
                                       {{125, 98, 42, 88, 104, 85, 117, 175, 82},
                                        {95, 84, 53, 89, 128, 100, 113, 101, 45},
                                        {75, 79, 123, 47, 51, 128, 81, 171, 1},
                                        {57, 17, 5, 71, 102, 57, 53, 41, 49},
                                        {115, 21, 2, 10, 102, 255, 166, 23, 6},
                                        {38, 33, 13, 121, 57, 73, 26, 1, 85},
                                        {41, 10, 67, 138, 77, 110, 90, 47, 114},
                                        {101, 29, 16, 10, 85, 128, 101, 196, 26},
                                        {57, 18, 10, 102, 102, 213, 34, 20, 43},
                                        {117, 20, 15, 36, 163, 128, 68, 1, 26}},
                                       {{138, 31, 36, 171, 27, 166, 38, 44, 229},
                                        {67, 87, 58, 169, 82, 115, 26, 59, 179},
                                        {63, 59, 90, 180, 59, 166, 93, 73, 154},
                                        {40, 40, 21, 116, 143, 209, 34, 39, 175},
                                        {57, 46, 22, 24, 128, 1, 54, 17, 37},
                                        {47, 15, 16, 183, 34, 223, 49, 45, 183},
                                        {46, 17, 33, 183, 6, 98, 15, 32, 183},
                                        {65, 32, 73, 115, 28, 128, 23, 128, 205},
                                        {40, 3, 9, 115, 51, 192, 18, 6, 223},
                                        {87, 37, 9, 115, 59, 77, 64, 21, 47}},
                                       {{104, 55, 44, 218, 9, 54, 53, 130, 226},
                                        {64, 90, 70, 205, 40, 41, 23, 26, 57},
                                        {54, 57, 112, 184, 5, 41, 38, 166, 213},
                                        {30, 34, 26, 133, 152, 116, 10, 32, 134},
                                        {75, 32, 12, 51, 192, 255, 160, 43, 51},
                                        {39, 19, 53, 221, 26, 114, 32, 73, 255},
                                        {31, 9, 65, 234, 2, 15, 1, 118, 73},
                                        {88, 31, 35, 67, 102, 85, 55, 186, 85},
                                        {56, 21, 23, 111, 59, 205, 45, 37, 192},
                                        {55, 38, 70, 124, 73, 102, 1, 34, 98}},
                                       {{102, 61, 71, 37, 34, 53, 31, 243, 192},
                                        {69, 60, 71, 38, 73, 119, 28, 222, 37},
                                        {68, 45, 128, 34, 1, 47, 11, 245, 171},
                                        {62, 17, 19, 70, 146, 85, 55, 62, 70},
                                        {75, 15, 9, 9, 64, 255, 184, 119, 16},
                                        {37, 43, 37, 154, 100, 163, 85, 160, 1},
                                        {63, 9, 92, 136, 28, 64, 32, 201, 85},
                                        {86, 6, 28, 5, 64, 255, 25, 248, 1},
                                        {56, 8, 17, 132, 137, 255, 55, 116, 128},
                                        {58, 15, 20, 82, 135, 57, 26, 121, 40}},
                                       {{164, 50, 31, 137, 154, 133, 25, 35, 218},
                                        {51, 103, 44, 131, 131, 123, 31, 6, 158},
                                        {86, 40, 64, 135, 148, 224, 45, 183, 128},
                                        {22, 26, 17, 131, 240, 154, 14, 1, 209},
                                        {83, 12, 13, 54, 192, 255, 68, 47, 28},
                                        {45, 16, 21, 91, 64, 222, 7, 1, 197},
                                        {56, 21, 39, 155, 60, 138, 23, 102, 213},
                                        {85, 26, 85, 85, 128, 128, 32, 146, 171},
                                        {18, 11, 7, 63, 144, 171, 4, 4, 246},
                                        {35, 27, 10, 146, 174, 171, 12, 26, 128}},
                                       {{190, 80, 35, 99, 180, 80, 126, 54, 45},
                                        {85, 126, 47, 87, 176, 51, 41, 20, 32},
                                        {101, 75, 128, 139, 118, 146, 116, 128, 85},
                                        {56, 41, 15, 176, 236, 85, 37, 9, 62},
                                        {146, 36, 19, 30, 171, 255, 97, 27, 20},
                                        {71, 30, 17, 119, 118, 255, 17, 18, 138},
                                        {101, 38, 60, 138, 55, 70, 43, 26, 142},
                                        {138, 45, 61, 62, 219, 1, 81, 188, 64},
                                        {32, 41, 20, 117, 151, 142, 20, 21, 163},
                                        {112, 19, 12, 61, 195, 128, 48, 4, 24}}};
// Token probability update flags' probabilities.
const uint8_t kCoeffUpdateProb[4][8][3][11] = {{{{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{176, 246, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {223, 241, 252, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {249, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 244, 252, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {234, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 246, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {239, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 248, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {251, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {251, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 253, 255, 254, 255, 255, 255, 255, 255, 255},
                                                 {250, 255, 254, 255, 254, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}}},
                                               {{{217, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {225, 252, 241, 253, 255, 255, 254, 255, 255, 255, 255},
                                                 {234, 250, 241, 250, 253, 255, 253, 254, 255, 255, 255}},
                                                {{255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {223, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {238, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 248, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {249, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {247, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {250, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}}},
                                               {{{186, 251, 250, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {234, 251, 244, 254, 255, 255, 255, 255, 255, 255, 255},
                                                 {251, 251, 243, 253, 254, 255, 254, 255, 255, 255, 255}},
                                                {{255, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {236, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {251, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}}},
                                               {{{248, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {250, 254, 252, 254, 255, 255, 255, 255, 255, 255, 255},
                                                 {248, 254, 249, 253, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {246, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {252, 254, 251, 254, 254, 255, 255, 255, 255, 255, 255}},
                                                {{255, 254, 252, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {248, 254, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {253, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 251, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {245, 251, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {253, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 251, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {252, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {249, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {250, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
                                                {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}}}};
// Token probabilities in force at the start of a key frame.
const uint8_t kDefaultCoeffProb[4][8][3][11] = {{{{128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}},
                                                 {{253, 136, 254, 255, 228, 219, 128, 128, 128, 128, 128},
                                                  {189, 129, 242, 255, 227, 213, 255, 219, 128, 128, 128},
                                                  {106, 126, 227, 252, 214, 209, 255, 255, 128, 128, 128}},
                                                 {{1, 98, 248, 255, 236, 226, 255, 255, 128, 128, 128},
                                                  {181, 133, 238, 254, 221, 234, 255, 154, 128, 128, 128},
                                                  {78, 134, 202, 247, 198, 180, 255, 219, 128, 128, 128}},
                                                 {{1, 185, 249, 255, 243, 255, 128, 128, 128, 128, 128},
                                                  {184, 150, 247, 255, 236, 224, 128, 128, 128, 128, 128},
                                                  {77, 110, 216, 255, 236, 230, 128, 128, 128, 128, 128}},
                                                 {{1, 101, 251, 255, 241, 255, 128, 128, 128, 128, 128},
                                                  {170, 139, 241, 252, 236, 209, 255, 255, 128, 128, 128},
                                                  {37, 116, 196, 243, 228, 255, 255, 255, 128, 128, 128}},
                                                 {{1, 204, 254, 255, 245, 255, 128, 128, 128, 128, 128},
                                                  {207, 160, 250, 255, 238, 128, 128, 128, 128, 128, 128},
                                                  {102, 103, 231, 255, 211, 171, 128, 128, 128, 128, 128}},
                                                 {{1, 152, 252, 255, 240, 255, 128, 128, 128, 128, 128},
                                                  {177, 135, 243, 255, 234, 225, 128, 128, 128, 128, 128},
                                                  {80, 129, 211, 255, 194, 224, 128, 128, 128, 128, 128}},
                                                 {{1, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {246, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {255, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}}},
                                                {{{198, 35, 237, 223, 193, 187, 162, 160, 145, 155, 62},
                                                  {131, 45, 198, 221, 172, 176, 220, 157, 252, 221, 1},
                                                  {68, 47, 146, 208, 149, 167, 221, 162, 255, 223, 128}},
                                                 {{1, 149, 241, 255, 221, 224, 255, 255, 128, 128, 128},
                                                  {184, 141, 234, 253, 222, 220, 255, 199, 128, 128, 128},
                                                  {81, 99, 181, 242, 176, 190, 249, 202, 255, 255, 128}},
                                                 {{1, 129, 232, 253, 214, 197, 242, 196, 255, 255, 128},
                                                  {99, 121, 210, 250, 201, 198, 255, 202, 128, 128, 128},
                                                  {23, 91, 163, 242, 170, 187, 247, 210, 255, 255, 128}},
                                                 {{1, 200, 246, 255, 234, 255, 128, 128, 128, 128, 128},
                                                  {109, 178, 241, 255, 231, 245, 255, 255, 128, 128, 128},
                                                  {44, 130, 201, 253, 205, 192, 255, 255, 128, 128, 128}},
                                                 {{1, 132, 239, 251, 219, 209, 255, 165, 128, 128, 128},
                                                  {94, 136, 225, 251, 218, 190, 255, 255, 128, 128, 128},
                                                  {22, 100, 174, 245, 186, 161, 255, 199, 128, 128, 128}},
                                                 {{1, 182, 249, 255, 232, 235, 128, 128, 128, 128, 128},
                                                  {124, 143, 241, 255, 227, 234, 128, 128, 128, 128, 128},
                                                  {35, 77, 181, 251, 193, 211, 255, 205, 128, 128, 128}},
                                                 {{1, 157, 247, 255, 236, 231, 255, 255, 128, 128, 128},
                                                  {121, 141, 235, 255, 225, 227, 255, 255, 128, 128, 128},
                                                  {45, 99, 188, 251, 195, 217, 255, 224, 128, 128, 128}},
                                                 {{1, 1, 251, 255, 213, 255, 128, 128, 128, 128, 128},
                                                  {203, 1, 248, 255, 255, 128, 128, 128, 128, 128, 128},
                                                  {137, 1, 177, 255, 224, 255, 128, 128, 128, 128, 128}}},
                                                {{{253, 9, 248, 251, 207, 208, 255, 192, 128, 128, 128},
                                                  {175, 13, 224, 243, 193, 185, 249, 198, 255, 255, 128},
                                                  {73, 17, 171, 221, 161, 179, 236, 167, 255, 234, 128}},
                                                 {{1, 95, 247, 253, 212, 183, 255, 255, 128, 128, 128},
                                                  {239, 90, 244, 250, 211, 209, 255, 255, 128, 128, 128},
                                                  {155, 77, 195, 248, 188, 195, 255, 255, 128, 128, 128}},
                                                 {{1, 24, 239, 251, 218, 219, 255, 205, 128, 128, 128},
                                                  {201, 51, 219, 255, 196, 186, 128, 128, 128, 128, 128},
                                                  {69, 46, 190, 239, 201, 218, 255, 228, 128, 128, 128}},
                                                 {{1, 191, 251, 255, 255, 128, 128, 128, 128, 128, 128},
                                                  {223, 165, 249, 255, 213, 255, 128, 128, 128, 128, 128},
                                                  {141, 124, 248, 255, 255, 128, 128, 128, 128, 128, 128}},
                                                 {{1, 16, 248, 255, 255, 128, 128, 128, 128, 128, 128},
                                                  {190, 36, 230, 255, 236, 255, 128, 128, 128, 128, 128},
                                                  {149, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128}},
                                                 {{1, 226, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {247, 192, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {240, 128, 255, 128, 128, 128, 128, 128, 128, 128, 128}},
                                                 {{1, 134, 252, 255, 255, 128, 128, 128, 128, 128, 128},
                                                  {213, 62, 250, 255, 255, 128, 128, 128, 128, 128, 128},
                                                  {55, 93, 255, 128, 128, 128, 128, 128, 128, 128, 128}},
                                                 {{128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}}},
                                                {{{202, 24, 213, 235, 186, 191, 220, 160, 240, 175, 255},
                                                  {126, 38, 182, 232, 169, 184, 228, 174, 255, 187, 128},
                                                  {61, 46, 138, 219, 151, 178, 240, 170, 255, 216, 128}},
                                                 {{1, 112, 230, 250, 199, 191, 247, 159, 255, 255, 128},
                                                  {166, 109, 228, 252, 211, 215, 255, 174, 128, 128, 128},
                                                  {39, 77, 162, 232, 172, 180, 245, 178, 255, 255, 128}},
                                                 {{1, 52, 220, 246, 198, 199, 249, 220, 255, 255, 128},
                                                  {124, 74, 191, 243, 183, 193, 250, 221, 255, 255, 128},
                                                  {24, 71, 130, 219, 154, 170, 243, 182, 255, 255, 128}},
                                                 {{1, 182, 225, 249, 219, 240, 255, 224, 128, 128, 128},
                                                  {149, 150, 226, 252, 216, 205, 255, 171, 128, 128, 128},
                                                  {28, 108, 170, 242, 183, 194, 254, 223, 255, 255, 128}},
                                                 {{1, 81, 230, 252, 204, 203, 255, 192, 128, 128, 128},
                                                  {123, 102, 209, 247, 188, 196, 255, 233, 128, 128, 128},
                                                  {20, 95, 153, 243, 164, 173, 255, 203, 128, 128, 128}},
                                                 {{1, 222, 248, 255, 216, 213, 128, 128, 128, 128, 128},
                                                  {168, 175, 246, 252, 235, 205, 255, 255, 128, 128, 128},
                                                  {47, 116, 215, 255, 211, 212, 255, 255, 128, 128, 128}},
                                                 {{1, 121, 236, 253, 212, 214, 255, 255, 128, 128, 128},
                                                  {141, 84, 213, 252, 201, 202, 255, 219, 128, 128, 128},
                                                  {42, 80, 160, 240, 162, 185, 255, 205, 128, 128, 128}},
                                                 {{1, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {244, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                                                  {238, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128}}}};
// Indexed by a quantizer index from 0 to 127. The table has no guard of its own, so ParseHeader
// clips the index after adding the deltas.
const uint8_t kDcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  10,  11,  12,  13,  14,  15,  16,  17,  17,  18,  19,  20,  20,  21,  21,
    22,  22,  23,  23,  24,  25,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  37,  38,  39,
    40,  41,  42,  43,  44,  45,  46,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,
    61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  76,  77,  78,  79,  80,  81,
    82,  83,  84,  85,  86,  87,  88,  89,  91,  93,  95,  96,  98,  100, 101, 102, 104, 106, 108, 110, 112, 114,
    116, 118, 122, 124, 126, 128, 130, 132, 134, 136, 138, 140, 143, 145, 148, 151, 154, 157};
// Needs 16 bits, since the upper entries go beyond 255.
const uint16_t kAcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
    26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  60,  62,  64,  66,  68,  70,  72,  74,  76,  78,  80,
    82,  84,  86,  88,  90,  92,  94,  96,  98,  100, 102, 104, 106, 108, 110, 112, 114, 116, 119, 122, 125, 128,
    131, 134, 137, 140, 143, 146, 149, 152, 155, 158, 161, 164, 167, 170, 173, 177, 181, 185, 189, 193, 197, 201,
    205, 209, 213, 217, 221, 225, 229, 234, 239, 245, 249, 254, 259, 264, 269, 274, 279, 284};

// Leads from the order in the stream to the raster position in the 4 x 4 block: the third
// coefficient, n = 2, goes to position 4, the start of the second row.
constexpr uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Groups the 16 coefficient positions into the 8 sets of probabilities that FProbs holds for each
// block type.
constexpr uint8_t kBands[16] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7};
// Probabilities of the extra bits for large values, highest bit first. The closing 0 ends the loop
// in GetCoeffs, so it must stay.
constexpr uint8_t kCat3[] = {173, 148, 140, 0};
constexpr uint8_t kCat4[] = {176, 155, 140, 135, 0};
constexpr uint8_t kCat5[] = {180, 157, 141, 134, 130, 0};
constexpr uint8_t kCat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
constexpr const uint8_t* kCatProbs[4] = {kCat3, kCat4, kCat5, kCat6};
// The smallest value of each large-value class. With 3, 4 and 5 extra bits the first three cover
// 11 to 18, 19 to 34 and 35 to 66; the last starts at 67.
constexpr int kCatBase[4] = {11, 19, 35, 67};

enum : uint8_t { DC_PRED, V_PRED, H_PRED, TM_PRED, B_PRED };
// These values are indexes into kBModeProb, so their order is tied to the layout of that table.
enum : uint8_t {
  B_DC_PRED,
  B_TM_PRED,
  B_VE_PRED,
  B_HE_PRED,
  B_LD_PRED,
  B_RD_PRED,
  B_VR_PRED,
  B_VL_PRED,
  B_HD_PRED,
  B_HU_PRED
};

// The boolean entropy decoder. The value window holds FBits + 8 bits; bytes
// are loaded when fewer than 8 remain, and past the end of the data the
// loads deliver zero bits and are counted.
class TBoolDecoder {
public:
  // Sets only the data range. The window and the coding range keep the values of their member
  // initialisers, so one object serves one partition.
  void Init(const uint8_t* data, size_t length)
  {
    FP = data;
    FEnd = data + length;
  }
  int GetBit(int prob)
  {
    if (FBits < 0)
      Load();
    // Divides the range in proportion to the probability of a 0 bit. FRange is one less than the
    // true range, so at 254 and probability 128 the split is 127: values up to 127 mean 0, larger
    // ones mean 1.
    const uint32_t split = (FRange * uint32_t(prob)) >> 8;
    int bit;
    if ((FValue >> FBits) > split) {
      // A 1 bit takes the upper part, so the lower part is removed from both range and value.
      // Following the example, the new FRange is 254 - 128 = 126.
      FRange -= split + 1;
      FValue -= (split + 1) << FBits;
      bit = 1;
    } else {
      FRange = split;
      bit = 0;
    }
    if (FRange < 127) {
      // Scales the range back to at least 127 by the number of leading zeros it has below 8 bits.
      // FRange 126 gives a shift of 1 and a new FRange of 253. The + 1 also keeps zero out of
      // __builtin_clz, whose result would be undefined.
      const int shift = 7 - (31 - __builtin_clz(FRange + 1));
      FRange = ((FRange + 1) << shift) - 1;
      FBits -= shift;
    }
    return bit;
  }
  uint32_t GetLiteral(int n)
  {
    // Collects bits with the highest first, each at even odds.
    uint32_t v = 0;
    while (n--)
      v = (v << 1) | uint32_t(GetBit(128));
    return v;
  }
  // A magnitude of n bits followed by a sign bit.
  int GetSigned(int n)
  {
    const int v = int(GetLiteral(n));
    return GetBit(128) ? -v : v;
  }
  int Overreads() const { return FOverreads; }

private:
  void Load()
  {
    // A load happens when at most 7 unread bits remain, so 24 more still fit in 32 bits. The last
    // one or two bytes are loaded singly.
    if (FEnd - FP >= 3) {
      FValue = (FValue << 24) | (uint32_t(FP[0]) << 16) | (uint32_t(FP[1]) << 8) | FP[2];
      FP += 3;
      FBits += 24;
    } else if (FP < FEnd) {
      FValue = (FValue << 8) | *FP++;
      FBits += 8;
    } else {
      // Reading on with zeros keeps GetBit free of error paths. The count tells the owner
      // afterwards whether the data was too short.
      FValue <<= 8;
      FBits += 8;
      ++FOverreads;
    }
  }
  const uint8_t* FP = nullptr;
  const uint8_t* FEnd = nullptr;
  uint32_t FRange = 254; // range - 1
  uint32_t FValue = 0;
  // Stands for an empty window: being negative, it makes the first GetBit load data.
  int FBits = -8;
  int FOverreads = 0;
};

struct TQuantFactors {
  int Y1[2], Y2[2], UV[2]; // dc, ac
};

struct TNonZero {
  // One flag per block on the bottom edge of the macroblock above, or on the right edge of the one
  // to the left. The flags from above and left are added to a context of 0 to 2 for GetCoeffs. Y2
  // stands for the second-order luma block.
  uint8_t Y[4], U[2], V[2], Y2;
};

struct TFilterInfo {
  // Recorded for each macroblock while decoding, since the filter runs only after the whole frame
  // is rebuilt.
  uint8_t Level;
  bool Inner;
};

// Decodes a single key frame. ParseHeader counts on the initial member values, for instance where
// a delta that is not sent keeps 0, so each image needs a new object.
class TVP8Decoder {
public:
  uint8_t* Decode(const uint8_t* data, size_t length, int32_t& width, int32_t& height);

private:
  bool ParseHeader(const uint8_t* data, size_t length);
  bool DecodeMacroblock(int mbx, int mby, TBoolDecoder& tokens);
  // dq holds the DC factor and the AC factor; first is 1 where the DC value comes from the
  // second-order block.
  int GetCoeffs(TBoolDecoder& br, int type, int ctx, const int dq[2], int first, int16_t* out);
  void Reconstruct(int mbx, int mby, uint8_t ymode, const uint8_t* bmodes, uint8_t uvmode, const int16_t* coeffs);
  void LoopFilter();
  uint8_t* ToBgra() const;

  int FWidth = 0, FHeight = 0, FMbw = 0, FMbh = 0;
  TBoolDecoder FBr;
  TBoolDecoder FParts[8];
  int FNumParts = 1;
  // segment header
  bool FSegEnabled = false, FSegUpdateMap = false, FSegAbsolute = false;
  int FSegQuant[4] = {}, FSegFilter[4] = {};
  uint8_t FSegProbs[3] = {255, 255, 255};
  // filter header
  bool FSimple = false;
  int FLevel = 0, FSharpness = 0;
  bool FUseDeltas = false;
  int FRefDelta[4] = {}, FModeDelta[4] = {};
  TQuantFactors FQuant[4] = {};
  uint8_t FProbs[4][8][3][11];
  bool FUseSkip = false;
  int FSkipProb = 0;
  // contexts
  std::vector<uint8_t> FIntraTop;
  uint8_t FIntraLeft[4] = {};
  std::vector<TNonZero> FNzTop;
  TNonZero FNzLeft = {};
  // frame
  int FYStride = 0, FUVStride = 0;
  // The planes are sized in whole macroblocks, so the decoder can write full blocks at the right
  // and bottom edges. ToBgra later reads just FWidth x FHeight of them.
  TCBuffer<uint8_t> FY, FU, FV;
  TCBuffer<TFilterInfo> FFilter;
};

bool TVP8Decoder::ParseHeader(const uint8_t* data, size_t length)
{
  // Three bytes of frame tag, three of start code and four of dimensions. With this test passed,
  // length - 10 below cannot wrap.
  if (length < 10)
    return false;
  const uint32_t tag = Le24(data);
  if (tag & 1)
    return false; // inter frame
  // The low bit of the tag is the frame type and the upper 19 bits give the size of the first
  // partition. The four bits between are not looked at.
  const uint32_t first_size = tag >> 5;
  if (first_size > length - 10)
    return false;
  // The fixed start code that follows the tag in a VP8 key frame.
  if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A)
    return false;
  // The size takes 14 bits of each field. The top two bits are a scaling hint, which is masked
  // off.
  FWidth = int(Le16(data + 6) & 0x3fff);
  FHeight = int(Le16(data + 8) & 0x3fff);
  FBr.Init(data + 10, first_size);
  TBoolDecoder& br = FBr;
  // From here on the header is a sequence of coded bits, so values that are not needed still have
  // to be read to stay in step.
  if (br.GetLiteral(1) != 0)
    return false;   // colour space 1 is reserved
  br.GetLiteral(1); // clamping type: reconstruction always clamps
  FSegEnabled = br.GetLiteral(1);
  if (FSegEnabled) {
    FSegUpdateMap = br.GetLiteral(1);
    const bool update_data = br.GetLiteral(1);
    if (update_data) {
      FSegAbsolute = br.GetLiteral(1);
      // With an update, a segment without its own value is set to 0, not left as it was.
      for (int& q : FSegQuant)
        q = br.GetLiteral(1) ? br.GetSigned(7) : 0;
      for (int& f : FSegFilter)
        f = br.GetLiteral(1) ? br.GetSigned(6) : 0;
    }
    if (FSegUpdateMap)
      for (uint8_t& p : FSegProbs)
        p = br.GetLiteral(1) ? uint8_t(br.GetLiteral(8)) : 255;
  }
  FSimple = br.GetLiteral(1);
  FLevel = int(br.GetLiteral(6));
  FSharpness = int(br.GetLiteral(3));
  FUseDeltas = br.GetLiteral(1);
  if (FUseDeltas && br.GetLiteral(1)) {
    // Unlike the segment values, a delta without its flag keeps its old value, here the initial 0.
    for (int& d : FRefDelta)
      if (br.GetLiteral(1))
        d = br.GetSigned(6);
    for (int& d : FModeDelta)
      if (br.GetLiteral(1))
        d = br.GetSigned(6);
  }
  // Gives 1, 2, 4 or 8 partitions. Decode relies on this being a power of two when it picks one by
  // masking.
  FNumParts = 1 << br.GetLiteral(2);
  const int base_q = int(br.GetLiteral(7));
  int deltas[5];
  for (int& d : deltas)
    d = br.GetLiteral(1) ? br.GetSigned(4) : 0;
  auto clip_q = [](int q) { return q < 0 ? 0 : q > 127 ? 127 : q; };
  // Works out the dequantization factors of each segment once, so that DecodeMacroblock just picks
  // a set. A segment value replaces the base index in absolute mode and is added to it otherwise.
  for (int s = 0; s < 4; ++s) {
    int q = base_q;
    if (FSegEnabled)
      q = FSegAbsolute ? FSegQuant[s] : base_q + FSegQuant[s];
    // Clipped before the deltas are added and again afterwards. A raw index of 130 with a delta of
    // -5 therefore gives 122, not 125.
    q = clip_q(q);
    TQuantFactors& f = FQuant[s];
    f.Y1[0] = kDcQuant[clip_q(q + deltas[0])];
    f.Y1[1] = kAcQuant[q];
    f.Y2[0] = kDcQuant[clip_q(q + deltas[1])] * 2;
    // The second-order block has larger factors: DC is doubled, and AC is multiplied by 1.55 with
    // a floor of 8. At index 0 the AC factor 4 gives 6 and is raised to 8.
    f.Y2[1] = std::max(8, kAcQuant[clip_q(q + deltas[2])] * 155 / 100);
    // The chroma DC factor stops at 132, so the top table value of 157 is not reached.
    f.UV[0] = std::min(132, int(kDcQuant[clip_q(q + deltas[3])]));
    f.UV[1] = kAcQuant[clip_q(q + deltas[4])];
    // Without segments the first set is copied to the other three and the loop ends after one
    // pass.
    if (!FSegEnabled)
      for (int t = 1; t < 4; ++t)
        FQuant[t] = FQuant[0];
    if (!FSegEnabled)
      break;
  }
  br.GetLiteral(1); // refresh entropy probabilities: a still image has one frame
  // The defaults go in first, because the loop below replaces just those probabilities whose
  // update bit is set.
  std::memcpy(FProbs, kDefaultCoeffProb, sizeof FProbs);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 11; ++t)
          if (br.GetBit(kCoeffUpdateProb[i][j][k][t]))
            FProbs[i][j][k][t] = uint8_t(br.GetLiteral(8));
  FUseSkip = br.GetLiteral(1);
  if (FUseSkip)
    FSkipProb = int(br.GetLiteral(8));
  // Size and data end are tested together, before memory for the frame is allocated. An overread
  // means the header itself ran past the first partition.
  if (FWidth <= 0 || FHeight <= 0 || int64_t(FWidth) * FHeight > kWebPMaxPixels || br.Overreads() > 0)
    return false;
  // Token partitions: sizes of all but the last, 3 bytes each.
  const uint8_t* part = data + 10 + first_size;
  const uint8_t* end = data + length;
  // The sizes stand directly after the first partition, and the token data follows them. The last
  // partition has no entry because it takes what is left.
  const size_t sizes_len = size_t(3) * (FNumParts - 1);
  if (size_t(end - part) < sizes_len)
    return false;
  const uint8_t* sizes = part;
  part += sizes_len;
  for (int p = 0; p < FNumParts; ++p) {
    size_t size = size_t(end - part);
    // A size larger than the remaining data is cut down rather than refused. A partition that is
    // then too short shows up as overreads while its rows are decoded.
    if (p < FNumParts - 1)
      size = std::min<size_t>(size, Le24(sizes + 3 * p));
    FParts[p].Init(part, size);
    part += size;
  }
  return true;
}

// Reads the tokens of one 4 x 4 block and stores dequantized values in raster order. out must be
// zero on entry, since zero coefficients are not written. Returns 1 when the block had a nonzero
// value, which becomes context for the neighbouring blocks.
int TVP8Decoder::GetCoeffs(TBoolDecoder& br, int type, int ctx, const int dq[2], int first, int16_t* out)
{
  const uint8_t(*probs)[3][11] = FProbs[type];
  bool prev_zero = false;
  bool any = false;
  for (int n = first; n < 16; ++n) {
    // The probabilities depend on the position band and on the size of the previous value: context
    // 0 after a zero, 1 after a one and 2 after anything larger. For the first value the context
    // comes from the neighbours.
    const uint8_t* p = probs[kBands[n]][ctx];
    // The end-of-block bit is not coded right after a zero, so it must not be read there; doing so
    // would put the decoder out of step.
    if (!prev_zero && !br.GetBit(p[0]))
      break; // end of block
    if (!br.GetBit(p[1])) {
      ctx = 0;
      prev_zero = true;
      continue;
    }
    int v;
    if (!br.GetBit(p[2])) {
      v = 1;
      ctx = 1;
    } else {
      if (!br.GetBit(p[3])) {
        if (!br.GetBit(p[4]))
          v = 2;
        else
          v = 3 + br.GetBit(p[5]);
      } else if (!br.GetBit(p[6])) {
        if (!br.GetBit(p[7])) {
          v = 5 + br.GetBit(159);
        } else {
          // Two bits with fixed probabilities choose a value from 7 to 10.
          v = 7 + 2 * br.GetBit(165);
          v += br.GetBit(145);
        }
      } else {
        // Two bits pick one of four classes, and the second bit's probability depends on the
        // first. Class 1 with extra bits 0101, for example, gives 19 + 5 = 24.
        const int b1 = br.GetBit(p[8]);
        const int b0 = br.GetBit(p[9 + b1]);
        const int cat = 2 * b1 + b0;
        int extra = 0;
        for (const uint8_t* c = kCatProbs[cat]; *c; ++c)
          extra = extra + extra + br.GetBit(*c);
        v = kCatBase[cat] + extra;
      }
      ctx = 2;
    }
    if (br.GetBit(128))
      v = -v;
    // Only position 0 takes the DC factor. A block that starts at 1 therefore uses the AC factor
    // throughout.
    out[kZigzag[n]] = int16_t(v * dq[n > 0 ? 1 : 0]);
    prev_zero = false;
    any = true;
  }
  return any ? 1 : 0;
}

constexpr int kBps = 32; // stride of the macroblock work buffers

uint8_t Clip8(int v)
{
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
uint8_t Avg3(int x, int y, int z)
{
  // A weighted mean of three neighbours, rounded to nearest: 10, 20, 40 give (10 + 20 + 20 + 40 +
  // 2) >> 2 = 23.
  return uint8_t((x + y + y + z + 2) >> 2);
}
uint8_t Avg2(int x, int y)
{
  return uint8_t((x + y + 1) >> 1);
}

// Inverse DCT of one 4 x 4 block (raster order), added to the prediction.
void IdctAdd(const int16_t* in, uint8_t* dst)
{
  // The two multipliers in 16-bit fixed point. 35468 stands for about 0.5412, while 20091 stands
  // for 0.3066, the fraction of 1.3066; that is why the code adds the input itself to the product.
  constexpr int c1 = 20091, s1 = 35468;
  int16_t tmp[16]; // the first pass keeps 16-bit values, as the format defines
  // First pass over the columns, without rounding; the second pass goes over the rows and divides
  // by 8. A block with just the DC value 80 has 80 down the first column after this pass.
  for (int i = 0; i < 4; ++i) {
    const int a1 = in[i] + in[8 + i];
    const int b1 = in[i] - in[8 + i];
    int t1 = (in[4 + i] * s1) >> 16;
    int t2 = in[12 + i] + ((in[12 + i] * c1) >> 16);
    const int cc = t1 - t2;
    t1 = in[4 + i] + ((in[4 + i] * c1) >> 16);
    t2 = (in[12 + i] * s1) >> 16;
    const int d1 = t1 + t2;
    tmp[i] = int16_t(a1 + d1);
    tmp[12 + i] = int16_t(a1 - d1);
    tmp[4 + i] = int16_t(b1 + cc);
    tmp[8 + i] = int16_t(b1 - cc);
  }
  for (int i = 0; i < 4; ++i) {
    const int16_t* ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[2];
    const int b1 = ip[0] - ip[2];
    int t1 = (ip[1] * s1) >> 16;
    int t2 = ip[3] + ((ip[3] * c1) >> 16);
    const int cc = t1 - t2;
    t1 = ip[1] + ((ip[1] * c1) >> 16);
    t2 = (ip[3] * s1) >> 16;
    const int d1 = t1 + t2;
    uint8_t* row = dst + i * kBps;
    // Adding 4 before the shift rounds to nearest. In the DC example each pixel gains (80 + 4) >>
    // 3 = 10. The sum with the prediction is clamped, so strong residuals saturate and do not
    // wrap.
    row[0] = Clip8(row[0] + ((a1 + d1 + 4) >> 3));
    row[3] = Clip8(row[3] + ((a1 - d1 + 4) >> 3));
    row[1] = Clip8(row[1] + ((b1 + cc + 4) >> 3));
    row[2] = Clip8(row[2] + ((b1 - cc + 4) >> 3));
  }
}

// Inverse Walsh-Hadamard transform of the second-order luma block; its
// outputs become the DC coefficients of the sixteen luma blocks.
void InverseWht(const int16_t* in, int16_t* coeffs)
{
  int tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int a1 = in[i] + in[12 + i];
    const int b1 = in[4 + i] + in[8 + i];
    const int c1 = in[4 + i] - in[8 + i];
    const int d1 = in[i] - in[12 + i];
    tmp[i] = a1 + b1;
    tmp[4 + i] = c1 + d1;
    tmp[8 + i] = a1 - b1;
    tmp[12 + i] = d1 - c1;
  }
  for (int i = 0; i < 4; ++i) {
    const int* ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[3];
    const int b1 = ip[1] + ip[2];
    const int c1 = ip[1] - ip[2];
    const int d1 = ip[0] - ip[3];
    // Output k goes to index k * 16, the DC place of luma block k; the other coefficients stay
    // untouched. With only a DC input of 24, each of the sixteen outputs is (24 + 3) >> 3 = 3.
    coeffs[(4 * i + 0) * 16] = int16_t((a1 + b1 + 3) >> 3);
    coeffs[(4 * i + 1) * 16] = int16_t((c1 + d1 + 3) >> 3);
    coeffs[(4 * i + 2) * 16] = int16_t((a1 - b1 + 3) >> 3);
    coeffs[(4 * i + 3) * 16] = int16_t((d1 - c1 + 3) >> 3);
  }
}

// Whole-block prediction of size n (16 luma, 8 chroma) at dst, whose row
// above and column left hold the edge (127 and 129 outside the frame).
void PredictBlock(uint8_t* dst, int n, uint8_t mode, bool hasTop, bool hasLeft)
{
  const uint8_t* top = dst - kBps;
  switch (mode) {
  case DC_PRED: {
    const int shift = n == 16 ? 4 : 3;
    int sum = 0, value;
    // Only edges inside the frame enter the mean, so the 127 and 129 border values do not pull it.
    // With 16 pixels of 100 above and 16 of 50 to the left, the sum is 2400 and (2400 + 16) >> 5 =
    // 75.
    if (hasTop && hasLeft) {
      for (int i = 0; i < n; ++i)
        sum += top[i] + dst[i * kBps - 1];
      value = (sum + n) >> (shift + 1);
    } else if (hasTop) {
      for (int i = 0; i < n; ++i)
        sum += top[i];
      value = (sum + (n >> 1)) >> shift;
    } else if (hasLeft) {
      for (int i = 0; i < n; ++i)
        sum += dst[i * kBps - 1];
      value = (sum + (n >> 1)) >> shift;
    } else {
      // No neighbours exist for the first macroblock, so mid-grey is used.
      value = 128;
    }
    for (int y = 0; y < n; ++y)
      std::memset(dst + y * kBps, value, n);
    break;
  }
  case V_PRED:
    for (int y = 0; y < n; ++y)
      std::memcpy(dst + y * kBps, top, n);
    break;
  case H_PRED:
    for (int y = 0; y < n; ++y)
      std::memset(dst + y * kBps, dst[y * kBps - 1], n);
    break;
  default: { // TM_PRED
    // Adds the gradient along both edges: left plus top minus corner, clamped for each pixel. The
    // border values take part here when the macroblock lies at the frame edge.
    const int p = top[-1];
    for (int y = 0; y < n; ++y) {
      const int l = dst[y * kBps - 1];
      for (int x = 0; x < n; ++x)
        dst[y * kBps + x] = Clip8(l + top[x] - p);
    }
  }
  }
}

// Prediction of one 4 x 4 luma subblock; the row above carries 8 pixels.
void PredictSubblock(uint8_t* dst, uint8_t mode)
{
  const uint8_t* A = dst - kBps;
  const int P = A[-1];
  // The left edge is read from dst itself, so the blocks to the left must be complete, with their
  // residuals added, before this call.
  const int L[4] = {dst[-1], dst[kBps - 1], dst[2 * kBps - 1], dst[3 * kBps - 1]};
  // The border as one line, from the bottom of the left edge up through the corner and on along
  // the top. The modes that run down to the right then become averages of neighbouring entries in
  // E.
  const int E[9] = {L[3], L[2], L[1], L[0], P, A[0], A[1], A[2], A[3]};
  uint8_t B[4][4];
  switch (mode) {
  case B_DC_PRED: {
    int v = 4;
    for (int i = 0; i < 4; ++i)
      v += A[i] + L[i];
    v >>= 3;
    // One byte value for the whole block, the rounded mean of the four pixels above and the four
    // to the left.
    std::memset(B, v, sizeof B);
    break;
  }
  case B_TM_PRED:
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        B[r][c] = Clip8(L[r] + A[c] - P);
    break;
  case B_VE_PRED:
    for (int c = 0; c < 4; ++c)
      B[0][c] = B[1][c] = B[2][c] = B[3][c] = Avg3(c ? A[c - 1] : P, A[c], A[c + 1]);
    break;
  case B_HE_PRED: {
    const uint8_t v[4] = {Avg3(P, L[0], L[1]), Avg3(L[0], L[1], L[2]), Avg3(L[1], L[2], L[3]), Avg3(L[2], L[3], L[3])};
    for (int r = 0; r < 4; ++r)
      std::memset(B[r], v[r], 4);
    break;
  }
  case B_LD_PRED:
    // The diagonals run down to the left, so the prediction uses all eight pixels above. The last
    // one is repeated to fill the corner.
    B[0][0] = Avg3(A[0], A[1], A[2]);
    B[0][1] = B[1][0] = Avg3(A[1], A[2], A[3]);
    B[0][2] = B[1][1] = B[2][0] = Avg3(A[2], A[3], A[4]);
    B[0][3] = B[1][2] = B[2][1] = B[3][0] = Avg3(A[3], A[4], A[5]);
    B[1][3] = B[2][2] = B[3][1] = Avg3(A[4], A[5], A[6]);
    B[2][3] = B[3][2] = Avg3(A[5], A[6], A[7]);
    B[3][3] = Avg3(A[6], A[7], A[7]);
    break;
  case B_RD_PRED:
    B[3][0] = Avg3(E[0], E[1], E[2]);
    B[3][1] = B[2][0] = Avg3(E[1], E[2], E[3]);
    B[3][2] = B[2][1] = B[1][0] = Avg3(E[2], E[3], E[4]);
    B[3][3] = B[2][2] = B[1][1] = B[0][0] = Avg3(E[3], E[4], E[5]);
    B[2][3] = B[1][2] = B[0][1] = Avg3(E[4], E[5], E[6]);
    B[1][3] = B[0][2] = Avg3(E[5], E[6], E[7]);
    B[0][3] = Avg3(E[6], E[7], E[8]);
    break;
  case B_VR_PRED:
    B[3][0] = Avg3(E[1], E[2], E[3]);
    B[2][0] = Avg3(E[2], E[3], E[4]);
    B[3][1] = B[1][0] = Avg3(E[3], E[4], E[5]);
    B[2][1] = B[0][0] = Avg2(E[4], E[5]);
    B[3][2] = B[1][1] = Avg3(E[4], E[5], E[6]);
    B[2][2] = B[0][1] = Avg2(E[5], E[6]);
    B[3][3] = B[1][2] = Avg3(E[5], E[6], E[7]);
    B[2][3] = B[0][2] = Avg2(E[6], E[7]);
    B[1][3] = Avg3(E[6], E[7], E[8]);
    B[0][3] = Avg2(E[7], E[8]);
    break;
  case B_VL_PRED:
    B[0][0] = Avg2(A[0], A[1]);
    B[1][0] = Avg3(A[0], A[1], A[2]);
    B[2][0] = B[0][1] = Avg2(A[1], A[2]);
    B[1][1] = B[3][0] = Avg3(A[1], A[2], A[3]);
    B[2][1] = B[0][2] = Avg2(A[2], A[3]);
    B[3][1] = B[1][2] = Avg3(A[2], A[3], A[4]);
    B[2][2] = B[0][3] = Avg2(A[3], A[4]);
    B[3][2] = B[1][3] = Avg3(A[3], A[4], A[5]);
    B[2][3] = Avg3(A[4], A[5], A[6]);
    B[3][3] = Avg3(A[5], A[6], A[7]);
    break;
  case B_HD_PRED:
    B[3][0] = Avg2(E[0], E[1]);
    B[3][1] = Avg3(E[0], E[1], E[2]);
    B[2][0] = B[3][2] = Avg2(E[1], E[2]);
    B[2][1] = B[3][3] = Avg3(E[1], E[2], E[3]);
    B[2][2] = B[1][0] = Avg2(E[2], E[3]);
    B[2][3] = B[1][1] = Avg3(E[2], E[3], E[4]);
    B[1][2] = B[0][0] = Avg2(E[3], E[4]);
    B[1][3] = B[0][1] = Avg3(E[3], E[4], E[5]);
    B[0][2] = Avg3(E[4], E[5], E[6]);
    B[0][3] = Avg3(E[5], E[6], E[7]);
    break;
  default: // B_HU_PRED
    // Uses just the left edge, going upward to the right. Past the lowest left pixel there is
    // nothing to interpolate, so the rest of the block repeats it.
    B[0][0] = Avg2(L[0], L[1]);
    B[0][1] = Avg3(L[0], L[1], L[2]);
    B[0][2] = B[1][0] = Avg2(L[1], L[2]);
    B[0][3] = B[1][1] = Avg3(L[1], L[2], L[3]);
    B[1][2] = B[2][0] = Avg2(L[2], L[3]);
    B[1][3] = B[2][1] = Avg3(L[2], L[3], L[3]);
    B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = uint8_t(L[3]);
  }
  for (int r = 0; r < 4; ++r)
    std::memcpy(dst + r * kBps, B[r], 4);
}

// Predicts one macroblock, adds the residuals and stores it in the frame. The work is done in
// small buffers with a border of neighbour pixels, so that the prediction code sees the same
// layout at the frame edges as inside. coeffs holds 16 luma blocks, then 4 U and 4 V blocks.
void TVP8Decoder::Reconstruct(int mbx, int mby, uint8_t ymode, const uint8_t* bmodes, uint8_t uvmode,
                              const int16_t* coeffs)
{
  // Seventeen rows leave one for the pixels above, and the stride of 32 leaves room for one column
  // on the left and four pixels beyond the right edge.
  alignas(16) uint8_t ybuf[17 * kBps];
  alignas(16) uint8_t ubuf[9 * kBps];
  alignas(16) uint8_t vbuf[9 * kBps];
  uint8_t* y = ybuf + kBps + 1;
  uint8_t* u = ubuf + kBps + 1;
  uint8_t* v = vbuf + kBps + 1;
  // Edges: the unfiltered frame around the macroblock, or 127 above and 129
  // to the left outside it (the corner 127 on the top row, else 129).
  const uint8_t* fy = FY.get() + size_t(mby) * 16 * FYStride + mbx * 16;
  const uint8_t* fu = FU.get() + size_t(mby) * 8 * FUVStride + mbx * 8;
  const uint8_t* fv = FV.get() + size_t(mby) * 8 * FUVStride + mbx * 8;
  if (mby > 0) {
    std::memcpy(y - kBps, fy - FYStride, 16);
    std::memcpy(u - kBps, fu - FUVStride, 8);
    std::memcpy(v - kBps, fv - FUVStride, 8);
    // Subblocks in the right column also need four pixels above and to the right. They come from
    // the next macroblock of the row above; in the last column that does not exist, and the last
    // pixel above is repeated.
    if (mbx < FMbw - 1)
      std::memcpy(y - kBps + 16, fy - FYStride + 16, 4);
    else
      std::memset(y - kBps + 16, fy[-FYStride + 15], 4);
    if (mbx > 0) {
      y[-kBps - 1] = fy[-FYStride - 1];
      u[-kBps - 1] = fu[-FUVStride - 1];
      v[-kBps - 1] = fv[-FUVStride - 1];
    } else {
      y[-kBps - 1] = u[-kBps - 1] = v[-kBps - 1] = 129;
    }
  } else {
    // Covers the corner, the 16 pixels above and the 4 above-right: 21 bytes. Chroma needs the
    // corner and 8 pixels.
    std::memset(y - kBps - 1, 127, 21);
    std::memset(u - kBps - 1, 127, 9);
    std::memset(v - kBps - 1, 127, 9);
  }
  for (int i = 0; i < 16; ++i)
    y[i * kBps - 1] = mbx > 0 ? fy[size_t(i) * FYStride - 1] : 129;
  for (int i = 0; i < 8; ++i) {
    u[i * kBps - 1] = mbx > 0 ? fu[size_t(i) * FUVStride - 1] : 129;
    v[i * kBps - 1] = mbx > 0 ? fv[size_t(i) * FUVStride - 1] : 129;
  }
  if (ymode == B_PRED) {
    // The right-hand subblocks below the first row take the pixels above and
    // right of the macroblock as their above-right pixels.
    for (int r = 4; r < 16; r += 4)
      std::memcpy(y + (r - 1) * kBps + 16, y - kBps + 16, 4);
    for (int b = 0; b < 16; ++b) {
      uint8_t* dst = y + (b >> 2) * 4 * kBps + (b & 3) * 4;
      // Prediction and residual alternate block by block, because the next subblock predicts from
      // the finished pixels of this one. Block 6, for example, starts at row 4 and column 8.
      PredictSubblock(dst, bmodes[b]);
      IdctAdd(coeffs + b * 16, dst);
    }
  } else {
    PredictBlock(y, 16, ymode, mby > 0, mbx > 0);
    // The whole macroblock is predicted at once here, so the residuals can follow in a separate
    // loop.
    for (int b = 0; b < 16; ++b)
      IdctAdd(coeffs + b * 16, y + (b >> 2) * 4 * kBps + (b & 3) * 4);
  }
  PredictBlock(u, 8, uvmode, mby > 0, mbx > 0);
  PredictBlock(v, 8, uvmode, mby > 0, mbx > 0);
  for (int b = 0; b < 4; ++b) {
    IdctAdd(coeffs + (16 + b) * 16, u + (b >> 1) * 4 * kBps + (b & 1) * 4);
    IdctAdd(coeffs + (20 + b) * 16, v + (b >> 1) * 4 * kBps + (b & 1) * 4);
  }
  uint8_t* oy = FY.get() + size_t(mby) * 16 * FYStride + mbx * 16;
  uint8_t* ou = FU.get() + size_t(mby) * 8 * FUVStride + mbx * 8;
  uint8_t* ov = FV.get() + size_t(mby) * 8 * FUVStride + mbx * 8;
  // Only the blocks themselves go back to the frame; the borders stay behind. The next macroblock,
  // and the row below, read their edges from here.
  for (int i = 0; i < 16; ++i)
    std::memcpy(oy + size_t(i) * FYStride, y + i * kBps, 16);
  for (int i = 0; i < 8; ++i) {
    std::memcpy(ou + size_t(i) * FUVStride, u + i * kBps, 8);
    std::memcpy(ov + size_t(i) * FUVStride, v + i * kBps, 8);
  }
}

// Walks a binary tree with one probability per node, so frequent modes take few bits: a first 0
// bit already means B_DC_PRED. The probabilities come from the kBModeProb row for the modes above
// and to the left.
int ReadBMode(TBoolDecoder& br, const uint8_t* p)
{
  if (!br.GetBit(p[0]))
    return B_DC_PRED;
  if (!br.GetBit(p[1]))
    return B_TM_PRED;
  if (!br.GetBit(p[2]))
    return B_VE_PRED;
  if (!br.GetBit(p[3])) {
    if (!br.GetBit(p[4]))
      return B_HE_PRED;
    return br.GetBit(p[5]) ? B_VR_PRED : B_RD_PRED;
  }
  if (!br.GetBit(p[6]))
    return B_LD_PRED;
  if (!br.GetBit(p[7]))
    return B_VL_PRED;
  return br.GetBit(p[8]) ? B_HU_PRED : B_HD_PRED;
}

// Handles one macroblock from parsing to pixels. Segment, skip flag and modes come from the first
// partition, coefficients from the token partition. Calls must go in raster order, since both
// decoders and the neighbour contexts carry state from one macroblock to the next.
bool TVP8Decoder::DecodeMacroblock(int mbx, int mby, TBoolDecoder& tokens)
{
  TBoolDecoder& br = FBr;
  int segment = 0;
  // Two bits choose one of four segments, the second with a probability that depends on the first.
  // Without a map in this frame, segment 0 is used.
  if (FSegUpdateMap)
    segment = br.GetBit(FSegProbs[0]) ? 2 + br.GetBit(FSegProbs[2]) : br.GetBit(FSegProbs[1]);
  const bool skip = FUseSkip ? br.GetBit(FSkipProb) : false;
  uint8_t ymode;
  if (!br.GetBit(145))
    ymode = B_PRED;
  else if (!br.GetBit(156))
    ymode = br.GetBit(163) ? V_PRED : DC_PRED;
  else
    ymode = br.GetBit(128) ? TM_PRED : H_PRED;
  uint8_t bmodes[16];
  uint8_t* top = FIntraTop.data() + mbx * 4;
  if (ymode == B_PRED) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The modes of the subblocks above and to the left select the probabilities. Both context
        // arrays are overwritten at once, so the next subblock sees this mode.
        const uint8_t m = uint8_t(ReadBMode(br, kBModeProb[top[c]][FIntraLeft[r]]));
        bmodes[r * 4 + c] = m;
        top[c] = m;
        FIntraLeft[r] = m;
      }
  } else {
    // Neighbours coded with B_PRED need a subblock mode as context, so a whole-block mode is
    // recorded as the subblock mode that matches it.
    const uint8_t m = ymode == DC_PRED  ? B_DC_PRED
                      : ymode == V_PRED ? B_VE_PRED
                      : ymode == H_PRED ? B_HE_PRED
                                        : B_TM_PRED;
    std::memset(top, m, 4);
    std::memset(FIntraLeft, m, 4);
  }
  uint8_t uvmode;
  if (!br.GetBit(142))
    uvmode = DC_PRED;
  else if (!br.GetBit(114))
    uvmode = V_PRED;
  else
    uvmode = br.GetBit(183) ? TM_PRED : H_PRED;

  alignas(16) int16_t coeffs[24 * 16];
  // GetCoeffs writes nonzero values alone, and a skipped macroblock writes none, so the array has
  // to start out as zero.
  std::memset(coeffs, 0, sizeof coeffs);
  TNonZero& nt = FNzTop[mbx];
  TNonZero& nl = FNzLeft;
  bool any = false;
  const TQuantFactors& q = FQuant[segment];
  if (!skip) {
    int first = 0, ytype = 3;
    // A whole-block mode sends the 16 luma DC values in a block of their own. InverseWht puts them
    // in place, and the luma blocks then start at coefficient 1 with another probability set, so
    // the DC values are not overwritten.
    if (ymode != B_PRED) {
      int16_t y2[16] = {};
      const int nz = GetCoeffs(tokens, 1, nt.Y2 + nl.Y2, q.Y2, 0, y2);
      nt.Y2 = nl.Y2 = uint8_t(nz);
      any |= nz != 0;
      InverseWht(y2, coeffs);
      first = 1;
      ytype = 0;
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The context is the number of coded neighbours, 0 to 2. The flag is stored for both
        // directions, so the block to the right and the one below find it.
        const int nz = GetCoeffs(tokens, ytype, nt.Y[c] + nl.Y[r], q.Y1, first, coeffs + (r * 4 + c) * 16);
        nt.Y[c] = nl.Y[r] = uint8_t(nz);
        any |= nz != 0;
      }
    // The chroma planes share block type 2 and the same factors; U takes coefficient blocks 16 to
    // 19 and V blocks 20 to 23.
    for (int plane = 0; plane < 2; ++plane) {
      uint8_t* top_nz = plane ? nt.V : nt.U;
      uint8_t* left_nz = plane ? nl.V : nl.U;
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          const int nz =
              GetCoeffs(tokens, 2, top_nz[c] + left_nz[r], q.UV, 0, coeffs + (16 + plane * 4 + r * 2 + c) * 16);
          top_nz[c] = left_nz[r] = uint8_t(nz);
          any |= nz != 0;
        }
    }
  } else {
    // A skipped macroblock has no coefficients, so its neighbours must see zero flags.
    std::memset(nt.Y, 0, 4);
    std::memset(nt.U, 0, 2);
    std::memset(nt.V, 0, 2);
    std::memset(nl.Y, 0, 4);
    std::memset(nl.U, 0, 2);
    std::memset(nl.V, 0, 2);
    // A macroblock with B_PRED has no second-order block, so the Y2 flags of an earlier one stay
    // valid for the next that has it.
    if (ymode != B_PRED)
      nt.Y2 = nl.Y2 = 0;
  }
  Reconstruct(mbx, mby, ymode, bmodes, uvmode, coeffs);

  int level = FLevel;
  if (FSegEnabled)
    level = FSegAbsolute ? FSegFilter[segment] : FLevel + FSegFilter[segment];
  if (FUseDeltas) {
    // A key frame has no reference frames, so just the first reference delta applies; B_PRED
    // macroblocks add the first mode delta as well.
    level += FRefDelta[0];
    if (ymode == B_PRED)
      level += FModeDelta[0];
  }
  level = level < 0 ? 0 : level > 63 ? 63 : level;
  // Inner edges are filtered only if the macroblock was predicted in subblocks or has residuals.
  // Otherwise its inside is one smooth prediction without block edges.
  FFilter[size_t(mby) * FMbw + mbx] = TFilterInfo{uint8_t(level), ymode == B_PRED || any};
  return true;
}

// Loop filter on one segment of pixels straddling an edge: p[-4 * step] ..
// p[3 * step], the edge between p[-step] and p[0].
int Sc(int v)
{
  // The filters work on values from -128 to 127 and saturate after each sum, as a signed byte
  // would.
  return v < -128 ? -128 : v > 127 ? 127 : v;
} // clamp to a signed byte
int U2s(uint8_t v)
{
  return int(v) - 128;
}
uint8_t S2u(int v)
{
  return uint8_t(Sc(v) + 128);
}

// Moves the two pixels at the edge toward each other and returns the step taken on the q side.
// Adding 4 for one side and 3 for the other splits the rounding. With 120, 120 | 128, 128 and
// outer set, the sum is 16, both steps are 2, and the edge becomes 122 | 126.
int CommonAdjust(bool outer, uint8_t* p, int step)
{
  const int p1 = U2s(p[-2 * step]), p0 = U2s(p[-step]), q0 = U2s(p[0]), q1 = U2s(p[step]);
  int a = Sc((outer ? Sc(p1 - q1) : 0) + 3 * (q0 - p0));
  const int b = Sc(a + 3) >> 3;
  a = Sc(a + 4) >> 3;
  p[0] = S2u(q0 - a);
  p[-step] = S2u(p0 + b);
  return a;
}

bool EdgeBelow(const uint8_t* p, int step, int edge)
{
  // Measures the jump at the edge, with the outer pixels counting a quarter as much as the inner
  // ones. For 120, 120 | 128, 128 it is 16 + 4 = 20; a jump above the limit is taken for picture
  // content and left alone.
  return std::abs(p[-step] - p[0]) * 2 + (std::abs(p[-2 * step] - p[step]) >> 1) <= edge;
}

// Besides the jump at the edge, the six steps between neighbours on both sides must be small.
// Strong texture near the edge thus switches the filter off. Needs four pixels on each side of p.
bool FilterYes(const uint8_t* p, int step, int interior, int edge)
{
  const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
  return EdgeBelow(p, step, edge) && std::abs(p3 - p2) <= interior && std::abs(p2 - p1) <= interior &&
         std::abs(p1 - p0) <= interior && std::abs(q3 - q2) <= interior && std::abs(q2 - q1) <= interior &&
         std::abs(q1 - q0) <= interior;
}

// True when a pixel beside the edge differs clearly from the one next to it. The callers then
// change only the two pixels at the edge.
bool HighEdgeVariance(const uint8_t* p, int step, int threshold)
{
  return std::abs(p[-2 * step] - p[-step]) > threshold || std::abs(p[step] - p[0]) > threshold;
}

void SimpleSegment(uint8_t* p, int step, int edge)
{
  if (EdgeBelow(p, step, edge))
    CommonAdjust(true, p, step);
}

void SubblockSegment(uint8_t* p, int step, int hevThreshold, int interior, int edge)
{
  if (!FilterYes(p, step, interior, edge))
    return;
  const int p1 = U2s(p[-2 * step]), q1 = U2s(p[step]);
  // Must be worked out before CommonAdjust, which changes the two pixels it looks at.
  const bool hv = HighEdgeVariance(p, step, hevThreshold);
  const int a = (CommonAdjust(hv, p, step) + 1) >> 1;
  // In smooth areas the second pixels move as well, by half the step rounded up. With high
  // variance they stay, having already gone into the sum as the outer pair.
  if (!hv) {
    p[step] = S2u(q1 - a);
    p[-2 * step] = S2u(p1 + a);
  }
}

void MacroblockSegment(uint8_t* p, int step, int hevThreshold, int interior, int edge)
{
  if (!FilterYes(p, step, interior, edge))
    return;
  if (HighEdgeVariance(p, step, hevThreshold)) {
    CommonAdjust(true, p, step);
    return;
  }
  const int p2 = U2s(p[-3 * step]), p1 = U2s(p[-2 * step]), p0 = U2s(p[-step]);
  const int q0 = U2s(p[0]), q1 = U2s(p[step]), q2 = U2s(p[2 * step]);
  // One filter value is spread over three pixels on each side with weights of 27, 18 and 9 in 128.
  // A flat 120 | 128 step gives w = 16 and moves of 3, 2 and 1, so the pixels become 121, 122, 123
  // | 125, 126, 127.
  const int w = Sc(Sc(p1 - q1) + 3 * (q0 - p0));
  int a = Sc((27 * w + 63) >> 7);
  p[0] = S2u(q0 - a);
  p[-step] = S2u(p0 + a);
  a = Sc((18 * w + 63) >> 7);
  p[step] = S2u(q1 - a);
  p[-2 * step] = S2u(p1 + a);
  a = Sc((9 * w + 63) >> 7);
  p[2 * step] = S2u(q2 - a);
  p[-3 * step] = S2u(p2 + a);
}

// Filters the edges of a block of size n (16 luma, 8 chroma) at p: the
// segments across a vertical edge step by 1 along a row, those across a
// horizontal edge by the stride.
struct TEdgeParams {
  // The limit for differences inside a side, the edge limits for macroblock and subblock edges,
  // and the threshold for high edge variance.
  int Interior, MbEdge, SubEdge, Hev;
};

void FilterPlaneBlock(uint8_t* p, int stride, int n, bool left, bool topEdge, bool inner, bool simple,
                      const TEdgeParams& e)
{
  auto edge_v = [&](uint8_t* at, bool mb) { // vertical edge: segments along rows
    for (int i = 0; i < n; ++i) {
      uint8_t* s = at + size_t(i) * stride;
      if (simple)
        SimpleSegment(s, 1, mb ? e.MbEdge : e.SubEdge);
      else if (mb)
        MacroblockSegment(s, 1, e.Hev, e.Interior, e.MbEdge);
      else
        SubblockSegment(s, 1, e.Hev, e.Interior, e.SubEdge);
    }
  };
  auto edge_h = [&](uint8_t* at, bool mb) {
    for (int i = 0; i < n; ++i) {
      uint8_t* s = at + i;
      if (simple)
        SimpleSegment(s, stride, mb ? e.MbEdge : e.SubEdge);
      else if (mb)
        MacroblockSegment(s, stride, e.Hev, e.Interior, e.MbEdge);
      else
        SubblockSegment(s, stride, e.Hev, e.Interior, e.SubEdge);
    }
  };
  // The order is fixed: left edge, inner vertical edges, top edge, inner horizontal edges. Each
  // pass works on pixels changed by the one before, so another order gives other values. Luma has
  // inner edges at 4, 8 and 12, chroma only at 4.
  if (left)
    edge_v(p, true);
  if (inner)
    for (int x = 4; x < n; x += 4)
      edge_v(p + x, false);
  if (topEdge)
    edge_h(p, true);
  if (inner)
    for (int y = 4; y < n; y += 4)
      edge_h(p + size_t(y) * stride, false);
}

void TVP8Decoder::LoopFilter()
{
  // A frame level of 0 turns the filter off altogether, even if segments or deltas gave single
  // macroblocks a level.
  if (FLevel == 0)
    return;
  // Raster order matters here too, because filtering a left or top edge changes up to three pixels
  // of a neighbour that has already been filtered.
  for (int mby = 0; mby < FMbh; ++mby)
    for (int mbx = 0; mbx < FMbw; ++mbx) {
      const TFilterInfo& f = FFilter[size_t(mby) * FMbw + mbx];
      const int level = f.Level;
      if (level == 0)
        continue;
      int interior = level;
      // Sharpness lowers the interior limit. For level 40 and sharpness 5, 40 >> 2 = 10 is cut to
      // 9 - 5 = 4.
      if (FSharpness) {
        interior >>= FSharpness > 4 ? 2 : 1;
        if (interior > 9 - FSharpness)
          interior = 9 - FSharpness;
      }
      if (interior < 1)
        interior = 1;
      // Edges between macroblocks get a slightly higher limit than inner ones, so they are
      // smoothed more readily. With level 40 and interior 4 the limits are 88 and 84, and the
      // variance threshold is 2.
      const TEdgeParams e{interior, (level + 2) * 2 + interior, level * 2 + interior,
                          level >= 40   ? 2
                          : level >= 15 ? 1
                                        : 0};
      // The outer edges of the frame have no pixels on the far side, so macroblocks in the first
      // column and first row skip them.
      FilterPlaneBlock(FY.get() + size_t(mby) * 16 * FYStride + mbx * 16, FYStride, 16, mbx > 0, mby > 0, f.Inner,
                       FSimple, e);
      // The simple filter leaves chroma alone.
      if (!FSimple) {
        FilterPlaneBlock(FU.get() + size_t(mby) * 8 * FUVStride + mbx * 8, FUVStride, 8, mbx > 0, mby > 0, f.Inner,
                         false, e);
        FilterPlaneBlock(FV.get() + size_t(mby) * 8 * FUVStride + mbx * 8, FUVStride, 8, mbx > 0, mby > 0, f.Inner,
                         false, e);
      }
    }
}

// YUV to BGRA in 14-bit fixed point.
int ClipYuv(int t)
{
  // The input has 6 fraction bits; 16383 is the largest value that still gives 255.
  return t < 0 ? 0 : t > 16383 ? 255 : t >> 6;
}

void YuvToBgra(int y, int u, int v, uint8_t* bgra)
{
  // Expands limited-range video levels to the full range. With neutral chroma of 128, luma 16
  // comes out as 32 >> 6 = 0, and luma 235 gives 16352 >> 6 = 255. The constant terms take out the
  // offsets of luma and chroma.
  const int yy = (y * 19077) >> 8;
  bgra[2] = uint8_t(ClipYuv(yy + ((v * 26149) >> 8) - 14234));
  bgra[1] = uint8_t(ClipYuv(yy - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708));
  bgra[0] = uint8_t(ClipYuv(yy + ((u * 33050) >> 8) - 17685));
  bgra[3] = 255;
}

// One output row whose chroma is interpolated between the chroma rows near
// (the row the pixel pair shares) and far (the other one).
void UpsampleRow(const uint8_t* y, const uint8_t* nu, const uint8_t* nv, const uint8_t* fu, const uint8_t* fv,
                 int width, uint8_t* out)
{
  // Pixel 0 (and the last pixel of an even width) from one chroma column.
  auto edge = [&](int px, int cx) {
    // With no chroma column beyond it, the pixel mixes just the two rows, three parts near to one
    // part far.
    YuvToBgra(y[px], (3 * nu[cx] + fu[cx] + 2) >> 2, (3 * nv[cx] + fv[cx] + 2) >> 2, out + px * 4);
  };
  edge(0, 0);
  // Width 5 handles the pairs 1, 2 and 3, 4 here. Width 4 handles 1, 2 and leaves pixel 3 to the
  // last step.
  for (int x = 1; 2 * x <= width - 1; ++x) {
    // For the pair of pixels 2x - 1 and 2x between chroma columns x - 1 and x.
    auto mix = [&](const uint8_t* n, const uint8_t* f, int& left, int& right) {
      const int tl = n[x - 1], t = n[x], l = f[x - 1], c = f[x];
      // Gives weights of 9, 3, 3 and 1 sixteenths, the nearest chroma sample counting most, using
      // only sums and shifts. With 100 on the left and 200 on the right in both rows, the pair
      // gets 125 and 175.
      const int avg = tl + t + l + c + 8;
      const int d12 = (avg + 2 * (t + l)) >> 3;
      const int d03 = (avg + 2 * (tl + c)) >> 3;
      left = (d12 + tl) >> 1;
      right = (d03 + t) >> 1;
    };
    int ul, ur, vl, vr;
    mix(nu, fu, ul, ur);
    mix(nv, fv, vl, vr);
    YuvToBgra(y[2 * x - 1], ul, vl, out + (2 * x - 1) * 4);
    YuvToBgra(y[2 * x], ur, vr, out + 2 * x * 4);
  }
  if ((width & 1) == 0 && width > 1)
    edge(width - 1, (width - 1) >> 1);
}

uint8_t* TVP8Decoder::ToBgra() const
{
  auto out = AllocZeroed<uint8_t>(size_t(FWidth) * FHeight * 4);
  if (!out)
    return nullptr;
  const size_t row_bytes = size_t(FWidth) * 4;
  auto yrow = [&](int r) { return FY.get() + size_t(r) * FYStride; };
  auto urow = [&](int r) { return FU.get() + size_t(r) * FUVStride; };
  auto vrow = [&](int r) { return FV.get() + size_t(r) * FUVStride; };
  // The first row has no chroma row above it, so the same row is passed as near and far and the
  // mix is horizontal only.
  UpsampleRow(yrow(0), urow(0), vrow(0), urow(0), vrow(0), FWidth, out.get());
  for (int k = 1; 2 * k <= FHeight - 1; ++k) {
    // Rows 2k - 1 (near the upper chroma row k - 1) and 2k (near row k).
    UpsampleRow(yrow(2 * k - 1), urow(k - 1), vrow(k - 1), urow(k), vrow(k), FWidth,
                out.get() + size_t(2 * k - 1) * row_bytes);
    UpsampleRow(yrow(2 * k), urow(k), vrow(k), urow(k - 1), vrow(k - 1), FWidth, out.get() + size_t(2 * k) * row_bytes);
  }
  // With an even height the last row lies below the last chroma row, and is treated like the
  // first.
  if ((FHeight & 1) == 0 && FHeight > 1) {
    const int last = (FHeight - 1) >> 1;
    UpsampleRow(yrow(FHeight - 1), urow(last), vrow(last), urow(last), vrow(last), FWidth,
                out.get() + size_t(FHeight - 1) * row_bytes);
  }
  // Ownership passes to the caller, who must release the calloc'ed buffer with std::free.
  return out.release();
}

uint8_t* TVP8Decoder::Decode(const uint8_t* data, size_t length, int32_t& width, int32_t& height)
{
  if (!ParseHeader(data, length))
    return nullptr;
  // Rounded up to whole macroblocks: a width of 17 gives 2 macroblocks and a luma stride of 32.
  FMbw = (FWidth + 15) >> 4;
  FMbh = (FHeight + 15) >> 4;
  FYStride = FMbw * 16;
  FUVStride = FMbw * 8;
  FY = AllocZeroed<uint8_t>(size_t(FYStride) * FMbh * 16);
  FU = AllocZeroed<uint8_t>(size_t(FUVStride) * FMbh * 8);
  FV = AllocZeroed<uint8_t>(size_t(FUVStride) * FMbh * 8);
  FFilter = AllocZeroed<TFilterInfo>(size_t(FMbw) * FMbh);
  if (!FY || !FU || !FV || !FFilter)
    return nullptr;
  // Outside the frame the subblock mode counts as B_DC_PRED and the coefficient flags as zero.
  FIntraTop.assign(size_t(FMbw) * 4, B_DC_PRED);
  FNzTop.assign(size_t(FMbw), TNonZero{});
  for (int mby = 0; mby < FMbh; ++mby) {
    // The left contexts start afresh in each row, while the top contexts carry over from the row
    // above.
    std::memset(FIntraLeft, B_DC_PRED, 4);
    FNzLeft = TNonZero{};
    // Rows take the token partitions in turn. With 4 partitions row 5 uses partition 1, which
    // continues where row 1 stopped.
    TBoolDecoder& tokens = FParts[mby & (FNumParts - 1)];
    for (int mbx = 0; mbx < FMbw; ++mbx)
      DecodeMacroblock(mbx, mby, tokens);
    // Checked once a row, since missing data just reads as zeros. The token decoder may load one
    // byte past its end, because it fetches ahead of the bits it has used.
    if (FBr.Overreads() > 0 || tokens.Overreads() > 1)
      return nullptr;
  }
  // Has to wait until the whole frame is rebuilt: prediction reads unfiltered neighbours, and
  // filtering earlier would change them.
  LoopFilter();
  width = FWidth;
  height = FHeight;
  return ToBgra();
}

} // namespace

bool DecodeVP8L(const uint8_t* Data, size_t Length, uint8_t*& Pixels, int32_t& Width, int32_t& Height)
{
  Pixels = nullptr;
  // One signature byte and 32 header bits make up the least size: two dimensions of 14 bits, the
  // alpha hint and 3 version bits.
  if (!Data || Length < 5 || Data[0] != 0x2F)
    return false;
  // The table budget depends on the image size, which is only known after the next reads, so it
  // starts at 0 and is set before DecodeStream.
  TVP8LDecoder dec(Data + 1, Length - 1, 0);
  TVP8LBitReader& br = dec.Reader();
  // Stored as size minus 1, so neither dimension can be 0 and the largest is 16384.
  const int w = int(br.Read(14)) + 1;
  const int h = int(br.Read(14)) + 1;
  br.Read(1); // alpha hint: the decoded alpha values are delivered as they are
  if (br.Read(3) != 0)
    return false;
  const int64_t pixels = int64_t(w) * h;
  if (pixels > kWebPMaxPixels)
    return false;
  dec.SetTableBudget(TableBudget(pixels));
  std::vector<uint32_t> argb;
  if (!dec.DecodeStream(w, h, true, argb))
    return false;
  auto out = AllocZeroed<uint8_t>(size_t(pixels) * 4);
  if (!out)
    return false;
  for (size_t i = 0; i < size_t(pixels); ++i) {
    const uint32_t v = argb[i];
    // Writes bytes in the order red, green, blue, alpha, independent of the machine's byte order.
    // DecodeWebP swaps red and blue afterwards.
    out[i * 4 + 0] = uint8_t(v >> 16);
    out[i * 4 + 1] = uint8_t(v >> 8);
    out[i * 4 + 2] = uint8_t(v);
    out[i * 4 + 3] = uint8_t(v >> 24);
  }
  // The output arguments are set at the very end, so after a failure Pixels is null and the size
  // is untouched.
  Width = w;
  Height = h;
  Pixels = out.release();
  return true;
}

uint8_t* DecodeAlphaPlane(const uint8_t* Data, size_t Length, int32_t Width, int32_t Height)
{
  if (!Data || Length < 1 || Width < 1 || Height < 1 || int64_t(Width) * Height > kWebPMaxPixels)
    return nullptr;
  // The lowest two bits of the first byte give the compression and the next two the filter; the
  // upper bits are ignored.
  const int method = Data[0] & 3;
  const int filter = (Data[0] >> 2) & 3;
  const size_t count = size_t(Width) * size_t(Height);
  auto alpha = AllocZeroed<uint8_t>(count);
  if (!alpha)
    return nullptr;
  if (method == 0) {
    if (Length - 1 < count)
      return nullptr;
    std::memcpy(alpha.get(), Data + 1, count);
  } else if (method == 1) {
    if (Length < 2)
      return nullptr;
    // This stream has no signature or size of its own, so it starts right at the transforms and
    // takes the dimensions from the caller.
    TVP8LDecoder dec(Data + 1, Length - 1, TableBudget(int64_t(count)));
    std::vector<uint32_t> argb;
    if (!dec.DecodeStream(Width, Height, true, argb))
      return nullptr;
    for (size_t i = 0; i < count; ++i)
      alpha[i] = uint8_t(argb[i] >> 8);
  } else {
    return nullptr;
  }
  // Unfiltering: each value adds a prediction, byte arithmetic mod 256.
  if (filter != 0) {
    uint8_t* a = alpha.get();
    // The first row is predicted from the left and the first column from above, whatever the
    // filter. The very first value stands as it is.
    for (int x = 1; x < Width; ++x)
      a[x] = uint8_t(a[x] + a[x - 1]);
    for (int y = 1; y < Height; ++y) {
      uint8_t* row = a + size_t(y) * Width;
      const uint8_t* above = row - Width;
      row[0] = uint8_t(row[0] + above[0]);
      for (int x = 1; x < Width; ++x) {
        int pred;
        if (filter == 1)
          pred = row[x - 1];
        else if (filter == 2)
          pred = above[x];
        else
          pred = Clamp255(row[x - 1] + above[x] - above[x - 1]);
        row[x] = uint8_t(row[x] + pred);
      }
    }
  }
  return alpha.release();
}

namespace {

// The payload of the first chunk with the wanted code, found by stepping
// from chunk to chunk after the 12-byte RIFF header.
bool FindChunk(const uint8_t* data, size_t length, const char* code, const uint8_t*& payload, size_t& size)
{
  size_t pos = 12;
  // The caller guarantees at least 12 bytes and pos does not pass length, so the unsigned
  // difference cannot wrap.
  while (length - pos >= 8) {
    const uint32_t chunk_size = Le32(data + pos + 4);
    if (std::memcmp(data + pos, code, 4) == 0) {
      // A wanted chunk whose size goes past the end of the data is refused, not shortened.
      if (chunk_size > length - pos - 8)
        return false;
      payload = data + pos + 8;
      size = chunk_size;
      return true;
    }
    // Chunks are padded to an even size: 5 bytes of payload give a step of 8 + 5 + 1 = 14. The sum
    // is done in 64 bits, so a size near 4 GB does not wrap where size_t is smaller.
    const uint64_t step = 8 + uint64_t(chunk_size) + (chunk_size & 1);
    if (step > length - pos)
      return false;
    pos += size_t(step);
  }
  return false;
}

} // namespace

uint8_t* DecodeWebP(const uint8_t* Data, size_t Length, int32_t& Width, int32_t& Height)
{
  // The size field at offset 4 is not looked at; the limit is the length passed in.
  if (!Data || Length < 12 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "WEBP", 4) != 0)
    return nullptr;
  const uint8_t* payload = nullptr;
  size_t size = 0;
  bool alpha = false;
  // The extended header holds flags in its first byte, and bit 0x10 announces alpha. It matters
  // only for lossy data, as lossless pixels carry their own alpha.
  if (FindChunk(Data, Length, "VP8X", payload, size) && size >= 10)
    alpha = (payload[0] & 0x10) != 0;
  if (FindChunk(Data, Length, "VP8L", payload, size)) {
    uint8_t* rgba = nullptr;
    if (!DecodeVP8L(payload, size, rgba, Width, Height))
      return nullptr;
    const size_t count = size_t(Width) * size_t(Height);
    // Red and blue change places, so that both kinds of data leave this function as BGRA.
    for (size_t i = 0; i < count; ++i)
      std::swap(rgba[i * 4], rgba[i * 4 + 2]);
    return rgba;
  }
  if (!FindChunk(Data, Length, "VP8 ", payload, size))
    return nullptr;
  TVP8Decoder lossy;
  uint8_t* bgra = lossy.Decode(payload, size, Width, Height);
  // An ALPH chunk counts only when the flag was set. If it is absent or cannot be decoded, the
  // picture keeps the alpha of 255 that YuvToBgra wrote.
  if (bgra && alpha && FindChunk(Data, Length, "ALPH", payload, size)) {
    if (uint8_t* plane = DecodeAlphaPlane(payload, size, Width, Height)) {
      const size_t count = size_t(Width) * size_t(Height);
      for (size_t i = 0; i < count; ++i)
        bgra[i * 4 + 3] = plane[i];
      std::free(plane);
    }
  }
  return bgra;
}
