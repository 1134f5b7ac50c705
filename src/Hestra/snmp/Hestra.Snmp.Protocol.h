// SNMP messages in memory and in BER (definite lengths in their shortest
// form): SNMPv1 and SNMPv2c community messages (RFC 1157, RFC 3416) and the
// SNMPv3 message with the user security model's parameters (RFC 3412,
// RFC 3414), object identifiers between dotted text and BER, and value,
// error-status and tag texts.
//
// Building a message raises EHestraException for misuse; decoding never
// raises and ends with a kind and the first problem's text.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <string>
#include <vector>

// BER tags of values.
enum : uint8_t {
  snmpTagBoolean = 0x01,
  snmpTagInteger = 0x02,
  snmpTagOctetString = 0x04,
  snmpTagNull = 0x05,
  snmpTagOid = 0x06,
  snmpTagEnumerated = 0x0A,
  snmpTagSequence = 0x30,
  snmpTagSet = 0x31,
  snmpTagIpAddress = 0x40,
  snmpTagCounter32 = 0x41,
  snmpTagGauge32 = 0x42,
  snmpTagTimeTicks = 0x43,
  snmpTagOpaque = 0x44,
  snmpTagCounter64 = 0x46,
  snmpTagNoSuchObject = 0x80,
  snmpTagNoSuchInstance = 0x81,
  snmpTagEndOfMibView = 0x82,
};

struct THestraSnmpVarBind {
  std::string Oid;                 // dotted decimal
  uint8_t ValueType = snmpTagNull; // the BER tag of the value
  TBytes Value;                    // content octets as on the wire
};
using THestraSnmpVarBindArray = std::vector<THestraSnmpVarBind>;

enum THestraSnmpVersion : uint8_t { svV1 = 0, svV2c = 1, svV3 = 2 };

// The PDU tag minus 0xA0.
enum THestraSnmpPduType : uint8_t {
  pduGetRequest = 0,
  pduGetNextRequest = 1,
  pduResponse = 2,
  pduSetRequest = 3,
  pduTrap = 4,
  pduGetBulkRequest = 5,
  pduInformRequest = 6,
  pduSnmpV2Trap = 7,
  pduReport = 8,
};

enum THestraSnmpMsgFlag : uint8_t { mfAuth = 0, mfPriv = 1, mfReportable = 2 };
using THestraSnmpMsgFlags = TSet<THestraSnmpMsgFlag, 8>;

enum THestraSnmpParseError : uint8_t {
  speNone = 0,
  speTruncated = 1,   // a value or length runs past the data
  speMalformed = 2,   // a wrong tag, length form, width or structure
  speLimit = 3,       // more than 4096 variable bindings
  speUnsupported = 4, // a version other than 0, 1 and 3, or a security model other than USM
};

constexpr size_t SnmpMaxVarBinds = 4096;

// The encoder's buffer. Lengths are inserted in front of their content once
// it is written; AuthOffset moves with every insertion at or before it.
struct TSnmpWriter {
  TBytes Buffer;
  size_t Length = 0;
  long AuthOffset = -1;
  TSnmpWriter() : Buffer(512) {}
  void Reserve(size_t More);
  void WriteByte(uint8_t B);
  void WriteBytes(const uint8_t* P, size_t N);
  void Insert(size_t At, const uint8_t* P, size_t N);
  size_t Begin(uint8_t Tag);     // writes the tag; returns where the content starts
  void End(size_t ContentStart); // inserts the length of what follows ContentStart
  void Primitive(uint8_t Tag, const uint8_t* P, size_t N);
  void Primitive(uint8_t Tag, const TBytes& B) { Primitive(Tag, B.data(), B.size()); }
  void Primitive(uint8_t Tag, const std::string& S)
  {
    Primitive(Tag, reinterpret_cast<const uint8_t*>(S.data()), S.size());
  }
  void Integer(int64_t V, uint8_t Tag = snmpTagInteger);
  void Unsigned(uint64_t V, uint8_t Tag);
};

class THestraSnmpMessage {
public:
  THestraSnmpVersion Version = svV2c;
  std::string Community;
  THestraSnmpPduType PduType = pduGetRequest;
  int32_t RequestId = 0;
  int32_t ErrorStatus = 0; // non-repeaters in a GetBulkRequest
  int32_t ErrorIndex = 0;  // max-repetitions in a GetBulkRequest
  THestraSnmpVarBindArray VarBinds;
  // SNMPv1 Trap PDU:
  std::string Enterprise;
  TBytes AgentAddress;
  int32_t GenericTrap = 0;
  int32_t SpecificTrap = 0;
  uint32_t TimeStamp = 0;
  // SNMPv3:
  int32_t MsgId = 0;
  int32_t MsgMaxSize = 65507;
  THestraSnmpMsgFlags MsgFlags;
  int32_t MsgSecurityModel = 3;
  TBytes AuthoritativeEngineId;
  int32_t EngineBoots = 0;
  int32_t EngineTime = 0;
  std::string UserName;
  TBytes AuthParams;
  TBytes PrivParams;
  TBytes ContextEngineId;
  std::string ContextName;
  TBytes EncryptedPdu;
  // Offset, in the last message written or read, of the first content octet
  // of msgAuthenticationParameters; -1 when there is none.
  long AuthParamsOffset = -1;
  THestraSnmpParseError ErrorKind = speNone;
  std::string ErrorText;

  THestraSnmpMessage() = default;
  void Clear();
  // Raises EHestraException when the message already holds 4096 bindings.
  void AddVarBind(const std::string& Oid, uint8_t ValueType, const TBytes& Value);
  void AddVarBind(const std::string& Oid, uint8_t ValueType = snmpTagNull);

  TBytes Encode();
  TBytes EncodeScopedPdu() const;
  THestraSnmpParseError Decode(const uint8_t* Data, size_t Length);
  THestraSnmpParseError Decode(TByteSpan Data) { return Decode(Data.data(), Data.size()); }
  // Reads a decrypted scoped PDU; touches only the scoped part of the message.
  THestraSnmpParseError DecodeScopedPdu(const uint8_t* Data, size_t Length);

private:
  void WriteScopedPdu(TSnmpWriter& W) const;
  void WritePdu(TSnmpWriter& W) const;
};

bool OidTextToBer(const std::string& Text, TBytes& Bytes);
bool BerToOidText(const uint8_t* Data, size_t Length, std::string& Text);
inline bool BerToOidText(const TBytes& Data, std::string& Text)
{
  return BerToOidText(Data.data(), Data.size(), Text);
}

std::string SnmpValueToText(const THestraSnmpVarBind& VarBind);
int64_t SnmpSignedValue(const THestraSnmpVarBind& VarBind, int64_t Default);
uint64_t SnmpUnsignedValue(const THestraSnmpVarBind& VarBind, uint64_t Default);
std::string SnmpErrorStatusName(int Status);
std::string SnmpTagName(uint8_t Tag);
