/*
 * Parses media queries into a tree and evaluates the tree against a set of media features.
 * ParseMediaQueryList nests the tokens and splits them at commas; each part then goes down through
 * query, condition, parenthesised item and feature, and evaluation follows the same levels. Syntax
 * that is valid but not understood is kept and evaluates to unknown, a third truth value that
 * passes through not, and and or until EvalMediaQueryList counts it as false.
 * TVantrelMediaQueryListList combines several lists and remembers the last outcome, so that a
 * caller learns about changes.
 */
#include "Vantrel/css/Vantrel.MediaQuery.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <cmath>
#include <limits>

// Unknown stays unknown, so negating a condition that was not understood does not make it match.
TVantrelTriState Not3(TVantrelTriState a)
{
  return a == tsUnknown ? tsUnknown : a == tsTrue ? tsFalse : tsTrue;
}

// False wins over unknown: one failed part settles the result whatever the other would be.
TVantrelTriState And3(TVantrelTriState a, TVantrelTriState b)
{
  if (a == tsFalse || b == tsFalse)
    return tsFalse;
  if (a == tsTrue && b == tsTrue)
    return tsTrue;
  return tsUnknown;
}

// True wins over unknown, the mirror image of And3.
TVantrelTriState Or3(TVantrelTriState a, TVantrelTriState b)
{
  if (a == tsTrue || b == tsTrue)
    return tsTrue;
  if (a == tsUnknown || b == tsUnknown)
    return tsUnknown;
  return tsFalse;
}

void TVantrelMediaQueryListList::Add(std::unique_ptr<TVantrelMediaQueryList> list)
{
  // The raw pointer must be taken before the move, which leaves list null.
  Lists.push_back(list.get());
  FOwned.push_back(std::move(list));
}

// Hands over ownership but leaves the raw pointers in Lists, so the caller has to keep the
// returned lists alive for as long as Evaluate may run.
std::vector<std::unique_ptr<TVantrelMediaQueryList>> TVantrelMediaQueryListList::TakeOwned()
{
  std::vector<std::unique_ptr<TVantrelMediaQueryList>> owned;
  owned.swap(FOwned);
  return owned;
}

// Active means that each list matches, which also holds when there are none. The return value
// tells whether that state changed, not what it is.
bool TVantrelMediaQueryListList::Evaluate(const TVantrelMediaFeatures& env)
{
  bool active = true;
  for (const TVantrelMediaQueryList* l : Lists)
    if (!EvalMediaQueryList(*l, env)) {
      active = false;
      break;
    }
  bool changed = active != FIsActive;
  FIsActive = active;
  return changed;
}

