// SMTP replies, extensions, SASL responses and the mail message rendering;
// rendered messages are read back by Python's own mail parser.
#include "Base/Base.DateTime.h"
#include "Hestra/smtp/Hestra.Smtp.Protocol.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mrvtest::ErrorOf;

namespace {

// Feeds the bytes in pieces and takes out all complete replies after each piece, since one piece
// can finish several. Piece must be at least 1, or the loop would never advance; substr shortens
// the last piece by itself. A reply left incomplete at the end is not returned.
std::vector<std::unique_ptr<THestraSmtpReply>> ParseAll(const std::string& Bytes, size_t Piece)
{
  THestraSmtpReplyParser p;
  std::vector<std::unique_ptr<THestraSmtpReply>> out;
  for (size_t at = 0; at < Bytes.size(); at += Piece) {
    const std::string part = Bytes.substr(at, Piece);
    p.Feed(part.data(), part.size());
    std::unique_ptr<THestraSmtpReply> r;
    while (p.TryGetReply(r))
      out.push_back(std::move(r));
  }
  return out;
}

// The span only points into S, so the string must live as long as the span is used.
TByteSpan Span(const std::string& S)
{
  return TByteSpan(reinterpret_cast<const uint8_t*>(S.data()), S.size());
}
std::string Str(const TBytes& B)
{
  return std::string(B.begin(), B.end());
}

} // namespace

TEST(HestraSmtpReply, RepliesInEveryPieceSize)
{
  struct TCase {
    std::string Bytes;
    std::vector<std::pair<int, std::vector<std::string>>> Replies;
  };
  // The cases cover a bare code, which gives one empty line, and a line ended by LF alone. In the
  // third, "251 b" comes inside an open 250 reply: it is kept whole as text, code included, and
  // only "250 c" ends the reply.
  const std::vector<TCase> cases = {
      {"250-relay1\r\n250-PIPELINING\r\n250 AUTH PLAIN\r\n", {{250, {"relay1", "PIPELINING", "AUTH PLAIN"}}}},
      {"250\r\n220 bare lf\n", {{250, {""}}, {220, {"bare lf"}}}},
      {"250-a\r\n251 b\r\n250 c\r\n", {{250, {"a", "251 b", "c"}}}},
      {"334 \r\n235 2.7.0 ok\r\n", {{334, {""}}, {235, {"2.7.0 ok"}}}},
  };
  for (const auto& c : cases)
    for (size_t piece = 1; piece <= c.Bytes.size(); ++piece) {
      SCOPED_TRACE(c.Bytes + " in pieces of " + std::to_string(piece));
      const auto replies = ParseAll(c.Bytes, piece);
      ASSERT_EQ(replies.size(), c.Replies.size());
      for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i]->Code, c.Replies[i].first);
        EXPECT_EQ(replies[i]->Lines, c.Replies[i].second);
      }
    }
  // Bytes after a final line wait for the next reply.
  THestraSmtpReplyParser p;
  // The 14 bytes are one complete reply of 8, "250 ok" with its CR LF, and the 6 bytes "354 go",
  // which have no line end and stay pending.
  p.Feed("250 ok\r\n354 go", 14);
  std::unique_ptr<THestraSmtpReply> r;
  ASSERT_TRUE(p.TryGetReply(r));
  EXPECT_EQ(r->Text(), "ok\r\n");
  EXPECT_FALSE(p.TryGetReply(r));
  EXPECT_EQ(p.PendingCount(), 6u);
}

TEST(HestraSmtpReply, RefusedReplies)
{
  // The code and space take 4 bytes, and 4 + 8188 = 8192 is still accepted. The first too-long
  // case below has one x more, 8193.
  const std::string longLine = "250 " + std::string(8188, 'x') + "\r\n"; // 8192 without its end
  EXPECT_EQ(ParseAll(longLine, longLine.size()).size(), 1u);
  std::string manyLines;
  for (int i = 0; i < 256; ++i)
    manyLines += "250-x\r\n";
  // The run of 8194 x has no line end at all, so the length is checked without waiting for one.
  // The many lines are 256 continuations plus a last line, 257 in all. The 0x12001 newlines (73729
  // bytes) are refused for their total size, before an empty line is refused for its missing code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"25x ok\r\n", "SMTP reply has an invalid code"},
      {"250x\r\n", "SMTP reply has an invalid separator"},
      {"250 " + std::string(8189, 'x') + "\r\n", "SMTP reply line is too long"},
      {std::string(8194, 'x'), "SMTP reply line is too long"},
      {manyLines + "250 last\r\n", "SMTP reply has too many lines"},
      {std::string(0x12001, '\n'), "SMTP reply exceeds its size limit"},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(error);
    // A lambda can't portably capture a structured binding in C++17, so bytes is captured through
    // a named reference.
    EXPECT_EQ(ErrorOf([&, &bytes = bytes] { ParseAll(bytes, bytes.size()); }), error);
  }
  // The exception text leaves off the line break that ends the reply text.
  EXPECT_EQ(EHestraSmtpError(550, "no such user\r\n").what(), std::string("SMTP 550: no such user"));
}

