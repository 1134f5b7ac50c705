// Small shared types of the crypto library: an owning object list, word
// arrays of the big-integer and curve code, and the byte-array wipe.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <memory>
#include <vector>

using TIntArr = std::vector<int32_t>;
using TLongWordArr = std::vector<uint32_t>;

// A list that owns its objects: deleting an item (or clearing or freeing the
// list) frees it; extracting hands it back to the caller.
template <typename T> class THestraCryptoObjectList {
public:
  int32_t Add(std::unique_ptr<T> Item)
  {
    Items.push_back(std::move(Item));
    return static_cast<int32_t>(Items.size() - 1);
  }
  void Delete(int32_t Index) { Items.erase(Items.begin() + Index); }
  std::unique_ptr<T> Extract(int32_t Index)
  {
    std::unique_ptr<T> item = std::move(Items[static_cast<size_t>(Index)]);
    Items.erase(Items.begin() + Index);
    return item;
  }
  void Clear() { Items.clear(); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  T* operator[](int32_t Index) const { return Items.at(static_cast<size_t>(Index)).get(); }

private:
  std::vector<std::unique_ptr<T>> Items;
};

// Zero-fills every byte of the array (secure_zero), then releases it (the
// array is empty afterwards).
void WipeByteArray(TBytes& Bytes) noexcept;
