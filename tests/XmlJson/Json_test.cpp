/*
 * Exercises the JSON reader, writer and node tree, and the layers they stand on: the UTF-8 and
 * UTF-16 conversions, the string builder and the raw stream writes. Most tests walk a table of
 * inputs and compare the exception's exact words and the place it reports, so a change of wording
 * or of counting in the library shows up here. Text enters through the conversion helpers or
 * straight as UTF-16 and goes back out as UTF-8. Two tests also hand their results to a Python
 * interpreter as an independent judge. Each test builds its own documents and nodes, so they share
 * no state and can run in any order.
 */
#include "XmlJson/XmlJson.Json.h"

#include "support/TestSupport.h"

#include <sstream>
#include <unistd.h>

namespace {

// Passing false keeps a leading byte-order mark as U+FEFF, so the reader sees the text exactly as
// the case wrote it. The std::string parameter also carries embedded null characters through.
std::u16string U(const std::string& utf8)
{
  return Utf8ToUnicode(utf8, false);
}

// Takes ints so that the tables can list values such as 0xC2 without casts; each one is cut to its
// low eight bits.
TBytes B(std::initializer_list<int> v)
{
  TBytes b;
  for (int x : v)
    b.push_back(static_cast<uint8_t>(x));
  return b;
}

// One round trip through reader and writer: layout between tokens is lost, so a difference in the
// rest comes from how the values are kept.
std::string Compact(const std::string& text)
{
  TJsonDocument d;
  d.LoadFromUtf8(text);
  return d.ToJson(false);
}

} // namespace