TEST(HestraSmtpAuth, CapabilitiesAndChoice)
{
  THestraSmtpCapabilities caps;
  // The first line is the server's greeting, the others are keywords. Spaces around them and
  // letter case don't matter. PLAIN is offered only on the "AUTH=" line, so finding it shows that
  // this form is read and that the second auth line adds to the first instead of replacing it.
  caps.LoadFromReply(THestraSmtpReply(250, {"relay", " PIPELINING ", "AUTH=LOGIN PLAIN", "auth  login", "SIZE 100"}));
  EXPECT_TRUE(caps.HasKeyword("pipelining"));
  EXPECT_TRUE(caps.HasKeyword("SIZE"));
  EXPECT_FALSE(caps.HasKeyword("STARTTLS"));
  EXPECT_TRUE(caps.HasAuthMechanism(samLogin));
  EXPECT_TRUE(caps.HasAuthMechanism(samPlain));
  EXPECT_FALSE(caps.HasAuthMechanism(samCramMd5));

  struct TCase {
    std::vector<std::string> Lines;
    THestraSmtpAuthMechanism Requested, Chosen;
  };
  // With samAuto the choice prefers CRAM-MD5 to PLAIN and LOGIN, and XOAUTH2 is taken only when
  // asked for by name. A requested mechanism that the server doesn't offer gives samNone, with no
  // fallback to another. Requesting samNone chooses from the defaults, as samAuto does.
  const std::vector<TCase> cases = {
      {{"x", "AUTH PLAIN LOGIN CRAM-MD5"}, samAuto, samCramMd5}, {{"x", "AUTH XOAUTH2"}, samAuto, samNone},
      {{"x", "AUTH XOAUTH2"}, samXOAuth2, samXOAuth2},           {{"x", "AUTH PLAIN"}, samLogin, samNone},
      {{"x", "AUTH CRAM-SHA1 PLAIN"}, samNone, samCramSha1},
  };
  for (const auto& c : cases) {
    // The same object is loaded again for each case, so loading must drop the earlier mechanisms.
    // Otherwise the second case would still find CRAM-MD5 from the first and not give samNone.
    caps.LoadFromReply(THestraSmtpReply(250, c.Lines));
    EXPECT_EQ(ChooseSmtpAuthMechanism(caps, DefaultSmtpAuthMechanisms(), c.Requested), c.Chosen) << c.Lines[1];
  }
}

