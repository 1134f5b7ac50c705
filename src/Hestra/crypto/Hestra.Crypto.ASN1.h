// DER (X.690) input read through schemas: a small schema language compiled
// into node trees, the binding of DER octets to a private copy of such a
// tree, and typed reads of the bound values.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum THestraCryptoASN1DataType : uint8_t {
  dtAny = 0,
  dtImplicitArray = 1,
  dtChoice = 2,
  dtSimpleChoice = 3,
  dtBoolean = 4,
  dtInteger = 5,
  dtBit = 6,
  dtOctetString = 7,
  dtNull = 8,
  dtObjectIdentifier = 9,
  dtEnumerated = 10,
  dtUTF8String = 11,
  dtNumericString = 12,
  dtPrintableString = 13,
  dtTeletexString = 14,
  dtVideotexString = 15,
  dtIA5String = 16,
  dtGraphicString = 17,
  dtVisibleString = 18,
  dtGeneralString = 19,
  dtUniversalString = 20,
  dtBMPString = 21,
  dtUTCTime = 22,
  dtGeneralizedTime = 23,
  dtSequence = 24,
  dtSet = 25
};
constexpr int ASN1DataTypeCount = 26;

struct TASN1ClassInfo {
  uint8_t Identifier;
  const char* Keyword;
};
extern const TASN1ClassInfo ASN1ClassInfo[ASN1DataTypeCount];

enum THestraCryptoASN1Description : uint8_t {
  asn1_CERTIFICATE_DESC = 0,
  asn1_EC_SIGN_DESC = 1,
  asn1_RSA_PUBLIC_KEY_PKCS1_DESC = 2,
  asn1_RSA_PRIVATE_KEY_PKCS1_DESC = 3,
  asn1_RSASSA_PSS_PARAMS_DESC = 4,
  asn1_ENUMERATED_DESC = 5,
  asn1_UNIVERSAL_STRING_DESC = 6,
  asn1_UTC_TIME_DESC = 7,
  asn1_STRING_DESC = 8,
  asn1_COMPLEX_CHOICE_DESC = 9,
  asn1_PREDEFINED_ARRAY_DESC = 10,
  asn1_WRAPPED_CHOICE_DESC = 11
};
constexpr int ASN1DescriptionCount = 12;

// The schema texts of the built-in structures, by description.
extern const char* const SchemaTexts[ASN1DescriptionCount];

// The octets bound from, with a read position.
struct THestraCryptoMemoryStream {
  TBytes Data;
  int64_t Position = 0;
  int64_t Size() const { return static_cast<int64_t>(Data.size()); }
};
// Zero-fills the whole memory of the stream.
void WipeMemoryStream(THestraCryptoMemoryStream& Stream) noexcept;

// Where a bound element lies and, once loaded, its content octets.
struct THestraCryptoLexemData {
  TBytes Bytes;
  int64_t Position = 0;
  int64_t Length = 0;
  int32_t HeaderLength = 0;
  THestraCryptoASN1DataType DataType = dtAny;
};

