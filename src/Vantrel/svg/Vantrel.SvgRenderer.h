// The document side of the engine's SVG renderer: the readers of numbers,
// lengths and lists, the path-data reader and its emitter (arcs become
// cubic Beziers), and the small style system of SVG pictures (id map, style
// sheets keyed by simple selectors, declaration lists, colour values).
// Nothing here reports an error: text that cannot be read gives 0, an empty
// result or false, and draws less.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/svg/Vantrel.SimpleXml.h"
#include "Vantrel/svg/Vantrel.SvgAnimation.h"

// Whether the text (or the buffer) is an SVG document: its first element,
// after a byte order mark, declarations, processing instructions, comments,
// a document type and white space, however long they are, is an svg element.
bool IsSvgText(std::string_view text);
bool IsSvgData(const void* buffer, int32_t size);

using TVantrelSingleArray = std::vector<float>;

// One command of path data: the letter as written and the numbers after it
// (any count, not necessarily whole argument groups).
struct TVantrelSvgPathCmd {
  uint8_t Command = 0;
  TVantrelSingleArray Args;
};
using TVantrelSvgPathCmdList = std::vector<TVantrelSvgPathCmd>;

// Where a path starts and ends, and the points that give its direction
// there (for the start and end markers).
struct TVantrelSvgPathEnds {
  float StartX = 0, StartY = 0;
  float EndX = 0, EndY = 0;
  float StartDirX = 0, StartDirY = 0;
  float EndPrevX = 0, EndPrevY = 0;
  bool HasSegment = false;
};

// The rendering state of one element: paint, stroke, opacity, font, text
// and marker properties. A child starts from a copy of its parent's state.
struct TVantrelSvgState {
  TVantrelWebColor FillColor = TVantrelWebColor::Black();
  TVantrelWebColor StrokeColor = TVantrelWebColor::Black();
  TVantrelWebColor Color = TVantrelWebColor::Black();
  float StrokeWidth = 1;
  uint8_t LineCap = 0;  // 0 butt, 1 round, 2 square
  uint8_t LineJoin = 0; // 0 miter, 1 round, 2 bevel
  TVantrelSingleArray DashArray;
  float DashOffset = 0;
  float Opacity = 1;
  bool Hidden = false;
  float FillOpacity = 1;
  float StrokeOpacity = 1;
  bool HasFill = true;
  bool HasStroke = false;
  bool EvenOdd = false;
  std::string FontFamily = "sans-serif";
  float FontSize = 16;
  int32_t FontWeight = 400;
  bool Italic = false;
  float LetterSpacing = 0;
  uint8_t TextAnchor = 0;  // 0 start, 1 end, 2 middle
  uint32_t Decoration = 0; // bit 0 underline, 1 overline, 2 line-through
  std::string FillRef, StrokeRef;
  uint8_t BlendMode = 0; // 0 normal, 1 multiply ... 15 luminosity
  bool PreserveSpace = false;
  bool StrokeFirst = false;
  float BaselineShift = 0;
  uint8_t DominantBaseline = 0;
  std::string MarkerStart, MarkerMid, MarkerEnd;
};

// One colour stop of a gradient; the colour's alpha already carries the
// stop opacity.
struct TVantrelSvgGradientStop {
  float Offset = 0;
  TVantrelWebColor Color;
};

// One linearGradient or radialGradient definition, with what it inherits
// through href once resolved.
class TVantrelSvgGradient {
public:
  std::string Id;
  bool IsRadial = false;
  float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
  float Cx = 0.5f, Cy = 0.5f, R = 0.5f;
  std::vector<TVantrelSvgGradientStop> Stops; // document order, offsets as written
  bool UserSpaceOnUse = false;
  std::string Href; // without "#"
  std::string TransformText;
  bool HasUnits = false, HasGeometry = false, HasTransform = false;
  uint8_t Spread = 0; // 0 pad, 1 repeat, 2 reflect
  bool HasSpread = false;
};

// One pattern, resolved along its href chain.
struct TVantrelSvgPatternInfo {
  std::string ImageHref;
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool HasViewBox = false;
  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  float ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
  bool UserSpaceUnits = false;
  bool ContentBoundingBox = false;
  const TDOMElement* ContentNode = nullptr;
  bool HasContent = false;
  bool HasTransform = false;
  TVantrelMatrix Transform;
  bool Valid() const { return Width > 0 && Height > 0 && (HasContent || !ImageHref.empty()); }
};