namespace {

// The place in this list plus one is a query's MediaType: all is 1, print 2, screen 3. A name not
// listed gives 0.
constexpr std::string_view MediaTypes = "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";

enum : uint8_t { mfRange = 0, mfDiscrete = 1 };
enum : uint8_t { mvLength = 0, mvRatio = 1, mvResolution = 2, mvInteger = 3, mvKeyword = 4 };

// What the parser needs to know of a feature: whether it can be compared as a range, how its value
// is written, and the keywords it takes if it is discrete.
struct TMfInfo {
  uint8_t FeatureType = mfRange;
  uint8_t ValueKind = mvLength;
  std::vector<TVantrelStringId> Keywords;
  bool Valid = false;
};

// Expects the name in lower case and without a min- or max- prefix. For an unknown name the other
// fields are filled in too, so test Valid first.
TMfInfo LookupMediaFeature(const std::string& name)
{
  TMfInfo i;
  i.Valid = true;
  if (name == "width" || name == "height" || name == "device-width" || name == "device-height")
    i.ValueKind = mvLength;
  else if (name == "aspect-ratio" || name == "device-aspect-ratio")
    i.ValueKind = mvRatio;
  else if (name == "resolution")
    i.ValueKind = mvResolution;
  else if (name == "color" || name == "color-index" || name == "monochrome")
    i.ValueKind = mvInteger;
  else {
    i.FeatureType = mfDiscrete;
    i.ValueKind = mvKeyword;
    if (name == "orientation")
      i.Keywords = {sidPortrait, sidLandscape};
    else if (name == "prefers-color-scheme")
      i.Keywords = {sidLight, sidDark};
    else if (name == "hover" || name == "any-hover")
      i.Keywords = {sidNone, GetStringId("hover")};
    else if (name == "pointer" || name == "any-pointer")
      i.Keywords = {sidNone, GetStringId("coarse"), GetStringId("fine")};
    else if (name == "prefers-reduced-motion")
      i.Keywords = {GetStringId("no-preference"), GetStringId("reduce")};
    else
      i.Valid = false;
  }
  return i;
}

struct TMfVal {
  int32_t Kind = 0; // -12 number, -10 dimension, -20 ident, 0 none
  float Number = 0;
  bool IsReal = true;
  std::string UnitText;
  std::string Text;
  bool HasDenominator = false;
  float Denominator = 0;
};

using TList = TVantrelCssTokens;

const TVantrelCssToken* At(const TList& l, int32_t i)
{
  return i >= 0 && i < l.Count() ? l[i] : nullptr;
}

// A value at i: number (a ratio uses three tokens), dimension or ident.
// Returns the number of tokens used, 0 for none.
int32_t ParseMfValue(const TList& l, int32_t i, TMfVal& v)
{
  const TVantrelCssToken* t = At(l, i);
  if (!t)
    return 0;
  v = TMfVal{};
  v.Kind = t->Kind;
  v.Number = t->Number;
  v.IsReal = t->IsReal;
  v.Text = t->Value;
  if (t->Kind == ctkNumber) {
    const TVantrelCssToken* slash = At(l, i + 1);
    const TVantrelCssToken* den = At(l, i + 2);
    // "16/9" is taken as one value of three tokens. If the part after the number does not fit, one
    // token is used and the caller fails on those left over.
    if (t->Number >= 0 && slash && slash->Kind == '/' && den && den->Kind == ctkNumber && den->Number >= 0) {
      v.HasDenominator = true;
      v.Denominator = den->Number;
      return 3;
    }
    return 1;
  }
  if (t->Kind == ctkDimension) {
    // For a dimension the token's Value holds the unit, its number being in Number.
    v.UnitText = t->Value;
    return 1;
  }
  if (t->Kind == ctkIdent)
    return 1;
  return 0;
}

// Reads '=', '<', '<=', '>' or '>=' at i; the '=' must follow directly.
int32_t ParseMfComparison(const TList& l, int32_t i, int32_t& op)
{
  const TVantrelCssToken* t = At(l, i);
  if (!t)
    return 0;
  const TVantrelCssToken* next = At(l, i + 1);
  if (t->Kind == '=') {
    // The operator codes are 1 for <=, 2 for >=, 3 for "differs from" (boolean features), and the
    // character codes 60, 61 and 62 for <, = and >.
    op = 61;
    return 1;
  }
  if (t->Kind == '<' || t->Kind == '>') {
    if (next && next->Kind == '=') {
      op = t->Kind == '<' ? 1 : 2;
      return 2;
    }
    op = t->Kind;
    return 1;
  }
  return 0;
}

// Turns an operator round for swapped sides: "600px <= width" is stored as width >= 600px.
// Equality needs no change.
int32_t FlipMediaOperator(int32_t op)
{
  switch (op) {
  case 1:
    return 2;
  case 2:
    return 1;
  case 60:
    return 62;
  case 62:
    return 60;
  default:
    return op;
  }
}

// Brings a value to the measure in which EvalMediaFeature compares it: CSS pixels, a plain
// quotient, dots per inch, a number, or a keyword's string id.
bool ConvertMediaValue(const TMfInfo& info, const TMfVal& v, float& out, uint8_t& unit)
{
  unit = mvuNone;
  switch (info.ValueKind) {
  case mvLength: {
    if (v.HasDenominator)
      return false;
    if (v.Kind == ctkNumber) {
      // Zero is the one length that may stand without a unit.
      if (v.Number != 0)
        return false;
      out = 0;
      return true;
    }
    if (v.Kind != ctkDimension)
      return false;
    const std::string u = AsciiLowerCase(std::string_view(v.UnitText));
    double n = v.Number;
    // The factors follow from 96 pixels to the inch, so 2.54cm is 96. Font units use fixed sizes,
    // 16 pixels for em and rem and 8 for ex and ch, whatever font the page sets.
    if (u == "in")
      out = float(n * 96);
    else if (u == "cm")
      out = float(n * 37.79527559055118);
    else if (u == "mm")
      out = float(n * 3.7795275590551185);
    else if (u == "q")
      out = float(n * 0.94488188976377963);
    else if (u == "em" || u == "rem")
      out = float(n * 16);
    else if (u == "ex" || u == "ch")
      out = float(n * 8);
    else if (u == "pt")
      out = float(n * 1.3333333333333333);
    else if (u == "pc")
      out = float(n * 16);
    else if (u == "px")
      out = float(n);
    else if (u == "vw" || u == "vh" || u == "vmin" || u == "vmax") {
      // Kept as a percentage of the viewport and resolved against the
      // environment when the query is evaluated.
      out = float(n);
      unit = u == "vw" ? mvuVw : u == "vh" ? mvuVh : u == "vmin" ? mvuVmin : mvuVmax;
    } else
      return false;
    return true;
  }
  case mvRatio:
    if (v.Kind != ctkNumber || v.Number < 0)
      return false;
    // A zero denominator gives infinity instead of a division by zero; 16/9 gives about 1.78.
    if (v.HasDenominator)
      out = v.Denominator == 0 ? std::numeric_limits<float>::infinity() : float(double(v.Number) / v.Denominator);
    else
      out = v.Number;
    return true;
  case mvResolution: {
    if (v.HasDenominator)
      return false;
    if (v.Kind == ctkIdent && SameTextLower(v.Text, "infinite")) {
      out = std::numeric_limits<float>::infinity();
      return true;
    }
    if (v.Kind != ctkDimension || v.Number < 0)
      return false;
    // Converts to dots per inch: 2dppx becomes 192 and 10dpcm becomes 25.4.
    const std::string u = AsciiLowerCase(std::string_view(v.UnitText));
    if (u == "dpi")
      out = v.Number;
    else if (u == "dpcm")
      out = float(double(v.Number) * 2.54);
    else if (u == "dppx" || u == "x")
      out = float(double(v.Number) * 96);
    else
      return false;
    return true;
  }
  case mvInteger:
    if (v.Kind != ctkNumber || v.HasDenominator)
      return false;
    out = v.Number;
    return true;
  default: {
    if (v.Kind != ctkIdent)
      return false;
    TVantrelStringId id = FindStringId(v.Text);
    for (TVantrelStringId k : info.Keywords)
      if (k == id) {
        // The id travels as a float, which holds whole numbers exactly up to 16777216, so it can
        // be compared like other values.
        out = float(id);
        return true;
      }
    return false;
  }
  }
}

// Reads the inside of one pair of parentheses, with whitespace already filtered out, in the forms
// "name", "name: value", "name op value", "value op name" and "value op name op value". A form has
// to use up all n tokens, otherwise the result is null.
std::unique_ptr<TVantrelMediaFeature> ParseMediaFeature(const TList& l)
{
  auto f = std::make_unique<TVantrelMediaFeature>();
  const int32_t n = l.Count();
  if (n == 0)
    return nullptr;
  // Boolean.
  if (n == 1) {
    if (l[0]->Kind != ctkIdent)
      return nullptr;
    f->Name = AsciiLowerCase(std::string_view(l[0]->Value));
    TMfInfo info = LookupMediaFeature(f->Name);
    if (!info.Valid)
      return nullptr;
    // A bare name asks whether the value differs from its "off" state: 0 for numbers, none for
    // keywords, or no-preference where the feature has that keyword. So (color) holds for a colour
    // depth other than 0.
    f->Op = 3;
    f->Value = 0;
    if (info.ValueKind == mvKeyword) {
      f->Value = float(sidNone);
      for (TVantrelStringId k : info.Keywords)
        if (StringIdName(k) == "no-preference")
          f->Value = float(k);
    }
    return f;
  }
  // Plain.
  if (l[0]->Kind == ctkIdent && l[1]->Kind == ':') {
    TMfVal v;
    int32_t used = ParseMfValue(l, 2, v);
    if (used == 0 || 2 + used != n)
      return nullptr;
    std::string name = AsciiLowerCase(std::string_view(l[0]->Value));
    TMfInfo info;
    if (name.size() >= 5 && (name.rfind("min-", 0) == 0 || name.rfind("max-", 0) == 0)) {
      // The second letter tells min- from max-: "min-width: 600px" becomes width with operator 2
      // (>=) and the value 600.
      f->Op = name[1] == 'i' ? 2 : 1;
      name = name.substr(4);
      info = LookupMediaFeature(name);
      // Discrete features have no order, so "min-orientation" is refused.
      if (!info.Valid || info.FeatureType != mfRange)
        return nullptr;
    } else {
      info = LookupMediaFeature(name);
      if (!info.Valid)
        return nullptr;
      f->Op = 61;
    }
    f->Name = name;
    if (!ConvertMediaValue(info, v, f->Value, f->ValueUnit))
      return nullptr;
    return f;
  }
  if (n <= 2)
    return nullptr;
  auto rangeName = [](const TVantrelCssToken* t) {
    // "infinite" is a resolution value, so it must not be taken for the feature name in "infinite
    // > resolution".
    return t && t->Kind == ctkIdent && !SameTextLower(t->Value, "infinite");
  };
  auto finish = [&](const std::string& name, const TMfVal& v1,
                    const TMfVal* v2) -> std::unique_ptr<TVantrelMediaFeature> {
    // Common end of the range forms. It moves f out, so the caller must return its result at once
    // and not touch f again.
    TMfInfo info = LookupMediaFeature(name);
    if (!info.Valid || info.FeatureType != mfRange)
      return nullptr;
    f->Name = name;
    if (!ConvertMediaValue(info, v1, f->Value, f->ValueUnit))
      return nullptr;
    if (v2 && !ConvertMediaValue(info, *v2, f->Value2, f->Value2Unit))
      return nullptr;
    return std::move(f);
  };
  // name op value
  if (rangeName(l[0])) {
    int32_t op;
    int32_t k = ParseMfComparison(l, 1, op);
    TMfVal v;
    int32_t used = k ? ParseMfValue(l, 1 + k, v) : 0;
    // A failed match falls through to the forms that start with a value.
    if (k && used && 1 + k + used == n) {
      f->Op = op;
      return finish(AsciiLowerCase(std::string_view(l[0]->Value)), v, nullptr);
    }
  }
  // value op name, and value op name op value
  TMfVal v1;
  int32_t used1 = ParseMfValue(l, 0, v1);
  if (!used1)
    return nullptr;
  int32_t op1;
  int32_t k1 = ParseMfComparison(l, used1, op1);
  if (!k1)
    return nullptr;
  // In "16/9 < aspect-ratio" the value uses three tokens and the operator one, so the name is at
  // 4.
  const int32_t nameAt = used1 + k1;
  if (!rangeName(At(l, nameAt)))
    return nullptr;
  const std::string name = AsciiLowerCase(std::string_view(l[nameAt]->Value));
  if (nameAt + 1 == n) {
    f->Op = FlipMediaOperator(op1);
    return finish(name, v1, nullptr);
  }
  int32_t op2;
  int32_t k2 = ParseMfComparison(l, nameAt + 1, op2);
  if (!k2)
    return nullptr;
  TMfVal v2;
  int32_t used2 = ParseMfValue(l, nameAt + 1 + k2, v2);
  if (!used2 || nameAt + 1 + k2 + used2 != n)
    return nullptr;
  const bool less1 = op1 == 60 || op1 == 1, less2 = op2 == 60 || op2 == 1;
  const bool greater1 = op1 == 62 || op1 == 2, greater2 = op2 == 62 || op2 == 2;
  // Both operators must point the same way: "400px <= width <= 700px" passes, "400px < width >
  // 700px" does not, and neither does one with '='.
  if (!((less1 && less2) || (greater1 && greater2)))
    return nullptr;
  // Op is not flipped here as in the one-sided form, because EvalMediaFeature puts the first value
  // on the left when Op2 is set.
  f->Op = op1;
  f->Op2 = op2;
  return finish(name, v1, &v2);
}

std::unique_ptr<TVantrelMediaCondition> ParseMediaCondition(const TList& l, int32_t& pos, bool orAllowed);

// Kind tells what was found: 0 a feature, 1 a nested condition, 2 content that is valid but not
// understood and evaluates to unknown. Null means invalid tokens, which make the enclosing query
// fail.
std::unique_ptr<TVantrelMediaInParens> ParseMediaInParens(const TVantrelCssToken* t)
{
  if (!t)
    return nullptr;
  auto p = std::make_unique<TVantrelMediaInParens>();
  if (t->Kind == ctkFunction) {
    if (t->Children.Empty() || IsValidTokens(t->Children)) {
      p->Kind = 2;
      return p;
    }
    return nullptr;
  }
  if (t->Kind != ctkParenBlock)
    return nullptr;
  const TList& inner = t->Children;
  int32_t pos = 0;
  if (auto c = ParseMediaCondition(inner, pos, true)) {
    // A condition that covers part of the tokens does not count; the same tokens are then tried as
    // a feature.
    if (pos == inner.Count()) {
      p->Kind = 1;
      p->Condition = std::move(c);
      return p;
    }
  }
  if (auto f = ParseMediaFeature(inner)) {
    p->Kind = 0;
    p->Feature = std::move(f);
    return p;
  }
  if (inner.Empty() || IsValidTokens(inner)) {
    p->Kind = 2;
    return p;
  }
  return nullptr;
}

std::string WordAt(const TList& l, int32_t i)
{
  const TVantrelCssToken* t = At(l, i);
  return t ? t->IdentValue() : std::string();
}

// Reads as much of a condition as it can and leaves pos behind it; on null pos is unchanged.
// Callers must compare pos with the token count, since trailing tokens are not an error here.
std::unique_ptr<TVantrelMediaCondition> ParseMediaCondition(const TList& l, int32_t& pos, bool orAllowed)
{
  auto c = std::make_unique<TVantrelMediaCondition>();
  if (WordAt(l, pos) == "not") {
    auto item = ParseMediaInParens(At(l, pos + 1));
    if (!item)
      return nullptr;
    c->Kind = sidNot;
    c->Items.push_back(std::move(item));
    // "not" takes exactly one item. In "not (a) and (b)" pos stops at "and", and the caller
    // rejects the query.
    pos += 2;
    return c;
  }
  auto first = ParseMediaInParens(At(l, pos));
  if (!first)
    return nullptr;
  c->Items.push_back(std::move(first));
  ++pos;
  bool andAllowed = true;
  for (;;) {
    const std::string w = WordAt(l, pos);
    const bool isAnd = w == "and" && andAllowed, isOr = w == "or" && orAllowed;
    if (!isAnd && !isOr)
      break;
    auto item = ParseMediaInParens(At(l, pos + 1));
    if (!item)
      break; // the keyword is given back
    c->Items.push_back(std::move(item));
    pos += 2;
    // The first keyword fixes the operator, because the two may not be mixed on one level: in "(a)
    // and (b) or (c)" the loop stops at "or".
    if (isAnd)
      orAllowed = false;
    else {
      andAllowed = false;
      c->Kind = sidOr;
    }
  }
  return c;
}

std::unique_ptr<TVantrelMediaQuery> ParseMediaQuery(const TList& l)
{
  auto q = std::make_unique<TVantrelMediaQuery>();
  int32_t pos = 0;
  // The form without a media type comes first, as "not" may open either form: "not (hover)"
  // matches here, while "not print" fails and is read again below.
  if (auto c = ParseMediaCondition(l, pos, true)) {
    if (pos == l.Count()) {
      q->Not = false;
      q->MediaType = 1;
      q->Condition = std::move(c);
      return q;
    }
  }
  // The attempt above may have moved pos before it failed.
  pos = 0;
  bool isNot = false;
  const std::string first = WordAt(l, 0);
  if (first == "not") {
    isNot = true;
    pos = 1;
  } else if (first == "only")
    pos = 1;
  const std::string type = WordAt(l, pos);
  // These words are reserved and cannot name a media type, so "only and (color)" is an error
  // rather than a type called "and".
  if (type.empty() || ListContains(type, "only;not;and;or;layer"))
    return nullptr;
  ++pos;
  // An unknown type becomes -1 + 1 = 0, which matches no medium. The query stays valid, so "not"
  // before such a type makes it true.
  int32_t mediaType = ListIndexOf(type, MediaTypes, -1) + 1;
  std::unique_ptr<TVantrelMediaCondition> cond;
  if (WordAt(l, pos) == "and") {
    ++pos;
    // After a media type "or" is not allowed on the top level; "screen and (a) or (b)" leaves
    // tokens over and fails.
    cond = ParseMediaCondition(l, pos, false);
    if (!cond || pos != l.Count())
      return nullptr;
  } else if (pos != l.Count())
    return nullptr;
  q->Not = isNot;
  q->MediaType = mediaType;
  q->Condition = std::move(cond);
  return q;
}

// Keeps the space in "< =" when the others are filtered out. Otherwise the two tokens would become
// neighbours and ParseMfComparison would read them as "<=".
bool KeepMediaWhitespace(const TVantrelCssToken* before, const TVantrelCssToken* after)
{
  return before && after && (before->Kind == '<' || before->Kind == '>') && after->Kind == '=';
}

bool CompareMediaValue(double a, int32_t op, double b)
{
  // Absorbs float rounding for the operators that include or exclude equality; < and > are
  // compared exactly below. Two infinities differ by NaN, skip this branch and are found equal by
  // the switch.
  if (std::fabs(a - b) < 1e-5) {
    if (op == 1 || op == 2 || op == 61)
      return true;
    if (op == 3)
      return false;
  }
  switch (op) {
  case 1:
    return a <= b;
  case 2:
    return a >= b;
  case 3:
    return a != b;
  case 60:
    return a < b;
  case 61:
    return a == b;
  case 62:
    return a > b;
  default:
    return false;
  }
}

// Viewport units are resolved at each evaluation, so a parsed query stays good after a resize:
// 50vw at a width of 1200 is 600.
double ResolveUnit(double value, uint8_t unit, const TVantrelMediaFeatures& env)
{
  switch (unit) {
  case mvuVw:
    return value * env.Width / 100;
  case mvuVh:
    return value * env.Height / 100;
  case mvuVmin:
    return value * std::min(env.Width, env.Height) / 100;
  case mvuVmax:
    return value * std::max(env.Width, env.Height) / 100;
  default:
    return value;
  }
}

bool EvalMediaFeature(const TVantrelMediaFeature& f, const TVantrelMediaFeatures& env)
{
  double x;
  const std::string& n = f.Name;
  // A zero height would divide by zero. With a positive width the ratio becomes a very large
  // number instead; with no width either there is no ratio, and the feature is false.
  auto ratio = [](double w, double h, double& out) {
    if (h == 0) {
      if (w <= 0)
        return false;
      out = 1e9;
      return true;
    }
    out = w / h;
    return true;
  };
  // Picks the environment's current value, with keywords as string ids to match ConvertMediaValue.
  // A square viewport counts as portrait. Hover, pointer and reduced motion do not come from env
  // but have fixed answers: hover, fine and no-preference.
  if (n == "width")
    x = env.Width;
  else if (n == "height")
    x = env.Height;
  else if (n == "aspect-ratio") {
    if (!ratio(env.Width, env.Height, x))
      return false;
  } else if (n == "orientation")
    x = env.Width > env.Height ? sidLandscape : sidPortrait;
  else if (n == "prefers-color-scheme")
    x = env.PrefersDark ? sidDark : sidLight;
  else if (n == "hover" || n == "any-hover")
    x = GetStringId("hover");
  else if (n == "pointer" || n == "any-pointer")
    x = GetStringId("fine");
  else if (n == "prefers-reduced-motion")
    x = GetStringId("no-preference");
  else if (n == "resolution")
    x = env.Resolution;
  else if (n == "color")
    x = env.Color;
  else if (n == "color-index")
    x = env.ColorIndex;
  else if (n == "monochrome")
    x = env.Monochrome;
  else if (n == "device-width")
    x = env.DeviceWidth;
  else if (n == "device-height")
    x = env.DeviceHeight;
  else if (n == "device-aspect-ratio") {
    if (!ratio(env.DeviceWidth, env.DeviceHeight, x))
      return false;
  } else
    return false;
  const double v1 = ResolveUnit(f.Value, f.ValueUnit, env);
  // The two-sided form keeps the written order: "400px <= width <= 700px" tests 400 <= x and then
  // x <= 700.
  if (f.Op2 != 0)
    return CompareMediaValue(v1, f.Op, x) && CompareMediaValue(x, f.Op2, ResolveUnit(f.Value2, f.Value2Unit, env));
  return CompareMediaValue(x, f.Op, v1);
}

TVantrelTriState EvalCondition(const TVantrelMediaCondition& c, const TVantrelMediaFeatures& env);

TVantrelTriState EvalInParens(const TVantrelMediaInParens& p, const TVantrelMediaFeatures& env)
{
  if (p.Kind == 0 && p.Feature)
    return EvalMediaFeature(*p.Feature, env) ? tsTrue : tsFalse;
  if (p.Kind == 1 && p.Condition)
    return EvalCondition(*p.Condition, env);
  // Content kept as Kind 2 ends here, neither true nor false.
  return tsUnknown;
}

TVantrelTriState EvalCondition(const TVantrelMediaCondition& c, const TVantrelMediaFeatures& env)
{
  if (c.Kind == sidNot)
    return c.Items.empty() ? tsUnknown : Not3(EvalInParens(*c.Items[0], env));
  if (c.Kind == sidOr) {
    TVantrelTriState r = tsFalse;
    for (const auto& i : c.Items) {
      r = Or3(r, EvalInParens(*i, env));
      // Once true, an "or" can no longer change, so the remaining items are not evaluated.
      if (r == tsTrue)
        break;
    }
    return r;
  }
  // A Kind other than "not" and "or" is joined by "and", which also covers a single item. Starting
  // from true leaves the first item's result unchanged.
  TVantrelTriState r = tsTrue;
  for (const auto& i : c.Items) {
    r = And3(r, EvalInParens(*i, env));
    if (r == tsFalse)
      break;
  }
  return r;
}

} // namespace

