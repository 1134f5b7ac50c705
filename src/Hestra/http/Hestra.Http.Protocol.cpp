/*
 * Parses http and https URLs, builds HTTP/1.1 request heads and parses responses piece by piece,
 * doing no I/O of its own. The response parser is a state machine: Reset starts it for one
 * request, Feed takes bytes as they arrive and FeedEof tells it that the connection closed. Feed
 * sends body bytes down a short path and the rest to FeedLines, where ReadLine cuts out lines and
 * the state chooses their parser. HeadersComplete settles from the collected fields how the body
 * is framed. A failure is a state too, and it lasts until the next Reset.
 */
#include "Hestra/http/Hestra.Http.Protocol.h"

#include "Base/Base.Base64.h"

#include <cstring>

namespace {

// CR and LF become spaces, so that a text cannot add lines to a head.
std::string NoLineBreaks(const std::string& s)
{
  std::string r = s;
  for (char& c : r)
    if (c == '\r' || c == '\n')
      c = ' ';
  return r;
}

// Only the space is escaped; other characters, existing percent sequences included, pass
// unchanged, so "/a b%20c" becomes "/a%20b%20c".
std::string SpacesEscaped(const std::string& s)
{
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == ' ')
      r += "%20";
    else
      r += c;
  }
  return r;
}

// Methods for which BuildHead sends a Content-Length even when there is no body, so that the
// server sees an explicit 0.
bool IsOneOfMethods(const std::string& m)
{
  return SameTextAscii(m, "POST") || SameTextAscii(m, "PUT") || SameTextAscii(m, "PATCH");
}

// The fields that decide a response's framing, in the order the parser
// keeps them.
enum { fConnection, fTransferEncoding, fContentLength };
// Indexed by the enum above when a repeated field is joined, so both must keep the same order.
constexpr std::string_view FramingNames[] = {"Connection", "Transfer-Encoding", "Content-Length"};

// Name in any case against Lower, a lower-case name of letters and '-' of
// the same length: a letter matches with its case bit set, '-' only itself.
bool SameFramingName(std::string_view Name, std::string_view Lower)
{
  // Reads Name up to Lower's length without a check of its own; FramingField has matched the
  // lengths before calling.
  for (size_t i = 0; i < Lower.size(); ++i) {
    const char l = Lower[i], c = Name[i];
    if (l == '-' ? c != '-' : static_cast<char>(c | 0x20) != l)
      return false;
  }
  return true;
}

// Which framing field a name is, or -1; by length first, as most are none.
int FramingField(std::string_view Name)
{
  switch (Name.size()) {
  case 10:
    return SameFramingName(Name, "connection") ? fConnection : -1;
  case 17:
    return SameFramingName(Name, "transfer-encoding") ? fTransferEncoding : -1;
  case 14:
    return SameFramingName(Name, "content-length") ? fContentLength : -1;
  default:
    return -1;
  }
}

// A field name compared with another, the lengths first.
inline bool SameName(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && SameTextAscii(a, b);
}

// Accepts digits only: no sign, blank or empty text. Value is 0 whenever the result is false.
bool ParseDecimalView(std::string_view Text, int64_t& Value)
{
  Value = 0;
  if (Text.empty())
    return false;
  for (char c : Text)
    if (c < '0' || c > '9')
      return false;
  size_t start = 0;
  // Leading zeros do not count towards the digit limit, but the last digit stays, so "007" gives 7
  // and "000" gives 0.
  while (start + 1 < Text.size() && Text[start] == '0')
    ++start;
  // Eighteen digits are at most 999999999999999999, which fits an int64_t, so the loop below
  // cannot overflow.
  if (Text.size() - start > 18)
    return false;
  int64_t v = 0;
  for (size_t i = start; i < Text.size(); ++i)
    v = v * 10 + (Text[i] - '0');
  Value = v;
  return true;
}

// Walks a comma-separated list; start with Pos at 0 and pass it back unchanged. Runs of commas are
// skipped, but a blank element still comes out as an empty token: "a, ,b" gives "a", "" and "b".
// Callers must decide what an empty token means. Token is a view into List.
bool NextListTokenView(std::string_view List, size_t& Pos, std::string_view& Token)
{
  Token = {};
  while (Pos < List.size() && List[Pos] == ',')
    ++Pos;
  if (Pos >= List.size())
    return false;
  const size_t comma = List.find(',', Pos);
  const size_t end = comma == std::string_view::npos ? List.size() : comma;
  Token = TrimAsciiView(List.substr(Pos, end - Pos));
  // Pos stays on the comma, which the next call skips.
  Pos = end;
  return true;
}