TEST(JsonReader, RefusesBadTextWithPlaceOfFailure)
{
  struct Case {
    std::string text, message;
    int line, column, position;
  } cases[] = {
      {"[1,]", "Expected JSON value", 1, 4, 4},
      {"{\"a\":1,}", "Expected object member name", 1, 8, 8},
      {"01", "Leading zero in number", 1, 2, 2},
      {"1.", "Fraction requires a digit", 1, 3, 3},
      {"1e", "Exponent requires a digit", 1, 3, 3},
      {"1e+", "Exponent requires a digit", 1, 4, 4},
      {"-", "Invalid number", 1, 2, 2},
      {"-a", "Invalid number", 1, 2, 2},
      {"True", "Expected JSON value", 1, 1, 1},
      {"nul", "Invalid literal", 1, 1, 1},
      {" fals", "Invalid literal", 1, 2, 2},
      {"[] x", "Unexpected text after JSON value", 1, 4, 4},
      {"", "Expected JSON value", 1, 1, 1},
      {"\"abc", "Unterminated string", 1, 5, 5},
      {"\"a\tb\"", "Unescaped control character in string", 1, 4, 4},
      {"\"\\x\"", "Invalid string escape", 1, 4, 4},
      {"\"\\", "Invalid string escape", 1, 3, 3},
      {"\"\\u12G4\"", "Invalid Unicode escape", 1, 7, 7},
      {"\"\\uD800\"", "High surrogate must be followed by a low surrogate", 1, 9, 9},
      {"\"\\uD800\\u0041\"", "High surrogate must be followed by a low surrogate", 1, 14, 14},
      {"\"\\uDC00\"", "Unpaired low surrogate", 1, 8, 8},
      {"{\"a\" 1}", "Expected colon after object member name", 1, 7, 7},
      {"{\"a\":1 2}", "Expected comma or closing brace", 1, 9, 9},
      {"[1 2]", "Expected comma or closing bracket", 1, 5, 5},
      {"{1:2}", "Expected object member name", 1, 2, 2},
      {"[1,\r\n2,\r\n]", "Expected JSON value", 3, 1, 10},
      {"[1,\n2,\n]", "Expected JSON value", 3, 1, 8},
      {"[\r\r]x", "Unexpected text after JSON value", 3, 2, 5},
      {"[1,\n\"a" + std::string(1, '\0') + "\"]", "Raw null character is not allowed", 2, 3, 7},
      {"[\r\"" + std::string(1, '\0') + "\"]", "Raw null character is not allowed", 1, 4, 4},
  };
  for (const auto& c : cases) {
    TJsonDocument d;
    // A null root serves as a marker: if a failed "[1,]" left its half-built array behind, the
    // kind checked at the end would no longer be jkNull.
    d.NewRoot(jkNull);
    try {
      d.Parse(U(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const EJsonParseError& e) {
      // Text() is the bare message, while what() adds line and column to it; both forms are
      // pinned.
      EXPECT_EQ(e.Text(), c.message) << c.text;
      EXPECT_EQ(e.Line, c.line) << c.text;
      EXPECT_EQ(e.Column, c.column) << c.text;
      EXPECT_EQ(e.Position, c.position) << c.text;
      EXPECT_EQ(std::string(e.what()),
                c.message + " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column));
    }
    // A failed read keeps the previous root.
    ASSERT_NE(d.Root(), nullptr);
    EXPECT_EQ(d.Root()->Kind(), jkNull);
  }
}

TEST(JsonReader, RawSurrogatesMustPair)
{
  TJsonDocument d;
  // Only UTF-16 input can hold a raw lone surrogate, because the UTF-8 decoder already refuses its
  // encoded form. The surrogate is the third unit here, and the error is placed at 4, one behind
  // it.
  const std::u16string highAlone = u"\"a\xD800x\"";
  try {
    d.Parse(highAlone);
    FAIL();
  } catch (const EJsonParseError& e) {
    EXPECT_EQ(e.Text(), "Unpaired high surrogate");
    EXPECT_EQ(e.Position, 4);
  }
  const std::u16string lowAlone = u"\"\xDC00\"";
  EXPECT_THROW(d.Parse(lowAlone), EJsonParseError);
  // The pair joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes in UTF-8.
  const std::u16string pair = u"\"\xD83D\xDE00\"";
  d.Parse(pair);
  EXPECT_EQ(d.Root()->GetString(), "\xF0\x9F\x98\x80");
}

TEST(JsonReader, NestingDepth)
{
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  TJsonDocument d;
  // With MaxDepth untouched, 256 levels pass and the 257th opening bracket is the one refused,
  // hence position 257.
  d.Parse(U(nested(256)));
  try {
    d.Parse(U(nested(257)));
    FAIL();
  } catch (const EJsonParseError& e) {
    EXPECT_EQ(e.Text(), "Maximum nesting depth exceeded");
    EXPECT_EQ(e.Position, 257);
  }
  d.MaxDepth = 1;
  d.Parse(u"[1]");
  EXPECT_THROW(d.Parse(u"[[1]]"), EJsonParseError);
  // A limit below one is a wrong setting and not bad text, so it has to arrive as a plain
  // EJsonError. The handler for EJsonParseError stands first so that a parse error isn't mistaken
  // for it.
  d.MaxDepth = 0;
  try {
    d.Parse(u"1");
    FAIL();
  } catch (const EJsonParseError&) {
    FAIL() << "must fail before reading";
  } catch (const EJsonError& e) {
    EXPECT_STREQ(e.what(), "MaxDepth must be at least one");
  }
  // However high the owner sets the limit, the reader stops at its own fixed
  // limit instead of running out of stack.
  d.MaxDepth = 100000000;
  d.Parse(U(nested(JsonNestingLimit)));
  // These brackets never close, yet the depth error must come first, at the first bracket beyond
  // the limit: the check happens on the way down, not once the text has been read.
  try {
    d.Parse(U(std::string(200000, '[')));
    FAIL();
  } catch (const EJsonParseError& e) {
    EXPECT_EQ(e.Text(), "Maximum nesting depth exceeded");
    EXPECT_EQ(e.Position, JsonNestingLimit + 1);
  }
}

TEST(JsonReader, KeepsNumbersAndDuplicatesAsRead)
{
  // Numbers are kept as their source text. Going through a double would lose digits of the
  // 40-digit integer and the spelling of 1.50E+03.
  EXPECT_EQ(Compact("[1.50E+03, -0, 1234567890123456789012345678901234567890, 0.0e-0]"),
            "[1.50E+03,-0,1234567890123456789012345678901234567890,0.0e-0]");
  TJsonDocument d;
  d.LoadFromUtf8(std::string("{\"a\":1,\"a\":2}"));
  // Both members stay in the tree; a lookup returns the first of them and is case-sensitive.
  EXPECT_EQ(d.Root()->Count(), 2);
  EXPECT_EQ(d.Root()->FindMember("a")->Value(), "1");
  EXPECT_EQ(d.Root()->FindMember("A"), nullptr);
  // Two byte-order marks: the decoder drops the first, the reader the second.
  d.LoadFromUtf8(std::string("\xEF\xBB\xBF\xEF\xBB\xBF{}"));
  EXPECT_EQ(d.Root()->Kind(), jkObject);
  // \u0000 is accepted and yields U+0000.
  d.LoadFromUtf8(std::string("\"a\\u0000b\""));
  // The explicit length is needed, since a string built from the literal alone would end at the
  // null.
  EXPECT_EQ(d.Root()->GetString(), std::string("a\0b", 3));
}

TEST(JsonWriter, EscapesAndLayout)
{
  TJsonDocument d;
  TJsonNode* root = d.NewRoot(jkObject);
  root->AddNew(jkNumber, "a", true)->SetValue("1");
  EXPECT_EQ(d.ToJson(false), "{\"a\":1}");
  EXPECT_EQ(d.ToJson(true), "{\n  \"a\": 1\n}");
  // Saving to a stream must give the same text as ToJson, with nothing put in front.
  TMemoryStream ms;
  d.SaveToStream(&ms, true);
  EXPECT_EQ(ms.Text(), "{\n  \"a\": 1\n}");

  TJsonNode s(jkString);
  s.SetString(std::string("\x01\x1F/\xC3\xA9\"\\\b\t\n\f\r\x7F", 13));
  EXPECT_EQ(s.ToJson(), "\"\\u0001\\u001F/\xC3\xA9\\\"\\\\\\b\\t\\n\\f\\r\x7F\"");

  TJsonDocument e;
  TJsonNode* arr = e.NewRoot(jkArray);
  // An empty array stays "[]" on one line even in the indented layout.
  arr->AddNew(jkArray, "", false);
  arr->AddObject()->AddString("k", "v");
  EXPECT_EQ(e.ToJson(true), "[\n  [],\n  {\n    \"k\": \"v\"\n  }\n]");
  EXPECT_EQ(e.ToJson(false), "[[],{\"k\":\"v\"}]");

  TJsonDocument none;
  // A document that was never given a root has nothing to write and throws instead of returning an
  // empty text.
  EXPECT_THROW(none.ToJson(), EJsonError);
  TJsonNode bad(jkString);
  // Text that is not UTF-8 is the writer's own failure, an EJsonError.
  const std::pair<std::string, std::string> badTexts[] = {
      {"\xED\xA0\x80", "String contains an unpaired UTF-16 surrogate"}, // an encoded surrogate
      {"ok\xFF", "Invalid UTF-8 at byte 2"},
  };
  for (const auto& [text, message] : badTexts) {
    // SetString sits outside the try block because it must accept the bytes; the fault is only
    // reported on writing. The byte offset counts from zero, so the 0xFF behind "ok" is byte 2.
    bad.SetString(text);
    try {
      (void)bad.ToJson();
      ADD_FAILURE() << "no error for " << text;
    } catch (const EJsonError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(JsonModel, RefusedChangesLeaveTheTree)
{
  struct Case {
    TJsonKind parent;
    bool hasName, nullChild, adopted;
    const char* message;
  } cases[] = {
      {jkObject, true, true, false, "Child is not assigned"},
      {jkObject, true, false, true, "Child already has a parent"},
      {jkObject, false, false, false, "Object values require a member name"},
      {jkArray, true, false, false, "Array values cannot have a member name"},
      {jkString, false, false, false, "Values can only be added to arrays or objects"},
      {jkNumber, true, false, false, "Values can only be added to arrays or objects"},
  };
  for (const auto& c : cases) {
    TJsonNode parent(c.parent);
    TJsonNode other(jkArray);
    std::unique_ptr<TJsonNode> child;
    TJsonNode* adopted = nullptr;
    if (c.adopted) {
      adopted = other.AddNew(jkNull, "", false);
      // For a moment both other and child own this node. The test relies on a refused AddChild
      // leaving the pointer in child, so that the release below can give up the second claim
      // before the node is deleted twice.
      child.reset(adopted); // a node that already belongs to another
    } else if (!c.nullChild) {
      child = TJsonNode::Create(jkNull);
    }
    try {
      parent.AddChild(std::move(child), "n", c.hasName);
      ADD_FAILURE() << c.message;
    } catch (const EJsonError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refusal must come before the parent is touched, so both the count and the child link are
    // checked.
    EXPECT_EQ(parent.Count(), 0);
    EXPECT_EQ(parent.FirstChild(), nullptr);
    if (adopted)
      (void)child.release(); // still owned by other
  }
  TJsonNode arr(jkArray);
  TJsonNode* el = arr.AddNew(jkNull, "ignored", false);
  EXPECT_EQ(el->Name(), "");
  TJsonNode obj(jkObject);
  obj.AddNew(jkNull, "", true); // an empty name is a name
  EXPECT_EQ(obj.Count(), 1);
  // Asking a node for something its kind doesn't have throws, rather than giving a null or empty
  // answer.
  EXPECT_THROW(arr.FindMember("x"), EJsonError);
  TJsonNode num(jkNumber);
  EXPECT_THROW(num.SetString("x"), EJsonError);
  TJsonNode nul(jkNull);
  std::string out;
  EXPECT_THROW(nul.GetString(out), EJsonError);
  // A number node checks its text when it is set, and refuses a leading zero as the reader does.
  EXPECT_THROW(num.SetValue("01"), EJsonError);
  EXPECT_EQ(TJsonNode(jkBoolean).Value(), "false");
}

TEST(JsonModel, DeepTreeIsFreedWithoutRecursion)
{
  auto root = TJsonNode::Create(jkArray);
  TJsonNode* n = root.get();
  // Each new array goes inside the last one, giving a chain 300,000 levels deep. A destructor that
  // called itself for each level would need as many stack frames.
  for (int i = 0; i < 300000; ++i)
    n = n->AddNew(jkArray, "", false);
  EXPECT_THROW(root->ToJson(), EJsonError); // deeper than the writer goes
  root.reset();
}

// Documents that Python's json module writes must read, and what the reader
// writes back must mean the same to Python.
TEST(JsonReader, AgreesWithPythonJson)
{
  MRV_REQUIRE(access(mrvtest::Python().c_str(), X_OK) == 0, "python3");
  // The fixed seed repeats the same documents on each run. Arrays and objects are only chosen
  // above depth 6, so the recursion ends, and surrogates are left out of the strings. The
  // documents take turns as escaped ASCII, raw UTF-8 and indented text with CR LF. U+001E can
  // separate them because JSON escapes control characters inside strings.
  const std::string gen = R"PY(
import json, random, sys
r = random.Random(1234)
def val(d):
    k = r.randrange(8 if d < 6 else 5)
    if k == 0: return None
    if k == 1: return r.choice([True, False])
    if k == 2: return r.randrange(-10**20, 10**20)
    if k == 3: return r.uniform(-1e30, 1e30)
    if k == 4: return ''.join(chr(r.choice([r.randrange(0, 0x80), r.randrange(0x80, 0xD800), r.randrange(0xE000, 0x110000)])) for _ in range(r.randrange(12)))
    if k == 5: return [val(d+1) for _ in range(r.randrange(5))]
    return {''.join(chr(r.randrange(32, 0x3000)) for _ in range(r.randrange(6))): val(d+1) for _ in range(r.randrange(5))}
out = []
for i in range(400):
    v = val(0)
    if i % 3 == 0: out.append(json.dumps(v))
    elif i % 3 == 1: out.append(json.dumps(v, ensure_ascii=False))
    else: out.append(json.dumps(v, indent=2, ensure_ascii=False).replace('\n', '\r\n'))
sys.stdout.buffer.write('\x1e'.join(out).encode('utf-8'))
)PY";
  std::string docs;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", gen}, &docs), 0);
  std::istringstream in(docs);
  std::string line, written;
  int count = 0;
  while (std::getline(in, line, '\x1E')) {
    TJsonDocument d;
    ASSERT_NO_THROW(d.LoadFromUtf8(line)) << line;
    // The reader's output goes first and its source second, in alternating indented and compact
    // layout. Every part ends with a separator, so the checking script drops the empty piece
    // behind the last one.
    written += d.ToJson(count % 2 == 0) + "\x1E";
    written += line + "\x1E";
    ++count;
  }
  ASSERT_EQ(count, 400);
  // Parsed values are compared, not text, since layout and escapes may rightly differ. The 800
  // parts form 400 pairs, and the list names the first few that disagree.
  const std::string check = R"PY(
import json, sys
parts = sys.stdin.buffer.read().decode('utf-8').split('\x1e')[:-1]
bad = [i for i in range(0, len(parts), 2) if json.loads(parts[i]) != json.loads(parts[i+1])]
print(len(parts)//2, bad[:5])
)PY";
  std::string verdict;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", check}, &verdict, written), 0);
  EXPECT_EQ(verdict, "400 []\n");
}

TEST(Utf8Conversion, WellFormedTable)
{
  struct Case {
    TBytes bytes;
    // Offset from zero of the first byte of the bad sequence, not of the byte that breaks it: a
    // cut-off sequence after two letters gives 2. A leading byte-order mark counts too, so a bad
    // byte behind it is at 3.
    int badAt; // -1: well-formed
  } cases[] = {
      {B({0x41, 0x7F}), -1},
      {B({0xC2, 0x80}), -1},
      {B({0xDF, 0xBF}), -1},
      {B({0xE0, 0xA0, 0x80}), -1},
      {B({0xED, 0x9F, 0xBF}), -1},
      {B({0xEE, 0x80, 0x80}), -1},
      {B({0xF0, 0x90, 0x80, 0x80}), -1},
      {B({0xF4, 0x8F, 0xBF, 0xBF}), -1},
      {B({0x00}), -1},
      {B({0xC0, 0x80}), 0},
      {B({0xC1, 0xBF}), 0},
      {B({0x41, 0x80}), 1},
      {B({0xE0, 0x80, 0x80}), 0},
      {B({0xED, 0xA0, 0x80}), 0},
      {B({0xF0, 0x80, 0x80, 0x80}), 0},
      {B({0xF4, 0x90, 0x80, 0x80}), 0},
      {B({0xF5, 0x80, 0x80, 0x80}), 0},
      {B({0xFF}), 0},
      {B({0x41, 0x42, 0xE2, 0x82}), 2},
      {B({0xC2, 0x41}), 0},
      {B({0xEF, 0xBB, 0xBF, 0xC0}), 3},
  };
  for (const auto& c : cases) {
    if (c.badAt < 0) {
      EXPECT_NO_THROW(Utf8ToUnicode(c.bytes, true));
      continue;
    }
    try {
      Utf8ToUnicode(c.bytes, true);
      ADD_FAILURE() << "accepted case at " << c.badAt;
    } catch (const EXmlJsonUnicodeError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid UTF-8 at byte " + std::to_string(c.badAt));
    }
  }
  EXPECT_EQ(Utf8ToUnicode(B({0xF0, 0x9F, 0x98, 0x80}), false), std::u16string(u"\xD83D\xDE00"));
  // The second argument decides about a leading byte-order mark: false keeps it as U+FEFF, true
  // drops it.
  EXPECT_EQ(Utf8ToUnicode(B({0xEF, 0xBB, 0xBF}), false), std::u16string(u"\xFEFF"));
  EXPECT_EQ(Utf8ToUnicode(B({0xEF, 0xBB, 0xBF}), true), std::u16string());

  // Every code point round-trips, and Python agrees on the bytes.
  std::u16string all;
  // Steps of 97 take a sample of about 11,500 code points across the range. The Python command
  // below must use the same start, step and surrogate gap.
  for (uint32_t cp = 1; cp < 0x110000; cp += 97) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves of ten. The first such value in this
      // loop, 0x10025, becomes D800 DC25.
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      all += static_cast<char16_t>(cp);
    }
  }
  const std::string utf8 = UnicodeToUtf8(all);
  EXPECT_EQ(Utf8ToUnicode(utf8, false), all);
  std::string py;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c",
                          "import sys;sys.stdout.write(''.join(chr(c) for c in range(1,0x110000,97) if not "
                          "0xD800<=c<=0xDFFF).encode('utf-8').hex())"},
                         &py),
            0);
  std::string hex;
  // High half first and in lower case, to match what Python's hex() prints.
  for (unsigned char ch : utf8) {
    static const char h[] = "0123456789abcdef";
    hex += h[ch >> 4];
    hex += h[ch & 15];
  }
  EXPECT_EQ(hex, py);
}

TEST(Utf16Conversion, UnpairedSurrogates)
{
  struct Case {
    std::u16string text;
    // One more than the surrogate's place counted from one: in the first case it is the third unit
    // and is reported as 4.
    int at;
  } cases[] = {{u"ab\xD800", 4}, {u"\xD800x", 2}, {u"a\xDC00", 3}, {u"\xDC00\xD800", 2}};
  for (const auto& c : cases) {
    try {
      UnicodeToUtf8(c.text);
      ADD_FAILURE();
    } catch (const EXmlJsonUnicodeError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid UTF-16 at character " + std::to_string(c.at));
    }
  }
}

TEST(UnicodeBuilder, GrowsByDoubling)
{
  TUnicodeBuilder b;
  b.Init();
  // Appending nothing must not allocate. After that the capacity starts at 64 and doubles until
  // the text fits: 101 units need 128, and 401 need 512 because 256 is still too small.
  b.Append(u"");
  EXPECT_EQ(b.Capacity(), 0u);
  b.AppendChar(u'x');
  EXPECT_EQ(b.Capacity(), 64u);
  b.Append(std::u16string(100, u'y'));
  EXPECT_EQ(b.Capacity(), 128u);
  b.Append(std::u16string(300, u'z'));
  EXPECT_EQ(b.Capacity(), 512u);
  EXPECT_EQ(b.ToString(), u"x" + std::u16string(100, u'y') + std::u16string(300, u'z'));
}

TEST(StreamHelpers, RawBytesAndShortWrites)
{
  EXPECT_THROW(WriteRawBytes(nullptr, std::string_view("x")), EStreamError);
  TMemoryStream ms;
  WriteRawBytes(&ms, std::string_view(""));
  EXPECT_EQ(ms.Size(), 0);
  WriteRawBytes(&ms, std::string_view("abc"));
  EXPECT_EQ(ms.Text(), "abc");
  // On Linux /dev/full opens normally but fails each write as if the disk were full, which reaches
  // the write error without filling a real one.
  TFileStream full("/dev/full", fmOpenWrite);
  EXPECT_THROW(WriteRawBytes(&full, std::string_view("abc")), EWriteError);
  EXPECT_THROW(TFileStream("/nonexistent/dir/x", fmCreate), EFileStreamError);
}
