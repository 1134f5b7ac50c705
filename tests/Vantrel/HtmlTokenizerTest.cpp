/*
 * Checks the tokenizer in two ways: against the output of a Python script run on the same corpus
 * files, and by fixed examples. For the comparison, ReadTokenCases splits a corpus into texts and
 * start states, Tokenize runs a text up to its end-of-file token, and Render turns the tokens into
 * lines that can be compared with the script's output. The fixed tests look at kinds, code points,
 * names and token counts directly. No tree builder takes part, so the tests themselves switch the
 * tokenizer's state between two NextToken calls.
 */
#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include "support/TestSupport.h"

#include <sstream>

namespace {

// Tokenizes the text; a content state given is entered after the first
// start tag, as the tree builder does.
std::vector<TVantrelToken> Tokenize(const std::string& text, bool cdata = false, int contentState = -1)
{
  TVantrelTokenizer tz(text);
  // Set before the first token is read, so it holds for the whole text.
  tz.SetCdataAllowed(cdata);
  std::vector<TVantrelToken> out;
  // The guard ends the loop after ten million tokens if end of file is not reached, so a stuck
  // tokenizer cannot run forever.
  for (int guard = 0; guard < 10000000; ++guard) {
    TVantrelToken t;
    tz.NextToken(t);
    out.push_back(t);
    if (t.Kind == tkStartTag && contentState >= 0) {
      tz.SetState(static_cast<TVantrelTokenizerState>(contentState));
      // Cleared after use, so later start tags in the same text leave the state alone.
      contentState = -1;
    }
    if (t.Kind == tkEndOfFile)
      break;
  }
  return out;
}

struct TTokenCase {
  // -1 leaves the tokenizer in its initial state.
  int State;
  std::string Text;
};

// A case runs from one "#data" line to the next. Its lines are stored with a line feed each and
// the final one is cut, so the lines "ab" and "" give "ab\n". Lines before the first "#data" are
// dropped, because have is still false when finish clears them.
std::vector<TTokenCase> ReadTokenCases(const std::string& path)
{
  std::vector<TTokenCase> cases;
  std::istringstream in(mrvtest::ReadFile(path));
  std::string line, cur;
  int state = -1;
  bool have = false;
  auto finish = [&] {
    if (have)
      cases.push_back({state, cur.empty() ? cur : cur.substr(0, cur.size() - 1)});
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line == "#data" || line.rfind("#data ", 0) == 0) {
      finish();
      have = true;
      // A bare "#data" has five characters, and substr(6) on it would throw.
      const std::string st = line.size() > 6 ? line.substr(6) : "";
      state = st == "rcdata"      ? tsRcdata
              : st == "rawtext"   ? tsRawtext
              : st == "script"    ? tsScriptData
              : st == "plaintext" ? tsPlaintext
                                  : -1;
    } else {
      cur += line + "\n";
    }
  }
  // No "#data" line follows the last case, so it is stored here.
  finish();
  return cases;
}

// Keeps a token on one line and its fields apart: a|b becomes a\|b. The backslash is doubled so
// that an escape cannot be mistaken for text.
std::string Esc(const std::string& s)
{
  std::string o;
  for (char c : s) {
    if (c == '\\')
      o += "\\\\";
    else if (c == '\n')
      o += "\\n";
    else if (c == '\t')
      o += "\\t";
    else if (c == '|')
      o += "\\|";
    else
      o += c;
  }
  return o;
}

// One line per token, adjacent character tokens joined (the oracle's form).
std::string Render(const std::vector<TVantrelToken>& toks)
{
  std::string out, chars;
  bool haveChars = false;
  for (const auto& t : toks) {
    if (t.Kind == tkCharacter) {
      // A NUL token has empty Data, so its byte is put in here; otherwise it would vanish from the
      // comparison.
      chars += t.CodePoint == 0 ? std::string(1, '\0') : t.Data;
      haveChars = true;
      continue;
    }
    // A run of text is written once a token of another kind arrives. The end-of-file token does
    // this for trailing text, so no flush is needed after the loop.
    if (haveChars)
      out += "C|" + Esc(chars) + "\n";
    chars.clear();
    haveChars = false;
    switch (t.Kind) {
    case tkStartTag:
      out += "S|" + Esc(t.Name) + "|" + (t.SelfClosing ? "1" : "0");
      for (const auto& a : t.Attributes)
        out.append("|").append(Esc(a.Name)).append("=").append(Esc(a.Value));
      out += "\n";
      break;
    case tkEndTag:
      out += "E|" + Esc(t.Name) + "\n";
      break;
    case tkComment:
      out += "M|" + Esc(t.Data) + "\n";
      break;
    case tkDoctype:
      out +=
          "D|" + Esc(t.Name) + "|" + Esc(t.PublicId) + "|" + Esc(t.SystemId) + "|" + (t.ForceQuirks ? "1" : "0") + "\n";
      break;
    default:
      break;
    }
  }
  return out;
}

} // namespace