// Blank elements are passed over, so "gzip, chunked, " still gives "chunked". The result is empty
// when the list holds no token.
std::string_view LastListTokenView(std::string_view List)
{
  std::string_view last, tok;
  size_t pos = 0;
  while (NextListTokenView(List, pos, tok))
    if (!tok.empty())
      last = tok;
  return last;
}

bool HasTokenIn(std::string_view List, std::string_view Token)
{
  size_t pos = 0;
  std::string_view tok;
  while (NextListTokenView(List, pos, tok))
    if (!tok.empty() && SameTextAscii(tok, Token))
      return true;
  return false;
}

} // namespace

// ---------------------------------------------------------------- text helpers

TBytes StringToBytes(const std::string& Text)
{
  return TBytes(Text.begin(), Text.end());
}

std::string BytesToString(const uint8_t* Data, size_t Size)
{
  return Size ? std::string(reinterpret_cast<const char*>(Data), Size) : std::string();
}

// A '%' without two hex digits after it is kept as it stands: "a%41" gives "aA", while "50%" and
// "%zz" come back unchanged. A '+' is not turned into a space.
std::string PercentDecode(const std::string& Text)
{
  if (Text.find('%') == std::string::npos)
    return Text;
  std::string r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '%' && i + 2 < Text.size()) {
      const int hi = HexDigitValue(Text[i + 1]);
      const int lo = HexDigitValue(Text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        r += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    r += Text[i];
  }
  return r;
}

bool ParseDecimal(const std::string& Text, int64_t& Value)
{
  return ParseDecimalView(Text, Value);
}

bool NextListToken(const std::string& List, size_t& Pos, std::string& Token)
{
  std::string_view tok;
  const bool more = NextListTokenView(List, Pos, tok);
  Token.assign(tok);
  return more;
}

std::string LastListToken(const std::string& List)
{
  return std::string(LastListTokenView(List));
}

// Returns 0 for an unknown scheme. ParseUrl never gets that far with one, as it admits only these
// two.
uint16_t DefaultPortOf(const std::string& Scheme)
{
  if (SameTextAscii(Scheme, "http"))
    return 80;
  if (SameTextAscii(Scheme, "https"))
    return 443;
  return 0;
}

// Puts back the brackets ParseUrl took off an IPv6 literal and leaves out the scheme's default
// port: host "::1" with http gives "[::1]" on port 80 and "[::1]:8080" on port 8080.
std::string HostHeaderValue(const THestraUrl& Url)
{
  std::string v = Url.IsIPv6Literal ? "[" + Url.Host + "]" : Url.Host;
  if (Url.Port != DefaultPortOf(Url.Scheme))
    v += ":" + std::to_string(Url.Port);
  return v;
}

// ---------------------------------------------------------------- URL

bool ParseUrl(const std::string& Text, THestraUrl& Url)
{
  // The result is built in a local and moved over only at the end, so every failure leaves Url at
  // its defaults and never half filled.
  Url = THestraUrl{};
  THestraUrl u;
  // Control characters, CR and LF among them, are refused before the text is split, so none can
  // reach the host or path unencoded.
  for (char c : Text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F)
      return false;
  }
  const size_t sep = Text.find("://");
  if (sep == std::string::npos || sep < 1)
    return false;
  u.Scheme = LowerAscii(Text.substr(0, sep));
  if (u.Scheme != "http" && u.Scheme != "https")
    return false;
  const std::string rest = Text.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#', whichever comes first, so an '@' or ':' later
  // in the path or query is not taken for user info or a port.
  const size_t authEnd = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, authEnd);
  if (authority.find(' ') != std::string::npos)
    return false;
  std::string path = authEnd == std::string::npos ? std::string() : rest.substr(authEnd);
  const size_t hash = path.find('#');
  if (hash != std::string::npos)
    path.erase(hash);
  if (path.empty() || path[0] == '?')
    path.insert(0, "/");
  u.Path = SpacesEscaped(path);

  std::string hostPort = authority;
  // The last '@' ends the user info, so a password may hold an '@' of its own. The first ':' then
  // splits name from password, so the password may hold colons too. Decoding comes after both
  // splits, which keeps an encoded "%3A" or "%40" from acting as a separator.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    const size_t colon = userInfo.find(':');
    if (colon != std::string::npos) {
      u.User = PercentDecode(userInfo.substr(0, colon));
      u.Password = PercentDecode(userInfo.substr(colon + 1));
    } else {
      u.User = PercentDecode(userInfo);
    }
  }

  bool hasPort = false;
  std::string portText;
  if (!hostPort.empty() && hostPort[0] == '[') {
    // The closing bracket is found before any port is looked for, since the address itself holds
    // colons: "[::1]:8080" gives host "::1" and port text "8080". An empty "[]" has its close at 1
    // and is refused.
    const size_t close = hostPort.find(']');
    if (close == std::string::npos || close < 2)
      return false;
    u.Host = hostPort.substr(1, close - 1);
    u.IsIPv6Literal = true;
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':')
        return false;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    // Without brackets the first colon starts the port, so a bare IPv6 address fails when the rest
    // of it is read as a number.
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos) {
      u.Host = hostPort.substr(0, colon);
      hasPort = true;
      portText = hostPort.substr(colon + 1);
    } else {
      u.Host = hostPort;
    }
  }
  if (u.Host.empty())
    return false;
  // A colon with nothing after it counts as a port given, and the empty text is refused rather
  // than replaced by the default.
  if (hasPort) {
    int64_t port;
    if (!ParseDecimal(portText, port) || port < 1 || port > 65535)
      return false;
    u.Port = static_cast<uint16_t>(port);
  } else {
    u.Port = DefaultPortOf(u.Scheme);
  }
  Url = std::move(u);
  return true;
}

