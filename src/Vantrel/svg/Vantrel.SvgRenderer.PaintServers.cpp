/*
 * Turns definitions that other elements refer to by id into gradients, patterns, clips and masks.
 * Targets are found through IdMap, and gradients and patterns are cached in FGradients and
 * FPatterns until ClearPaintServers. A gradient is stored as written and completed from its href
 * chain when ResolveGradient asks for it, while GetPatternInfo merges and caches a pattern in one
 * go. Clips and shape masks share one route: FGeometryEmitted is cleared, AddClipGeometry sends
 * outlines through FPathMatrix, and the flag then tells whether there is an outline to clip to.
 */
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include <algorithm>
#include <cmath>

#include "Base/Base.Text.h"

// ---------------------------------------------------------------------------
// Paint servers

namespace {

// Gives the first element at or after n among its siblings, or null when none is left. A null n is
// accepted, so FirstChild and NextSibling can be handed in unchecked.
const TDOMElement* ElementFrom(const TDOMNode* n)
{
  while (n && n->NodeType != TDOMNode::ntElement)
    n = n->NextSibling;
  return static_cast<const TDOMElement*>(n);
}

const TDOMElement* FirstElementChild(const TDOMNode& node)
{
  return ElementFrom(node.FirstChild);
}

const TDOMElement* NextElementSibling(const TDOMElement& node)
{
  return ElementFrom(node.NextSibling);
}

bool IsIdentityWithin(const TVantrelMatrix& m, float eps)
{
  return std::fabs(m.a - 1) < eps && std::fabs(m.b) < eps && std::fabs(m.c) < eps && std::fabs(m.d - 1) < eps &&
         std::fabs(m.e) < eps && std::fabs(m.f) < eps;
}

} // namespace

// Stores the gradient as written, with Has flags for what the element states itself;
// ResolveGradient fills the gaps later. An element without an id is skipped, and the first
// gradient read under an id stays, so the same element may be offered more than once.
void TVantrelSvgRendererBase::ReadGradientElement(const TDOMElement& node, bool isRadial)
{
  const std::string id = node.GetAttribute("id");
  if (id.empty() || FGradients.count(id))
    return;
  auto g = std::make_unique<TVantrelSvgGradient>();
  g->Id = id;
  g->IsRadial = isRadial;
  const std::string units = GetAttr(node, "gradientUnits");
  g->HasUnits = !units.empty();
  g->UserSpaceOnUse = LowerAscii(units) == "userspaceonuse";
  const std::string href = GetHref(node);
  if (!href.empty() && href[0] == '#')
    g->Href = href.substr(1);
  g->TransformText = GetAttr(node, "gradientTransform");
  g->HasTransform = !g->TransformText.empty();
  const std::string spread = LowerAscii(GetAttr(node, "spreadMethod"));
  g->HasSpread = !spread.empty();
  g->Spread = spread == "repeat" ? 1 : spread == "reflect" ? 2 : 0;
  // One coordinate marks the geometry as a block: with HasGeometry set, ResolveGradient takes no
  // coordinate from the chain.
  auto coord = [&](const char* name, float& field) {
    const std::string v = GetAttr(node, name);
    if (v.empty())
      return;
    field = ParseSvgLength(v);
    g->HasGeometry = true;
  };
  if (isRadial) {
    coord("cx", g->Cx);
    coord("cy", g->Cy);
    coord("r", g->R);
  } else {
    coord("x1", g->X1);
    coord("y1", g->Y1);
    coord("x2", g->X2);
    coord("y2", g->Y2);
  }
  for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
    const TDOMElement& stop = *e;
    if (stop.TagName != "stop")
      continue;
    TVantrelSvgGradientStop s;
    const float offset = ParseSvgLength(GetAttr(&stop, "offset", "0"));
    // NaN is tested first because it would pass through clamp, whose comparisons are false for it.
    // An offset of 1.4 becomes 1.
    s.Offset = std::isnan(offset) ? 0 : std::clamp(offset, 0.0f, 1.0f);
    const std::string style = GetAttr(stop, "style");
    std::string colour = GetAttr(stop, "stop-color");
    if (colour.empty())
      colour = FindDeclaration(style, "stop-color");
    if (colour.empty())
      colour = "black";
    if (!ParseSvgColor(colour, s.Color))
      s.Color = TVantrelWebColor::Black();
    std::string opacity = GetAttr(stop, "stop-opacity");
    if (opacity.empty())
      opacity = FindDeclaration(style, "stop-opacity");
    float o = 1;
    if (!opacity.empty()) {
      o = ParseSvgLength(opacity);
      o = std::isnan(o) ? 0 : std::clamp(o, 0.0f, 1.0f);
    }
    // Opacity multiplies the colour's own alpha: 255 with opacity 0.5 gives 127.5, which rounds to
    // 128.
    s.Color.a = static_cast<uint8_t>(std::clamp(std::nearbyint(s.Color.a * double(o)), 0.0, 255.0));
    g->Stops.push_back(s);
  }
  FGradients.emplace(id, std::move(g));
}

