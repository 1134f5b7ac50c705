/*
 * Works out the state an element is painted with and reads the values behind it. ScanDocument has
 * to come first: it fills IdMap, registers gradients and animations, and sends style sheets
 * through ParseRules and AddSelectorRule into StyleRules. ComputeState then starts from the
 * parent's state, parses the text that CollectStyle joins from rules and the style attribute into
 * ElementDecls, lays animated values over it and reads one property after another, a declaration
 * going before an attribute of the same name. ElementDecls is shared by the calls, so its content
 * belongs to the element computed last.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <cmath>

#include "Base/Base.Text.h"
#include "Vantrel/css/Vantrel.CssText.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.Internal.h"

using VantrelSvg::IsDigit;

namespace {

// Cuts the word out in upper or lower case wherever it stands. Importance has no weight
// afterwards: declarations rank by their order alone.
std::string RemoveImportant(std::string_view body)
{
  std::string out;
  out.reserve(body.size());
  constexpr std::string_view word = "!important";
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '!' && i + word.size() <= body.size() && SameTextAscii(body.substr(i, word.size()), word)) {
      i += word.size();
      continue;
    }
    out += body[i++];
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Property cascade

void TVantrelSvgRendererBase::ApplyAnimationValues(const TDOMElement& node,
                                                   std::unordered_map<std::string, std::string>& decls)
{
  if (FAnimations)
    FAnimations->ApplyValues(&node, decls);
}

// Strips the quotes, then keeps what stands before the first comma: "Open Sans", serif gives Open
// Sans. Without a comma the text is not trimmed.
std::string TVantrelSvgRendererBase::FirstFontFamily(std::string_view text)
{
  std::string out;
  for (char c : text)
    if (c != '\'' && c != '"')
      out += c;
  size_t comma = out.find(',');
  if (comma != std::string::npos)
    out = TrimAscii(std::string_view(out).substr(0, comma));
  return out;
}

// Reads words up to the size and takes the rest as the family, so without a size no family is set.
// From italic 700 12px/1.5 Arial, serif the state gets italic, weight 700, size 12 and Arial; the
// part after the slash is dropped.
void TVantrelSvgRendererBase::ParseFontShorthand(std::string_view text, TVantrelSvgState& state)
{
  bool sizeSeen = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view word = text.substr(i, end - i);
    if (word.empty()) {
      i = end + 1;
      continue;
    }
    if (sizeSeen) {
      std::string family = FirstFontFamily(TrimAscii(text.substr(i)));
      if (!family.empty())
        state.FontFamily = family;
      return;
    }
    auto has = [word](std::string_view s) { return word.find(s) != std::string_view::npos; };
    const bool digit = IsDigit(word[0]);
    float v = 0;
    if (word == "italic" || word == "oblique")
      state.Italic = true;
    else if (word == "bold" || word == "bolder")
      state.FontWeight = 700;
    else if (word == "lighter")
      state.FontWeight = 300;
    else if (word == "normal") {
      state.Italic = false;
      state.FontWeight = 400;
    } else if (digit && !has("px") && !has("pt") && !has("em") && !has("/")) {
      // A number without a unit or slash is a weight. The clamp keeps it within int32_t, whose
      // upper limit is about 2.1e9, before the cast.
      if (TryParseSvgLength(word, v))
        state.FontWeight = static_cast<int32_t>(std::lround(std::clamp(v, -1e9f, 1e9f)));
    } else if (digit || has("px") || has("pt") || has("em")) {
      std::string_view size = word;
      if (digit && size.find('/') != std::string_view::npos)
        size = size.substr(0, size.find('/'));
      state.FontSize = ParseFontRelativeLength(size, state.FontSize);
      sizeSeen = true;
    }
    i = end + 1;
  }
}

// Sets colour, has and ref together, so that a reference copied from the parent does not outlive a
// plain colour. The state began as a copy of the parent's, so inherit and unreadable colours work
// by changing nothing.
void TVantrelSvgRendererBase::ReadPaint(const std::string& v, TVantrelWebColor& colour, bool& has, std::string& ref,
                                        const TVantrelWebColor& current) const
{
  if (v == "none") {
    has = false;
    ref.clear();
    return;
  }
  if (LowerAscii(v).find("url(") != std::string::npos) {
    ref = ExtractUrlId(v);
    has = true;
    size_t close = v.find(')');
    std::string fallback =
        close == std::string::npos ? std::string() : TrimAscii(std::string_view(v).substr(close + 1));
    // The fallback counts only when the id is unknown. url(#gone) red paints red without a
    // reference, and url(#gone) none switches the paint off, because ParseSvgColor refuses none.
    if (!fallback.empty() && IdMap.find(ref) == IdMap.end()) {
      ref.clear();
      TVantrelWebColor c;
      if (ParseSvgColor(fallback, c))
        colour = c;
      else
        has = false;
    }
    return;
  }
  auto plain = [&](const TVantrelWebColor& c) {
    colour = c;
    has = true;
    ref.clear();
  };
  if (v.size() == 12 && SameTextAscii(v, "currentColor"))
    return plain(current);
  // DrawMarker sets these flags while it renders a marker; without them the word goes on to the
  // colour parser.
  if (HasContextStroke && SameTextAscii(v, "context-stroke"))
    return plain(ContextStrokeColor);
  if (HasContextFill && SameTextAscii(v, "context-fill"))
    return plain(ContextFillColor);
  if (v == "inherit")
    return;
  TVantrelWebColor c;
  if (ParseSvgColor(v, c))
    plain(c);
}

namespace {

// CSS absolute font sizes as factors of medium (16 px), and the relative
// steps larger and smaller.
bool FontSizeKeyword(const std::string& lower, float parentSize, float& size)
{
  static constexpr struct {
    std::string_view Name;
    float Factor;
  } sizes[] = {{"xx-small", 3.0f / 5}, {"x-small", 3.0f / 4}, {"small", 8.0f / 9}, {"medium", 1},
               {"large", 6.0f / 5},    {"x-large", 3.0f / 2}, {"xx-large", 2},     {"xxx-large", 3}};
  // The names are in lower case, so ComputeState lowers and trims the text first; small gives 16 *
  // 8 / 9, about 14.2. When no name fits, size is left untouched.
  for (const auto& k : sizes)
    if (lower == k.Name) {
      size = 16 * k.Factor;
      return true;
    }
  if (lower == "larger")
    size = parentSize * 1.2f;
  else if (lower == "smaller")
    size = parentSize / 1.2f;
  else if (lower == "inherit")
    size = parentSize;
  else
    return false;
  return true;
}

// The position in the list is the value that gets stored, so the order of the words at each call
// is an encoding: a word added in the middle would renumber those after it.
int32_t KeywordIndex(std::string_view value, std::initializer_list<std::string_view> words, int32_t none = -1)
{
  int32_t i = 0;
  for (std::string_view w : words) {
    if (value == w)
      return i;
    ++i;
  }
  return none;
}

} // namespace

// The order of the steps matters: color is settled before fill and stroke, which may ask for
// currentColor, the font shorthand before the single font properties, font-size before
// baseline-shift, and marker before its three parts. A property that is missing or empty keeps the
// inherited value, apart from opacity and the blend mode.
void TVantrelSvgRendererBase::ComputeState(TVantrelSvgState& st, const TDOMElement& node,
                                           const TVantrelSvgState& parent)
{
  st = parent;
  ElementDecls.clear();
  ParseDeclarationList(ElementDecls, CollectStyle(node));
  ApplyAnimationValues(node, ElementDecls);
  auto get = [&](const char* name) {
    auto it = ElementDecls.find(name);
    if (it != ElementDecls.end() && !it->second.empty())
      return it->second;
    return GetAttr(node, name);
  };
  auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  // These two are not inherited, so the copies from the parent are reset; otherwise the child of a
  // group at 0.5 would be faded again.
  st.Opacity = 1;
  st.BlendMode = 0;
  float f = 0;
  std::string v;

  if (!(v = get("color")).empty() && v != "inherit") {
    TVantrelWebColor c;
    // currentColor as the colour itself keeps the inherited colour.
    if (ParseSvgColor(v, c) && !c.IsCurrentColor)
      st.Color = c;
  }
  if (!(v = get("fill")).empty())
    ReadPaint(v, st.FillColor, st.HasFill, st.FillRef, st.Color);
  if (!(v = get("stroke")).empty())
    ReadPaint(v, st.StrokeColor, st.HasStroke, st.StrokeRef, st.Color);
  if (!(v = get("stroke-width")).empty() && TryParseSvgLength(v, f))
    st.StrokeWidth = f;
  if (!(v = get("visibility")).empty()) {
    if (v == "visible")
      st.Hidden = false;
    else if (v == "hidden" || v == "collapse")
      st.Hidden = true;
  }
  if (!(v = get("stroke-linecap")).empty())
    if (int32_t k = KeywordIndex(v, {"butt", "round", "square"}); k >= 0)
      st.LineCap = static_cast<uint8_t>(k);
  if (!(v = get("stroke-linejoin")).empty())
    if (int32_t k = KeywordIndex(v, {"miter", "round", "bevel"}); k >= 0)
      st.LineJoin = static_cast<uint8_t>(k);
  if (!(v = get("stroke-dasharray")).empty()) {
    std::string t = TrimAscii(v);
    if (t == "none" || t == "inherit")
      st.DashArray.clear();
    else
      ParseDashArray(st.DashArray, t);
  }
  if (!(v = get("stroke-dashoffset")).empty() && TryParseSvgLength(v, f))
    st.DashOffset = f;
  if (!(v = get("opacity")).empty() && TryParseSvgLength(v, f))
    st.Opacity = clamp01(f);
  if (!(v = get("fill-opacity")).empty() && TryParseSvgLength(v, f))
    st.FillOpacity = clamp01(f);
  if (!(v = get("stroke-opacity")).empty() && TryParseSvgLength(v, f))
    st.StrokeOpacity = clamp01(f);
  // Looked up in the declarations alone. It runs before the single properties, so a font-size
  // beats the shorthand even when it is written earlier.
  if (auto it = ElementDecls.find("font"); it != ElementDecls.end() && !it->second.empty())
    ParseFontShorthand(it->second, st);
  if (!(v = get("font-family")).empty())
    st.FontFamily = FirstFontFamily(v);
  if (!(v = get("font-size")).empty()) {
    float size = 0;
    if (FontSizeKeyword(LowerAscii(TrimAscii(v)), st.FontSize, size))
      st.FontSize = size;
    else
      st.FontSize = ParseFontRelativeLength(v, st.FontSize);
  }
  if (!(v = get("font-weight")).empty()) {
    if (v == "bold")
      st.FontWeight = 700;
    else if (v == "normal")
      st.FontWeight = 400;
    else if (TryParseSvgLength(v, f))
      st.FontWeight = static_cast<int32_t>(std::lround(std::clamp(f, -1e9f, 1e9f)));
  }
  if (!(v = get("font-style")).empty())
    st.Italic = v == "italic" || v == "oblique";
  if (!(v = get("letter-spacing")).empty()) {
    if (v == "normal")
      st.LetterSpacing = 0;
    else if (TryParseSvgLength(v, f))
      st.LetterSpacing = f;
  }
  // Shifts are fractions of the font size settled above, and negative values move up. At size 20,
  // super gives -8, sub gives 4, and 25% gives 20 * (-25 / 100), which is -5.
  if (!(v = get("baseline-shift")).empty()) {
    std::string t = LowerAscii(v);
    if (t == "super")
      st.BaselineShift = -0.4f * st.FontSize;
    else if (t == "sub")
      st.BaselineShift = 0.2f * st.FontSize;
    else if (t.size() > 1 && t.back() == '%')
      st.BaselineShift = st.FontSize * (-ParseSvgLength(std::string_view(t).substr(0, t.size() - 1)) / 100);
    else if (t != "baseline")
      st.BaselineShift = -ParseSvgLength(t);
  }
  if (!(v = get("dominant-baseline")).empty()) {
    std::string t = LowerAscii(v);
    static constexpr struct {
      std::string_view Name;
      uint8_t Value;
    } baselines[] = {{"hanging", 1},      {"middle", 2},          {"central", 3},
                     {"mathematical", 4}, {"ideographic", 5},     {"text-before-edge", 6},
                     {"text-top", 6},     {"text-after-edge", 7}, {"text-bottom", 7}};
    // An unknown word ends as 0 here instead of keeping the inherited value.
    st.DominantBaseline = 0;
    for (const auto& b : baselines)
      if (t == b.Name)
        st.DominantBaseline = b.Value;
  }
  if (!(v = get("text-anchor")).empty())
    if (int32_t k = KeywordIndex(v, {"start", "end", "middle"}); k >= 0)
      st.TextAnchor = static_cast<uint8_t>(k);
  if (!(v = get("text-decoration")).empty()) {
    std::string t = LowerAscii(v);
    // One bit for each kind of line, so underline line-through gives 1 + 4 = 5. Starting from 0
    // keeps the parent's lines from being added.
    st.Decoration = 0;
    if (t != "none") {
      if (t.find("underline") != std::string::npos)
        st.Decoration |= 1;
      if (t.find("overline") != std::string::npos)
        st.Decoration |= 2;
      if (t.find("line-through") != std::string::npos)
        st.Decoration |= 4;
    }
  }
  if (!(v = get("fill-rule")).empty()) {
    if (v == "evenodd")
      st.EvenOdd = true;
    else if (v == "nonzero")
      st.EvenOdd = false;
  }
  if (!(v = get("paint-order")).empty()) {
    std::string t = LowerAscii(TrimAscii(v));
    if (t == "normal")
      st.StrokeFirst = false;
    else {
      // Only the order of fill and stroke is kept. stroke alone puts the stroke first; fill stroke
      // does not, as 5 is not below 0.
      size_t s = t.find("stroke"), fi = t.find("fill");
      st.StrokeFirst = s != std::string::npos && (fi == std::string::npos || s < fi);
    }
  }
  // The shorthand fills the three references first so that a single property can still replace one
  // of them. none is stored as an empty text, which DrawMarkers takes as no marker.
  if (!(v = get("marker")).empty()) {
    std::string m = v == "none" ? std::string() : v;
    st.MarkerStart = st.MarkerMid = st.MarkerEnd = m;
  }
  if (!(v = get("marker-start")).empty())
    st.MarkerStart = v == "none" ? std::string() : v;
  if (!(v = get("marker-mid")).empty())
    st.MarkerMid = v == "none" ? std::string() : v;
  if (!(v = get("marker-end")).empty())
    st.MarkerEnd = v == "none" ? std::string() : v;
  if (!(v = GetAttr(node, "space")).empty()) {
    if (v == "preserve")
      st.PreserveSpace = true;
    else if (v == "default")
      st.PreserveSpace = false;
  }
  if (!(v = get("mix-blend-mode")).empty()) {
    // The list position is the stored mode, so screen gives 2; the 0 at the end makes an unknown
    // mode count as normal.
    int32_t k = KeywordIndex(v,
                             {"normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge",
                              "color-burn", "hard-light", "soft-light", "difference", "exclusion", "hue", "saturation",
                              "color", "luminosity"},
                             0);
    st.BlendMode = static_cast<uint8_t>(k);
  }
}

// ---------------------------------------------------------------------------
// Style sheets and values

std::string TVantrelSvgRendererBase::GetAttr(const TDOMElement& node, std::string_view name) const
{
  // An animated value goes before the attribute, so code that calls node.GetAttribute directly
  // does not see animation.
  if (FAnimations) {
    std::string v;
    if (FAnimations->GetAnimatedValue(&node, name, v))
      return v;
  }
  return node.GetAttribute(name);
}

// Joins the text below node in document order, leaving out text nodes of white space alone and the
// content of desc, title and metadata. Text that is kept is not trimmed.
std::string TVantrelSvgRendererBase::GetSvgTextContent(const TDOMNode& node)
{
  std::string out;
  for (const TDOMNode* child = node.FirstChild; child; child = child->NextSibling) {
    if (child->NodeType == TDOMNode::ntText) {
      if (!TrimAscii(child->NodeValue).empty())
        out += child->NodeValue;
    } else if (child->NodeType == TDOMNode::ntElement) {
      const auto& tag = static_cast<const TDOMElement*>(child)->TagName;
      if (tag != "desc" && tag != "title" && tag != "metadata")
        out += GetSvgTextContent(*child);
    }
  }
  return out;
}

// Must run before lookups by id or style rule can succeed. The walk covers node and the elements
// below it; a start node that is not an element ends it at once.
void TVantrelSvgRendererBase::ScanDocument(const TDOMNode& node)
{
  // Iterative walk: the reader limits nesting, but hostile input is never
  // allowed to decide the depth of the stack here.
  std::vector<const TDOMNode*> stack{&node};
  while (!stack.empty()) {
    const TDOMNode* n = stack.back();
    stack.pop_back();
    if (n->NodeType != TDOMNode::ntElement)
      continue;
    if (auto* el = dynamic_cast<const TDOMElement*>(n)) {
      // With a repeated id the last element in document order wins in IdMap.
      std::string id = GetAttr(*el, "id");
      if (!id.empty())
        IdMap[id] = el;
      const std::string& tag = el->TagName;
      if (tag == "style" && n != &node) {
        std::string sheet = GetSvgTextContent(*el);
        if (!sheet.empty())
          ParseStyleSheet(sheet);
      } else if (tag == "lineargradient" || tag == "radialgradient") {
        ReadGradientElement(*el, tag == "radialgradient");
      } else if (tag == "animate" || tag == "animatetransform" || tag == "set") {
        // The parent goes along as the element that contains the animation, or null when it is not
        // an element. The kind is 0 for animate, 1 for animatetransform and 2 for set.
        const TDOMNode* parent = el->ParentNode;
        AddAnimation(
            *el, parent && parent->NodeType == TDOMNode::ntElement ? static_cast<const TDOMElement*>(parent) : nullptr,
            tag == "animate" ? 0
            : tag == "set"   ? 2
                             : 1);
      }
    }
    // Children in document order: push them reversed.
    for (const TDOMNode* child = n->LastChild; child; child = child->PreviousSibling)
      stack.push_back(child);
  }
}

void TVantrelSvgRendererBase::ParseStyleSheet(std::string_view text)
{
  ParseRules(text, true);
}

bool TVantrelSvgRendererBase::MediaMatches(std::string_view prelude) const
{
  // Only the colour-scheme feature is evaluated; every other query is
  // treated as not matching.
  std::string q;
  // Dropping white space leaves one spelling to compare: screen and (prefers-color-scheme: dark)
  // becomes screenand(prefers-color-scheme:dark). The cast keeps bytes above 127 from counting as
  // negative where char is signed.
  for (char c : prelude)
    if (static_cast<uint8_t>(c) > 32)
      q += LowerAscii(c);
  for (std::string_view lead : {"", "screenand", "alland", "onlyscreenand"}) {
    if (q == std::string(lead) + "(prefers-color-scheme:dark)")
      return DarkTheme;
    if (q == std::string(lead) + "(prefers-color-scheme:light)")
      return !DarkTheme;
  }
  return false;
}

// Takes one comment, at-rule or rule per turn and moves p past it. Reading ends when no opening
// brace follows or a plain rule lacks its closing brace.
void TVantrelSvgRendererBase::ParseRules(std::string_view text, bool evaluateMedia)
{
  const size_t n = text.size();
  size_t p = 0;
  while (p < n) {
    while (p < n && static_cast<uint8_t>(text[p]) <= 32)
      ++p;
    if (p >= n)
      break;
    if (text[p] == '/' && p + 1 < n && text[p + 1] == '*') {
      size_t end = text.find("*/", p + 2);
      p = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    const size_t brace = text.find('{', p);
    if (brace == std::string_view::npos)
      break;
    if (text[p] == '@') {
      // An at-rule that ends in a semicolon before the next brace, such as @import, has no block;
      // without this step the rule after it would be taken for one.
      size_t semi = text.find(';', p);
      if (semi != std::string_view::npos && semi < brace) {
        p = semi + 1;
        continue;
      }
      // At-rule blocks hold rules with braces of their own, so the depth is counted to find the
      // matching one. An unclosed block reaches to the end of the text.
      int depth = 0;
      size_t close = n;
      for (size_t q = brace; q < n; ++q) {
        if (text[q] == '{')
          ++depth;
        else if (text[q] == '}' && --depth == 0) {
          close = q;
          break;
        }
      }
      std::string_view head = text.substr(p, brace - p);
      // The inner call passes false, so an @media nested in a matching one is skipped and the
      // recursion goes one level deep.
      if (evaluateMedia && head.size() >= 6 && SameTextAscii(head.substr(0, 6), "@media") &&
          MediaMatches(head.substr(6)))
        ParseRules(text.substr(brace + 1, close - std::min(close, brace + 1)), false);
      p = close >= n ? n : close + 1;
      continue;
    }
    const size_t close = text.find('}', brace + 1);
    if (close == std::string_view::npos)
      break;
    const std::string body = TrimAscii(RemoveImportant(text.substr(brace + 1, close - brace - 1)));
    const std::string selectors = TrimAscii(text.substr(p, brace - p));
    // Moved on before the test for an empty body; the continue would otherwise meet the same rule
    // for ever.
    p = close + 1;
    if (body.empty())
      continue;
    std::vector<std::string> list;
    SplitQuoted(selectors, list, ",", "", "\"");
    for (const std::string& s : list) {
      std::string sel = TrimAscii(s);
      if (!sel.empty())
        AddSelectorRule(sel, body);
    }
  }
}