// ---------------------------------------------------------------- headers

void THestraHttpHeaders::Clear()
{
  for (int i = 0; i < FCount; ++i) {
    Items[static_cast<size_t>(i)].Name.clear();
    Items[static_cast<size_t>(i)].Value.clear();
  }
  FCount = 0;
}

// Items past FCount are spare slots whose strings keep their memory for reuse. Name and Value must
// not point into this collection's own strings, as growing Items can move them.
void THestraHttpHeaders::Add(std::string_view Name, std::string_view Value)
{
  if (static_cast<size_t>(FCount) == Items.size())
    Items.resize(Items.size() * 2 + 8);
  // Appending to the emptied strings copies into the room they kept, which
  // a general assign (that must allow for overlapping text) does slower.
  THestraHttpHeaderItem& item = Items[static_cast<size_t>(FCount)];
  item.Name.clear();
  item.Name.append(Name);
  item.Value.clear();
  item.Value.append(Value);
  ++FCount;
}

// Folds a continuation line into the previous value with one space between: "a" followed by "   b"
// becomes "a b". Returns false when there is no field to continue.
bool THestraHttpHeaders::AppendToLast(std::string_view Line)
{
  if (FCount == 0)
    return false;
  std::string& v = Items[static_cast<size_t>(FCount - 1)].Value;
  const std::string_view t = TrimAsciiView(Line);
  if (!v.empty())
    v += ' ';
  v.append(t);
  return true;
}

int THestraHttpHeaders::IndexOf(std::string_view Name) const
{
  for (int i = 0; i < FCount; ++i)
    if (SameName(Items[static_cast<size_t>(i)].Name, Name))
      return i;
  return -1;
}

std::string THestraHttpHeaders::GetValue(std::string_view Name) const
{
  const int i = IndexOf(Name);
  return i < 0 ? std::string() : Items[static_cast<size_t>(i)].Value;
}

std::string THestraHttpHeaders::GetJoined(std::string_view Name) const
{
  std::string r;
  bool first = true;
  for (int i = 0; i < FCount; ++i) {
    if (!SameName(Items[static_cast<size_t>(i)].Name, Name))
      continue;
    if (!first)
      r += ", ";
    r += Items[static_cast<size_t>(i)].Value;
    first = false;
  }
  return r;
}

// Avoids a copy when the field occurs once: the view then points at the stored value, and only a
// repeated field is joined in Scratch. The view therefore lives no longer than Scratch and an
// unchanged header list. A missing field and an empty one both give an empty view.
std::string_view THestraHttpHeaders::JoinedView(std::string_view Name, std::string& Scratch) const
{
  int first = -1;
  for (int i = 0; i < FCount; ++i) {
    if (!SameName(Items[static_cast<size_t>(i)].Name, Name))
      continue;
    if (first >= 0) {
      Scratch = GetJoined(Name);
      return Scratch;
    }
    first = i;
  }
  return first < 0 ? std::string_view() : std::string_view(Items[static_cast<size_t>(first)].Value);
}

bool THestraHttpHeaders::HasToken(std::string_view Name, std::string_view Token) const
{
  std::string scratch;
  return HasTokenIn(JoinedView(Name, scratch), Token);
}