TVantrelTriState EvalMediaQuery(const TVantrelMediaQuery& q, const TVantrelMediaFeatures& env)
{
  // Besides "all", print and screen are the types that can match; the others in MediaTypes are
  // recognised but stay false.
  bool typeMatches = q.MediaType == 1 || ((q.MediaType == 2 || q.MediaType == 3) && q.MediaType == env.MediaType);
  TVantrelTriState r = typeMatches ? tsTrue : tsFalse;
  if (typeMatches && q.Condition)
    r = And3(tsTrue, EvalCondition(*q.Condition, env));
  // The negation covers type and condition together: "not screen and (color)" is false just when
  // both hold, and an unknown condition stays unknown.
  return q.Not ? Not3(r) : r;
}

bool EvalMediaQueryList(const TVantrelMediaQueryList& list, const TVantrelMediaFeatures& env)
{
  // No queries means no restriction, as for an empty media attribute.
  if (list.Queries.empty())
    return true;
  TVantrelTriState r = tsFalse;
  for (const auto& q : list.Queries) {
    r = Or3(r, EvalMediaQuery(*q, env));
    if (r == tsTrue)
      break;
  }
  // Unknown becomes false at this point and no earlier, so neither a condition that was not
  // understood nor its negation can match.
  return r == tsTrue;
}