TEST(VantrelHtmlTokenizer, TokenStreamsMatchHtml5libTokenizer)
{
  for (const char* file : {"cases.txt", "states.txt"}) {
    const std::string corpus = mrvtest::SourceDir() + "/tests/data/html/tokens/" + file;
    std::string out;
    const int rc =
        mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/html_tokens.py", corpus}, &out);
    // The "#end" mark is required besides the exit code, because it also closes the last expected
    // case below.
    MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "python3-html5lib (Debian's python3)");
    const auto cases = ReadTokenCases(corpus);
    std::vector<std::string> expected;
    std::istringstream in(out);
    std::string line, cur;
    bool have = false;
    while (std::getline(in, line)) {
      // A mark stores the block before it. The first "#case " has none, which is why have starts
      // as false.
      if (line.rfind("#case ", 0) == 0 || line == "#end") {
        if (have)
          expected.push_back(cur);
        cur.clear();
        have = true;
      } else {
        cur += line + "\n";
      }
    }
    // Must stop the test on a mismatch, since the loop below indexes expected by the position in
    // cases.
    ASSERT_EQ(cases.size(), expected.size()) << file;
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(Render(Tokenize(cases[i].Text, false, cases[i].State)), expected[i])
          << file << " case " << i << ": " << cases[i].Text;
  }
}

TEST(VantrelHtmlTokenizer, TokensOfTheSettledDetails)
{
  // CR and CR LF become LF; each code point is its own character token.
  auto t = Tokenize("a\r\nb\rc");
  // The tokens are a, LF, b, LF, c and end of file.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[1].CodePoint, '\n');
  EXPECT_EQ(t[3].Data, "\n");

  t = Tokenize("\xEF\xBB\xBFx");
  // A leading byte order mark is not skipped but arrives as a character token.
  EXPECT_EQ(t[0].CodePoint, 0xFEFF);

  t = Tokenize("</>");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Kind, tkEndOfFile);

  t = Tokenize("</");
  ASSERT_EQ(t.size(), 2u);
  // One token can carry several characters; CodePoint then holds only the first.
  EXPECT_EQ(t[0].Data, "</");
  EXPECT_EQ(t[0].CodePoint, '<');

  t = Tokenize("<![CDATA[x]]>");
  EXPECT_EQ(t[0].Kind, tkComment);
  EXPECT_EQ(t[0].Data, "[CDATA[x]]");
  t = Tokenize("<![CDATA[x]]>y", true);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Data, "x");
  EXPECT_EQ(t[1].Data, "y");

  for (const char* s : {"<!---->", "<!-->", "<!--->"}) {
    t = Tokenize(s);
    EXPECT_EQ(t[0].Kind, tkComment) << s;
    EXPECT_EQ(t[0].Data, "") << s;
  }
  t = Tokenize("<!--a--!>");
  EXPECT_EQ(t[0].Data, "a");

  t = Tokenize("<!DOCTYPE>");
  EXPECT_EQ(t[0].Name, "");
  EXPECT_TRUE(t[0].ForceQuirks);

  // NUL: a character token with code point 0 and no text in data; U+FFFD elsewhere.
  t = Tokenize(std::string("a\0b", 3));
  // The length given to std::string is needed, as a plain literal would end at the NUL.
  EXPECT_EQ(t[1].CodePoint, 0);
  EXPECT_EQ(t[1].Data, "");
  t = Tokenize(std::string("<a\0 b=\0>", 8));
  EXPECT_EQ(t[0].Name, "a\xEF\xBF\xBD");
  EXPECT_EQ(t[0].Attributes[0].Value, "\xEF\xBF\xBD");

  // In RCDATA, a non-matching end tag comes back as one token.
  TVantrelTokenizer tz("<title></titlex>");
  TVantrelToken tok;
  tz.NextToken(tok);
  // The state has to change after the title tag is read and before the next token is asked for.
  tz.SetState(tsRcdata);
  tz.NextToken(tok);
  EXPECT_EQ(tok.Data, "</titlex");
  tz.NextToken(tok);
  EXPECT_EQ(tok.Data, ">");

  // Names fold to lower case; the end tag that closes RCDATA matches the
  // last start tag's name at any length.
  t = Tokenize("<DiV CLaSS=X data-Q>");
  EXPECT_EQ(t[0].Name, "div");
  ASSERT_EQ(t[0].Attributes.size(), 2u);
  EXPECT_EQ(t[0].Attributes[0].Name, "class");
  EXPECT_EQ(t[0].Attributes[0].Value, "X");
  EXPECT_EQ(t[0].Attributes[1].Name, "data-q");
  // The names have 1, 16 and 19 characters. For x the text is <x>a</xz></x>: the first end tag has
  // one letter too many and must come back as text, the second must match.
  for (const std::string name : {"x", "abcdefghijklmnop", "abcdefghijklmnopqrs"}) {
    TVantrelTokenizer raw("<" + name + ">a</" + name + "z></" + name + ">");
    raw.NextToken(tok);
    EXPECT_EQ(tok.Name, name);
    raw.SetState(tsRcdata);
    raw.NextToken(tok);
    EXPECT_EQ(tok.Data, "a") << name;
    raw.NextToken(tok);
    EXPECT_EQ(tok.Data, "</" + name + "z") << name;
    // Skips what is left of the failed end tag, here its ">".
    do
      raw.NextToken(tok);
    while (tok.Kind == tkCharacter);
    EXPECT_EQ(tok.Kind, tkEndTag) << name;
    EXPECT_EQ(tok.Name, name);
  }

  // "&amp" resolves; "& " gives two tokens.
  t = Tokenize("&amp");
  EXPECT_EQ(t[0].Data, "&");
  EXPECT_EQ(t.size(), 2u);
  t = Tokenize("& ");
  EXPECT_EQ(t.size(), 3u);

  // Two code points in one token.
  t = Tokenize("&NotEqualTilde;");
  ASSERT_EQ(t.size(), 2u);
  // CodePoint holds the first of the two, U+2242; Data holds both, with U+0338 after it.
  EXPECT_EQ(t[0].CodePoint, 0x2242);
  EXPECT_EQ(t[0].Data, "\xE2\x89\x82\xCC\xB8");
}