// ---------------------------------------------------------------- request

THestraHttpRequest::~THestraHttpRequest()
{
  secure_zero(Password);
  secure_zero(Url.Password);
}

void THestraHttpRequest::BuildHead(TBytes& Out) const
{
  std::string h;
  const std::string method = Method.empty() ? "GET" : Method;
  const std::string target = Url.Path.empty() ? "/" : Url.Path;
  // Line breaks become spaces first and spaces are escaped second; in the other order a CR or LF
  // in the target would leave a bare space that splits the request line.
  h += NoLineBreaks(method) + " " + SpacesEscaped(NoLineBreaks(target)) + " HTTP/1.1\r\n";
  // A field the caller put in Headers replaces the generated one, since the caller's list is
  // written in full further down and the name would otherwise appear twice.
  auto field = [&](const char* name, const std::string& value) {
    if (!Headers.Contains(name))
      h += std::string(name) + ": " + NoLineBreaks(value) + "\r\n";
  };
  field("Host", HostHeaderValue(Url));
  field("Connection", KeepAlive ? "keep-alive" : "close");
  if (!UserAgent.empty())
    field("User-Agent", UserAgent);
  if (!ContentType.empty() && ContentLength > 0)
    field("Content-Type", ContentType);
  // A body of unknown, negative length is announced as 0. A GET without a body sends no
  // Content-Length at all.
  if (ContentLength > 0 || IsOneOfMethods(method))
    field("Content-Length", std::to_string(ContentLength < 0 ? 0 : ContentLength));
  if (!User.empty()) {
    std::string credentials = User + ":" + Password;
    field("Authorization", "Basic " + EncodeBase64(credentials));
    secure_zero(credentials);
  }
  for (int i = 0; i < Headers.Count(); ++i)
    h += NoLineBreaks(Headers.NameAt(i)) + ": " + NoLineBreaks(Headers.ValueAt(i)) + "\r\n";
  h += "\r\n";
  Out.assign(h.begin(), h.end());
  secure_zero(h);
}

// ---------------------------------------------------------------- response parser

THestraHttpResponseParser::THestraHttpResponseParser()
{
  Reset("GET");
}

// The request method is needed because the answer to HEAD has no body whatever its headers say.
// The size limits are left as they are set.
void THestraHttpResponseParser::Reset(const std::string& RequestMethod)
{
  FState = psStatusLine;
  FHeaders.Clear();
  ForgetFraming();
  LineBuffer.clear();
  LineBufferTaken = false;
  FVersion = 0;
  FStatusCode = 0;
  FReasonPhrase.clear();
  FRequestMethod = RequestMethod;
  FBodyMode = bmNone;
  FRemaining = 0;
  FBodyTotal = 0;
  FHeaderBytes = 0;
  FKeepAlive = false;
  FErrorMessage.clear();
  FLimitExceeded = false;
  FBodyData = nullptr;
  FBodyLength = 0;
}

// The first message is kept, so a later failure cannot hide the original cause.
void THestraHttpResponseParser::Fail(const std::string& Message)
{
  FState = psFailed;
  FKeepAlive = false;
  if (FErrorMessage.empty())
    FErrorMessage = Message;
}

void THestraHttpResponseParser::FailLimit(const std::string& Message)
{
  // Has to come before Fail, which fills in the message this test relies on; the flag thus
  // describes the first failure only.
  if (FErrorMessage.empty())
    FLimitExceeded = true;
  Fail(Message);
}