TEST(HestraSmtpAuth, Responses)
{
  // RFC 2195's example exchange.
  EXPECT_EQ(SmtpAuthResponse(samCramMd5, 0, "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", "tim",
                             "tanstaaftanstaaf"),
            "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  EXPECT_EQ(SmtpAuthInitialResponse(samPlain, "u", "p"), "AHUAcA==");
  EXPECT_EQ(SmtpAuthInitialResponse(samXOAuth2, "u", "t"), SmtpBase64Encode(std::string("user=u\1auth=Bearer t\1\1")));
  // LOGIN sends nothing up front. The second argument of SmtpAuthResponse counts the server's
  // challenges from 0: the user name answers 0, the password answers 1, and 2 is an error below.
  EXPECT_EQ(SmtpAuthInitialResponse(samLogin, "u", "p"), "");
  EXPECT_EQ(SmtpAuthResponse(samLogin, 0, "VXNlcm5hbWU6", "u", "p"), "dQ==");
  EXPECT_EQ(SmtpAuthResponse(samLogin, 1, "", "u", "p"), "cA==");
  // A challenge after the XOAUTH2 token is the server's error report. The empty answer lets the
  // server finish the exchange with its final reply.
  EXPECT_EQ(SmtpAuthResponse(samXOAuth2, 0, "eyJzdGF0dXMiOiI0MDEifQ==", "u", "t"), "");
  // Base64 is refused when its length is no multiple of four ("abc"), when data follows a padding
  // sign ("ab=c") or when padding stands before the last group ("ab==abcd"). The password needs
  // its explicit length of 2, or the string would end before the NUL; NUL is refused with the same
  // message as a line break.
  const std::vector<std::pair<std::function<void()>, std::string>> errors = {
      {[] { SmtpAuthResponse(samLogin, 2, "", "u", "p"); }, "SMTP LOGIN sent too many challenges"},
      {[] { SmtpAuthResponse(samCramMd5, 1, "", "u", "p"); }, "SMTP CRAM sent too many challenges"},
      {[] { SmtpAuthResponse(samPlain, 1, "", "u", "p"); }, "SMTP AUTH sent too many challenges"},
      {[] { SmtpAuthResponse(samAuto, 0, "", "u", "p"); }, "SMTP authentication mechanism is invalid"},
      {[] { SmtpAuthResponse(samCramMd5, 0, "abc", "u", "p"); }, "invalid SMTP base64 challenge"},
      {[] { SmtpAuthResponse(samCramMd5, 0, "ab=c", "u", "p"); }, "invalid SMTP base64 padding"},
      {[] { SmtpAuthResponse(samCramMd5, 0, "ab==abcd", "u", "p"); }, "invalid SMTP base64 padding"},
      {[] { SmtpAuthInitialResponse(samPlain, "u\r", "p"); }, "SMTP username contains a line break"},
      {[] { SmtpAuthInitialResponse(samPlain, "u", std::string("p\0", 2)); }, "SMTP password contains a line break"},
      {[] { SmtpCommandBytes("RCPT TO:<a>\r\nDATA"); }, "SMTP command contains a line break"},
      {[] { ValidateSmtpAddress("  "); }, "SMTP address is empty"},
      {[] { ValidateSmtpAddress("a<b"); }, "SMTP address contains an angle bracket"},
  };
  for (const auto& [fn, error] : errors)
    EXPECT_EQ(ErrorOf(fn), error);
  EXPECT_EQ(Str(SmtpBase64Decode(" aGk= ")), "hi");
  EXPECT_EQ(Str(SmtpCommandBytes("")), "\r\n");
}

TEST(HestraSmtpData, DotStuffing)
{
  // A dot at the start of a line is doubled, also after a bare LF, which itself is left as it is.
  // Data that doesn't end in CR LF gets one, so "a\n.\n" ends in LF CR LF and empty data becomes a
  // single line end. The closing dot line is not part of the result.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".a\r\nb\r\n..c", "..a\r\nb\r\n...c\r\n"},
      {"x\r\n", "x\r\n"},
      {"", "\r\n"},
      {"a\n.\n", "a\n..\n\r\n"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(Str(DotStuffSmtpData(Span(in))), out) << in;
}

TEST(HestraMailMessage, AddressesAndEncodings)
{
  THestraMailAddressList list;
  // Commas and semicolons both separate addresses, but not inside quotes or angle brackets, so
  // this gives three entries and not more.
  list.SetText("a@x.test, \"Doe, Jane\" <jane@x.test>; <odd,;@x.test>");
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[1].Name, "Doe, Jane");
  EXPECT_EQ(list[1].Address, "jane@x.test");
  EXPECT_EQ(list[2].Name, "");
  EXPECT_EQ(list[2].Address, "odd,;@x.test");
  EXPECT_EQ(list.AsText(), "a@x.test, \"Doe, Jane\" <jane@x.test>, odd,;@x.test");
  EXPECT_EQ(EncodeDisplayName("Ana"), "\"Ana\"");
  EXPECT_EQ(EncodeDisplayName("Ané"), "=?UTF-8?B?QW7DqQ==?=");
  // The equals sign, the space and the lone byte E9 are escaped; the input need not be valid
  // UTF-8. The LF becomes CR LF, and the last line gets an end too.
  EXPECT_EQ(EncodeQuotedPrintable("a=b c\xE9\nx"), "a=3Db=20c=E9\r\nx\r\n");
  const std::string qp = EncodeQuotedPrintable(std::string(100, 'L'));
  // An encoded line holds at most 76 characters with its soft break: 75 letters and "=", then the
  // remaining 25.
  EXPECT_EQ(qp, std::string(75, 'L') + "=\r\n" + std::string(25, 'L') + "\r\n");
  // 57 bytes make exactly 76 base64 characters, plus 2 for the line end. The 58th byte starts a
  // second line.
  EXPECT_EQ(EncodeBase64Lines(TBytes(57, 1)).size(), 78u);
  EXPECT_EQ(EncodeBase64Lines(TBytes(58, 1)), SmtpBase64Encode(TBytes(57, 1)) + "\r\nAQ==\r\n");
  EXPECT_EQ(EncodeBase64Lines(TBytes()), "\r\n");
  EXPECT_EQ(FormatMailDate(EncodeDate(2026, 12, 26) + EncodeTime(7, 5, 9)), "Sat, 26 Dec 2026 07:05:09 +0000");
  EXPECT_EQ(MimeFileNameParameter("filename", "a \"b\".txt"), "filename=\"a \\\"b\\\".txt\"");
  // A name outside ASCII takes the extended form with the star, where each UTF-8 byte is
  // percent-encoded: é gives two, the space %20.
  EXPECT_EQ(MimeFileNameParameter("filename", "é 1.txt"), "filename*=UTF-8''%C3%A9%201.txt");
}

TEST(HestraMailMessage, RefusedBeforeAnythingIsSent)
{
  // A fresh valid message for each case, so that the error comes from the one change made to it.
  auto base = [] {
    THestraMailMessage m;
    m.From.Address = "me@x.test";
    m.To.Add("you@x.test");
    return m;
  };
  const std::vector<std::pair<std::function<void(THestraMailMessage&)>, std::string>> cases = {
      {[](THestraMailMessage& m) { m.Subject = "hi\r\nBcc: evil@x.test"; }, "mail header contains a line break"},
      {[](THestraMailMessage& m) { m.To[0].Name = "a\nb"; }, "mail display name contains a line break"},
      {[](THestraMailMessage& m) { m.Headers = {"NoColon"}; }, "invalid custom mail header"},
      {[](THestraMailMessage& m) { m.Headers = {": x"}; }, "invalid custom mail header"},
      {[](THestraMailMessage& m) { m.From.Address = "a<b"; }, "SMTP address contains an angle bracket"},
      {[](THestraMailMessage& m) { m.From.Address = ""; }, "SMTP address is empty"},
      {[](THestraMailMessage& m) { m.To.Clear(); }, "mail message has no recipients"},
      {[](THestraMailMessage& m) {
         m.Attachments.push_back({"a\rb", "", "", "", {}});
       },
       "attachment filename contains a line break"},
  };
  for (const auto& [change, error] : cases) {
    THestraMailMessage m = base();
    change(m);
    // The one byte already in the output shows whether a refused Render appended to it, cleared it
    // or replaced it.
    TBytes out = {1};
    EXPECT_EQ(ErrorOf([&] { m.Render(out); }), error);
    EXPECT_EQ(out, TBytes{1}); // nothing partly written
  }
  THestraMailAddressList list;
  EXPECT_EQ(ErrorOf([&] { list.SetText("a@x\r\n"); }), "mail address list contains a line break");
}

TEST(HestraMailMessage, PythonReadsItBack)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  THestraMailMessage m;
  m.From.SetText("Zoë Ålund <zoe@x.test>");
  m.To.SetText("\"Plain Name\" <p@x.test>, q@x.test");
  m.Bcc.Add("hidden@x.test");
  m.Subject = "Neues Gerät im Netz: „Drucker“";
  // The body has what an encoding could spoil: a leading dot, equals signs, a euro sign as UTF-8
  // bytes and a 200-character line that must be wrapped and joined again. The parser has to read a
  // single leading dot, so Render leaves dot stuffing to DotStuffSmtpData.
  m.Body = ".a line with a dot\nand = signs \xE2\x82\xAC\n" + std::string(200, 'w') + "\n";
  m.Headers = {"X-Mirevane: 1"};
  m.Attachments.push_back({"Bericht März.txt", "text/plain; charset=UTF-8", "", "", {}});
  // The span points into a temporary string that ends with this statement, so the attachment must
  // take the bytes over during the call.
  m.Attachments.back().SetData(Span(std::string("äöü\r\n")));
  m.Attachments.push_back({"blob.bin", "", "", "<cid1@x.test>", TBytes{0, 1, 2, 255}});
  TBytes data;
  m.Render(data);
  const std::string file = mrvtest::TempDir() + "/m.eml";
  mrvtest::WriteFile(file, Str(data));
  std::string json;
  ASSERT_EQ(
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Hestra/mail/parse_message.py", file}, &json), 0);
  EXPECT_EQ(Str(data).find("hidden@"), std::string::npos); // Bcc is never written
  // These are raw strings, so \n and \r stay as backslash and letter, the way JSON writes them.
  // The binary attachment is expected as hex digits.
  for (const std::string& want : std::vector<std::string>{
           R"("From": "Zoë Ålund <zoe@x.test>")",
           R"("To": "Plain Name <p@x.test>, q@x.test")",
           R"("Subject": "Neues Gerät im Netz: „Drucker“")",
           R"("X-Mirevane": "1")",
           R"("content": ".a line with a dot\nand = signs €\n)" + std::string(200, 'w') + R"(\n")",
           R"("filename": "Bericht März.txt")",
           R"("content": "äöü\r\n")",
           R"("content": "000102ff")",
           R"("filename": "blob.bin")",
       })
    EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
  // Python's mail parser names its complaints with class names ending in Defect, so the word would
  // show a message that was read but badly formed.
  EXPECT_EQ(json.find("Defect"), std::string::npos) << json;
}
