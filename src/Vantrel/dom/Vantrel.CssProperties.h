// The computed style of one element, with the unit conversions it needs
// (font- and viewport-relative units to px), the transform and
// transform-origin text parsers, the border and corner-radius records handed
// to painting, and the font-size and weight tables.
#pragma once

#include "Vantrel/base/Vantrel.Borders.h"
#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/css/Vantrel.Style.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TVantrelContainer; // the host services

// ---- length resolution ----

struct TVantrelFontDescription;

// Where a computed style gets its font: the document's font cache.
class TVantrelFontSource {
public:
  // The font handle (0 for none) and its metrics.
  virtual uint64_t GetFont(const TVantrelFontDescription& desc, TVantrelFontMetrics& metrics) = 0;

protected:
  ~TVantrelFontSource() = default;
};

struct TVantrelLengthContext {
  TVantrelContainer* Container = nullptr; // not owned
  TVantrelFontSource* Fonts = nullptr;    // not owned; nil without a document
  float RootFontSize = 16;
  TVantrelMediaFeatures Media; // width and height are the viewport
};

float CssLengthToPixels(const TVantrelCssLength& length, const TVantrelFontMetrics& metrics,
                        const TVantrelLengthContext& context);
void ResolveLength(TVantrelCssLength& length, const TVantrelFontMetrics& metrics, const TVantrelLengthContext& context);

// ---- transforms ----

enum TVantrelTransformKind : uint8_t { toTranslate = 0, toScale = 1, toRotate = 2, toSkew = 3, toMatrix = 4 };

struct TVantrelTransformOp {
  TVantrelTransformKind Kind = toTranslate;
  TVantrelCssLength TranslateX, TranslateY;
  float A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;
};

using TVantrelTransformOps = std::vector<TVantrelTransformOp>;
using TVantrelArgArray = std::vector<std::string>;

// A decimal number, read the same way whatever the locale.
bool TryParseNumber(std::string_view text, float& value);
void SplitNumberUnit(std::string_view text, std::string& numberText, std::string& unitText);
TVantrelCssLength ParseTransformLength(std::string_view text);
float ParseTransformNumber(std::string_view text);
float ParseTransformAngle(std::string_view text);
TVantrelArgArray SplitArguments(std::string_view text);
TVantrelTransformOps ParseTransformList(std::string_view text);
TVantrelCssLength ParseOriginComponent(std::string_view word);
void ParseTransformOrigin(std::string_view text, TVantrelCssLength& x, TVantrelCssLength& y);

// ---- borders and radii ----

struct TVantrelCssBorderSide {
  TVantrelCssLength Width;
  uint8_t Style = 0; // index in the border-style list
  TVantrelWebColor Color;
};

struct TVantrelCssBorders {
  TVantrelCssBorderSide Left, Top, Right, Bottom;
  bool HasWidth() const;
};

// The px records (TVantrelBorderSide, TVantrelBorderRadii, TVantrelBorders)
// and the inset/outset shading are the canvas's (Vantrel.Borders); these
// fill and fit them from the computed style.
TVantrelBorderSide BorderSideFromCss(const TVantrelCssBorderSide& side);
TVantrelBorders BordersFromCss(const TVantrelCssBorders& css);
// Fitting, growing and shrinking the radii are TVantrelBorderRadii's own
// (Fit, Inflate, Deflate), and ResolveBorderRadii fills them from lengths.

// ---- font tables ----

// The px size of an absolute-size or relative keyword (font-size list index
// 0..8) for base size m (the host's default, or 13 for monospace lists) and
// parent size p.
float FontSizeKeywordPx(int32_t keyword, float m, float p);
// The numeric weight of a keyword (font-weight list index) under a parent weight.
float FontWeightKeyword(int32_t keyword, float parentWeight);

// ---- the computed style ----

