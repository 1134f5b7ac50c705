// The user's own address ranges to scan instead of the adapter's subnet:
// one line of text, items separated by ",", each "first-last" or
// "address/prefix".
#pragma once

#include "NetUtil/NetUtil.h"

#include <cstdint>
#include <string>
#include <vector>

struct TCustomRangeItem {
  std::string Text; // the item as typed, trimmed
  TIPAddrPair Range;
};

class TCustomRange : public std::vector<TCustomRangeItem> {
public:
  // Replaces the list by the items of text. The first item that does not
  // parse raises EFormattedError "<item> is not a valid range"; the items
  // before it stay in the list.
  void SetText(const std::string& text);
  // The items' texts joined by ", ".
  std::string GetText() const;
  // One item; raises EFormattedError "<item> is not a valid range".
  static TIPAddrPair ParseItem(const std::string& item);
  // Addresses covered by the valid items, each end read as its low 32 bits
  // in host order; an item whose last end reads below its first counts 0.
  int64_t AddressCount() const;
  // Appends the addresses a scan queues: every address of every IPv4 item,
  // without the network and broadcast address of an "address/prefix" item.
  // More than MaxCustomRangeAddresses raise EFormattedError "The IP address
  // range is too large" before anything is appended.
  void AppendScanAddresses(std::vector<TIPAddr>& out) const;
};

// The settings' hint beside the custom ranges, translated: hosts behind a
// router have no MAC to be known by.
std::string CustomRangeHint();

// The most addresses custom ranges may cover.
constexpr int64_t MaxCustomRangeAddresses = 65535;

// Appends every host address of the subnet of addr and mask (network
// order): all but the subnet's own network and broadcast address, which a
// /31 or /32 does not have.
void AppendSubnetAddresses(uint32_t addr, uint32_t mask, std::vector<TIPAddr>& out);
