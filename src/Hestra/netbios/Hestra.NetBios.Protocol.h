// The node-status request of the NetBIOS name service (RFC 1001, RFC 1002)
// and the reading of its answer: the device's name table and unit id.
#pragma once

#include "Base/Base.Types.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One entry of a node-status name table.
struct THestraNetBiosEntry {
  std::array<uint8_t, 15> Name{}; // space padded as received
  uint8_t Suffix = 0;             // the 16th byte of the NetBIOS name
  uint16_t Flags = 0;             // host order; bit 15 = group name
};
using THestraNetBiosEntryArray = std::vector<THestraNetBiosEntry>;

struct THestraNetBiosReply {
  THestraNetBiosEntryArray Entries;
  std::array<uint8_t, 6> Mac{}; // unit id; all zero when the answer does not carry it
};

enum THestraNetBiosStatus : uint8_t {
  nbsNone = 0, // nothing read yet
  nbsOk = 1,
  nbsTooShort = 2,
  nbsNotResponse = 3,
  nbsWrongId = 4,
  nbsErrorCode = 5, // the answer's RCODE is not 0
  nbsMalformed = 6,
  nbsNoAnswer = 7, // no answer record, or an empty name table
};

constexpr size_t NetBiosNodeStatusRequestSize = 50;
constexpr uint16_t NetBiosGroupFlag = 0x8000;

// The 50-byte request for the name "*" (CK and thirty A when encoded).
void BuildNodeStatusRequest(uint16_t TransactionId, uint8_t (&Packet)[NetBiosNodeStatusRequestSize]);
// The header checks of a name-service answer.
THestraNetBiosStatus CheckNameServiceReply(const uint8_t* Data, size_t Length, size_t MinLength,
                                           uint16_t TransactionId);
// Reply is emptied first and holds data only after nbsOk.
THestraNetBiosStatus ParseNodeStatusReply(const uint8_t* Data, size_t Length, uint16_t TransactionId,
                                          THestraNetBiosReply& Reply);
// The name of the first entry with this suffix and group bit, trailing
// spaces and zero bytes removed; empty when there is none.
std::string FindNetBiosName(const THestraNetBiosReply& Reply, uint8_t Suffix, bool Group);