// Keyword positions the computed style and layout compare against.
enum : uint8_t {
  cdNone = 0,
  cdBlock = 1,
  cdInline = 2,
  cdInlineBlock = 3,
  cdInlineTable = 4,
  cdListItem = 5,
  cdTable = 6,
  cdTableCaption = 7,
  cdTableCell = 8,
  cdTableColumn = 9,
  cdTableColumnGroup = 10,
  cdTableFooterGroup = 11,
  cdTableHeaderGroup = 12,
  cdTableRow = 13,
  cdTableRowGroup = 14,
  cdInlineText = 15,
  cdFlex = 16,
  cdInlineFlex = 17,
  cdGrid = 18,
  cdInlineGrid = 19,
  cdFlowRoot = 20,
};
enum : uint8_t { cpStatic = 0, cpRelative = 1, cpAbsolute = 2, cpFixed = 3, cpSticky = 4 };

// What Compute needs to know of the element besides its declared values.
struct TVantrelComputeInput {
  const TVantrelStyle* Declared = nullptr;             // the element's declared style
  const class TVantrelCssProperties* Parent = nullptr; // the parent's computed style, none for the root
  const class TVantrelElement* Element = nullptr;      // the element, when it has a tree (container units)
  bool IsReplaced = false;
  std::string DefaultFontFamily = "serif"; // the host's, "serif" without one
  float DefaultFontSize = 16;              // the host's, 16 without one
  TVantrelLengthContext Context;
};

class TVantrelCssProperties {
public:
  uint8_t Position = 0, Display = cdInline, Visibility = 0, UserSelect = 0, TextAlign = 0, Overflow = 0, OverflowX = 0,
          WhiteSpace = 0, Appearance = 0, BoxSizing = 0, VerticalAlign = 0, Float = 0, Clear = 0, TextTransform = 0,
          OverflowWrap = 0, BorderCollapse = 1, TableLayout = 0, CaptionSide = 0, ListStyleType = 0,
          ListStylePosition = 1, FontStyle = 0, FontVariant = 0, FlexDirection = 0, FlexWrap = 0, JustifyContent = 1,
          AlignItems = 2, AlignSelf = 0, AlignContent = 7, JustifyItems = 1, JustifySelf = 0;
  TVantrelCssLength Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight;
  TVantrelCssLength TextIndent, BorderSpacingX, BorderSpacingY;
  TVantrelCssLength FontSizeLength, FontWeight, TextDecorationThickness, ZIndexLength, FlexBasis, RowGap, ColumnGap;
  // Shared with the copies of this style; never changed once computed.
  std::shared_ptr<const TVantrelCssLengthList> GridTemplateColumns, GridTemplateRows;
  TVantrelCssLength GridColumnStart, GridColumnEnd, GridRowStart, GridRowEnd;
  TVantrelCssLength MarginLeft, MarginRight, MarginTop, MarginBottom;
  TVantrelCssLength PaddingLeft, PaddingRight, PaddingTop, PaddingBottom;
  TVantrelCssBorders Borders;
  TVantrelCssLength BorderRadii[8];
  TVantrelCssLength Left, Top, Right, Bottom;
  float OutlineWidth = 0;
  uint8_t OutlineStyle = 0;
  TVantrelWebColor OutlineColor;
  TVantrelWebColor Color;
  TVantrelWebColor TextDecorationColor;
  TVantrelWebColor TextEmphasisColor;
  float Opacity = 1;
  float FlexGrow = 0;
  float FlexShrink = 1;
  float AspectRatio = 0;
  int32_t TextDecorationLine = 0;
  int32_t Order = 0;
  uint64_t Font = 0; // the document's font handle; 0 without a document
  std::string FontFamily;
  TVantrelFontMetrics FontMetrics;
  uint8_t TextDecorationStyle = 0;
  std::string TextEmphasisStyle;
  int32_t TextEmphasisPosition = 0;
  std::string ListStyleImage, ListStyleImageBaseUrl;
  std::string Content, Cursor, Transform, TransformOrigin;
  TVantrelTransformOps TransformOps;
  TVantrelCssLength TransformOriginX, TransformOriginY;
  TVantrelCssLength LineHeight;
  float LineHeightPx = 0;
  TVantrelBackground Background;
  const TVantrelLengthContext* LengthContext = nullptr; // only while Compute runs