// A line ends at LF, and one CR before it is dropped. A line whole in this input is returned as a
// view into Data; one split over several inputs is gathered in LineBuffer, and its bytes count as
// consumed, so the caller must not feed them again. Line is valid only until the next call or
// until the input goes away.
THestraHttpResponseParser::TLineResult THestraHttpResponseParser::ReadLine(const uint8_t* Data, size_t Size,
                                                                           size_t& Pos, std::string_view& Line)
{
  // The line handed out last time may have lived in the buffer.
  if (LineBufferTaken) {
    LineBuffer.clear();
    LineBufferTaken = false;
  }
  const uint8_t* start = Data + Pos;
  const size_t left = Size - Pos;
  const void* lf = left ? std::memchr(start, '\n', left) : nullptr;
  const size_t part = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) : left;
  // The buffered part never exceeds the limit, because this test precedes each append, so the
  // subtraction below cannot wrap. With a limit of 100, 90 bytes buffered and 30 arriving, 10
  // still fit.
  if (part + LineBuffer.size() > static_cast<size_t>(MaxLineLength)) {
    // The limit the bytes reach first is reported, however they arrive: the
    // part of the line that still fits may already overrun the header block.
    const size_t fits = static_cast<size_t>(MaxLineLength) - LineBuffer.size();
    if (static_cast<int64_t>(FHeaderBytes) + static_cast<int64_t>(fits) > MaxHeaderBytes)
      FailLimit("header block exceeds " + std::to_string(MaxHeaderBytes) + " bytes");
    else
      FailLimit("header line exceeds " + std::to_string(MaxLineLength) + " bytes");
    return lrFailed;
  }
  auto checkBlock = [&]() {
    if (FHeaderBytes > MaxHeaderBytes) {
      FailLimit("header block exceeds " + std::to_string(MaxHeaderBytes) + " bytes");
      return false;
    }
    return true;
  };
  if (LineBuffer.empty() && lf) {
    size_t len = part;
    if (len > 0 && start[len - 1] == '\r')
      --len;
    Line = std::string_view(reinterpret_cast<const char*>(start), len);
    FHeaderBytes += static_cast<int>(part + 1);
    Pos += part + 1;
    return checkBlock() ? lrComplete : lrFailed;
  }
  if (LineBuffer.capacity() < LineBuffer.size() + part)
    LineBuffer.reserve((LineBuffer.size() + part) * 2);
  LineBuffer.append(reinterpret_cast<const char*>(start), part);
  FHeaderBytes += static_cast<int>(part + (lf ? 1 : 0));
  Pos += part + (lf ? 1 : 0);
  if (!checkBlock())
    return lrFailed;
  if (!lf)
    return lrNeedMore;
  // The CR is looked for only once the LF is here, so a CR that ended one piece and an LF that
  // starts the next still make one line end.
  if (!LineBuffer.empty() && LineBuffer.back() == '\r')
    LineBuffer.pop_back();
  Line = LineBuffer;
  // The caller still reads the line from the buffer, so clearing it is left to the next call.
  LineBufferTaken = true;
  return lrComplete;
}

void THestraHttpResponseParser::ParseStatusLine(std::string_view Line)
{
  // Twelve characters is the shortest valid line, as in "HTTP/1.1 200" without a reason phrase.
  if (Line.size() < 12 || Line.substr(0, 7) != "HTTP/1.")
    return Fail("not an HTTP/1.x response");
  // FVersion is 1 for HTTP/1.0 and 2 for HTTP/1.1; HeadersComplete picks the keep-alive default by
  // it.
  if (Line[7] == '0')
    FVersion = 1;
  else if (Line[7] == '1')
    FVersion = 2;
  else
    return Fail("unsupported HTTP version");
  if (Line[8] != ' ')
    return Fail("malformed status line");
  size_t p = 8;
  while (p < Line.size() && Line[p] == ' ')
    ++p;
  // Checked again because extra spaces may have used up the twelve characters.
  if (Line.size() - p < 3)
    return Fail("malformed status line");
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(Line[p]) || !digit(Line[p + 1]) || !digit(Line[p + 2]))
    return Fail("malformed status code");
  if (p + 3 < Line.size() && digit(Line[p + 3]))
    return Fail("malformed status code");
  FStatusCode = (Line[p] - '0') * 100 + (Line[p + 1] - '0') * 10 + (Line[p + 2] - '0');
  FReasonPhrase.assign(TrimAsciiView(Line.substr(p + 3)));
  FState = psHeaders;
}

void THestraHttpResponseParser::ParseHeaderLine(std::string_view Line)
{
  if (!Line.empty() && (Line[0] == ' ' || Line[0] == '\t')) {
    if (!FHeaders.AppendToLast(Line))
      Fail("continuation line before any header");
    return;
  }
  if (FHeaders.Count() >= MaxHeaderFields)
    return FailLimit("more than " + std::to_string(MaxHeaderFields) + " header fields");
  // A line with no colon, or with nothing before it, is skipped without failing the response.
  const size_t colon = Line.find(':');
  if (colon == std::string_view::npos || colon < 1)
    return;
  const auto before = static_cast<uint8_t>(Line[colon - 1]);
  // A name is mostly plain, with nothing to trim at either end.
  const std::string_view name =
      before < 33 || static_cast<uint8_t>(Line[0]) < 33 ? TrimAsciiView(Line.substr(0, colon)) : Line.substr(0, colon);
  if (name.empty())
    return;
  const int framing = FramingField(name);
  // Only the two fields that decide the body's length are this strict, because a reader that took
  // such a name differently would find another end of the body. Other names are just trimmed.
  if ((before <= 0x20 || before == 0x7F) && (framing == fContentLength || framing == fTransferEncoding))
    return Fail("whitespace before the colon on " + std::string(name));
  // Trailer fields come after the framing was settled.
  if (framing >= 0 && FState == psHeaders && FFramingCount[framing]++ == 0)
    FFramingFirst[framing] = FHeaders.Count();
  FHeaders.Add(name, TrimAsciiView(Line.substr(colon + 1)));
}