TEST(VantrelHtmlTokenizer, AttributesKeepTheFirstOfEachNameAtAnyCount)
{
  std::string tag = "<p";
  for (int i = 0; i < 20; ++i)
    tag.append(" a").append(std::to_string(i)).append("=").append(std::to_string(i));
  // A2 folds to a2, which is already there with the value 2, so this one is dropped.
  tag += " A2=dup>";
  auto t = Tokenize(tag);
  ASSERT_EQ(t[0].Attributes.size(), 20u);
  EXPECT_EQ(t[0].Attributes[2].Value, "2");
  EXPECT_EQ(t[0].Attributes[19].Name, "a19");

  // A huge attribute count stays linear: 200,000 attributes, every name twice.
  std::string big = "<p";
  for (int i = 0; i < 100000; ++i)
    big.append(" n").append(std::to_string(i));
  for (int i = 0; i < 100000; ++i)
    big.append(" n").append(std::to_string(i)).append("=x");
  big += ">";
  t = Tokenize(big);
  ASSERT_EQ(t[0].Attributes.size(), 100000u);
  // The first round of names has no values and the second has "=x", so an empty value shows that
  // the first was kept.
  EXPECT_EQ(t[0].Attributes.back().Value, "");
}

TEST(VantrelHtmlTokenizer, CharacterReferences)
{
  // Without a semicolon the longest known name wins: &notit; gives the sign for &not and then
  // "it;". Names such as hellip that need the semicolon stay as text without it.
  struct Case {
    const char* Text;
    const char* Want; // text of all character tokens
  } cases[] = {
      {"&notin;", "\xE2\x88\x89"},
      {"&notit;", "\xC2\xACit;"},
      {"&not", "\xC2\xAC"},
      {"&hellip", "&hellip"},
      {"&hellip;", "\xE2\x80\xA6"},
      {"&AMP", "&"},
      {"&Amp;", "&Amp;"},
      {"&notx", "\xC2\xACx"},
      {"&#x41;&#65&#X41", "AAA"},
      {"&#x;&#;", "&#x;&#;"},
      {"&#128;", "\xE2\x82\xAC"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&abcdefghijklmnopqrstuvwxyzabcdefghijklmn;", "&abcdefghijklmnopqrstuvwxyzabcdefghijklmn;"},
      {"&ampamp;", "&amp;"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& t : Tokenize(c.Text))
      got += t.Data;
    EXPECT_EQ(got, c.Want) << c.Text;
  }
  // In an attribute value, a reference without a semicolon stays as text if a letter, digit or "="
  // follows, so that query strings survive. At the end of the value it is resolved.
  struct AttrCase {
    const char* Tag;
    const char* Value;
  } attrs[] = {
      {"<a href='?a=1&not=2'>", "?a=1&not=2"}, {"<a href='&notx'>", "&notx"},
      {"<a href='&not;x'>", "\xC2\xACx"},      {"<a href=&amp>", "&"},
      {"<a href='&not'>", "\xC2\xAC"},
  };
  for (const auto& a : attrs) {
    auto t = Tokenize(a.Tag);
    ASSERT_EQ(t[0].Attributes.size(), 1u) << a.Tag;
    EXPECT_EQ(t[0].Attributes[0].Value, a.Value) << a.Tag;
  }
  // An endless run of references and of digits stays linear and bounded.
  std::string endless;
  for (int i = 0; i < 50000; ++i)
    endless.append("&amp&#x").append(40, 'f').append(";&").append(30, 'q');
  size_t amps = 0;
  for (const auto& t : Tokenize(endless))
    amps += t.Data == "&";
  // A round gives two "&" tokens, one from &amp and one from the unknown name of q's, so 50,000
  // rounds give 100,000.
  EXPECT_EQ(amps, 100000u);
}
