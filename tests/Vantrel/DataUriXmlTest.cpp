/*
 * Checks the URL and data URI functions, then the XML reader, with fixed inputs and exact expected
 * results. The decoding test also sends its URIs to a Python child process and compares both sides
 * as hex, one line for each URI. The XML tests walk the parsed tree from its document element,
 * covering well-formed shapes, malformed text and very deep nesting.
 */
#include "Vantrel/base/Vantrel.DataUri.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"

#include "support/TestSupport.h"

#include <sstream>

TEST(VantrelDataUri, ResolvesTheRfc3986Examples)
{
  // RFC 3986 section 5.4.1 (normal) and 5.4.2 (abnormal), base http://a/b/c/d;p?q.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, want] : cases)
    EXPECT_EQ(ResolveUrlText("http://a/b/c/d;p?q", ref), want) << ref;

  // A scheme other than http follows the same path rules.
  EXPECT_EQ(ResolveUrlText("x://a/b/c/d;p?q", "/./g"), "x://a/g");
  // A base without a slash has the directory ".", as DirectoryOf shows below, so the result starts
  // with "./".
  EXPECT_EQ(ResolveUrlText("page.html", "img.png"), "./img.png");
  EXPECT_EQ(ResolveUrlText("http://a", "g"), "http://a/g");

  TVantrelUrl u;
  // A drive letter before a colon parses as a one-letter scheme, and the backslashes stay in the
  // path.
  ParseUrl(u, "C:\\dir\\file.png");
  EXPECT_EQ(u.Scheme, "C");
  EXPECT_EQ(u.Path, "\\dir\\file.png");
  // The authority keeps user and port in one string. The fragment starts at the first #, so the
  // question mark after it opens no second query.
  ParseUrl(u, "https://user@h:8/p/q?x=1#f?g");
  EXPECT_EQ(u.Authority, "user@h:8");
  EXPECT_EQ(u.Path, "/p/q");
  EXPECT_EQ(u.Query, "x=1");
  EXPECT_EQ(u.Fragment, "f?g");
  // The record still holds the https parse, so an empty scheme must also clear the old one.
  ParseUrl(u, ":x");
  EXPECT_FALSE(u.HasScheme());

  std::string r;
  // A final "." or ".." leaves a trailing slash, ".." at the root goes no higher, and the empty
  // segment in /a//b is kept.
  for (auto [in, out] : {std::pair{"/a/b/..", "/a/"}, {"/a/./b", "/a/b"}, {"/..", "/"}, {"/a//b/.", "/a//b/"}}) {
    RemoveDotSegments(r, in);
    EXPECT_EQ(r, out) << in;
  }
  // A plus becomes a space; %zz is not hexadecimal and %4 is cut short, so both stay as text.
  PercentDecode(r, "a%20b+c%zz%4");
  EXPECT_EQ(r, "a b c%zz%4");
  EXPECT_EQ(DirectoryOf("a/b/c"), "a/b/");
  EXPECT_EQ(DirectoryOf("abc"), ".");
}

