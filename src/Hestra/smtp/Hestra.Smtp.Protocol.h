// SMTP without sockets: the reply parser, the server's extensions, SASL
// responses, command and DATA bytes, and the mail message with its MIME
// rendering. Every check raises an EHestraException with a fixed message.
#pragma once

#include "Base/Base.Types.h"
#include "Hestra/sys/Hestra.Sys.Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EHestraSmtpError : public EHestraException {
public:
  EHestraSmtpError(int32_t code, const std::string& Text);
  int32_t Code;
};

class THestraSmtpReply {
public:
  THestraSmtpReply(int32_t code, std::vector<std::string> lines) : Code(code), Lines(std::move(lines)) {}
  // Every line followed by CR LF.
  std::string Text() const;

  int32_t Code;
  std::vector<std::string> Lines;
};

class THestraSmtpReplyParser {
public:
  static constexpr size_t MaxBuffered = 0x12000;
  static constexpr size_t MaxLine = 8192;
  static constexpr size_t MaxReplyBytes = 65536;
  static constexpr size_t MaxLines = 256;

  void Feed(const void* Data, size_t Count);
  // A complete reply, or nothing when more bytes are needed.
  bool TryGetReply(std::unique_ptr<THestraSmtpReply>& Reply);
  void Reset();
  size_t PendingCount() const { return Buffer.size(); }

private:
  bool TakeLine(std::string& Line);

  std::string Buffer;
  int32_t FCode = 0;
  size_t FBytes = 0;
  std::vector<std::string> FLines;
};

class THestraSmtpCapabilities;

enum THestraSmtpAuthMechanism : uint8_t {
  samAuto = 0,
  samNone = 1,
  samXOAuth2 = 2,
  samCramSha1 = 3,
  samCramMd5 = 4,
  samLogin = 5,
  samPlain = 6
};
using THestraSmtpAuthMechanisms = TSet<THestraSmtpAuthMechanism, 8>;
THestraSmtpAuthMechanisms DefaultSmtpAuthMechanisms();

class THestraSmtpCapabilities {
public:
  void Clear() { Items.clear(); }
  void LoadFromReply(const THestraSmtpReply& Reply);
  bool HasKeyword(const std::string& Name) const;
  bool HasAuthMechanism(THestraSmtpAuthMechanism Mechanism) const;

  std::vector<std::string> Items;
};

int SmtpReplyCode(const std::string& Line);
std::string SmtpAuthMechanismName(THestraSmtpAuthMechanism Mechanism);
THestraSmtpAuthMechanism ChooseSmtpAuthMechanism(const THestraSmtpCapabilities& Capabilities,
                                                 THestraSmtpAuthMechanisms Allowed, THestraSmtpAuthMechanism Requested);
// True for the mechanisms that carry the password (or token) readable to
// anyone who sees the connection: they are used only under TLS.
bool SmtpAuthSendsSecret(THestraSmtpAuthMechanism Mechanism);
std::string SmtpAuthInitialResponse(THestraSmtpAuthMechanism Mechanism, const std::string& UserName,
                                    const std::string& Password);
std::string SmtpAuthResponse(THestraSmtpAuthMechanism Mechanism, int Step, const std::string& Challenge,
                             const std::string& UserName, const std::string& Password);
TBytes SmtpCommandBytes(const std::string& Command);
void ValidateSmtpAddress(const std::string& Address);
TBytes DotStuffSmtpData(TByteSpan Data);
void CheckNoLineBreak(const std::string& Text, const std::string& What);
std::string SmtpBase64Encode(TByteSpan Bytes);
std::string SmtpBase64Encode(const std::string& Text);
TBytes SmtpBase64Decode(const std::string& Text);
std::string LowerHex(TByteSpan Bytes);

// ---------------------------------------------------------------------------
// The mail message.

struct THestraMailAddressItem {
  std::string Address;
  std::string Name;
  void SetText(const std::string& Text);
};

class THestraMailAddressList {
public:
  THestraMailAddressItem& Add();
  void Add(const std::string& Address, const std::string& Name = "");
  void SetText(const std::string& Text);
  std::string AsText() const;
  size_t Count() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  THestraMailAddressItem& operator[](size_t Index) { return Items[Index]; }
  const THestraMailAddressItem& operator[](size_t Index) const { return Items[Index]; }
  void Clear() { Items.clear(); }

  std::vector<THestraMailAddressItem> Items;
};

struct THestraMailAttachment {
  std::string FileName;
  std::string ContentType;
  std::string Disposition;
  std::string ContentId;
  TBytes Data;
  void SetData(TByteSpan Bytes) { Data.assign(Bytes.begin(), Bytes.end()); }
};

class THestraMailMessage {
public:
  // The message as it goes after DATA, before dot-stuffing.
  void Render(TBytes& Data) const;
  std::string EnvelopeSender() const;
  void CollectRecipients(std::vector<std::string>& List) const;

  THestraMailAddressItem From, Sender;
  THestraMailAddressList To, Cc, Bcc, ReplyTo;
  std::vector<THestraMailAttachment> Attachments;
  std::string Subject, Body;
  std::string ContentType = "text/plain";
  std::string Charset = "UTF-8";
  std::string MessageId, Boundary;
  double Date = 0; // UTC, days since 1899-12-30; 0 = now
  std::vector<std::string> Headers;
};

std::string EncodeDisplayName(const std::string& Name);
std::string FormatMailbox(const THestraMailAddressItem& Item);
std::string EncodeHeaderValue(const std::string& Text);
std::string FormatMailDate(double Date);
std::string RandomHexToken(const std::string& Prefix);
std::string EncodeQuotedPrintable(const std::string& Text);
std::string EncodeBase64Lines(TByteSpan Bytes);
std::string QuoteMimeParameter(const std::string& Text);
void AppendHeaderLine(std::string& Out, const std::string& Name, const std::string& Value);
// A file name parameter: name="..." when the name is printable ASCII, else
// the RFC 2231 form name*=UTF-8''%XX...
std::string MimeFileNameParameter(const std::string& Parameter, const std::string& FileName);
