// MAC-prefix rules: every device whose MAC begins with a rule's three bytes
// counts as known and takes the rule's description. Main thread only.
#pragma once

#include "NetUtil/NetUtil.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDatabase;

class TPartialItem {
public:
  virtual ~TPartialItem() = default;

  std::array<uint8_t, 3> Prefix{};
  std::string Info;

  // "0A:1B:FF": the row key of the rule.
  std::string KeyText() const;
  // Reads the pairs at positions 1-2, 4-5 and 7-8; the characters between
  // them are not examined. A pair that is not hexadecimal, or a text too
  // short to hold three pairs, raises EConvertError.
  void ParseKey(const std::string& Text);
  // The prefix in the user's MAC text style: 0A1BFF, 0A-1B-FF or 0A:1B:FF.
  virtual std::string ToString() const;
};

// The rules in order; the list owns them. Db null: the program database.
class TPartialList {
public:
  using TItems = std::vector<std::unique_ptr<TPartialItem>>;

  // Appends one rule per PARTIAL row (the list is not cleared first); a row
  // whose key does not parse is skipped. Returns how many were.
  int LoadFromDb(TDatabase* Db = nullptr);
  // Inserts the rule's row, then takes the rule into the list. When the
  // insert raises (a duplicate prefix, for instance) Item still owns the
  // rule and the list is unchanged.
  TPartialItem& AddAndSave(std::unique_ptr<TPartialItem>&& Item, TDatabase* Db = nullptr);
  // Deletes the rule's row, then removes and frees the rule.
  void DeleteAndSave(TPartialItem* Item, TDatabase* Db = nullptr);
  // The description of the first rule whose prefix is the first three bytes of Mac.
  bool MatchPrefix(const THWAddr& Mac, std::string& Info) const;

  size_t Count() const { return FItems.size(); }
  TPartialItem& operator[](size_t i) const { return *FItems.at(i); }
  void Remove(TPartialItem* Item);
  void Clear() { FItems.clear(); }
  TItems::const_iterator begin() const { return FItems.begin(); }
  TItems::const_iterator end() const { return FItems.end(); }

private:
  TItems FItems;
};

// The process-wide rules, created empty on first use.
TPartialList& PartialList();
void DonePartialList();