// The form of the key tells the kind of selector: #id keeps its case, .Note becomes note, rect
// becomes @rect and rect.note becomes @rect.note. The part after the last space decides, so g
// .note is stored as note. CollectStyle must build its keys the same way.
void TVantrelSvgRendererBase::AddSelectorRule(std::string_view selector, const std::string& body)
{
  if (selector.find_first_of(":[") != std::string_view::npos)
    return;
  size_t space = selector.rfind(' ');
  std::string_view part = space == std::string_view::npos ? selector : selector.substr(space + 1);
  if (part.empty())
    return;
  std::string key;
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (part[0] == '#' && part.size() > 1)
    key = std::string(part);
  else if (part[0] == '.' && part.size() > 1)
    key = LowerAscii(part.substr(1));
  else if (part.find('.', 1) != std::string_view::npos || isLetter(part[0]))
    key = "@" + LowerAscii(part);
  else
    return;
  // Rules with the same key are joined in sheet order. From fill:red and a later fill:blue comes
  // fill:red;fill:blue, and ParseDeclarationList lets the last one win.
  auto [it, added] = StyleRules.try_emplace(key, body);
  if (!added)
    it->second += ";" + body;
}

// The order of the pieces is the cascade, since a later declaration replaces an earlier one. For a
// rect with class a and id b the keys are @rect, a, @rect.a and #b, and the style attribute comes
// last.
std::string TVantrelSvgRendererBase::CollectStyle(const TDOMElement& node) const
{
  std::string out;
  auto append = [&out](std::string_view text) {
    if (!out.empty())
      out += ';';
    out += text;
  };
  if (!StyleRules.empty()) {
    auto add = [&](const std::string& key) {
      auto it = StyleRules.find(key);
      if (it != StyleRules.end())
        append(it->second);
    };
    add("@" + node.TagName);
    const std::string classes = GetAttr(node, "class");
    size_t i = 0;
    while (i < classes.size()) {
      size_t end = classes.find(' ', i);
      if (end == std::string::npos)
        end = classes.size();
      if (end > i) {
        std::string word = LowerAscii(std::string_view(classes).substr(i, end - i));
        add(word);
        add("@" + node.TagName + "." + word);
      }
      i = end + 1;
    }
    const std::string id = GetAttr(node, "id");
    if (!id.empty())
      add("#" + id);
  }
  const std::string style = GetAttr(node, "style");
  if (!style.empty())
    append(style);
  return out;
}