// Looks in the cache first and reads the element through IdMap on a miss, so a gradient can be
// used before it was registered. FGradients owns the object; the pointer holds until
// ClearPaintServers and is null when the result is false.
bool TVantrelSvgRendererBase::FindGradient(const std::string& id, TVantrelSvgGradient*& gradient)
{
  gradient = nullptr;
  auto it = FGradients.find(id);
  if (it == FGradients.end()) {
    auto el = IdMap.find(id);
    if (el == IdMap.end())
      return false;
    const std::string& tag = el->second->TagName;
    if (tag != "lineargradient" && tag != "radialgradient")
      return false;
    ReadGradientElement(*el->second, tag == "radialgradient");
    it = FGradients.find(id);
    // The read may register nothing under this id: ReadGradientElement takes the element's own
    // attribute, while ScanDocument filled IdMap through GetAttr, which can give an animated
    // value.
    if (it == FGradients.end())
      return false;
  }
  gradient = it->second.get();
  return true;
}

// Fills what g leaves open from its href chain, nearest reference first, and writes it into the
// cached object, so a later call finds it there. Returns null when the id is unknown or no stops
// were found. The pointer g stays good while FindGradient adds entries, because each gradient has
// its own allocation.
TVantrelSvgGradient* TVantrelSvgRendererBase::ResolveGradient(const std::string& id)
{
  TVantrelSvgGradient* g = nullptr;
  if (id.empty() || !FindGradient(id, g))
    return nullptr;
  const TVantrelSvgGradient* cur = g;
  // The step limit ends chains that loop, such as a gradient that refers to itself.
  for (int32_t step = 0; step < MaxHrefChain && !cur->Href.empty(); ++step) {
    TVantrelSvgGradient* p = nullptr;
    if (!FindGradient(cur->Href, p))
      break;
    // The flag is copied with the value. In a chain a, b, c where only c states the units, the
    // flag of a stays false after b, so c still gets its turn.
    if (!g->HasUnits) {
      g->UserSpaceOnUse = p->UserSpaceOnUse;
      g->HasUnits = p->HasUnits;
    }
    if (!g->HasGeometry) {
      g->X1 = p->X1, g->Y1 = p->Y1, g->X2 = p->X2, g->Y2 = p->Y2;
      g->Cx = p->Cx, g->Cy = p->Cy, g->R = p->R;
      g->HasGeometry = p->HasGeometry;
    }
    if (!g->HasTransform) {
      g->TransformText = p->TransformText;
      g->HasTransform = p->HasTransform;
    }
    if (!g->HasSpread) {
      g->Spread = p->Spread;
      g->HasSpread = p->HasSpread;
    }
    if (g->Stops.empty() && !p->Stops.empty())
      g->Stops = p->Stops;
    if (g->HasUnits && g->HasGeometry && g->HasTransform && g->HasSpread && !g->Stops.empty())
      break;
    cur = p;
  }
  return g->Stops.empty() ? nullptr : g;
}

bool TVantrelSvgRendererBase::IsPatternRef(const std::string& id) const
{
  if (id.empty())
    return false;
  auto it = IdMap.find(id);
  return it != IdMap.end() && it->second->TagName == "pattern";
}