TEST(VantrelDataUri, DecodesLikePythonBase64AndUrllib)
{
  TBytes d;
  ASSERT_TRUE(DecodeDataUri("data:text/plain,a%20b+c", d));
  EXPECT_EQ(std::string(d.begin(), d.end()), "a b c");
  // An empty payload counts as failure, and the bytes left by the previous call are cleared.
  EXPECT_FALSE(DecodeDataUri("data:image/png;base64,", d));
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(DecodeDataUri("data:image/png;base64,====", d));
  EXPECT_FALSE(DecodeDataUri("data:image/png;base64,ab$c", d));
  // Five characters leave one over after a group of four: 6 bits, too few for a byte.
  EXPECT_FALSE(DecodeDataUri("data:image/png;base64,abcde", d));
  // Decoding needs a comma, a lower-case "data:" and a payload that is not empty, with or without
  // base64.
  EXPECT_FALSE(DecodeDataUri("data:", d));
  EXPECT_FALSE(DecodeDataUri("data:text/plain", d));
  EXPECT_FALSE(DecodeDataUri("DATA:text/plain,abc", d));
  EXPECT_FALSE(DecodeDataUri("data:,", d));

  // Inputs built here, decoded by Python as the reference.
  std::vector<std::string> uris;
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  const std::string py = mrvtest::Python();
  std::string b64;
  MRV_REQUIRE(
      mrvtest::Run({py, "-c", "import base64,sys; print(base64.b64encode(bytes(range(256))).decode())"}, &b64) == 0,
      "Debian's python3");
  // Python's print ends with a newline, which would split this URI over two input lines and shift
  // the later comparisons.
  b64.erase(b64.find_last_not_of('\n') + 1);
  uris.push_back("data:application/octet-stream;base64," + b64);
  uris.push_back("data:image/png;base64,iVBORw0KGgo=");
  uris.push_back("data:x;base64,YQ==");
  // Expected bytes are e2 82 ac for the first three escapes, 41, a space for the plus, then %zz
  // and %2 as literal text.
  uris.push_back("data:text/plain;charset=utf-8,%E2%82%AC%41+%zz%2");
  uris.push_back("data:,caf%C3%A9%20%2b+");
  std::string input;
  for (const auto& u : uris)
    input += u + "\n";
  std::string out;
  // Results come back in input order. The plus is replaced before unquoting so that an escaped %2b
  // remains a plus, and validate=True makes Python reject stray characters instead of skipping
  // them.
  ASSERT_EQ(mrvtest::Run({py, "-c",
                          "import sys,base64,urllib.parse\n"
                          "for line in sys.stdin.read().splitlines():\n"
                          "  if ';base64,' in line:\n"
                          "    b = base64.b64decode(line.split(';base64,',1)[1], validate=True)\n"
                          "  else:\n"
                          "    b = urllib.parse.unquote_to_bytes(line.split(',',1)[1].replace('+',' '))\n"
                          "  print(b.hex())\n"},
                         &out, input),
            0);
  std::istringstream lines(out);
  for (const auto& u : uris) {
    std::string hex;
    std::getline(lines, hex);
    ASSERT_TRUE(DecodeDataUri(u, d)) << u;
    std::string mine;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (uint8_t b : d) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      mine += buf;
    }
    EXPECT_EQ(mine, hex) << u;
  }
}

namespace {
// Finds an element child by zero-based index. The type is tested before the countdown, so text
// nodes do not use up an index. Gives null past the last element; n itself must not be null.
const TDOMElement* Child(const TDOMNode* n, int index)
{
  for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling)
    if (c->NodeType == TDOMNode::ntElement && index-- == 0)
      return static_cast<const TDOMElement*>(c);
  return nullptr;
}
} // namespace

