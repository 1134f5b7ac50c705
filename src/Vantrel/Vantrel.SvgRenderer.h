// The document side of the engine's SVG renderer: the readers of numbers,
// lengths and lists, the path-data reader and its emitter (arcs become
// cubic Beziers), and the small style system of SVG pictures (id map, style
// sheets keyed by simple selectors, declaration lists, colour values).
// Nothing here reports an error: text that cannot be read gives 0, an empty
// result or false, and draws less.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Vantrel/Vantrel.Canvas.h"
#include "Vantrel/Vantrel.WebColor.h"

class TDOMNode;
class TDOMElement;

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

class TVantrelSvgRendererBase {
public:
  TVantrelSvgRendererBase() = default;
  virtual ~TVantrelSvgRendererBase();
  TVantrelSvgRendererBase(const TVantrelSvgRendererBase&) = delete;
  TVantrelSvgRendererBase& operator=(const TVantrelSvgRendererBase&) = delete;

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

  // Stores the current values of the element's active animations into its
  // declarations (replacing declarations of the same name).
  virtual void ApplyAnimationValues(const TDOMElement& node, std::unordered_map<std::string, std::string>& decls);

private:
  std::unordered_map<std::string, std::string> ElementDecls; // scratch, one element at a time
  void ReadPaint(const std::string& value, TVantrelWebColor& colour, bool& has, std::string& ref,
                 const TVantrelWebColor& current) const;
  void ParseRules(std::string_view text, bool evaluateMedia);
  void AddSelectorRule(std::string_view selector, const std::string& body);
  bool MediaMatches(std::string_view prelude) const;
};