// Depth-first search for the first image at or below node, following local use references. The
// depth limit ends references that loop, and the budget bounds the total work, since uses can lead
// to the same groups again and again. An outside caller must pass depth 0, which refills the
// budget.
const TDOMElement* TVantrelSvgRendererBase::FindImageElement(const TDOMElement* node, int32_t depth)
{
  if (!node || depth >= 10)
    return nullptr;
  if (depth == 0)
    FImageSearchBudget = 10000;
  if (FImageSearchBudget <= 0)
    return nullptr;
  --FImageSearchBudget;
  if (node->TagName == "image")
    return node;
  if (node->TagName == "use") {
    const std::string href = GetHref(*node);
    if (href.empty() || href[0] != '#')
      return nullptr;
    auto it = IdMap.find(href.substr(1));
    return it == IdMap.end() ? nullptr : FindImageElement(it->second, depth + 1);
  }
  for (const TDOMNode* c = node->FirstChild; c; c = c->NextSibling)
    if (c->NodeType == TDOMNode::ntElement)
      if (const TDOMElement* found = FindImageElement(static_cast<const TDOMElement*>(c), depth + 1))
        return found;
  return nullptr;
}

// Merges a pattern with those it refers to and caches the result under id, even one that is not
// Valid, so the next call gives the same answer without another read.
bool TVantrelSvgRendererBase::GetPatternInfo(const std::string& id, TVantrelSvgPatternInfo& info)
{
  // The caller's matrix outlives the reset; on a first read it stands unless a pattern of the
  // chain has a patternTransform.
  const TVantrelMatrix keep = info.Transform;
  info = TVantrelSvgPatternInfo{};
  info.Transform = keep;
  if (auto it = FPatterns.find(id); it != FPatterns.end()) {
    info = it->second;
    return info.Valid();
  }
  auto el = IdMap.find(id);
  if (id.empty() || el == IdMap.end() || el->second->TagName != "pattern")
    return false;
  std::vector<const TDOMElement*> chain{el->second};
  while (chain.size() < MaxHrefChain) {
    const std::string href = GetHref(*chain.back());
    if (href.empty() || href[0] != '#')
      break;
    auto next = IdMap.find(href.substr(1));
    if (next == IdMap.end() || next->second->TagName != "pattern")
      break;
    chain.push_back(next->second);
  }
  // Read from the far end back, so a nearer pattern overwrites what it states and keeps the rest.
  // With width 20 and height 5 on the referenced pattern and width 10 on this one, the result is
  // 10 by 5.
  for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
    const TDOMElement& e = **p;
    std::string v;
    if (!(v = GetAttr(e, "x")).empty())
      info.X = ParseSvgLength(v);
    if (!(v = GetAttr(e, "y")).empty())
      info.Y = ParseSvgLength(v);
    if (!(v = GetAttr(e, "width")).empty())
      info.Width = ParseSvgLength(v);
    if (!(v = GetAttr(e, "height")).empty())
      info.Height = ParseSvgLength(v);
    if (!(v = GetAttr(e, "viewBox")).empty()) {
      ParseViewBox(v, info.ViewBoxX, info.ViewBoxY, info.ViewBoxWidth, info.ViewBoxHeight);
      info.HasViewBox = info.ViewBoxWidth > 0 && info.ViewBoxHeight > 0;
    }
    if (!(v = GetAttr(e, "patternUnits")).empty())
      info.UserSpaceUnits = SameTextAscii(v, "userSpaceOnUse");
    if (!(v = GetAttr(e, "patternContentUnits")).empty())
      info.ContentBoundingBox = SameTextAscii(v, "objectBoundingBox");
    if (!(v = GetAttr(e, "patternTransform")).empty()) {
      info.HasTransform = true;
      TVantrelMatrix::Identity(info.Transform);
      ParseTransform(v, info.Transform);
    }
    // One child element is enough to take over ContentNode; a pattern without any leaves the
    // inherited node in place.
    for (const TDOMNode* c = e.FirstChild; c; c = c->NextSibling)
      if (c->NodeType == TDOMNode::ntElement) {
        info.ContentNode = &e;
        info.HasContent = true;
        break;
      }
    if (const TDOMElement* image = FindImageElement(&e, 0)) {
      info.ImageHref = GetHref(*image);
      info.ImageX = ParseSvgLengthRef(GetAttr(image, "x", "0"), FViewportWidth);
      info.ImageY = ParseSvgLengthRef(GetAttr(image, "y", "0"), FViewportHeight);
      info.ImageWidth = ParseSvgLengthRef(GetAttr(image, "width", "0"), FViewportWidth);
      info.ImageHeight = ParseSvgLengthRef(GetAttr(image, "height", "0"), FViewportHeight);
    }
  }
  FPatterns[id] = info;
  return info.Valid();
}