namespace {

// Calls f(name, value) for each "name: value" piece of a declaration text.
template <typename F> void ForEachDeclaration(std::string_view text, F f)
{
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string_view::npos)
      end = text.size();
    std::string piece = TrimAscii(text.substr(i, end - i));
    // The first colon splits, so a value may contain further ones; a piece without a colon is
    // dropped.
    size_t colon = piece.find(':');
    if (colon != std::string::npos)
      f(TrimAscii(std::string_view(piece).substr(0, colon)), TrimAscii(std::string_view(piece).substr(colon + 1)));
    i = end + 1;
  }
}

} // namespace

// Names are stored in lower case, so lookups must use that form. Entries already in map stay
// unless text names them again, which is why ComputeState clears ElementDecls first.
void TVantrelSvgRendererBase::ParseDeclarationList(std::unordered_map<std::string, std::string>& map,
                                                   std::string_view text)
{
  ForEachDeclaration(text,
                     [&map](const std::string& name, std::string value) { map[LowerAscii(name)] = std::move(value); });
}

// The last match wins, as in ParseDeclarationList.
std::string TVantrelSvgRendererBase::FindDeclaration(std::string_view text, std::string_view name)
{
  std::string found;
  ForEachDeclaration(text, [&](const std::string& n, std::string value) {
    if (SameTextAscii(n, name))
      found = std::move(value);
  });
  return found;
}