class TVantrelSvgRendererBase {
public:
  TVantrelSvgRendererBase() = default;
  virtual ~TVantrelSvgRendererBase();
  TVantrelSvgRendererBase(const TVantrelSvgRendererBase&) = delete;
  TVantrelSvgRendererBase& operator=(const TVantrelSvgRendererBase&) = delete;

  // --- document ---
  // Loads a document; width and height receive its intrinsic size. False
  // (with 0 x 0) for empty text, which keeps the previous document, and
  // for text without an element.
  bool LoadFromText(const std::string& text, float& width, float& height);
  bool LoadFromBuffer(const void* data, int32_t size, float& width, float& height);
  bool HasSize() const { return FHasSize; }
  float AspectRatio() const { return FViewBox[3] > 0 ? FViewBox[2] / FViewBox[3] : 0; }
  // The host colour that currentColor and an inherited color resolve to.
  void SetCurrentColor(const TVantrelWebColor& color);
  void RenderDocument();
  virtual void Clear();
  // Replaces the internal-subset entities declared between doctypeStart and
  // doctypeEnd in the text after doctypeEnd, in one pass, inserting at most
  // 1 MiB of entity text.
  static void ExpandEntities(std::string& text, size_t doctypeStart, size_t doctypeEnd);
  std::string GetAttr(const TDOMElement* node, std::string_view name, std::string_view fallback) const;
  std::string GetHref(const TDOMElement& node) const { return GetAttr(node, "href"); }
  float NormalizedDiagonal() const;
  bool MatchesSystemLanguage(std::string_view text) const;
  static constexpr size_t EntityBudget = 1048576;
  static constexpr int32_t ElementBudgetPerRender = 100000;
  static constexpr int32_t MaxUseDepth = 10;

  // --- paint servers ---
  void ReadGradientElement(const TDOMElement& node, bool isRadial);
  bool FindGradient(const std::string& id, TVantrelSvgGradient*& gradient);
  // The gradient with its href chain applied (at most 10 steps); null when
  // there is none or it ends without stops. Owned by the renderer.
  TVantrelSvgGradient* ResolveGradient(const std::string& id);
  // False (Info cleared) when id names no pattern or the pattern is invalid.
  bool GetPatternInfo(const std::string& id, TVantrelSvgPatternInfo& info);
  bool IsPatternRef(const std::string& id) const;
  const TDOMElement* FindImageElement(const TDOMElement* node, int32_t depth);
  void CollectDefsGradients(const TDOMElement& node);
  static constexpr int32_t MaxHrefChain = 10;

  // --- clipping and masking ---
  // Emits the outline of node and its descendants through m.
  void AddClipGeometry(const TDOMElement& node, const TVantrelMatrix& m);
  static constexpr int32_t MaxClipRefDepth = 10;

  // --- markers ---
  void DrawMarkers(const TDOMElement& node, const TVantrelSvgState& state, float startX, float startY, float endX,
                   float endY, float startAngle, float endAngle);
  void DrawMarker(const std::string& id, float x, float y, float angle, float strokeWidth,
                  const TVantrelSvgState& state, bool atStart);
  static constexpr int32_t MaxMarkerDepth = 4;