void TVantrelSvgRendererBase::CollectDefsGradients(const TDOMElement& node)
{
  for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
    const TDOMElement& el = *e;
    if (el.TagName == "lineargradient" || el.TagName == "radialgradient")
      ReadGradientElement(el, el.TagName == "radialgradient");
  }
}

// Frees the gradients, so pointers from FindGradient and ResolveGradient must not be used
// afterwards. Cached patterns hold ContentNode pointers into the document and must not outlive it.
void TVantrelSvgRendererBase::ClearPaintServers()
{
  FGradients.clear();
  FPatterns.clear();
}

// ---------------------------------------------------------------------------
// Clipping and masking

void TVantrelSvgRendererBase::AddClipGeometry(const TDOMElement& node, const TVantrelMatrix& m)
{
  // Groups of uses of groups could multiply without end: every element
  // collected counts against the render's outline budget.
  if (FClipBudget <= 0)
    return;
  --FClipBudget;
  const std::string& name = node.TagName;
  const bool identity = IsIdentityWithin(m, 0.0001f);
  // FPathMatrix will point at the caller's m, so it has to be put back before m is gone. Restore
  // does that on each way out, the early returns included.
  const TVantrelMatrix* saved = FPathMatrix;
  struct Restore {
    TVantrelSvgRendererBase& R;
    const TVantrelMatrix* M;
    ~Restore() { R.FPathMatrix = M; }
  } restore{*this, saved};
  FPathMatrix = &m;
  auto len = [&](const char* attr, float ref) { return ParseSvgLengthRef(GetAttr(&node, attr, "0"), ref); };
  if (name == "path") {
    const std::string d = GetAttr(node, "d");
    if (d.empty())
      return;
    if (identity) {
      // Points go out as they are; only the flag is kept.
      FPathMatrix = nullptr;
      const TVantrelSvgPathCmdList cmds = ParsePathData(d);
      // PathMoveTo raises the flag only while a matrix is set, so it is raised by hand here;
      // otherwise ApplyClipPath would take the path for an empty one and hide the element. Adding
      // the bit 0x20 makes M (0x4D) and m (0x6D) compare alike.
      for (const auto& c : cmds)
        if ((c.Command | 0x20) == 'm' && !c.Args.empty())
          FGeometryEmitted = true;
      EmitPath(cmds);
    } else {
      EmitPath(ParsePathData(d));
    }
  } else if (name == "rect") {
    const float x = len("x", FViewportWidth), y = len("y", FViewportHeight);
    const float w = len("width", FViewportWidth), h = len("height", FViewportHeight);
    float rx = len("rx", FViewportWidth), ry = len("ry", FViewportHeight);
    if (rx > 0 && ry == 0)
      ry = rx;
    if (ry > 0 && rx == 0)
      rx = ry;
    if (w > 0 && h > 0)
      RectPath(x, y, w, h, rx, ry);
  } else if (name == "circle" || name == "ellipse") {
    const float cx = len("cx", FViewportWidth), cy = len("cy", FViewportHeight);
    float rx, ry;
    if (name == "circle")
      rx = ry = len("r", NormalizedDiagonal());
    else
      rx = len("rx", FViewportWidth), ry = len("ry", FViewportHeight);
    if (!(rx > 0 && ry > 0))
      return;
    EllipsePath(cx, cy, rx, ry);
    PathClose();
  } else if (name == "polygon" || name == "polyline") {
    TVantrelSingleArray p;
    ParseNumberList(p, GetAttr(node, "points"));
    // An outline needs two points, so four numbers. A last number without a partner is dropped: of
    // five, the loop reads the pair at 2 and 3 and stops.
    if (p.size() < 4)
      return;
    PathMoveTo(p[0], p[1]);
    for (size_t i = 2; i + 1 < p.size(); i += 2)
      PathLineTo(p[i], p[i + 1]);
    PathClose();
  } else if (name == "g") {
    // The group emits no points itself. Each child gets the group's matrix combined with its own
    // transform, so nested groups add up on the way down.
    FPathMatrix = saved;
    for (const TDOMElement* e = FirstElementChild(node); e; e = NextElementSibling(*e)) {
      const TDOMElement& child = *e;
      TVantrelMatrix t;
      if (GetElementTransform(child, t)) {
        TVantrelMatrix r;
        TVantrelMatrix::Multiply(m, r, t);
        AddClipGeometry(child, r);
      } else {
        AddClipGeometry(child, m);
      }
    }
  } else if (name == "use") {
    FPathMatrix = saved;
    const std::string href = GetHref(node);
    if (IdMap.empty() || href.empty() || href[0] != '#' || FClipRefDepth >= MaxClipRefDepth)
      return;
    auto it = IdMap.find(href.substr(1));
    if (it == IdMap.end())
      return;
    // Counts nested references, so a use that leads back to itself stops at MaxClipRefDepth.
    ++FClipRefDepth;
    AddClipGeometry(*it->second, m);
    --FClipRefDepth;
  }
}