  bool HasTransform() const { return !TransformOps.empty(); }
  int32_t ZIndex() const;
  float FontSize() const { return FontSizeLength.FValue; }
  void SetFontSize(float px) { FontSizeLength = TVantrelCssLength::Create(px, cssUnitsNone); }
  float TextLineHeight() const { return std::max(FontMetrics.Height, LineHeightPx); }

  // The font request for this style (what the document's font cache is
  // asked for): size and weight rounded to whole numbers.
  void FillFontDescription(struct TVantrelFontDescription& desc) const;

  // Every field from the declared values, the parent's computed style and
  // the context, without a document: the font is not created, its metrics
  // are approximated from the size, and the background waits for the
  // canvas's image values.
  void Compute(const TVantrelComputeInput& input);

private:
  void ComputeKeywords(const TVantrelComputeInput& input);
  void FixUpDisplay(const TVantrelComputeInput& input);
  void ComputeFont(const TVantrelComputeInput& input);
  void ResolveContextCalcs(const TVantrelComputeInput& input);
  void ComputeBoxLengths(const TVantrelComputeInput& input);
  TVantrelWebColor ResolveCurrentColor(const TVantrelWebColor& color) const;
  void ComputeBorders(const TVantrelComputeInput& input);
  void ComputeOutline(const TVantrelComputeInput& input);
  void ComputeTableAndOffsets(const TVantrelComputeInput& input);
  void ComputeContentAndTransform(const TVantrelComputeInput& input);
  void ComputeTextIndentAndLineHeight(const TVantrelComputeInput& input);
  void ComputeListAndItemValues(const TVantrelComputeInput& input);
  void ComputeBackground(const TVantrelComputeInput& input);
  void ComputeFlex(const TVantrelComputeInput& input);
  void ComputeGrid(const TVantrelComputeInput& input);

  // How many TVantrelStylePtr hold the style; a copy starts with none.
  struct TRefs {
    TRefs() = default;
    TRefs(const TRefs&) {}
    TRefs& operator=(const TRefs&) { return *this; }
    std::atomic<uint32_t> Count{0};
  };
  mutable TRefs FRefs;
  friend class TVantrelStylePtr;
};

// A shared computed style: one pointer wide (the count is in the style),
// since every element holds one. Counted atomically, as the documents'
// shared initial styles may be held by documents on several threads.
class TVantrelStylePtr {
public:
  TVantrelStylePtr() = default;
  TVantrelStylePtr(std::nullptr_t) {}
  TVantrelStylePtr(const TVantrelStylePtr& other) : FStyle(other.FStyle) { Hold(); }
  TVantrelStylePtr(TVantrelStylePtr&& other) noexcept : FStyle(std::exchange(other.FStyle, nullptr)) {}
  TVantrelStylePtr& operator=(TVantrelStylePtr other) noexcept
  {
    std::swap(FStyle, other.FStyle);
    return *this;
  }
  ~TVantrelStylePtr() { Release(); }
  // A new style, a copy of the one given when there is one.
  template <class... A> static TVantrelStylePtr Make(A&&... args)
  {
    TVantrelStylePtr p;
    p.FStyle = new TVantrelCssProperties(std::forward<A>(args)...);
    p.Hold();
    return p;
  }
  TVantrelCssProperties* get() const { return FStyle; }
  TVantrelCssProperties* operator->() const { return FStyle; }
  TVantrelCssProperties& operator*() const { return *FStyle; }
  explicit operator bool() const { return FStyle != nullptr; }
  bool operator==(const TVantrelStylePtr& other) const { return FStyle == other.FStyle; }
  long use_count() const { return FStyle ? long(FStyle->FRefs.Count.load(std::memory_order_relaxed)) : 0; }

private:
  TVantrelCssProperties* FStyle = nullptr;
  void Hold()
  {
    if (FStyle)
      FStyle->FRefs.Count.fetch_add(1, std::memory_order_relaxed);
  }
  void Release()
  {
    if (FStyle && FStyle->FRefs.Count.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete FStyle;
  }
};
