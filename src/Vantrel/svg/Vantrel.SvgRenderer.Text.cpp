/*
 * Lays out and draws the content of an SVG text element and its nested tspans. RenderTextElement
 * finds the start position, LayoutTextChunk shifts it by the measured width to suit the anchor,
 * and RenderTextChildren walks the child nodes, drawing runs and moving the pen. The pen is the
 * pair x and y, passed by reference so that nested spans and the text after them continue from it.
 * Measuring and drawing both rely on NormalizeTextNode and ComputeState; if they differed,
 * anchored text would land in the wrong place.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"

// ---------------------------------------------------------------------------
// Text

void TVantrelSvgRendererBase::DrawText(const std::string&, float, float, const TVantrelSvgState&) {}

void TVantrelSvgRendererBase::DrawTextRun(const std::string& text, float x, float y, const TVantrelSvgState& state)
{
  DrawText(text, x, y, state);
}

// This version reports no width, so with it the pen stays put after a run and anchoring moves
// nothing.
float TVantrelSvgRendererBase::MeasureText(const std::string&, const TVantrelSvgState&)
{
  return 0;
}

// Without preserve, line breaks vanish, tabs become spaces and a run of spaces shrinks to one. A
// single space at either end survives, because it takes a look at neighbouring nodes to decide on
// it, which NormalizeTextNode does. With preserve, a tab or line break turns into one space and
// the length stays the same.
std::string TVantrelSvgRendererBase::NormalizeSpace(std::string_view data, bool preserve)
{
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (preserve) {
      out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
      continue;
    }
    if (c == '\n' || c == '\r')
      continue;
    if (c == '\t')
      c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ')
      continue;
    out += c;
  }
  return out;
}

// Walks forward in document order, looking for text that still needs the space. Real text gives
// false, and reaching the end of the text element gives true. After 64 steps the search gives up
// and the space is kept.
bool TVantrelSvgRendererBase::TrailingSpaceDroppable(const TDOMNode& node, bool loneSpace)
{
  const TDOMNode* n = &node;
  for (int step = 0; step < 64; ++step) {
    const TDOMNode* next = n->NextSibling;
    if (!next) {
      const TDOMNode* parent = n->ParentNode;
      if (!parent || parent->NodeType != TDOMNode::ntElement)
        return false;
      const auto& tag = static_cast<const TDOMElement*>(parent)->TagName;
      if (tag == "tspan") {
        n = parent;
        continue;
      }
      return tag == "text";
    }
    n = next;
    while (n->NodeType == TDOMNode::ntElement) {
      // An element with its own x does not continue from the pen, so a node that is just a space
      // is not needed before it.
      if (loneSpace && !static_cast<const TDOMElement*>(n)->GetAttribute("x").empty())
        return true;
      if (!n->FirstChild)
        break;
      n = n->FirstChild;
    }
    if (n->NodeType == TDOMNode::ntText) {
      const std::string t = NormalizeSpace(n->NodeValue, false);
      // A whitespace-only node does not count as following text, so the search goes on past it.
      if (!t.empty() && t != " ")
        return false;
    }
  }
  return false;
}

// Decides on the outer spaces by looking at the neighbours. For "a " followed by a tspan holding "
// b", the first node keeps its trailing space because text follows, and the second loses its
// leading one because the text before ends in a space, giving "a b".
std::string TVantrelSvgRendererBase::NormalizeTextNode(const TDOMNode& node, bool preserve)
{
  std::string t = NormalizeSpace(node.NodeValue, preserve);
  if (preserve || t.empty())
    return t;
  if (t.back() == ' ' && TrailingSpaceDroppable(node, t == " "))
    t.pop_back();
  if (t.empty() || t.front() != ' ')
    return t;
  // The text before this node, across tspan boundaries.
  const TDOMNode* n = &node;
  std::string previous;
  bool found = false;
  for (int guard = 0; guard < 100000 && !found; ++guard) {
    const TDOMNode* p = n->PreviousSibling;
    if (!p) {
      const TDOMNode* parent = n->ParentNode;
      if (!parent || parent->NodeType != TDOMNode::ntElement ||
          static_cast<const TDOMElement*>(parent)->TagName != "tspan")
        break;
      n = parent;
      continue;
    }
    // Goes down to the last leaf, which is the text nearest to this node in document order.
    while (p->NodeType == TDOMNode::ntElement && p->LastChild)
      p = p->LastChild;
    n = p;
    if (p->NodeType == TDOMNode::ntText) {
      previous = NormalizeSpace(p->NodeValue, false);
      found = !previous.empty();
    }
  }
  // With no earlier text the node starts the line, so its space goes as well. The found flag also
  // guarantees that previous is not empty when back() is called.
  if (!found || previous.back() == ' ')
    t.erase(0, 1);
  return t;
}

// Percentages and em values are taken from the font size: at size 20, x="2em" with dx="50%" starts
// at 40 + 10 = 50. Blank content returns before a frame is opened.
void TVantrelSvgRendererBase::RenderTextElement(const TDOMElement& node, const TVantrelSvgState& state)
{
  if (TrimAscii(GetSvgTextContent(node)).empty())
    return;
  float x = ParseFontRelativeLength(GetAttr(&node, "x", "0"), state.FontSize);
  float y = ParseFontRelativeLength(GetAttr(&node, "y", "0"), state.FontSize);
  const std::string dx = GetAttr(node, "dx"), dy = GetAttr(node, "dy");
  if (!dx.empty())
    x += ParseFontRelativeLength(dx, state.FontSize);
  if (!dy.empty())
    y += ParseFontRelativeLength(dy, state.FontSize);
  bool mask, group;
  OpenFrame(node, state, mask, group);
  LayoutTextChunk(node, state, x, y);
  CloseFrame(mask, group);
}

// For a width of 100 at x = 300, anchor 2 centres the text from 250 and anchor 1 ends it at 300 by
// starting from 200. On return x and y hold the pen after the last run.
void TVantrelSvgRendererBase::LayoutTextChunk(const TDOMElement& node, const TVantrelSvgState& state, float& x,
                                              float& y)
{
  const float w = MeasureTextChunk(node, state);
  if (state.TextAnchor == 2)
    x -= w / 2;
  else if (state.TextAnchor == 1)
    x -= w;
  RenderTextChildren(node, state, x, y);
}

// The measured width of a chunk; stops at the first tspan with its own x.
float TVantrelSvgRendererBase::MeasureChunkPart(const TDOMElement& node, const TVantrelSvgState& state, bool& stopped,
                                                int32_t depth)
{
  auto& r = *this;
  float w = 0;
  // The stopped flag is shared through the recursion, so an x found in a nested span also ends the
  // loops of the enclosing calls.
  for (const TDOMNode* c = node.FirstChild; c && !stopped; c = c->NextSibling) {
    if (c->NodeType == TDOMNode::ntText) {
      const std::string t = TVantrelSvgRendererBase::NormalizeTextNode(*c, state.PreserveSpace);
      if (!t.empty())
        w += r.MeasureText(t, state);
    } else if (c->NodeType == TDOMNode::ntElement) {
      const auto& el = static_cast<const TDOMElement&>(*c);
      if (el.TagName != "tspan")
        continue;
      if (!r.GetAttr(el, "x").empty()) {
        stopped = true;
        break;
      }
      if (depth > 256)
        continue;
      TVantrelSvgState st;
      r.ComputeState(st, el, state);
      w += MeasureChunkPart(el, st, stopped, depth + 1);
    }
  }
  return w;
}

// Only spans below the node are tested for an x, so a tspan that has one can itself be measured as
// a chunk.
float TVantrelSvgRendererBase::MeasureTextChunk(const TDOMElement& node, const TVantrelSvgState& state)
{
  bool stopped = false;
  return MeasureChunkPart(node, state, stopped, 0);
}

void TVantrelSvgRendererBase::RenderTextChildren(const TDOMElement& node, const TVantrelSvgState& state, float& x,
                                                 float& y)
{
  for (const TDOMNode* c = node.FirstChild; c; c = c->NextSibling) {
    if (c->NodeType == TDOMNode::ntText) {
      const std::string t = NormalizeTextNode(*c, state.PreserveSpace);
      if (t.empty())
        continue;
      // Hidden text is not drawn but still moves the pen, so what follows keeps its place.
      if (!state.Hidden)
        DrawTextRun(t, x, y, state);
      x += MeasureText(t, state);
      continue;
    }
    if (c->NodeType != TDOMNode::ntElement)
      continue;
    const auto& span = static_cast<const TDOMElement&>(*c);
    if (span.TagName != "tspan")
      continue;
    TVantrelSvgState s;
    ComputeState(s, span, state);
    y += s.BaselineShift;
    const std::string xs = GetAttr(span, "x"), ys = GetAttr(span, "y");
    const std::string dxs = GetAttr(span, "dx"), dys = GetAttr(span, "dy");
    auto length = [&s](const std::string& v) { return ParseFontRelativeLength(v, s.FontSize); };
    TVantrelSingleArray xl;
    if (!xs.empty())
      ParseNumberList(xl, xs);
    // A span without x stays in the current chunk and is not anchored again; y replaces the pen
    // position while dx and dy add to it.
    if (xs.empty()) {
      if (!ys.empty())
        y = length(ys);
      if (!dxs.empty())
        x += length(dxs);
      if (!dys.empty())
        y += length(dys);
      RenderTextChildren(span, s, x, y);
    } else if (xl.size() < 2) {
      // A single x opens a new chunk with its own anchoring. An attribute without a readable
      // number counts as 0.
      float nx = xl.empty() ? 0 : xl[0];
      float ny = ys.empty() ? y : length(ys);
      if (!dxs.empty())
        nx += length(dxs);
      if (!dys.empty())
        ny += length(dys);
      LayoutTextChunk(span, s, nx, ny);
      x = nx;
      y = ny;
    } else {
      TVantrelSingleArray yl;
      if (!ys.empty())
        ParseNumberList(yl, ys);
      else
        yl.push_back(y);
      PlaceCharacters(span, s, xl, yl, dxs.empty() ? 0 : length(dxs), dys.empty() ? 0 : length(dys), x, y);
    }
    y -= s.BaselineShift;
  }
}

// Gives one x to each decoded character and draws the remainder as one run. With "abcd", xs {10,
// 20} and ys {5}, a goes to 10, b to 20, and "cd" follows directly after b, all at y = 5 when dx
// and dy are 0. No anchor is applied, and nested spans get no state of their own.
void TVantrelSvgRendererBase::PlaceCharacters(const TDOMElement& node, const TVantrelSvgState& state,
                                              const TVantrelSingleArray& xs, const TVantrelSingleArray& ys, float dx,
                                              float dy, float& x, float& y)
{
  const std::string t = GetSvgTextContent(node);
  if (t.empty())
    return;
  size_t pos = 0, i = 0;
  float cx = x, cy = y;
  std::string last;
  while (pos < t.size() && i < xs.size()) {
    uint32_t cp;
    size_t len;
    Utf8DecodeAt(t, pos, cp, len);
    last = t.substr(pos, len);
    pos += len;
    cx = dx + xs[i];
    // When the y list is shorter than the x list, its last value is repeated.
    cy = i < ys.size() ? dy + ys[i] : dy + (ys.empty() ? y : ys.back());
    if (!state.Hidden)
      DrawTextRun(last, cx, cy, state);
    ++i;
  }
  if (pos >= t.size()) {
    x = cx + MeasureText(last, state);
  } else {
    const std::string rest = t.substr(pos);
    const float rx = cx + MeasureText(last, state);
    if (!state.Hidden)
      DrawTextRun(rest, rx, cy, state);
    x = rx + MeasureText(rest, state);
  }
  y = cy;
}
