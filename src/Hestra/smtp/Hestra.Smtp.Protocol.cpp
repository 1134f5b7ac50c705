#include "Hestra/smtp/Hestra.Smtp.Protocol.h"

#include "Base/Base.Base64.h"
#include "Base/Base.DateTime.h"
#include "Base/Base.Text.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

std::string TrimRightControls(const std::string& Text)
{
  size_t end = Text.size();
  while (end > 0 && static_cast<uint8_t>(Text[end - 1]) < 33)
    --end;
  return Text.substr(0, end);
}

std::string TrimLeftControls(const std::string& Text)
{
  size_t start = 0;
  while (start < Text.size() && static_cast<uint8_t>(Text[start]) < 33)
    ++start;
  return Text.substr(start);
}

std::string Keyword(const std::string& Entry)
{
  return Entry.substr(0, Entry.find_first_of(" ="));
}

bool PrintableAscii(const std::string& Text)
{
  for (const char c : Text)
    if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126)
      return false;
  return true;
}

TByteSpan SpanOf(const std::string& Text)
{
  return TByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

} // namespace

EHestraSmtpError::EHestraSmtpError(int32_t code, const std::string& Text)
    : EHestraException("SMTP " + std::to_string(code) + ": " + TrimRightControls(Text)), Code(code)
{
}

std::string THestraSmtpReply::Text() const
{
  std::string out;
  for (const auto& line : Lines)
    out += line + "\r\n";
  return out;
}

// ---------------------------------------------------------------------------