  // --- text ---
  void LayoutTextChunk(const TDOMElement& node, const TVantrelSvgState& state, float& x, float& y);
  float MeasureTextChunk(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderTextChildren(const TDOMElement& node, const TVantrelSvgState& state, float& x, float& y);
  void PlaceCharacters(const TDOMElement& node, const TVantrelSvgState& state, const TVantrelSingleArray& xs,
                       const TVantrelSingleArray& ys, float dx, float dy, float& x, float& y);
  // The text of one text node after white-space handling.
  static std::string NormalizeTextNode(const TDOMNode& node, bool preserve);
  static std::string NormalizeSpace(std::string_view data, bool preserve);
  static bool TrailingSpaceDroppable(const TDOMNode& node, bool loneSpace);

  // --- animation ---
  // The clock of the document's SMIL animations, in seconds.
  void SetAnimationTime(double seconds);
  double AnimationTime() const { return FAnimationTime; }
  bool HasAnimations() const { return FAnimations != nullptr; }
  // A snapshot of the animation timings (the caller owns it), or null.
  std::unique_ptr<TVantrelSvgAnimTimeline> CreateTimeline() const;
  // The non-animated value of an attribute, through the cascade and the
  // inherited defaults.
  void GetBaseValue(std::string& value, const TDOMElement* target, const std::string& attribute);
  static constexpr double MaxAnimationTime = 10000000;

  // --- element rendering ---
  void RenderElement(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderChildren(const TDOMElement& node, const TVantrelSvgState& parentState);
  void RenderUse(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderSwitch(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderNestedSvg(const TDOMElement& node, const TVantrelSvgState& state);
  void ApplyElementTransform(const TDOMElement& node);
  bool BeginOpacityGroup(const TVantrelSvgState& state);
  void RenderRect(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderCircle(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderEllipse(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderLine(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderPoly(const TDOMElement& node, const TVantrelSvgState& state, bool closed);
  void RenderPath(const TDOMElement& node, const TVantrelSvgState& state);
  void RenderImage(const TDOMElement& node, const TVantrelSvgState& state);

  // --- numbers and lengths (CSS pixels at 96 dpi; never fail) ---
  static float ParseSvgNumber(std::string_view text);
  // A percentage gives a fraction (50% is 0.5); em and rem count as 1 px.
  static float ParseSvgLength(std::string_view text);
  static float ParseSvgLengthRef(std::string_view text, float reference);
  static bool TryParseSvgLength(std::string_view text, float& value);
  static bool IsFontRelativeLength(std::string_view text);
  static float ParseFontRelativeLength(std::string_view text, float base);
  static void ParseViewBox(std::string_view text, float& minX, float& minY, float& width, float& height);
  static void ParseNumberList(TVantrelSingleArray& values, std::string_view text);
  static void ParseDashArray(TVantrelSingleArray& values, std::string_view text);

  // --- path data ---
  static TVantrelSvgPathCmdList ParsePathData(std::string_view text);
  void EmitPath(const TVantrelSvgPathCmdList& commands);
  // One elliptical arc (angle in degrees) as a line or a run of cubics.
  void ArcTo(float x1, float y1, float rx, float ry, float angle, bool largeArc, bool sweep, float x2, float y2);
  static void GetPathEnds(const TVantrelSvgPathCmdList& commands, TVantrelSvgPathEnds& ends);
  // Clockwise (y down) from the top point, ending where it began.
  void EllipsePath(float cx, float cy, float rx, float ry);

  // --- transforms ---
  // A transform list, applied left to right as written; never fails.
  static void ParseTransform(std::string_view text, TVantrelMatrix& m);
  // m from the transform attribute (identity when absent); true when m is
  // not the identity.
  bool GetElementTransform(const TDOMElement& node, TVantrelMatrix& m) const;

  // --- property cascade ---
  // The state of node whose parent state is parent: animation over the
  // style attribute over id, class and type rules over presentation
  // attributes over the parent's value.
  void ComputeState(TVantrelSvgState& state, const TDOMElement& node, const TVantrelSvgState& parent);
  static void ParseFontShorthand(std::string_view text, TVantrelSvgState& state);
  static std::string FirstFontFamily(std::string_view text);
  // Set while a marker's content draws: the referencing element's plain
  // fill and stroke colours.
  TVantrelWebColor ContextFillColor, ContextStrokeColor;
  bool HasContextFill = false, HasContextStroke = false;

  // --- style sheets and values ---
  // The colour scheme the host paints in; "@media (prefers-color-scheme: ...)"
  // blocks are evaluated against it. Set it before loading a document.
  bool DarkTheme = false;

  std::unordered_map<std::string, std::string> StyleRules; // selector key -> declaration text
  std::unordered_map<std::string, const TDOMElement*> IdMap;

  // Indexes ids and reads the style elements below node.
  void ScanDocument(const TDOMNode& node);
  void ParseStyleSheet(std::string_view text);
  // Rules that apply to the element (type, classes, id), then its style
  // attribute, joined with ";" so that the last declaration of a name wins.
  std::string CollectStyle(const TDOMElement& node) const;
  // Text of the text nodes below node in order, leaving out desc, title and
  // metadata and text nodes that are only white space.
  static std::string GetSvgTextContent(const TDOMNode& node);
  static void ParseDeclarationList(std::unordered_map<std::string, std::string>& map, std::string_view text);
  static std::string FindDeclaration(std::string_view text, std::string_view name);
  static std::string LookupDeclaration(const std::unordered_map<std::string, std::string>& map,
                                       const std::string& name);
  static bool ParseSvgColor(std::string_view text, TVantrelWebColor& colour);
  // The fragment id of url(#id), url('#id'), other.svg#id or #id.
  static std::string ExtractUrlId(std::string_view text);

  // An attribute as the renderer sees it (an animated value wins over the
  // written one once animation is attached).
  virtual std::string GetAttr(const TDOMElement& node, std::string_view name) const;

protected:
  // Path operations of the back end.
  virtual void MoveTo(float x, float y) = 0;
  virtual void LineTo(float x, float y) = 0;
  virtual void CubicTo(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void ClosePath() = 0;
  virtual void SaveTransform() = 0;
  virtual void RestoreTransform() = 0;
  // m acts first, then the current transform.
  virtual void ApplyTransform(const TVantrelMatrix& m) = 0;
  // Paints the current path with the state's fill and stroke and discards it.
  virtual void FillStrokePath(const TVantrelSvgState& state) = 0;
  virtual void PushOpacity(float opacity) = 0;
  virtual void PopOpacity() = 0;
  virtual void ClipToPath(bool evenOdd) = 0;
  // Later drawing is masked by the image at href placed in the rectangle.
  virtual void PushMask(const std::string& href, float x, float y, float width, float height);
  virtual void PopMask() {}
  // One run of text with its baseline at y.
  virtual void DrawText(const std::string& text, float x, float y, const TVantrelSvgState& state);
  virtual void DrawTextRun(const std::string& text, float x, float y, const TVantrelSvgState& state);
  // Advance width of the run, letter spacing included.
  virtual float MeasureText(const std::string& text, const TVantrelSvgState& state);
  virtual void DrawImage(const std::string& href, float x, float y, float width, float height);
  virtual void FreeImages() {}
  virtual void RenderTextElement(const TDOMElement& node, const TVantrelSvgState& state);
  // Clip paths and masks of an element, in its user space; ApplyMask tells
  // whether a mask layer was opened.
  virtual void ApplyClipPath(const TDOMElement& node);
  virtual bool ApplyMask(const TDOMElement& node);

  std::unique_ptr<TXMLDocument> FDocument;
  const TDOMElement* FRoot = nullptr;
  TVantrelSvgState FRootState, FBaseState;
  float FViewBox[4] = {0, 0, 0, 0}; // min-x, min-y, width, height
  bool FHasSize = false;
  bool FOverflowNotHidden = true;
  float FViewportWidth = 0, FViewportHeight = 0;
  int32_t FUseDepth = 0, FMarkerDepth = 0, FElementBudget = 0;
  // A renderer drawn inside another picture shares its element budget and
  // counts every element against it.
  bool FKeepBudget = false, FCountEveryElement = false;
  std::string FLanguage = "en";

  // Stores the current values of the element's active animations into its
  // declarations (replacing declarations of the same name).
  virtual void ApplyAnimationValues(const TDOMElement& node, std::unordered_map<std::string, std::string>& decls);
  void AddAnimation(const TDOMElement& node, const TDOMElement* defaultTarget, uint8_t kind);
  void PrepareAnimations();
  void ApplyAnimatedValues();
  // Drops the gradient and pattern definitions (they refill on demand).
  void ClearPaintServers();

private:
  std::unordered_map<std::string, std::unique_ptr<TVantrelSvgGradient>> FGradients;
  std::unordered_map<std::string, TVantrelSvgPatternInfo> FPatterns;
  int32_t FImageSearchBudget = 0, FClipRefDepth = 0, FClipBudget = ElementBudgetPerRender;
  bool FGeometryEmitted = false;
  std::unique_ptr<TVantrelSvgAnimationSet> FAnimations;
  double FAnimationTime = 0;
  bool FAnimationDirty = false, FPaintServersAnimated = false;
  // Path emission of shapes: straight to the back end, or mapped through
  // the clip matrix while clip outlines are collected.
  const TVantrelMatrix* FPathMatrix = nullptr;
  float MeasureChunkPart(const TDOMElement& node, const TVantrelSvgState& state, bool& stopped, int32_t depth);
  void PathMoveTo(float x, float y);
  void PathLineTo(float x, float y);
  void PathCubicTo(float x1, float y1, float x2, float y2, float x, float y);
  void PathClose();
  // A rectangle, with rounded corners when rx or ry is positive.
  void RectPath(float x, float y, float w, float h, float rx, float ry);

  // The frame every drawn element shares: save, own transform, clip path,
  // mask, group opacity; CloseFrame undoes it.
  void OpenFrame(const TDOMElement& node, const TVantrelSvgState& state, bool& mask, bool& group);
  void CloseFrame(bool mask, bool group);
  // Stretches the viewBox (each axis on its own) onto a viewport of w x h.
  void ApplyViewBox(float vx, float vy, float vw, float vh, float w, float h);
  std::unordered_map<std::string, std::string> ElementDecls; // scratch, one element at a time
  void ReadPaint(const std::string& value, TVantrelWebColor& colour, bool& has, std::string& ref,
                 const TVantrelWebColor& current) const;
  void ParseRules(std::string_view text, bool evaluateMedia);
  void AddSelectorRule(std::string_view selector, const std::string& body);
  bool MediaMatches(std::string_view prelude) const;
};