std::unique_ptr<TVantrelMediaQueryList> ParseMediaQueryList(const TVantrelCssTokens& tokens)
{
  auto list = std::make_unique<TVantrelMediaQueryList>();
  TVantrelCssTokenList copy;
  // Nesting and filtering rework the list in place, so they run on a copy and leave the caller's
  // tokens as they are.
  CopyTokens(tokens, copy);
  TVantrelCssParser::ParseComponentValues(copy, cpfNest | cpfFilterWhitespace, KeepMediaWhitespace);
  if (copy.Empty())
    return list;
  for (const TVantrelCssTokens& part : SplitByComma(copy)) {
    auto q = ParseMediaQuery(part);
    // A query that fails to parse is replaced by a default one and keeps its place, so an error in
    // one does not discard its neighbours. It also keeps the list from becoming empty, which would
    // match everything.
    list->Queries.push_back(q ? std::move(q) : std::make_unique<TVantrelMediaQuery>());
  }
  return list;
}

std::unique_ptr<TVantrelMediaQueryList> ParseMediaQueryText(std::string_view text)
{
  // The tree stores names, numbers and ids instead of tokens, so this token list may end with the
  // call.
  TVantrelCssTokenList tokens = TVantrelCssTokenizer::Tokenize(text);
  return ParseMediaQueryList(tokens);
}