// Typed reads of one element's content. Source may be absent once the
// content is loaded into Data.Bytes.
class THestraCryptoASN1Reader {
public:
  static void ReadRange(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data, int64_t Offset,
                        uint8_t* Dest, int64_t Count);
  static TBytes ReadContent(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static bool ReadBoolean(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static TBytes ReadUnsignedInteger(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static std::string ReadObjectIdentifier(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  // The time in UTC: what every comparison (validity) must use.
  static TDateTime ReadDateTimeUtc(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  // The same time in the local zone, for display.
  static TDateTime ReadDateTime(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static std::u16string ReadUtf8String(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static std::u16string ReadBmpString(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static std::u16string ReadUniversalString(const THestraCryptoMemoryStream* Source,
                                            const THestraCryptoLexemData& Data);
  // 8-bit text (UTF-8 in this program) for any type.
  static std::string ReadText(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);
  static std::u16string ReadUnicodeText(const THestraCryptoMemoryStream* Source, const THestraCryptoLexemData& Data);

  static bool IsWellFormedUtf8(TByteSpan Octets);
  static bool IsValidBmp(TByteSpan Octets);
  static bool IsValidStringValue(THestraCryptoASN1DataType DataType, TByteSpan Octets);
};

enum THestraCryptoLexemFlag : uint8_t {
  lfRaw = 0x01,
  lfAbsent = 0x02,
  lfImplicit = 0x04,
  lfOptional = 0x08,
  lfLoaded = 0x20,
  lfModified = 0x40
};

class THestraCryptoLexemInfo;
using THestraCryptoLexemInfos = std::vector<std::unique_ptr<THestraCryptoLexemInfo>>;

enum THestraCryptoLexemClass : uint8_t { lcLeaf, lcOid, lcComplex, lcArray, lcRoot };

// A leaf node of a schema tree.
class THestraCryptoLexemInfo {
public:
  THestraCryptoLexemData Data;
  THestraCryptoASN1DataType DeclaredType = dtAny;
  THestraCryptoLexemInfo* Parent = nullptr;
  std::string Name;
  uint8_t Flags = lfAbsent;
  uint32_t ChoiceTypes = 0; // bit i: type i
  uint8_t TagOctet = 0;

  THestraCryptoLexemInfo() = default;
  virtual ~THestraCryptoLexemInfo();
  THestraCryptoLexemInfo(const THestraCryptoLexemInfo&) = delete;
  THestraCryptoLexemInfo& operator=(const THestraCryptoLexemInfo&) = delete;

  virtual THestraCryptoLexemClass NodeClass() const { return lcLeaf; }
  virtual THestraCryptoLexemInfo* GetItem(int32_t Index);
  virtual int32_t GetCount() const { return 0; }
  virtual void SetCount(int32_t Count);
  virtual void AssignTo(THestraCryptoLexemInfo& Target) const;
  // A copy of NodeClass (this node's own class for lcLeaf of a leaf...; see
  // CloneAs); its Parent is the node it was copied from.
  std::unique_ptr<THestraCryptoLexemInfo> Clone() const { return CloneAs(NodeClass()); }
  virtual std::unique_ptr<THestraCryptoLexemInfo> CloneAs(THestraCryptoLexemClass Class) const;
  virtual THestraCryptoLexemInfo* FindElement(const std::string& name);
  virtual THestraCryptoLexemInfo* Resolve() { return this; }
  virtual void SelectChoice(const std::string& name);

  bool IsComplex() const { return NodeClass() != lcLeaf && NodeClass() != lcOid; }
  THestraCryptoLexemInfo* AddChild(THestraCryptoASN1DataType DataType, bool IsArray);
  const THestraCryptoMemoryStream* GetSource() const;
  TBytes AsBytes() const;
  std::u16string AsUnicodeText() const;
  std::string AsText() const;
  TBytes AsUnsignedInteger() const;
  std::string AsObjectIdentifier() const;
  TDateTime AsDateTime() const;
  TDateTime AsDateTimeUtc() const;
  bool IsAbsent() const { return (Flags & lfAbsent) != 0; }
  void MarkPresent();
  void MarkModified();

  static std::unique_ptr<THestraCryptoLexemInfo> CreateNode(THestraCryptoLexemClass Class);
};

class THestraCryptoOidLexemInfo : public THestraCryptoLexemInfo {
public:
  std::string FixedOid;
  THestraCryptoLexemClass NodeClass() const override { return lcOid; }
  void AssignTo(THestraCryptoLexemInfo& Target) const override;
};

class THestraCryptoComplexLexemInfo : public THestraCryptoLexemInfo {
public:
  THestraCryptoLexemInfos Children;
  int32_t Selected = -1;
  ~THestraCryptoComplexLexemInfo() override;
  THestraCryptoLexemClass NodeClass() const override { return lcComplex; }
  void AssignTo(THestraCryptoLexemInfo& Target) const override;
  std::unique_ptr<THestraCryptoLexemInfo> CloneAs(THestraCryptoLexemClass Class) const override;
  THestraCryptoLexemInfo* FindElement(const std::string& name) override;
  THestraCryptoLexemInfo* Resolve() override;
  void SelectChoice(const std::string& name) override;
  // The search without the not-found error: none when nothing matches.
  THestraCryptoLexemInfo* Search(const std::string& name);
};

class THestraCryptoArrayLexemInfo : public THestraCryptoComplexLexemInfo {
public:
  std::unique_ptr<THestraCryptoObjectList<THestraCryptoLexemInfo>> Items;
  ~THestraCryptoArrayLexemInfo() override;
  THestraCryptoLexemClass NodeClass() const override { return lcArray; }
  THestraCryptoLexemInfo* GetItem(int32_t Index) override;
  int32_t GetCount() const override { return Items ? Items->Count() : 0; }
  void SetCount(int32_t Count) override;
};

class THestraCryptoRootLexemInfo : public THestraCryptoArrayLexemInfo {
public:
  const THestraCryptoMemoryStream* Source = nullptr;
  THestraCryptoLexemClass NodeClass() const override { return lcRoot; }
};

// Compiles the built-in schemas once per process (shared between threads)
// and binds DER input to a private copy of one.
class THestraCryptoASN1Compiler {
public:
  std::unique_ptr<THestraCryptoRootLexemInfo> Root;
  std::unique_ptr<THestraCryptoMemoryStream> Source;

  THestraCryptoASN1Compiler() = default;
  ~THestraCryptoASN1Compiler();
  THestraCryptoASN1Compiler(const THestraCryptoASN1Compiler&) = delete;
  THestraCryptoASN1Compiler& operator=(const THestraCryptoASN1Compiler&) = delete;

  bool Parse(THestraCryptoASN1Description Description, TByteSpan Der);
  // Binds the rest of Stream from its position; with no stream an unbound
  // tree and True.
  bool Bind(THestraCryptoASN1Description Description, const THestraCryptoMemoryStream* Stream);
  bool Bind(THestraCryptoASN1Description Description, TByteSpan Der) { return Parse(Description, Der); }
  THestraCryptoLexemInfo* FindElement(const std::string& Name);
  THestraCryptoLexemInfo* Find(const std::string& Name) { return FindElement(Name); }

  static void CompileSchema(const std::string& Text, size_t First, size_t Last, THestraCryptoLexemInfo* Parent);
  static THestraCryptoASN1DataType KeywordToType(const std::string& Keyword);
  static THestraCryptoASN1DataType TagToType(uint8_t Octet);
  static bool BindElement(THestraCryptoLexemInfo* Container, int64_t& Offset);
  static uint8_t ReadIdentifier(THestraCryptoLexemInfo* Container, int64_t& Offset);
  static int64_t ReadLength(THestraCryptoLexemInfo* Container, int64_t& Offset);
  static void LoadContent(THestraCryptoLexemInfo* Node);
  // How many times a built-in schema has been compiled in this process.
  static int32_t CompileCount(THestraCryptoASN1Description Description);
};