std::string TVantrelSvgRendererBase::LookupDeclaration(const std::unordered_map<std::string, std::string>& map,
                                                       const std::string& name)
{
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

bool TVantrelSvgRendererBase::ParseSvgColor(std::string_view input, TVantrelWebColor& colour)
{
  std::string text = TrimAscii(input);
  if (text.empty() || text == "none")
    return false;
  // Variables are not looked up; their fallback stands in. In var(--a, var(--b, red)) the first
  // comma is at depth 1, the last bracket is taken off the rest, and the next rounds get var(--b,
  // red) and then red. Each round shortens the text, so the loop ends. Without a comma there is no
  // colour.
  while (LowerAscii(std::string_view(text).substr(0, 4)) == "var(") {
    int depth = 1;
    size_t i = 4, comma = std::string::npos;
    for (; i < text.size(); ++i) {
      if (text[i] == '(')
        ++depth;
      else if (text[i] == ')' && --depth == 0)
        break;
      else if (text[i] == ',' && depth == 1) {
        comma = i;
        break;
      }
    }
    if (comma == std::string::npos)
      return false;
    std::string fallback = TrimAscii(std::string_view(text).substr(comma + 1));
    if (!fallback.empty() && fallback.back() == ')') {
      fallback.pop_back();
      fallback = TrimAscii(fallback);
    }
    text = std::move(fallback);
  }
  if (text == "none")
    return false;
  const std::string lower = LowerAscii(text);
  if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0) {
    size_t i = text.find('(') + 1;
    double comp[4] = {0, 0, 0, 0};
    bool alphaPercent = false;
    int count = 0;
    while (count < 4) {
      while (i < text.size() && (text[i] == '\t' || text[i] == ' ' || text[i] == ',' || text[i] == '/'))
        ++i;
      if (i >= text.size() || text[i] == ')')
        break;
      size_t start = i;
      while (i < text.size() && (text[i] == '-' || text[i] == '.' || IsDigit(text[i])))
        ++i;
      if (i == start)
        break;
      double v = ParseSvgNumber(std::string_view(text).substr(start, i - start));
      if (i < text.size() && text[i] == '%') {
        // Percentages of the three colours are scaled to 255 at once, so 50% is 127.5 and rounds
        // to 128. Alpha is only flagged, because its plain form runs from 0 to 1 and needs another
        // factor.
        if (count < 3)
          v = v * 255 / 100;
        else
          alphaPercent = true;
        ++i;
      }
      comp[count++] = v;
    }
    if (count < 3)
      return false;
    auto channel = [](double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    uint8_t alpha = 255;
    if (count == 4)
      alpha = channel(alphaPercent ? comp[3] * 255 / 100 : comp[3] * 255);
    colour = TVantrelWebColor::Create(channel(comp[0]), channel(comp[1]), channel(comp[2]), alpha);
    return true;
  }
  return TVantrelWebColor::TryParse(text, colour);
}

// Takes what stands between the hash and the closing bracket: url('#a') leaves a' and then a once
// the quote is off. A bare #a works too, as a missing bracket takes the rest of the text. Without
// a hash the result is empty.
std::string TVantrelSvgRendererBase::ExtractUrlId(std::string_view text)
{
  size_t hash = text.find('#');
  if (hash == std::string_view::npos)
    return {};
  std::string_view rest = text.substr(hash + 1);
  size_t close = rest.find(')');
  std::string id = TrimAscii(rest.substr(0, close));
  if (!id.empty() && id.front() == '\'')
    id.erase(0, 1);
  if (!id.empty() && id.back() == '\'')
    id.pop_back();
  return id;
}
