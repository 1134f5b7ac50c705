// DNS messages in memory and on the wire (RFC 1035), shared by unicast DNS,
// multicast DNS (RFC 6762) and LLMNR (RFC 4795), with the text helpers of
// names and addresses that the DNS client and the name probes use.
//
// The writer never compresses names. The reader follows compression pointers
// only backwards (every jump must land strictly before the previous one), so
// a pointer loop cannot exist. Decoding never raises: it ends with a kind and
// the first problem's text and leaves the message empty.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <string>
#include <vector>

// Header flags, each with its bit of the 16-bit flag word. The Z bit has no
// member. In LLMNR replies AA carries the conflict bit C and RD the
// tentative bit T.
enum THestraDnsFlag : uint8_t { dfQR = 0, dfAA = 1, dfTC = 2, dfRD = 3, dfRA = 4, dfAD = 5, dfCD = 6 };
using THestraDnsFlags = TSet<THestraDnsFlag, 8>;

enum THestraDnsParseError : uint8_t {
  dpeNone = 0,       // success
  dpeTruncated = 1,  // the data ends before a field, name or section it announces
  dpeMalformed = 2,  // a field is inconsistent
  dpeBadPointer = 3, // a compression pointer aims forward, or too many of them
  dpeLimit = 4,      // a name over 255 bytes, too many TXT strings or EDNS options
};

// Record types the codec knows by name or decodes into typed fields.
enum : uint16_t {
  dnsTypeA = 1,
  dnsTypeNS = 2,
  dnsTypeCNAME = 5,
  dnsTypeSOA = 6,
  dnsTypePTR = 12,
  dnsTypeHINFO = 13,
  dnsTypeMX = 15,
  dnsTypeTXT = 16,
  dnsTypeAAAA = 28,
  dnsTypeSRV = 33,
  dnsTypeOPT = 41,
  dnsTypeAXFR = 252,
  dnsTypeANY = 255,
};
enum : uint16_t { dnsClassIN = 1 };

struct THestraDnsQuestion {
  std::string Name; // presentation form
  uint16_t QType = 0;
  uint16_t QClass = 0;          // 15 bits
  bool UnicastResponse = false; // top bit of the class field (mDNS QU)
};
using THestraDnsQuestionArray = std::vector<THestraDnsQuestion>;

struct THestraDnsSoa {
  std::string MName, RName;
  uint32_t Serial = 0, Refresh = 0, Retry = 0, Expire = 0, Minimum = 0;
};

struct THestraDnsOption {
  uint16_t Code = 0;
  TBytes Data;
};
using THestraDnsOptionArray = std::vector<THestraDnsOption>;
using THestraDnsTextArray = std::vector<std::string>;

struct THestraDnsRecord {
  std::string Name; // owner name, presentation form
  uint16_t RType = 0;
  // Low 15 bits of the class field (top bit in CacheFlush); for OPT the whole
  // field, the requestor's UDP payload size.
  uint16_t RClass = 0;
  bool CacheFlush = false;
  uint32_t Ttl = 0;
  TBytes Data; // raw RDATA, written back exactly as stored
  // Filled by the reader only:
  std::string Target;                          // NS, CNAME, PTR, MX exchange, SRV target
  std::string Address;                         // A, AAAA
  THestraDnsTextArray Texts;                   // TXT, HINFO
  uint16_t Priority = 0, Weight = 0, Port = 0; // MX preference; SRV fields
  THestraDnsSoa Soa;
  THestraDnsOptionArray Options; // OPT
};
using THestraDnsRecordArray = std::vector<THestraDnsRecord>;

class THestraDnsMessage {
public:
  uint16_t Id = 0;
  THestraDnsFlags Flags;
  uint8_t Opcode = 0; // 0..15
  uint8_t Rcode = 0;  // 0..15
  THestraDnsQuestionArray Questions;
  THestraDnsRecordArray Answers;
  THestraDnsRecordArray Authority;
  THestraDnsRecordArray Additional;
  std::string ErrorText;                    // first problem of the last Decode
  THestraDnsParseError ErrorKind = dpeNone; // result of the last Decode

  THestraDnsMessage() = default;

  void Clear();
  void AddQuestion(const std::string& Name, uint16_t QType, uint16_t QClass, bool UnicastResponse = false);
  // Raises std::out_of_range for an index outside the questions.
  void SetUnicastResponse(int Index, bool Value);
  // Makes the first OPT record of Additional (appending one when there is
  // none) an empty one with this payload size and the DO bit.
  void SetEdns(uint16_t UdpPayloadSize, bool DnssecOk);
  void RemoveEdns();

  // The wire form; raises EHestraException when a limit is broken.
  TBytes Encode() const;
  // Reads a datagram or TCP payload; the input is referenced only while
  // Decode runs.
  THestraDnsParseError Decode(const uint8_t* Data, size_t Length);
  THestraDnsParseError Decode(TByteSpan Data) { return Decode(Data.data(), Data.size()); }

  // Same Id, same number of questions, and each question the same name
  // (DnsNameEquals), type and class; the unicast-response flags are ignored.
  bool SameQuestions(const THestraDnsMessage& Other) const;
};

// The encoder's buffer: starts at 512 bytes and doubles until a write fits.
struct TDnsWriter {
  TBytes Buffer;
  size_t Length = 0;
  TDnsWriter() : Buffer(512) {}
  void Reserve(size_t More);
  void WriteByte(uint8_t B);
  void WriteWord(uint16_t W);
  void WriteLong(uint32_t L);
  void WriteBytes(const uint8_t* P, size_t N);
};

// Presentation form of one label: bytes 0..32, 127 and 128..255 as a
// backslash and three decimal digits, "." and "\" escaped with a backslash.
std::string DnsLabelToText(const std::string& Label);
std::string DnsLabelsToName(const std::vector<std::string>& Labels);
// The raw labels of a presentation name (escapes undone). A trailing dot adds
// nothing; an empty label inside the name is kept (the writer refuses it).
std::vector<std::string> SplitDnsName(const std::string& Name);
// Equal length and equal after folding ASCII A..Z to lower case.
bool DnsNameEquals(const std::string& A, const std::string& B);
std::string DnsTypeName(uint16_t RType);
// "4.3.2.1.in-addr.arpa" or the 32 nibbles under "ip6.arpa"; empty when the
// text is not a literal address.
std::string DnsReverseName(const std::string& Address);
// Index of the first record of RType at or after Start; -1 when none.
int FindDnsRecord(const THestraDnsRecordArray& Records, uint16_t RType, int Start = 0);

std::string IPv4BytesToText(const uint8_t* Bytes);
std::string IPv6BytesToText(const uint8_t* Bytes);
bool ParseIPv4Text(const std::string& Text, uint8_t* Bytes);
bool ParseIPv6Text(const std::string& Text, uint8_t* Bytes);

// printf-style formatting into a string, for the protocol clients' texts.
std::string HestraFormat(const char* Format, ...) __attribute__((format(printf, 1, 2)));