void THestraHttpResponseParser::ForgetFraming()
{
  for (int k = 0; k < 3; ++k) {
    FFramingFirst[k] = -1;
    FFramingCount[k] = 0;
  }
}

// Called at the blank line after the header fields. The order of the tests matters: interim
// answers, then those that never have a body, then Transfer-Encoding, then Content-Length, and
// last a body that runs to the close.
void THestraHttpResponseParser::HeadersComplete(bool& Interim)
{
  Interim = false;
  // An interim answer such as 100 is dropped whole, and the real status line is awaited with a
  // fresh header budget. 101 is final, since no further HTTP response follows it.
  if (FStatusCode >= 100 && FStatusCode < 200 && FStatusCode != 101) {
    FHeaders.Clear();
    ForgetFraming();
    FHeaderBytes = 0;
    FState = psStatusLine;
    Interim = true;
    return;
  }
  const int* first = FFramingFirst;
  const int* count = FFramingCount;
  // All values of a field joined with ", ": the one value itself, or built
  // in the scratch string for a repeated field.
  auto joined = [&](int k) -> std::string_view {
    if (count[k] == 0)
      return {};
    if (count[k] == 1)
      return FHeaders.ValueAt(first[k]);
    // Each joined call may overwrite this string, so a view must be used up before the next field
    // is joined, as the code below does.
    JoinScratch = FHeaders.GetJoined(FramingNames[k]);
    return JoinScratch;
  };
  const std::string_view connection = joined(fConnection);
  if (FVersion == 1)
    FKeepAlive = HasTokenIn(connection, "keep-alive");
  else
    FKeepAlive = !HasTokenIn(connection, "close");

  if (SameTextAscii(FRequestMethod, "HEAD") || FStatusCode == 204 || FStatusCode == 304 || FStatusCode < 200) {
    FBodyMode = bmNone;
    FState = psDone;
    if (FStatusCode == 101)
      FKeepAlive = false;
    return;
  }
  if (count[fTransferEncoding] > 0) {
    // Only a final "chunked" marks the body's end: "gzip, chunked" is read in chunks, while
    // "chunked, gzip" runs to the close.
    if (SameTextAscii(LastListTokenView(joined(fTransferEncoding)), "chunked")) {
      FBodyMode = bmChunked;
      FState = psChunkSize;
      if (count[fContentLength] > 0)
        FKeepAlive = false;
    } else {
      FBodyMode = bmToClose;
      FKeepAlive = false;
      FState = psBodyToClose;
    }
    return;
  }
  if (count[fContentLength] > 0) {
    const std::string_view list = joined(fContentLength);
    size_t pos = 0;
    std::string_view tok;
    bool any = false;
    int64_t length = 0;
    // Repeated lengths are accepted when they agree: "5, 5" gives 5, while "5, 6" fails. A blank
    // element between commas is malformed.
    while (NextListTokenView(list, pos, tok)) {
      int64_t v;
      if (!ParseDecimalView(tok, v))
        return Fail("malformed Content-Length");
      if (any && v != length)
        return Fail("conflicting Content-Length values");
      length = v;
      any = true;
    }
    if (!any)
      return Fail("empty Content-Length");
    if (MaxBodySize > 0 && length > MaxBodySize)
      return FailLimit("Content-Length exceeds " + std::to_string(MaxBodySize) + " bytes");
    FBodyMode = bmLength;
    FRemaining = length;
    // A zero length goes straight to done, as waiting in psBody for a byte would never end.
    FState = length == 0 ? psDone : psBody;
    return;
  }
  FBodyMode = bmToClose;
  FKeepAlive = false;
  FState = psBodyToClose;
}

// Anything after ';' is ignored, so "1a;x=y" gives 26. Fifteen hex digits are 60 bits, which keeps
// the value within int64_t.
void THestraHttpResponseParser::ParseChunkSize(std::string_view Line)
{
  const size_t semi = Line.find(';');
  const std::string_view t = TrimAsciiView(semi == std::string_view::npos ? Line : Line.substr(0, semi));
  if (t.empty() || t.size() > 15)
    return Fail("malformed chunk size");
  int64_t v = 0;
  for (char c : t) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0)
      return Fail("malformed chunk size");
    v = v * 16 + d;
  }
  FRemaining = v;
  FState = v == 0 ? psTrailers : psChunkData;
}