// Clips to the outlines of the referenced element's children taken together. An id that is not in
// IdMap leaves the element unclipped, whereas a target without an outline hides it.
void TVantrelSvgRendererBase::ApplyClipPath(const TDOMElement& node)
{
  if (IdMap.empty())
    return;
  const std::string value = GetAttr(node, "clip-path");
  if (value.empty())
    return;
  auto it = IdMap.find(ExtractUrlId(value));
  if (it == IdMap.end())
    return;
  FGeometryEmitted = false;
  for (const TDOMElement* e = FirstElementChild(*it->second); e; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    TVantrelMatrix t;
    GetElementTransform(child, t);
    AddClipGeometry(child, t);
  }
  // A clip path without an outline hides the element: the canvas clips to
  // an outline of no area, where it would take an empty path as no clip.
  if (!FGeometryEmitted) {
    MoveTo(0, 0);
    LineTo(0, 0);
    ClosePath();
  }
  ClipToPath(false);
}

// Returns true only after PushMask; a mask made of shapes is applied as a clip and returns false.
// The first direct child that is an image, or a use of one, makes it an image mask if it has an
// href, and the shapes are then ignored.
bool TVantrelSvgRendererBase::ApplyMask(const TDOMElement& node)
{
  if (IdMap.empty())
    return false;
  std::string value = GetAttr(node, "mask");
  if (value.empty())
    value = FindDeclaration(CollectStyle(node), "mask");
  if (value.empty())
    return false;
  auto it = IdMap.find(ExtractUrlId(value));
  if (it == IdMap.end() || it->second->TagName != "mask")
    return false;
  const TDOMElement& mask = *it->second;
  const TDOMElement* source = nullptr;
  for (const TDOMElement* e = FirstElementChild(mask); e && !source; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    if (child.TagName == "image")
      source = &child;
    else if (child.TagName == "use") {
      const std::string href = GetHref(child);
      if (!href.empty() && href[0] == '#')
        if (auto t = IdMap.find(href.substr(1)); t != IdMap.end() && t->second->TagName == "image")
          source = t->second;
    }
  }
  if (source && !GetHref(*source).empty()) {
    const float x = ParseSvgLengthRef(GetAttr(source, "x", "0"), FViewportWidth);
    const float y = ParseSvgLengthRef(GetAttr(source, "y", "0"), FViewportHeight);
    const float w = ParseSvgLengthRef(GetAttr(source, "width", "0"), FViewportWidth);
    const float h = ParseSvgLengthRef(GetAttr(source, "height", "0"), FViewportHeight);
    if (!(w > 0) || !(h > 0))
      return false;
    PushMask(GetHref(*source), x, y, w, h);
    return true;
  }
  FGeometryEmitted = false;
  for (const TDOMElement* e = FirstElementChild(mask); e; e = NextElementSibling(*e)) {
    const TDOMElement& child = *e;
    TVantrelMatrix t;
    GetElementTransform(child, t);
    AddClipGeometry(child, t);
  }
  // No outline means no clip here, so the element is drawn whole, in contrast to ApplyClipPath.
  if (FGeometryEmitted)
    ClipToPath(true);
  return false;
}

void TVantrelSvgRendererBase::PushMask(const std::string&, float, float, float, float) {}