int SmtpReplyCode(const std::string& Line)
{
  if (Line.size() < 3)
    return 0;
  for (int i = 0; i < 3; ++i)
    if (Line[i] < '0' || Line[i] > '9')
      return 0;
  const int code = (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
  return code >= 100 && code <= 599 ? code : 0;
}

void THestraSmtpReplyParser::Feed(const void* Data, size_t Count)
{
  if (Count == 0)
    return;
  if (Data == nullptr)
    throw std::invalid_argument("SMTP input");
  if (Buffer.size() + Count > MaxBuffered)
    throw EHestraException("SMTP reply exceeds its size limit");
  Buffer.append(static_cast<const char*>(Data), Count);
}

bool THestraSmtpReplyParser::TakeLine(std::string& Line)
{
  const size_t lf = Buffer.find('\n');
  if (lf == std::string::npos) {
    if (Buffer.size() > MaxLine + 1)
      throw EHestraException("SMTP reply line is too long");
    return false;
  }
  size_t length = lf;
  if (length > 0 && Buffer[length - 1] == '\r')
    --length;
  if (length > MaxLine)
    throw EHestraException("SMTP reply line is too long");
  Line = Buffer.substr(0, length);
  Buffer.erase(0, lf + 1);
  FBytes += lf + 1;
  if (FBytes > MaxReplyBytes)
    throw EHestraException("SMTP reply exceeds its size limit");
  return true;
}

bool THestraSmtpReplyParser::TryGetReply(std::unique_ptr<THestraSmtpReply>& Reply)
{
  std::string line;
  while (TakeLine(line)) {
    const int code = SmtpReplyCode(line);
    const bool separated = line.size() > 3 && (line[3] == ' ' || line[3] == '-');
    const bool final = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
    std::string text;
    bool ends = false;
    if (FCode == 0) {
      if (code == 0)
        throw EHestraException("SMTP reply has an invalid code");
      if (line.size() > 3 && !separated)
        throw EHestraException("SMTP reply has an invalid separator");
      FCode = code;
      text = line.size() > 4 ? line.substr(4) : std::string();
      ends = final;
    } else if (code == FCode) {
      if (separated)
        text = line.substr(4);
      else if (line.size() == 3)
        text.clear();
      else
        text = TrimLeftControls(line);
      ends = final;
    } else {
      text = TrimLeftControls(line);
    }
    FLines.push_back(std::move(text));
    if (FLines.size() > MaxLines)
      throw EHestraException("SMTP reply has too many lines");
    if (ends) {
      Reply = std::make_unique<THestraSmtpReply>(FCode, std::move(FLines));
      FCode = 0;
      FBytes = 0;
      FLines.clear();
      return true;
    }
  }
  return false;
}

void THestraSmtpReplyParser::Reset()
{
  Buffer.clear();
  FCode = 0;
  FBytes = 0;
  FLines.clear();
}

// ---------------------------------------------------------------------------

THestraSmtpAuthMechanisms DefaultSmtpAuthMechanisms()
{
  return {samXOAuth2, samCramSha1, samCramMd5, samLogin, samPlain};
}

void THestraSmtpCapabilities::LoadFromReply(const THestraSmtpReply& Reply)
{
  Items.clear();
  for (size_t i = 1; i < Reply.Lines.size(); ++i) {
    std::string entry = TrimAscii(Reply.Lines[i]);
    if (!entry.empty())
      Items.push_back(std::move(entry));
  }
}

bool THestraSmtpCapabilities::HasKeyword(const std::string& Name) const
{
  for (const auto& entry : Items)
    if (SameTextAscii(Keyword(entry), Name))
      return true;
  return false;
}

bool THestraSmtpCapabilities::HasAuthMechanism(THestraSmtpAuthMechanism Mechanism) const
{
  const std::string name = SmtpAuthMechanismName(Mechanism);
  if (name.empty())
    return false;
  for (const auto& entry : Items) {
    if (!SameTextAscii(Keyword(entry), "AUTH") || entry.size() <= 4)
      continue;
    size_t pos = entry[4] == '=' ? 5 : 4;
    while (pos < entry.size()) {
      while (pos < entry.size() && entry[pos] == ' ')
        ++pos;
      const size_t end = std::min(entry.find(' ', pos), entry.size());
      if (end > pos && SameTextAscii(entry.substr(pos, end - pos), name))
        return true;
      pos = end;
    }
  }
  return false;
}

std::string SmtpAuthMechanismName(THestraSmtpAuthMechanism Mechanism)
{
  switch (Mechanism) {
  case samXOAuth2:
    return "XOAUTH2";
  case samCramSha1:
    return "CRAM-SHA1";
  case samCramMd5:
    return "CRAM-MD5";
  case samLogin:
    return "LOGIN";
  case samPlain:
    return "PLAIN";
  default:
    return "";
  }
}

THestraSmtpAuthMechanism ChooseSmtpAuthMechanism(const THestraSmtpCapabilities& Capabilities,
                                                 THestraSmtpAuthMechanisms Allowed, THestraSmtpAuthMechanism Requested)
{
  if (Requested != samAuto && Requested != samNone)
    return Allowed.Contains(Requested) && Capabilities.HasAuthMechanism(Requested) ? Requested : samNone;
  for (const auto m : {samCramSha1, samCramMd5, samLogin, samPlain})
    if (Allowed.Contains(m) && Capabilities.HasAuthMechanism(m))
      return m;
  return samNone;
}

bool SmtpAuthSendsSecret(THestraSmtpAuthMechanism Mechanism)
{
  return Mechanism == samPlain || Mechanism == samLogin || Mechanism == samXOAuth2;
}

namespace {

void CheckCredentials(const std::string& UserName, const std::string& Password)
{
  CheckNoLineBreak(UserName, "SMTP username");
  CheckNoLineBreak(Password, "SMTP password");
}

std::string WipedBase64(std::string& Plain)
{
  std::string out = SmtpBase64Encode(Plain);
  secure_zero(Plain);
  return out;
}

} // namespace

std::string SmtpAuthInitialResponse(THestraSmtpAuthMechanism Mechanism, const std::string& UserName,
                                    const std::string& Password)
{
  CheckCredentials(UserName, Password);
  std::string plain;
  switch (Mechanism) {
  case samXOAuth2:
    plain = "user=" + UserName + '\x01' + "auth=Bearer " + Password + '\x01' + '\x01';
    return WipedBase64(plain);
  case samPlain:
    plain = std::string(1, '\0') + UserName + '\0' + Password;
    return WipedBase64(plain);
  default:
    return "";
  }
}

std::string SmtpAuthResponse(THestraSmtpAuthMechanism Mechanism, int Step, const std::string& Challenge,
                             const std::string& UserName, const std::string& Password)
{
  CheckCredentials(UserName, Password);
  switch (Mechanism) {
  case samXOAuth2:
    if (Step == 0)
      return "";
    throw EHestraException("SMTP AUTH sent too many challenges");
  case samCramSha1:
  case samCramMd5: {
    if (Step != 0)
      throw EHestraException("SMTP CRAM sent too many challenges");
    const TBytes challenge = SmtpBase64Decode(Challenge);
    TBytes mac = HmacBytes(Mechanism == samCramSha1 ? haSHA1 : haMD5, SpanOf(Password), challenge);
    std::string plain = UserName + " " + LowerHex(mac);
    secure_zero(mac);
    return WipedBase64(plain);
  }
  case samLogin:
    if (Step == 0)
      return SmtpBase64Encode(UserName);
    if (Step == 1)
      return SmtpBase64Encode(Password);
    throw EHestraException("SMTP LOGIN sent too many challenges");
  case samPlain:
    if (Step == 0)
      return SmtpAuthInitialResponse(Mechanism, UserName, Password);
    throw EHestraException("SMTP AUTH sent too many challenges");
  default:
    throw EHestraException("SMTP authentication mechanism is invalid");
  }
}

TBytes SmtpCommandBytes(const std::string& Command)
{
  CheckNoLineBreak(Command, "SMTP command");
  TBytes out(Command.begin(), Command.end());
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

void ValidateSmtpAddress(const std::string& Address)
{
  if (TrimAscii(Address).empty())
    throw EHestraException("SMTP address is empty");
  CheckNoLineBreak(Address, "SMTP address");
  if (Address.find_first_of("<>") != std::string::npos)
    throw EHestraException("SMTP address contains an angle bracket");
}

TBytes DotStuffSmtpData(TByteSpan Data)
{
  size_t dots = 0;
  for (size_t i = 0; i < Data.size(); ++i)
    if (Data[i] == '.' && (i == 0 || Data[i - 1] == '\n'))
      ++dots;
  if (Data.size() + dots + 2 > 2147483647u)
    throw EHestraException("SMTP message is too large");
  TBytes out;
  out.reserve(Data.size() + dots + 2);
  for (size_t i = 0; i < Data.size(); ++i) {
    if (Data[i] == '.' && (i == 0 || Data[i - 1] == '\n'))
      out.push_back('.');
    out.push_back(Data[i]);
  }
  if (out.size() < 2 || out[out.size() - 2] != '\r' || out.back() != '\n') {
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

void CheckNoLineBreak(const std::string& Text, const std::string& What)
{
  if (Text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
    throw EHestraException(What + " contains a line break");
}

std::string SmtpBase64Encode(TByteSpan Bytes)
{
  return EncodeBase64(Bytes);
}
std::string SmtpBase64Encode(const std::string& Text)
{
  return EncodeBase64(std::string_view(Text));
}

TBytes SmtpBase64Decode(const std::string& Text)
{
  const std::string t = TrimAscii(Text);
  TBytes out;
  if (t.empty())
    return out;
  if (t.size() % 4 != 0)
    throw EHestraException("invalid SMTP base64 challenge");
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  for (size_t g = 0; g < t.size(); g += 4) {
    int v[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = value(t[g + i]);
      if (v[i] < 0 && !(i >= 2 && t[g + i] == '='))
        throw EHestraException("invalid SMTP base64 challenge");
    }
    const bool pad3 = t[g + 2] == '=', pad4 = t[g + 3] == '=';
    if ((pad3 && !pad4) || ((pad3 || pad4) && g + 4 != t.size()))
      throw EHestraException("invalid SMTP base64 padding");
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (pad3 ? 0 : uint32_t(v[2]) << 6) |
                       (pad4 ? 0 : uint32_t(v[3]));
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (!pad3)
      out.push_back(static_cast<uint8_t>(n >> 8));
    if (!pad4)
      out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string LowerHex(TByteSpan Bytes)
{
  return LowerAscii(BytesToHex(Bytes));
}

// ---------------------------------------------------------------------------

void THestraMailAddressItem::SetText(const std::string& Text)
{
  CheckNoLineBreak(Text, "mail address");
  const size_t lt = Text.find('<'), gt = Text.find('>');
  if (lt != std::string::npos && (gt == std::string::npos || lt < gt)) {
    Name = TrimAscii(Text.substr(0, lt));
    if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"')
      Name = Name.substr(1, Name.size() - 2);
    Address = TrimAscii(Text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1));
  } else {
    Name.clear();
    Address = TrimAscii(Text);
  }
}

THestraMailAddressItem& THestraMailAddressList::Add()
{
  return Items.emplace_back();
}

void THestraMailAddressList::Add(const std::string& Address, const std::string& Name)
{
  Items.push_back({Address, Name});
}

void THestraMailAddressList::SetText(const std::string& Text)
{
  Items.clear();
  CheckNoLineBreak(Text, "mail address list");
  bool quoted = false;
  int depth = 0;
  size_t start = 0;
  auto take = [&](size_t end) {
    const std::string item = TrimAscii(Text.substr(start, end - start));
    if (!item.empty())
      Add().SetText(item);
    start = end + 1;
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == '<')
      ++depth;
    else if (!quoted && c == '>' && depth > 0)
      --depth;
    else if (!quoted && depth == 0 && (c == ',' || c == ';'))
      take(i);
  }
  take(Text.size());
}

std::string THestraMailAddressList::AsText() const
{
  std::string out;
  for (const auto& item : Items) {
    if (!out.empty())
      out += ", ";
    out += FormatMailbox(item);
  }
  return out;
}

std::string EncodeDisplayName(const std::string& Name)
{
  CheckNoLineBreak(Name, "mail display name");
  if (!PrintableAscii(Name))
    return "=?UTF-8?B?" + SmtpBase64Encode(Name) + "?=";
  std::string out = "\"";
  for (const char c : Name) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string FormatMailbox(const THestraMailAddressItem& Item)
{
  if (Item.Name.empty())
    return Item.Address;
  return EncodeDisplayName(Item.Name) + " <" + Item.Address + ">";
}

std::string EncodeHeaderValue(const std::string& Text)
{
  CheckNoLineBreak(Text, "mail header");
  if (PrintableAscii(Text))
    return Text;
  return "=?UTF-8?B?" + SmtpBase64Encode(Text) + "?=";
}

void AppendHeaderLine(std::string& Out, const std::string& Name, const std::string& Value)
{
  CheckNoLineBreak(Name, "mail header name");
  CheckNoLineBreak(Value, "mail header value");
  if (Name.empty() || Name.find(':') != std::string::npos)
    throw EHestraException("invalid mail header name");
  Out += Name + ": " + Value + "\r\n";
}

std::string FormatMailDate(double Date)
{
  static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDateParts p = DecodeDateTime(Date);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %.2d %s %.4d %.2d:%.2d:%.2d +0000", Days[(DayOfWeek(Date) + 6) % 7], p.Day,
                Months[(p.Month + 11) % 12], p.Year, p.Hour, p.Minute, p.Second);
  return buf;
}

std::string RandomHexToken(const std::string& Prefix)
{
  return Prefix + LowerHex(GetRandomBytes(16));
}

std::string QuoteMimeParameter(const std::string& Text)
{
  CheckNoLineBreak(Text, "MIME parameter");
  std::string out;
  for (const char c : Text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

std::string MimeFileNameParameter(const std::string& Parameter, const std::string& FileName)
{
  if (PrintableAscii(FileName))
    return Parameter + "=\"" + QuoteMimeParameter(FileName) + "\"";
  static const char* const Digits = "0123456789ABCDEF";
  std::string out = Parameter + "*=UTF-8''";
  for (const char ch : FileName) {
    const auto c = static_cast<uint8_t>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Digits[c >> 4];
      out += Digits[c & 15];
    }
  }
  return out;
}

std::string EncodeQuotedPrintable(const std::string& Text)
{
  static const char* const Digits = "0123456789ABCDEF";
  std::string out;
  size_t lineLength = 0;
  auto piece = [&](const std::string& p) {
    if (lineLength + p.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += p;
    lineLength += p.size();
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<uint8_t>(Text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
        ++i;
      out += "\r\n";
      lineLength = 0;
    } else if ((c >= 33 && c <= 60) || (c >= 62 && c <= 126)) {
      piece(std::string(1, static_cast<char>(c)));
    } else {
      piece(std::string{'=', Digits[c >> 4], Digits[c & 15]});
    }
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
    out += "\r\n";
  return out;
}

std::string EncodeBase64Lines(TByteSpan Bytes)
{
  const std::string all = SmtpBase64Encode(Bytes);
  if (all.empty())
    return "\r\n";
  std::string out;
  for (size_t i = 0; i < all.size(); i += 76)
    out += all.substr(i, 76) + "\r\n";
  return out;
}

std::string THestraMailMessage::EnvelopeSender() const
{
  std::string sender = TrimAscii(Sender.Address);
  if (sender.empty())
    sender = TrimAscii(From.Address);
  ValidateSmtpAddress(sender);
  return sender;
}

void THestraMailMessage::CollectRecipients(std::vector<std::string>& List) const
{
  for (const auto* list : {&To, &Cc, &Bcc})
    for (const auto& item : list->Items) {
      const std::string address = TrimAscii(item.Address);
      ValidateSmtpAddress(address);
      List.push_back(address);
    }
}

namespace {

double UtcNow()
{
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return 25569.0 + static_cast<double>(ms) / MSecsPerDay;
}

void AppendTextPart(std::string& Out, const std::string& ContentType, const std::string& Charset,
                    const std::string& Body)
{
  AppendHeaderLine(Out, "Content-Type", ContentType + "; charset=" + Charset);
  AppendHeaderLine(Out, "Content-Transfer-Encoding", "quoted-printable");
  Out += "\r\n" + EncodeQuotedPrintable(Body);
}

} // namespace

void THestraMailMessage::Render(TBytes& Data) const
{
  ValidateSmtpAddress(From.Address);
  if (To.Empty() && Cc.Empty() && Bcc.Empty())
    throw EHestraException("mail message has no recipients");
  const double date = Date != 0 ? Date : UtcNow();
  const std::string messageId = MessageId.empty() ? "<" + RandomHexToken("hestra-") + "@localhost>" : MessageId;
  CheckNoLineBreak(messageId, "mail message id");
  const std::string contentType = ContentType.empty() ? "text/plain" : ContentType;
  CheckNoLineBreak(contentType, "mail content type");
  const std::string charset = Charset.empty() ? "UTF-8" : Charset;
  CheckNoLineBreak(charset, "mail charset");

  std::string out;
  AppendHeaderLine(out, "Date", FormatMailDate(date));
  AppendHeaderLine(out, "From", FormatMailbox(From));
  if (!Sender.Address.empty())
    AppendHeaderLine(out, "Sender", FormatMailbox(Sender));
  if (!To.Empty())
    AppendHeaderLine(out, "To", To.AsText());
  if (!Cc.Empty())
    AppendHeaderLine(out, "Cc", Cc.AsText());
  if (!ReplyTo.Empty())
    AppendHeaderLine(out, "Reply-To", ReplyTo.AsText());
  AppendHeaderLine(out, "Subject", EncodeHeaderValue(Subject));
  AppendHeaderLine(out, "Message-ID", messageId);
  AppendHeaderLine(out, "MIME-Version", "1.0");
  for (const auto& entry : Headers) {
    CheckNoLineBreak(entry, "custom mail header");
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || colon == 0)
      throw EHestraException("invalid custom mail header");
    out += entry + "\r\n";
  }
  if (Attachments.empty()) {
    AppendTextPart(out, contentType, charset, Body);
  } else {
    const std::string boundary = Boundary.empty() ? RandomHexToken("----hestra-") : Boundary;
    CheckNoLineBreak(boundary, "MIME boundary");
    AppendHeaderLine(out, "Content-Type", "multipart/mixed; boundary=\"" + QuoteMimeParameter(boundary) + "\"");
    out += "\r\nThis is a multipart message in MIME format.\r\n\r\n";
    out += "--" + boundary + "\r\n";
    AppendTextPart(out, contentType, charset, Body);
    for (const auto& a : Attachments) {
      // The line break before a delimiter belongs to the delimiter: one of
      // its own keeps the part's last line break.
      out += "\r\n--" + boundary + "\r\n";
      const std::string type = a.ContentType.empty() ? "application/octet-stream" : a.ContentType;
      CheckNoLineBreak(type, "attachment content type");
      CheckNoLineBreak(a.FileName, "attachment filename");
      const std::string disposition = a.Disposition.empty() ? "attachment" : a.Disposition;
      CheckNoLineBreak(disposition, "attachment disposition");
      AppendHeaderLine(out, "Content-Type",
                       a.FileName.empty() ? type : type + "; " + MimeFileNameParameter("name", a.FileName));
      AppendHeaderLine(out, "Content-Transfer-Encoding", "base64");
      AppendHeaderLine(out, "Content-Disposition",
                       a.FileName.empty() ? disposition
                                          : disposition + "; " + MimeFileNameParameter("filename", a.FileName));
      if (!a.ContentId.empty())
        AppendHeaderLine(out, "Content-ID", a.ContentId);
      out += "\r\n" + EncodeBase64Lines(a.Data);
    }
    out += "\r\n--" + boundary + "--\r\n";
  }
  Data.assign(out.begin(), out.end());
}