// Shortcut for a CRLF that is whole in this input. On false nothing has changed, so the line
// reader can take over from the same position.
bool THestraHttpResponseParser::TakeChunkEnd(const uint8_t* Data, size_t Size, size_t& Pos)
{
  if (!LineBuffer.empty() && !LineBufferTaken)
    return false; // a line begun in the last piece
  if (Size - Pos < 2 || Data[Pos] != '\r' || Data[Pos + 1] != '\n')
    return false;
  Pos += 2;
  // The header budget starts anew at each chunk; otherwise the size lines of a long body would add
  // up to the limit.
  FHeaderBytes = 0;
  FState = psChunkSize;
  return true;
}

// Reads a plain size line in place: "1A\r\n" sets 26 and moves Pos by 4. An extension, a bare LF,
// a line cut short or too many digits returns false with nothing changed, leaving ReadLine and
// ParseChunkSize to accept, wait or refuse.
bool THestraHttpResponseParser::TakeChunkSize(const uint8_t* Data, size_t Size, size_t& Pos)
{
  if (!LineBuffer.empty() && !LineBufferTaken)
    return false;
  // At most 15 digits, as the line reader's path allows.
  const size_t end = std::min(Size, Pos + 16);
  size_t i = Pos;
  int64_t v = 0;
  for (; i < end; ++i) {
    const uint8_t c = Data[i];
    // Unsigned on purpose: characters below '0' wrap to large values, so one comparison rejects
    // both sides of the range.
    unsigned d = c - unsigned('0');
    if (d > 9) {
      d = (c | 0x20u) - unsigned('a'); // a-f in either case
      if (d > 5)
        break;
      d += 10;
    }
    v = v * 16 + d;
  }
  if (i == Pos || i - Pos > 15 || Size - i < 2 || Data[i] != '\r' || Data[i + 1] != '\n')
    return false;
  Pos = i + 2;
  FHeaderBytes = 0;
  FRemaining = v;
  FState = v == 0 ? psTrailers : psChunkData;
  return true;
}

// Hands out a piece of the input without copying, so it is valid only while the caller's buffer
// is. A negative Limit means no bound; the caller lowers FRemaining itself.
bool THestraHttpResponseParser::TakeBody(const uint8_t* Data, size_t Size, size_t& Pos, int64_t Limit)
{
  if (Pos >= Size)
    return false;
  int64_t n = static_cast<int64_t>(Size - Pos);
  if (Limit >= 0 && n > Limit)
    n = Limit;
  FBodyData = Data + Pos;
  FBodyLength = n;
  FBodyTotal += n;
  Pos += static_cast<size_t>(n);
  if (MaxBodySize > 0 && FBodyTotal > MaxBodySize)
    FailBodyLimit();
  return true;
}

void THestraHttpResponseParser::FailBodyLimit()
{
  FailLimit("body exceeds " + std::to_string(MaxBodySize) + " bytes");
}

// Consumed says how much of Data was used, and the caller feeds the rest again. The last body
// piece returns frBody, and frComplete comes only from a further call, which may pass no bytes.
THestraHttpFeedResult THestraHttpResponseParser::Feed(const uint8_t* Data, size_t Size, size_t& Consumed)
{
  // Body bytes, the bulk of most responses, take the short way: one piece
  // of what is left of the body or the chunk, or all of a body that runs to
  // the close; so do the CRLF that ends a chunk and a plain size line after
  // it when both are whole here. Lines and everything else go through the
  // state loop.
  size_t pos = 0;
  if (FState == psChunkEnd && TakeChunkEnd(Data, Size, pos))
    TakeChunkSize(Data, Size, pos);
  if (FState == psBody || FState == psChunkData || FState == psBodyToClose) {
    if (Size == pos) {
      FBodyData = nullptr;
      FBodyLength = 0;
      Consumed = pos;
      return frNeedMore;
    }
    // As TakeBody, written out here so that the call stays short.
    const THestraHttpParseState state = FState;
    int64_t n = static_cast<int64_t>(Size - pos);
    if (state != psBodyToClose && n > FRemaining)
      n = FRemaining;
    FBodyData = Data + pos;
    FBodyLength = n;
    FBodyTotal += n;
    Consumed = pos + static_cast<size_t>(n);
    if (MaxBodySize > 0 && FBodyTotal > MaxBodySize)
      FailBodyLimit();
    if (state != psBodyToClose) {
      FRemaining -= n;
      // The state is compared first so that a body limit failure just recorded is not overwritten
      // by psDone or psChunkEnd.
      if (FState == state && FRemaining == 0)
        FState = state == psBody ? psDone : psChunkEnd;
    }
    return FState == psFailed ? frFailed : frBody;
  }
  const THestraHttpFeedResult r = FeedLines(Data + pos, Size - pos, Consumed);
  Consumed += pos;
  return r;
}

