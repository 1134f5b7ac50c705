/*
 * Turns CSS tokens, component values and rules into JSON text with no spaces, built by string
 * concatenation. DumpToken and DumpTokens call each other, so a block inside a block becomes an
 * array inside an array. DumpSheet is the way in for a whole text: it joins the component values
 * and the rules, and DumpRules calls itself for rules nested in a block. Each token is an array
 * whose first item is a short tag, so tags and item order are part of the form its readers rely
 * on.
 */
#include "CssDump.h"

#include <cstdio>

namespace csstest {

std::string JsonString(const std::string& s)
{
  std::string r = "\"";
  // The bytes are read as unsigned because a signed char of 0x80 or more would be negative, pass
  // the test below 0x20 and be escaped. As it stands, UTF-8 text goes through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else
      r += char(c);
  }
  return r + "\"";
}

std::string JsonNumber(float f)
{
  char buf[32];
  // Nine significant digits are enough to tell any two floats apart, so 0.1f is written as
  // 0.100000001.
  std::snprintf(buf, sizeof buf, "%.9g", double(f));
  return buf;
}

static std::string B(bool b)
{
  return b ? "true" : "false";
}

std::string DumpToken(const TVantrelCssToken* t)
{
  switch (t->Kind) {
  case ctkWhitespace:
    return "[\"ws\"]";
  case ctkCDC:
    return "[\"cdc\"]";
  case ctkCDO:
    return "[\"cdo\"]";
  case ctkDimension:
    return "[\"dim\"," + JsonNumber(t->Number) + "," + B(t->IsReal) + "," + JsonString(t->Value) + "]";
  case ctkPercentage:
    return "[\"pct\"," + JsonNumber(t->Number) + "]";
  case ctkNumber:
    return "[\"num\"," + JsonNumber(t->Number) + "," + B(t->IsReal) + "]";
  case ctkBadUrl:
    return "[\"badurl\"]";
  case ctkUrl:
    return "[\"url\"," + JsonString(t->Value) + "]";
  case ctkBadString:
    return "[\"badstr\"]";
  case ctkString:
    return "[\"str\"," + JsonString(t->Value) + "]";
  case ctkHash:
    return "[\"hash\"," + JsonString(t->Value) + "," + B(t->IsIdHash) + "]";
  case ctkAtKeyword:
    return "[\"at\"," + JsonString(t->Value) + "]";
  case ctkFunctionToken:
    return "[\"ftok\"," + JsonString(t->Value) + "]";
  case ctkIdent:
    return "[\"ident\"," + JsonString(t->Value) + "]";
  case ctkFunction:
    return "[\"func\"," + JsonString(t->Value) + "," + DumpTokens(t->Children) + "]";
  case ctkParenBlock:
    return "[\"()\"," + DumpTokens(t->Children) + "]";
  case ctkSquareBlock:
    return "[\"[]\"," + DumpTokens(t->Children) + "]";
  case ctkCurlyBlock:
    return "[\"{}\"," + DumpTokens(t->Children) + "]";
  default: {
    std::string c;
    // A delimiter's Kind is its code point. U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
    // A Kind outside the range leaves the string empty.
    if (t->Kind >= 0 && t->Kind <= 0x10FFFF) {
      // the delimiter's character as UTF-8
      uint32_t cp = uint32_t(t->Kind);
      if (cp < 0x80)
        c += char(cp);
      else if (cp < 0x800) {
        c += char(0xC0 | (cp >> 6));
        c += char(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        c += char(0xE0 | (cp >> 12));
        c += char(0x80 | ((cp >> 6) & 0x3F));
        c += char(0x80 | (cp & 0x3F));
      } else {
        c += char(0xF0 | (cp >> 18));
        c += char(0x80 | ((cp >> 12) & 0x3F));
        c += char(0x80 | ((cp >> 6) & 0x3F));
        c += char(0x80 | (cp & 0x3F));
      }
    }
    return "[\"delim\"," + JsonString(c) + "]";
  }
  }
}

std::string DumpTokens(const TVantrelCssTokens& list)
{
  std::string r = "[";
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i)
      r += ",";
    r += DumpToken(list[i]);
  }
  return r + "]";
}

static std::string DumpRules(const TVantrelCssRawRuleList& rules)
{
  std::string r = "[";
  bool first = true;
  for (const auto& rule : rules) {
    if (!first)
      r += ",";
    first = false;
    r += "{\"at\":" + (rule->IsAtRule ? JsonString(rule->Name) : std::string("null"));
    r += ",\"prelude\":" + DumpTokens(rule->Prelude);
    r += ",\"block\":" + (rule->Block ? DumpTokens(rule->Block->Children) : std::string("null"));
    // Only a qualified rule's block is read again as declarations and nested rules. An at-rule
    // shows its block as plain component values.
    if (!rule->IsAtRule && rule->Block) {
      TVantrelCssRawDeclarationList decls;
      TVantrelCssRawRuleList nested;
      TVantrelCssParser::ParseDeclarations(rule->Block->Children, decls, nested);
      r += ",\"decls\":[";
      for (size_t i = 0; i < decls.size(); ++i) {
        if (i)
          r += ",";
        r += "[" + JsonString(decls[i].Name) + "," + DumpTokens(decls[i].Value) + "," + B(decls[i].Important) + "]";
      }
      r += "],\"nested\":" + DumpRules(nested);
    }
    r += "}";
  }
  return r + "]";
}

std::string DumpSheet(const std::string& text)
{
  TVantrelCssTokenList cv = TVantrelCssParser::ParseText(text, cpfNest);
  // The rules come from a fresh token list, not from cv.
  TVantrelCssRawRuleList rules = TVantrelCssParser::ParseRules(TVantrelCssTokenizer::Tokenize(text), true);
  return "{\"cv\":" + DumpTokens(cv) + ",\"rules\":" + DumpRules(rules) + "}";
}

TVantrelMediaFeatures Screen(float width, float height, bool dark)
{
  TVantrelMediaFeatures e;
  // 3 is the value that the query "screen" parses to, and print is 2.
  e.MediaType = 3;
  e.Width = e.DeviceWidth = width;
  e.Height = e.DeviceHeight = height;
  e.Color = 8;
  e.Resolution = 96;
  e.PrefersDark = dark;
  return e;
}

} // namespace csstest