TEST(VantrelSimpleXml, ReadsSvgShapesAndForgivesMalformedText)
{
  // The > signs inside the doctype's brackets must not end the doctype, and the text after the
  // root's end tag must not spoil the result.
  auto doc =
      ParseXml("\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE svg [ <!ENTITY a 'b'> <!ELEMENT x (y)> ]>\n"
               "<svg:svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>\n"
               "  <rect x=\"1\" y='2' width=\"3\" height=\"4\" fill=\"#f00\"/>\n"
               "  <circle cx='5' cy='6' r='7' stroke='red'></circle>\n"
               "  <path d='M0 0L10 10Z' xlink:href='#p' disabled fill= red/>\n"
               "  <text> <tspan> </tspan>&lt;b&gt;&#x41;&#65;&#0;&bogus; & x</text>\n"
               "  <g><![CDATA[a<b]]><![CDATA[]]></G>\n"
               "</svg>trailing <junk>");
  ASSERT_NE(doc, nullptr);
  const TDOMElement* svg = doc->DocumentElement.get();
  EXPECT_EQ(svg->TagName, "svg");
  EXPECT_EQ(svg->GetAttribute("viewBox"), "0 0 24 24");
  // Attribute names are case-sensitive, and a missing one reads as an empty string.
  EXPECT_EQ(svg->GetAttribute("viewbox"), "");
  const TDOMElement* rect = Child(svg, 0);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->TagName, "rect");
  EXPECT_EQ(rect->GetAttribute("height"), "4");
  EXPECT_EQ(Child(svg, 1)->GetAttribute("r"), "7");
  const TDOMElement* path = Child(svg, 2);
  // The prefix is dropped from attribute names as it is from svg:svg, so only the local name finds
  // the value.
  EXPECT_EQ(path->GetAttribute("href"), "#p");
  EXPECT_EQ(path->GetAttribute("xlink:href"), "");
  EXPECT_EQ(path->GetAttribute("disabled"), "disabled");
  // The space after the equals sign ends the value: fill is empty and red becomes an attribute
  // without a value, which gets its own name.
  EXPECT_EQ(path->GetAttribute("fill"), "");
  EXPECT_EQ(path->GetAttribute("red"), "red");
  const TDOMElement* text = Child(svg, 3);
  ASSERT_NE(text->FirstChild, nullptr);
  EXPECT_EQ(text->FirstChild->NodeType, TDOMNode::ntText);
  EXPECT_EQ(text->FirstChild->NodeValue, " ");
  const TDOMElement* tspan = Child(text, 0);
  ASSERT_NE(tspan->FirstChild, nullptr);
  EXPECT_EQ(tspan->FirstChild->NodeValue, " ");
  // Both character references give A, while the zero reference, the unknown entity and the bare
  // ampersand stay as written.
  EXPECT_EQ(text->LastChild->NodeValue, "<b>AA&#0;&bogus; & x");
  const TDOMElement* g = Child(svg, 4);
  ASSERT_NE(g->FirstChild, nullptr);
  EXPECT_EQ(g->FirstChild->NodeValue, "a<b");
  // The empty CDATA section adds no second node.
  EXPECT_EQ(g->FirstChild, g->LastChild);
  // White space between elements is dropped.
  for (const TDOMNode* c = svg->FirstChild; c; c = c->NextSibling)
    EXPECT_EQ(c->NodeType, TDOMNode::ntElement);

  EXPECT_EQ(ParseXml(""), nullptr);
  EXPECT_EQ(ParseXml("just text"), nullptr);
  EXPECT_EQ(ParseXml("<?xml?><!-- only -->"), nullptr);
  auto truncated = ParseXml("<svg><g a='1");
  ASSERT_NE(truncated, nullptr);
  EXPECT_EQ(Child(truncated->DocumentElement.get(), 0)->GetAttribute("a"), "1");
  // The stray end tag closes g despite its name; were it ignored, circle would land inside g and
  // svg would have no second element.
  auto mismatched = ParseXml("<svg><g><rect/></x><circle/></svg>");
  ASSERT_NE(mismatched, nullptr);
  EXPECT_EQ(Child(mismatched->DocumentElement.get(), 1)->TagName, "circle");
  auto lone = ParseXml(std::string("<svg>a < b \xFF</svg>"));
  ASSERT_NE(lone, nullptr);
}

TEST(VantrelSimpleXml, NestingStopsAtLevel256AndParsingGoesOn)
{
  std::string text;
  // The quoted > must not end the tag. The g with id n sits at level n + 1, since svg is level 1.
  for (int i = 0; i < 300; ++i)
    text += "<g id='" + std::to_string(i + 1) + "' a='>'>";
  for (int i = 0; i < 300; ++i)
    text += "</g>";
  text = "<svg>" + text + "<rect/></svg>";
  auto doc = ParseXml(text);
  ASSERT_NE(doc, nullptr);
  const TDOMNode* n = doc->DocumentElement.get(); // level 1
  int level = 1;
  const TDOMElement* deepest = nullptr;
  while (const TDOMElement* c = Child(n, 0)) {
    deepest = c;
    n = c;
    ++level;
  }
  // The g with id 256 is thus the last one kept, at level 257.
  EXPECT_EQ(level, 257);
  EXPECT_EQ(deepest->GetAttribute("id"), "256");
  EXPECT_EQ(deepest->FirstChild, nullptr);
  // The end tags of the 44 dropped elements must not close kept ones too early, so rect still
  // becomes svg's second element.
  EXPECT_EQ(Child(doc->DocumentElement.get(), 1)->TagName, "rect");

  // Very deep hostile input ends without exhausting the stack.
  std::string hostile;
  for (int i = 0; i < 200000; ++i)
    hostile += "<a>";
  EXPECT_NE(ParseXml(hostile), nullptr);
}