THestraHttpFeedResult THestraHttpResponseParser::FeedLines(const uint8_t* Data, size_t Size, size_t& Consumed)
{
  size_t pos = 0;
  FBodyData = nullptr;
  FBodyLength = 0;
  std::string_view line;
  auto finish = [&](THestraHttpFeedResult r) {
    Consumed = pos;
    // Turns every failure into frFailed, which is why the callers below can pass frNeedMore for a
    // line that failed as well as for one that is incomplete.
    return FState == psFailed ? frFailed : r;
  };
  for (;;) {
    switch (FState) {
    case psStatusLine: {
      const TLineResult lr = ReadLine(Data, Size, pos, line);
      if (lr != lrComplete)
        return finish(frNeedMore);
      // Blank lines before the status line are skipped, though their bytes count towards the
      // header limit.
      if (!line.empty())
        ParseStatusLine(line);
      break;
    }
    case psHeaders: {
      const TLineResult lr = ReadLine(Data, Size, pos, line);
      if (lr != lrComplete)
        return finish(frNeedMore);
      if (!line.empty()) {
        ParseHeaderLine(line);
        break;
      }
      bool interim;
      HeadersComplete(interim);
      if (interim)
        break;
      // Returns even when the response has no body, so the caller sees the headers before
      // frComplete.
      return finish(frHeaders);
    }
    case psBody:
      if (!TakeBody(Data, Size, pos, FRemaining))
        return finish(frNeedMore);
      FRemaining -= FBodyLength;
      if (FState == psBody && FRemaining == 0)
        FState = psDone;
      return finish(frBody);
    case psBodyToClose:
      if (!TakeBody(Data, Size, pos, -1))
        return finish(frNeedMore);
      return finish(frBody);
    case psChunkSize: {
      if (TakeChunkSize(Data, Size, pos))
        break;
      const TLineResult lr = ReadLine(Data, Size, pos, line);
      if (lr != lrComplete)
        return finish(frNeedMore);
      ParseChunkSize(line);
      FHeaderBytes = 0;
      break;
    }
    case psChunkData:
      if (!TakeBody(Data, Size, pos, FRemaining))
        return finish(frNeedMore);
      FRemaining -= FBodyLength;
      if (FState == psChunkData && FRemaining == 0)
        FState = psChunkEnd;
      return finish(frBody);
    case psChunkEnd: {
      if (TakeChunkEnd(Data, Size, pos))
        break;
      const TLineResult lr = ReadLine(Data, Size, pos, line);
      if (lr != lrComplete)
        return finish(frNeedMore);
      if (!line.empty()) {
        Fail("malformed chunk terminator");
        break;
      }
      FHeaderBytes = 0;
      FState = psChunkSize;
      break;
    }
    // Trailer fields join the same list as the headers and share its field limit; a blank line
    // ends the response.
    case psTrailers: {
      const TLineResult lr = ReadLine(Data, Size, pos, line);
      if (lr != lrComplete)
        return finish(frNeedMore);
      if (line.empty())
        FState = psDone;
      else
        ParseHeaderLine(line);
      break;
    }
    case psDone:
      return finish(frComplete);
    case psFailed:
      return finish(frFailed);
    }
  }
}

THestraHttpFeedResult THestraHttpResponseParser::FeedEof()
{
  if (FState == psHeaders && FVersion != 0) {
    LineBuffer.clear();
    LineBufferTaken = false;
    bool interim;
    HeadersComplete(interim);
    FKeepAlive = false;
  }
  // A close is the proper end only for a body without a stated length. With Content-Length 10 and
  // 7 bytes received the state is still psBody, and the response fails.
  switch (FState) {
  case psBodyToClose:
    FState = psDone;
    FKeepAlive = false;
    return frComplete;
  case psDone:
    return frComplete;
  case psFailed:
    return frFailed;
  default:
    Fail("connection closed before the response was complete");
    return frFailed;
  }
}
