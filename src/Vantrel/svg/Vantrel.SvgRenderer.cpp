/*
 * Turns SVG text into a DOM tree and walks that tree to issue drawing calls. LoadFromText drops
 * the old document, expands DOCTYPE entities, parses, settles size and viewBox, then prepares
 * animations. RenderDocument applies pending animated values and recurses through RenderChildren
 * and RenderElement, computing an element's state from its parent's. FRoot, IdMap and the
 * animation targets are raw pointers into FDocument, so they must not outlive it. Without a
 * successful load, rendering does nothing; a new time or current color shows at the next render.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <cmath>

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"

TVantrelSvgRendererBase::~TVantrelSvgRendererBase() = default;

// ---------------------------------------------------------------------------
// Recognition

bool IsSvgText(std::string_view text)
{
  text = WithoutUtf8Bom(text);
  const size_t n = text.size();
  if (n < 4)
    return false;
  size_t p = 0;
  while (p < n) {
    while (p < n && static_cast<uint8_t>(text[p]) < 33)
      ++p;
    if (p >= n)
      break;
    // Setting bit 0x20 lower-cases an ASCII letter: 'S' is 0x53 and becomes 0x73, 's'. So "<SVG"
    // is accepted as well.
    if (n - p >= 4 && text[p] == '<' && (text[p + 1] | 0x20) == 's' && (text[p + 2] | 0x20) == 'v' &&
        (text[p + 3] | 0x20) == 'g')
      return true;
    if (n - p < 2 || text[p] != '<')
      return false;
    if (text[p + 1] == '?') {
      size_t e = text.find("?>", p + 2);
      p = e == std::string_view::npos ? n : e + 2;
    } else if (text.substr(p, 4) == "<!--") {
      size_t e = text.find("-->", p + 4);
      p = e == std::string_view::npos ? n : e + 3;
    } else if (text[p + 1] == '!') {
      // A '>' ends the declaration only outside the brackets of the internal subset. In <!DOCTYPE
      // svg [<!ENTITY a "]>">]> the quoted value is jumped over whole, the '>' after it is ignored
      // at depth 1, the ']' brings the depth back to 0 and the last '>' ends the scan.
      int depth = 0;
      size_t q = p + 1;
      bool done = false;
      while (q < n && !done) {
        char c = text[q];
        if (c == '"' || c == '\'') {
          size_t e = text.find(c, q + 1);
          q = e == std::string_view::npos ? n : e + 1;
        } else if (text.substr(q, 4) == "<!--") {
          // Comments are skipped as a unit because a lone apostrophe inside one would otherwise be
          // taken for an opening quote.
          size_t e = text.find("-->", q + 4);
          q = e == std::string_view::npos ? n : e + 3;
        } else {
          if (c == '[')
            ++depth;
          else if (c == ']' && depth > 0)
            --depth;
          else if (c == '>' && depth == 0)
            done = true;
          ++q;
        }
      }
      p = q;
    } else {
      return false;
    }
  }
  return false;
}

bool IsSvgData(const void* buffer, int32_t size)
{
  if (!buffer || size <= 0)
    return false;
  return IsSvgText(std::string_view(static_cast<const char*>(buffer), size_t(size)));
}

// ---------------------------------------------------------------------------
// Loading

void TVantrelSvgRendererBase::ExpandEntities(std::string& text, size_t doctypeStart, size_t doctypeEnd)
{
  const size_t open = text.find('[', doctypeStart);
  if (open == std::string::npos || open >= doctypeEnd)
    return;
  const size_t close = text.find(']', open + 1);
  if (close == std::string::npos || close >= doctypeEnd)
    return;
  const std::string_view subset = std::string_view(text).substr(open + 1, close - open - 1);
  struct Entity {
    std::string Name, Value;
  };
  std::vector<Entity> entities;
  std::unordered_map<std::string, size_t> byName; // the first declaration of a name counts
  size_t p = 0;
  while ((p = subset.find("<!ENTITY", p)) != std::string_view::npos) {
    p += 8;
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) < 33)
      ++p;
    size_t nameStart = p;
    // The name ends at whitespace or a quote; for an external entity the next thing is then a
    // keyword rather than a quote, and the declaration is passed over.
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) >= 33 && subset[p] != '"' && subset[p] != '\'')
      ++p;
    std::string name(subset.substr(nameStart, p - nameStart));
    while (p < subset.size() && static_cast<uint8_t>(subset[p]) < 33)
      ++p;
    if (p >= subset.size() || (subset[p] != '"' && subset[p] != '\''))
      continue; // external or parameter entity
    const char quote = subset[p];
    size_t end = subset.find(quote, p + 1);
    if (end == std::string_view::npos)
      end = subset.size();
    std::string value(subset.substr(p + 1, end - p - 1));
    p = end;
    if (!name.empty()) {
      // A repeated name still gets a slot in entities, but byName keeps the index of the first
      // one. The index doubles as the declaration order that the expansion below compares.
      byName.try_emplace(name, entities.size());
      entities.push_back({std::move(name), std::move(value)});
    }
  }
  if (entities.empty())
    return;
  // One pass with an explicit stack: a reference to entity k expands to its
  // value, in which only entities declared after k are expanded again (the
  // result of replacing each entity in turn over the whole text).
  struct Frame {
    std::string_view Text;
    size_t Pos;
    size_t MinIndex;
  };
  // The tail is copied because the frames hold views into it; entities is likewise left unchanged
  // from here on, as its values are viewed too.
  const std::string tail = text.substr(doctypeEnd + 1 <= text.size() ? doctypeEnd + 1 : text.size());
  std::string out;
  out.reserve(tail.size());
  std::vector<Frame> stack{{tail, 0, 0}};
  // The budget is charged with the length of each value inserted, which bounds the output of
  // nested entities that multiply one another.
  int64_t budget = static_cast<int64_t>(EntityBudget);
  bool spent = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Pos >= f.Text.size()) {
      stack.pop_back();
      continue;
    }
    // Once the budget is spent no more references are looked for, so the frames still on the stack
    // just copy out their remaining text.
    size_t amp = spent ? std::string_view::npos : f.Text.find('&', f.Pos);
    if (amp == std::string_view::npos) {
      out.append(f.Text.substr(f.Pos));
      f.Pos = f.Text.size();
      continue;
    }
    out.append(f.Text.substr(f.Pos, amp - f.Pos));
    size_t semi = f.Text.find(';', amp + 1);
    auto it = semi == std::string_view::npos ? byName.end()
                                             : byName.find(std::string(f.Text.substr(amp + 1, semi - amp - 1)));
    // With a = "x&b;" at index 0 and b = "y" at index 1, "&a;" pushes a frame with MinIndex 1,
    // where b qualifies, giving "xy". A reference back to a has index 0 and stays as written.
    // MinIndex grows with every nested frame, so cycles end. Unknown names such as "&amp;" also
    // stay, for the XML parser to handle.
    if (it == byName.end() || it->second < f.MinIndex) {
      out += '&';
      f.Pos = amp + 1;
      continue;
    }
    const Entity& e = entities[it->second];
    budget -= static_cast<int64_t>(e.Value.size());
    if (budget < 0) {
      spent = true; // the rest stays as written
      out += '&';
      f.Pos = amp + 1;
      continue;
    }
    // The position must be advanced before push_back, which may reallocate the stack and leave f
    // dangling.
    f.Pos = semi + 1;
    stack.push_back({e.Value, 0, it->second + 1});
  }
  text.replace(doctypeEnd + 1 <= text.size() ? doctypeEnd + 1 : text.size(), std::string::npos, out);
}

// Everything that points into the document is released before FDocument itself.
void TVantrelSvgRendererBase::Clear()
{
  FreeImages();
  IdMap.clear();
  StyleRules.clear();
  ClearPaintServers();
  FAnimations.reset();
  FAnimationTime = 0;
  FAnimationDirty = FPaintServersAnimated = false;
  FRoot = nullptr;
  FDocument.reset();
}

bool TVantrelSvgRendererBase::LoadFromBuffer(const void* data, int32_t size, float& width, float& height)
{
  width = height = 0;
  if (!data || size <= 0)
    return false;
  return LoadFromText(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), width, height);
}

// Empty input returns before Clear and leaves the current document loaded, whereas a parse failure
// comes after it and leaves none. On failure width and height are 0.
bool TVantrelSvgRendererBase::LoadFromText(const std::string& input, float& width, float& height)
{
  width = height = 0;
  if (input.empty())
    return false;
  Clear();
  std::string text = input;
  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype != std::string::npos) {
    size_t q = doctype + 9, end = text.size();
    while (q < text.size()) {
      if (text[q] == '[') {
        // Jumping from '[' to just after the next ']' keeps the '>' of the declarations in between
        // from being taken for the end of the DOCTYPE. Without a closing '>', end stays at the
        // text size and everything from the DOCTYPE on is erased.
        size_t e = text.find(']', q + 1);
        if (e == std::string::npos) {
          q = text.size();
          break;
        }
        q = e + 1;
      } else if (text[q] == '>') {
        end = q;
        break;
      } else {
        ++q;
      }
    }
    // Expansion has to come before the erase, since it reads the declarations that the erase
    // removes.
    ExpandEntities(text, doctype, end);
    text.erase(doctype, end == text.size() ? std::string::npos : end - doctype + 1);
  }
  // A parser exception is treated like a missing root element: the load returns false and nothing
  // is thrown to the caller.
  try {
    FDocument = ParseXml(text);
  } catch (...) {
    FDocument.reset();
  }
  if (!FDocument || !FDocument->DocumentElement) {
    FDocument.reset();
    return false;
  }
  FRoot = FDocument->DocumentElement.get();
  ParseViewBox(FRoot->GetAttribute("viewBox"), FViewBox[0], FViewBox[1], FViewBox[2], FViewBox[3]);
  // A percentage has nothing to refer to at the root, so it counts as missing and gives 0.
  auto size = [this](const char* name) {
    std::string t = TrimAscii(FRoot->GetAttribute(name));
    return t.empty() || t.back() == '%' ? 0.0f : ParseSvgLength(t);
  };
  float w = size("width"), h = size("height");
  // Recorded before the fallbacks below fill in w and h, so it is true only when the document
  // itself states both sizes.
  FHasSize = w > 0 && h > 0;
  FOverflowNotHidden = LowerAscii(TrimAscii(FRoot->GetAttribute("overflow"))) != "hidden";
  float& vw = FViewBox[2];
  float& vh = FViewBox[3];
  // A missing side follows the viewBox proportions: width 200 with a 100 by 50 viewBox gives
  // height 50 * 200 / 100 = 100. With neither side given the viewBox size is used, with one side
  // and no viewBox the result is square, and with nothing at all it is 300 by 150.
  if (w <= 0 && h > 0 && vw > 0 && vh > 0)
    w = vw * h / vh;
  if (h <= 0 && w > 0 && vw > 0 && vh > 0)
    h = vh * w / vw;
  if (w <= 0 && vw > 0)
    w = vw;
  if (h <= 0 && vh > 0)
    h = vh;
  if (w <= 0 && h > 0)
    w = h;
  if (h <= 0 && w > 0)
    h = w;
  // The negated comparison also catches NaN, which "w <= 0" would let through.
  if (!(w > 0))
    w = 300;
  if (!(h > 0))
    h = 150;
  // Without a usable viewBox, user units map one to one to the final size. After this both viewBox
  // sizes are positive, which RenderDocument relies on for its viewport.
  if (!(vw > 0))
    vw = w;
  if (!(vh > 0))
    vh = h;
  width = w;
  height = h;
  FRootState = TVantrelSvgState{};
  FLanguage = "en";
  ScanDocument(*FRoot);
  // PrepareAnimations resolves target ids through IdMap, which Clear emptied, so it has to follow
  // the scan.
  PrepareAnimations();
  // FBaseState acts as the parent of the root element. It is kept apart from FRootState so the
  // root can be computed again when the color or an animation changes.
  FBaseState = FRootState;
  ComputeState(FRootState, *FRoot, FBaseState);
  return true;
}

// Changes the color the root inherits from. Only the root state is computed again here, because
// the states of its descendants are derived afresh during rendering.
void TVantrelSvgRendererBase::SetCurrentColor(const TVantrelWebColor& color)
{
  if (TVantrelWebColor::Equals(color, FBaseState.Color))
    return;
  FBaseState.Color = color;
  if (FRoot)
    ComputeState(FRootState, *FRoot, FBaseState);
}

// An attribute that is present but empty counts as missing and yields the fallback, as does a null
// node.
std::string TVantrelSvgRendererBase::GetAttr(const TDOMElement* node, std::string_view name,
                                             std::string_view fallback) const
{
  if (!node)
    return std::string(fallback);
  std::string v = GetAttr(*node, name);
  return v.empty() ? std::string(fallback) : v;
}

// The reference length SVG defines for percentages that are neither horizontal nor vertical. A 30
// by 40 viewport gives sqrt(2500 / 2), about 35.36, and a square one gives its side.
float TVantrelSvgRendererBase::NormalizedDiagonal() const
{
  return std::sqrt((FViewportWidth * FViewportWidth + FViewportHeight * FViewportHeight) / 2);
}

// Accepts a list separated by commas or spaces. A token matches the whole language or its leading
// part: "en" matches an FLanguage of "en-us", but "en-us" does not match "en". The added hyphen
// stops "e" from matching "en". Only the token is lower-cased, so FLanguage must already be in
// lower case.
bool TVantrelSvgRendererBase::MatchesSystemLanguage(std::string_view text) const
{
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" ,", i);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > i) {
      std::string token = LowerAscii(text.substr(i, end - i));
      if (token == FLanguage || (token.size() < FLanguage.size() && FLanguage.rfind(token + "-", 0) == 0))
        return true;
    }
    i = end + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Element rendering

void TVantrelSvgRendererBase::DrawImage(const std::string&, float, float, float, float) {}

// Paints the whole document. Animated values come first, since they can change the root state that
// is handed to the children.
void TVantrelSvgRendererBase::RenderDocument()
{
  if (!FRoot)
    return;
  ApplyAnimatedValues();
  // With FKeepBudget set, the element budget carries over from the previous render instead of
  // starting afresh; the clip budget is renewed either way.
  if (!FKeepBudget)
    FElementBudget = ElementBudgetPerRender;
  FClipBudget = ElementBudgetPerRender;
  FViewportWidth = FViewBox[2];
  FViewportHeight = FViewBox[3];
  RenderChildren(*FRoot, FRootState);
}

void TVantrelSvgRendererBase::ApplyElementTransform(const TDOMElement& node)
{
  TVantrelMatrix m;
  if (GetElementTransform(node, m))
    ApplyTransform(m);
}

// Returns whether a group was pushed. The caller must keep the result and call PopOpacity only
// when it is true; full opacity needs no group.
bool TVantrelSvgRendererBase::BeginOpacityGroup(const TVantrelSvgState& state)
{
  if (state.Opacity >= 1)
    return false;
  PushOpacity(state.Opacity);
  return true;
}

void TVantrelSvgRendererBase::RenderChildren(const TDOMElement& node, const TVantrelSvgState& parentState)
{
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    // Text and other non-element nodes are skipped, which is also what makes the cast below valid.
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& child = static_cast<const TDOMElement&>(*c);
    TVantrelSvgState st;
    ComputeState(st, child, parentState);
    RenderElement(child, st);
  }
}

// Dispatches on the tag name; an unlisted element draws nothing, and neither do its children.
void TVantrelSvgRendererBase::RenderElement(const TDOMElement& node, const TVantrelSvgState& state)
{
  std::string display = GetAttr(node, "display");
  if (display.empty())
    display = FindDeclaration(GetAttr(node, "style"), "display");
  if (display.empty())
    display = FindDeclaration(CollectStyle(node), "display");
  if (display == "none")
    return;
  // Elements are normally charged only inside nested use or marker content, where a short document
  // can multiply into a huge number of drawn elements. Content drawn through a single use level is
  // free.
  if (FUseDepth > 1 || FMarkerDepth > 1 || FCountEveryElement) {
    if (FElementBudget <= 0)
      return;
    --FElementBudget;
  }
  const std::string& name = node.TagName;
  // A symbol is drawn only through RenderUse, which renders its children directly.
  if (name == "symbol")
    return;
  // Containers are still entered when hidden, because a descendant may set its own visibility back
  // to visible.
  if (state.Hidden && name != "g" && name != "a" && name != "svg" && name != "use" && name != "switch" &&
      name != "text")
    return;
  if (name == "g" || name == "a") {
    bool mask, group;
    OpenFrame(node, state, mask, group);
    RenderChildren(node, state);
    CloseFrame(mask, group);
  } else if (name == "svg")
    RenderNestedSvg(node, state);
  else if (name == "rect")
    RenderRect(node, state);
  else if (name == "circle")
    RenderCircle(node, state);
  else if (name == "ellipse")
    RenderEllipse(node, state);
  else if (name == "line")
    RenderLine(node, state);
  else if (name == "path")
    RenderPath(node, state);
  else if (name == "polyline")
    RenderPoly(node, state, false);
  else if (name == "polygon")
    RenderPoly(node, state, true);
  else if (name == "text")
    RenderTextElement(node, state);
  else if (name == "image")
    RenderImage(node, state);
  else if (name == "use")
    RenderUse(node, state);
  else if (name == "switch")
    RenderSwitch(node, state);
  else if (name == "defs")
    CollectDefsGradients(node);
  else if (name == "lineargradient" || name == "radialgradient")
    ReadGradientElement(node, name == "radialgradient");
}

// Maps the viewBox onto an area of w by h, with a separate factor for each axis: 100 by 50 into
// 200 by 150 gives 2 and 3. The shift by the origin is in viewBox units, so it follows the
// scaling. Nothing happens if any size is practically zero.
void TVantrelSvgRendererBase::ApplyViewBox(float vx, float vy, float vw, float vh, float w, float h)
{
  if (!(vw > 0.0001f && vh > 0.0001f && w > 0.0001f && h > 0.0001f))
    return;
  TVantrelMatrix t;
  const float sx = w / vw, sy = h / vh;
  if (std::fabs(sx - 1) > 0.0001f || std::fabs(sy - 1) > 0.0001f) {
    TVantrelMatrix::Scaling(t, sx, sy);
    ApplyTransform(t);
  }
  if (std::fabs(vx) > 0.0001f || std::fabs(vy) > 0.0001f) {
    TVantrelMatrix::Translation(t, -vx, -vy);
    ApplyTransform(t);
  }
}

// Draws the referenced element at the position of the use element. All checks that can return
// early come before OpenFrame, so no frame is left open.
void TVantrelSvgRendererBase::RenderUse(const TDOMElement& node, const TVantrelSvgState& state)
{
  if (IdMap.empty() || FUseDepth >= MaxUseDepth)
    return;
  const std::string href = GetHref(node);
  if (href.empty() || href[0] != '#')
    return;
  auto it = IdMap.find(href.substr(1));
  if (it == IdMap.end())
    return;
  const TDOMElement& target = *it->second;
  // An element that contains this use, or is it, would draw itself endlessly. Loops through
  // several use elements are not seen here and end at MaxUseDepth.
  for (const TDOMNode* a = &node; a; a = a->ParentNode)
    if (a == &target)
      return;
  const float x = ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth);
  const float y = ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight);
  bool mask, group;
  OpenFrame(node, state, mask, group);
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f) {
    TVantrelMatrix t;
    TVantrelMatrix::Translation(t, x, y);
    ApplyTransform(t);
  }
  TVantrelSvgState targetState;
  // The target inherits from the use element, not from the parent it has in the document.
  ComputeState(targetState, target, state);
  ++FUseDepth;
  if (target.TagName != "symbol")
    RenderElement(target, targetState);
  else {
    const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
    const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
    float vx, vy, vw, vh;
    ParseViewBox(GetAttr(target, "viewBox"), vx, vy, vw, vh);
    ApplyViewBox(vx, vy, vw, vh, w, h);
    RenderChildren(target, targetState);
  }
  --FUseDepth;
  CloseFrame(mask, group);
}

// Draws at most one child: the first whose systemLanguage matches or, if none does, the first
// without any condition. A matching language therefore wins even when an unconditional child
// stands before it.
void TVantrelSvgRendererBase::RenderSwitch(const TDOMElement& node, const TVantrelSvgState& state)
{
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  const bool group = BeginOpacityGroup(state);
  const TDOMElement* chosen = nullptr;
  const TDOMElement* fallback = nullptr;
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& child = static_cast<const TDOMElement&>(*c);
    const std::string lang = GetAttr(child, "systemLanguage");
    if (!lang.empty()) {
      if (MatchesSystemLanguage(lang)) {
        chosen = &child;
        break;
      }
    } else if (!fallback && GetAttr(child, "requiredFeatures").empty() &&
               GetAttr(child, "requiredExtensions").empty()) {
      fallback = &child;
    }
  }
  if (!chosen)
    chosen = fallback;
  if (chosen) {
    TVantrelSvgState st;
    ComputeState(st, *chosen, state);
    RenderElement(*chosen, st);
  }
  if (group)
    PopOpacity();
  RestoreTransform();
}

void TVantrelSvgRendererBase::RenderNestedSvg(const TDOMElement& node, const TVantrelSvgState& state)
{
  // Position and size refer to the outer viewport, so they are read before FViewportWidth and
  // FViewportHeight change.
  const float x = ParseSvgLengthRef(GetAttr(&node, "x", "0"), FViewportWidth);
  const float y = ParseSvgLengthRef(GetAttr(&node, "y", "0"), FViewportHeight);
  const float w = ParseSvgLengthRef(GetAttr(&node, "width", "0"), FViewportWidth);
  const float h = ParseSvgLengthRef(GetAttr(&node, "height", "0"), FViewportHeight);
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(node, "viewBox"), vx, vy, vw, vh);
  std::string overflow = LowerAscii(TrimAscii(GetAttr(node, "overflow")));
  if (overflow.empty())
    overflow = LowerAscii(TrimAscii(FindDeclaration(CollectStyle(node), "overflow")));
  const bool clip = overflow != "visible" && w > 0 && h > 0;
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  const bool group = BeginOpacityGroup(state);
  TVantrelMatrix t;
  if (std::fabs(x) > 0.0001f || std::fabs(y) > 0.0001f) {
    TVantrelMatrix::Translation(t, x, y);
    ApplyTransform(t);
  }
  // The clip rectangle is w by h in outer units, so it is set after the move to x, y but before
  // the viewBox scaling. A missing width or height reads as 0 and disables it.
  if (clip) {
    MoveTo(0, 0);
    LineTo(w, 0);
    LineTo(w, h);
    LineTo(0, h);
    ClosePath();
    ClipToPath(false);
  }
  ApplyViewBox(vx, vy, vw, vh, w, h);
  const float savedW = FViewportWidth, savedH = FViewportHeight;
  // Percentages inside refer to the inner coordinate system: with a 100 by 50 viewBox, a width of
  // 50% is 50 units. The old viewport is put back afterwards for the following siblings.
  if (vw > 0.0001f && vh > 0.0001f) {
    FViewportWidth = vw;
    FViewportHeight = vh;
  } else if (w > 0.0001f && h > 0.0001f) {
    FViewportWidth = w;
    FViewportHeight = h;
  }
  RenderChildren(node, state);
  FViewportWidth = savedW;
  FViewportHeight = savedH;
  if (group)
    PopOpacity();
  RestoreTransform();
}

// The transform is applied first so that the clip path and mask are set up in the element's own
// coordinates. The two flags must be handed to the matching CloseFrame.
void TVantrelSvgRendererBase::OpenFrame(const TDOMElement& node, const TVantrelSvgState& state, bool& mask, bool& group)
{
  SaveTransform();
  ApplyElementTransform(node);
  ApplyClipPath(node);
  mask = ApplyMask(node);
  group = BeginOpacityGroup(state);
}

// Undoes OpenFrame in reverse order: opacity, mask, transform.
void TVantrelSvgRendererBase::CloseFrame(bool mask, bool group)
{
  if (group)
    PopOpacity();
  if (mask)
    PopMask();
  RestoreTransform();
}

// ---------------------------------------------------------------------------
// Animation

namespace {

struct TPropertyDefault {
  std::string_view Name;
  bool Inherited;
  std::string_view Initial;
};

// Fallbacks for GetBaseValue when no element states a value. Inherited decides whether ancestors
// are searched. The empty entry for color is not used, since GetBaseValue builds that one from
// FBaseState.
constexpr TPropertyDefault PropertyDefaults[] = {
    {"fill", true, "black"},          {"stroke", true, "none"},         {"color", true, ""},
    {"fill-opacity", true, "1"},      {"stroke-opacity", true, "1"},    {"stroke-width", true, "1"},
    {"stroke-dashoffset", true, "0"}, {"stroke-miterlimit", true, "4"}, {"font-size", true, "16"},
    {"visibility", true, "visible"},  {"opacity", false, "1"},          {"stop-opacity", false, "1"},
    {"stop-color", false, "black"},   {"flood-opacity", false, "1"},    {"flood-color", false, "black"},
    {"display", false, "inline"},
};

} // namespace

// Registers one animation element. An href replaces the default target, and one that does not
// start with '#' discards the animation.
void TVantrelSvgRendererBase::AddAnimation(const TDOMElement& node, const TDOMElement* defaultTarget, uint8_t kind)
{
  const std::string href = GetHref(node);
  std::string targetId;
  const TDOMElement* target = defaultTarget;
  if (!href.empty()) {
    if (href[0] != '#')
      return;
    targetId = href.substr(1);
    // The id is kept and resolved in PrepareAnimations, as the target may come later in the
    // document.
    target = nullptr;
  }
  TVantrelSvgAnimSource src;
  src.Kind = kind;
  // The two arrays run in parallel, so an entry added to one needs its partner at the same index
  // in the other.
  std::string* fields[] = {
      &src.AttributeName, &src.Type,     &src.Values,     &src.From,        &src.To,        &src.By,
      &src.Dur,           &src.Begin,    &src.End,        &src.RepeatCount, &src.RepeatDur, &src.Fill,
      &src.CalcMode,      &src.KeyTimes, &src.KeySplines, &src.Additive,    &src.Accumulate};
  const char* names[] = {"attributeName", "type",     "values",     "from",        "to",        "by",
                         "dur",           "begin",    "end",        "repeatCount", "repeatDur", "fill",
                         "calcMode",      "keyTimes", "keySplines", "additive",    "accumulate"};
  for (size_t i = 0; i < std::size(fields); ++i)
    *fields[i] = GetAttr(node, names[i]);
  if (!FAnimations)
    FAnimations = std::make_unique<TVantrelSvgAnimationSet>();
  FAnimations->Add(target, targetId, src);
}

void TVantrelSvgRendererBase::PrepareAnimations()
{
  if (!FAnimations)
    return;
  for (auto& a : FAnimations->Animations)
    if (!a->TargetId.empty()) {
      auto it = IdMap.find(a->TargetId);
      a->Target = it == IdMap.end() ? nullptr : it->second;
    }
  FAnimations->Prepare([](std::string_view text, TVantrelWebColor& c) { return ParseSvgColor(text, c); },
                       [this](std::string& value, const TDOMElement* target, const std::string& name) {
                         GetBaseValue(value, target, name);
                       });
  // Remembers whether any animation touches a gradient, stop or pattern, as then
  // ApplyAnimatedValues must clear the paint servers whenever it updates.
  FPaintServersAnimated = false;
  for (const auto& g : FAnimations->Groups)
    if (g->Target) {
      const std::string& tag = g->Target->TagName;
      if (tag == "stop" || tag == "lineargradient" || tag == "radialgradient" || tag == "pattern")
        FPaintServersAnimated = true;
    }
  // Dropping an empty set lets later calls return at once. Otherwise the dirty flag makes the
  // first render apply the values for time 0, which SetAnimationTime would not report as a change.
  if (FAnimations->Groups.empty())
    FAnimations.reset();
  else
    FAnimationDirty = true;
}

// Only stores the time; the values are computed at the next render. NaN has to be replaced,
// because it differs from itself and would mark the animations dirty on every call.
void TVantrelSvgRendererBase::SetAnimationTime(double seconds)
{
  if (std::isnan(seconds) || seconds < 0)
    seconds = 0;
  seconds = std::min(seconds, MaxAnimationTime);
  if (seconds != FAnimationTime) {
    FAnimationTime = seconds;
    FAnimationDirty = true;
  }
}

std::unique_ptr<TVantrelSvgAnimTimeline> TVantrelSvgRendererBase::CreateTimeline() const
{
  return FAnimations ? FAnimations->CreateTimeline() : nullptr;
}

// Only the root state needs refreshing here, as other states are computed while rendering.
void TVantrelSvgRendererBase::ApplyAnimatedValues()
{
  if (!FAnimations || !FAnimationDirty)
    return;
  FAnimationDirty = false;
  FAnimations->Update(FAnimationTime);
  if (FPaintServersAnimated)
    ClearPaintServers();
  if (FRoot && FAnimations->HasAnimationsFor(FRoot))
    ComputeState(FRootState, *FRoot, FBaseState);
}

// Finds the value an attribute has without animation, taking the style before the plain attribute.
// For a circle without fill inside a group with fill "red" the result is "red"; opacity is not
// inherited, so without an own value it becomes "1". An attribute missing from the table, such as
// a width, is looked up on the target alone and may stay empty.
void TVantrelSvgRendererBase::GetBaseValue(std::string& value, const TDOMElement* target, const std::string& attribute)
{
  value.clear();
  const TPropertyDefault* row = nullptr;
  for (const auto& d : PropertyDefaults)
    if (d.Name == attribute)
      row = &d;
  const TDOMElement* el = target;
  for (int guard = 0; el && guard < 1000; ++guard) {
    std::unordered_map<std::string, std::string> decls;
    ParseDeclarationList(decls, CollectStyle(*el));
    std::string v = LookupDeclaration(decls, LowerAscii(attribute));
    if (v.empty())
      v = el->GetAttribute(attribute);
    if (!v.empty() && v != "inherit") {
      value = v;
      return;
    }
    // The node type check stops the climb at the document node, which must not be cast to an
    // element.
    if (!row || !row->Inherited || !el->ParentNode || el->ParentNode->NodeType != TDOMNode::ntElement)
      break;
    el = static_cast<const TDOMElement*>(el->ParentNode);
  }
  if (!row)
    return;
  if (row->Name == "color")
    value = "rgb(" + std::to_string(FBaseState.Color.r) + "," + std::to_string(FBaseState.Color.g) + "," +
            std::to_string(FBaseState.Color.b) + ")";
  else
    value = std::string(row->Initial);
}
