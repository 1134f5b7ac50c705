// The headless heart of the tree control: node records, the hidden root,
// running totals of counts and heights, on-demand initialisation, update
// brackets, traversal, expanding and collapsing, sorting, check states, the
// tree state set and the change notifications. Painting and the window sit
// on top of this class and override its platform hooks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Braxel/Braxel.Painting.h"
#include "Braxel/Braxel.Rendering.h"

class TVantrelDrawingCanvas;
class TVantrelBitmap;
class TBaseBraxelTree;
class TBxHeader;

// A compact set over an unscoped enumeration, stored in exactly the bits the
// record needs (node states are 16 bits, tree states 48 of a 64-bit word).
template <typename E, typename Storage> class TBxFlags {
public:
  constexpr TBxFlags() = default;
  constexpr explicit TBxFlags(Storage bits) : Bits(bits) {}
  constexpr TBxFlags(std::initializer_list<E> items)
  {
    for (E e : items)
      Bits |= Mask(e);
  }
  constexpr bool Contains(E e) const { return (Bits & Mask(e)) != 0; }
  constexpr void Include(E e) { Bits |= Mask(e); }
  constexpr void Exclude(E e) { Bits &= static_cast<Storage>(~Mask(e)); }
  constexpr void Set(E e, bool on) { on ? Include(e) : Exclude(e); }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr Storage Raw() const { return Bits; }
  constexpr TBxFlags operator+(TBxFlags o) const { return TBxFlags(static_cast<Storage>(Bits | o.Bits)); }
  constexpr TBxFlags operator-(TBxFlags o) const { return TBxFlags(static_cast<Storage>(Bits & ~o.Bits)); }
  constexpr TBxFlags operator*(TBxFlags o) const { return TBxFlags(static_cast<Storage>(Bits & o.Bits)); }
  constexpr bool operator==(const TBxFlags&) const = default;
  static constexpr Storage Mask(E e) { return static_cast<Storage>(Storage(1) << static_cast<unsigned>(e)); }

private:
  Storage Bits = 0;
};

// ---- Node states and the node record ----------------------------------------

enum TBraxelNodeState : uint8_t {
  vsInitialized = 0,
  vsChecking = 1,
  vsDisabled = 2,
  vsDeleting = 3,
  vsExpanded = 4,
  vsHasChildren = 5,
  vsVisible = 6,
  vsSelected = 7,
  vsOnFreeNodeCallRequired = 8,
  vsAllChildrenHidden = 9,
  vsClearing = 10,
  vsMultiline = 11,
  vsHeightMeasured = 12,
  vsToggling = 13,
  vsFiltered = 14
};
using TBraxelNodeStates = TBxFlags<TBraxelNodeState, uint16_t>;

enum TBraxelNodeInitState : uint8_t {
  ivsDisabled,
  ivsExpanded,
  ivsHasChildren,
  ivsMultiline,
  ivsSelected,
  ivsFiltered,
  ivsReInit
};
using TBraxelNodeInitStates = TBxFlags<TBraxelNodeInitState, uint8_t>;

enum TCheckType : uint8_t { ctNone = 0, ctTriStateCheckBox = 1, ctCheckBox = 2, ctRadioButton = 3 };
enum TCheckState : uint8_t {
  csUncheckedNormal = 0,
  csUncheckedPressed = 1,
  csCheckedNormal = 2,
  csCheckedPressed = 3,
  csMixedNormal = 4,
  csMixedPressed = 5
};
TCheckState PressedCheckState(TCheckState s);
TCheckState NormalCheckState(TCheckState s);

enum TCheckImageKind : uint8_t { ckLight = 0, ckDark = 1, ckSystem = 2 };

// The fixed header of every node; the node's data area follows it in the
// same heap block (internal area first, then the user area).
struct TBraxelNode {
  uint32_t Index;
  uint32_t ChildCount;
  uint16_t NodeHeight;
  TBraxelNodeStates States;
  uint8_t Align;
  TCheckState CheckState;
  TCheckType CheckType;
  uint32_t TotalCount;
  uint32_t TotalHeight;
  TBraxelNode* Parent; // nil only for the hidden root: every upward walk ends there
  TBraxelNode* PrevSibling;
  TBraxelNode* NextSibling;
  TBraxelNode* FirstChild;
  TBraxelNode* LastChild;
};
using PBraxelNode = TBraxelNode*;
static_assert(sizeof(TBraxelNode) % 8 == 0, "the data area behind the header must stay 8-byte aligned");

// ---- Tree states --------------------------------------------------------------

enum TBraxelTreeState : uint8_t {
  tsCancelHintAnimation = 0,
  tsChangePending,
  tsCheckPropagation,
  tsClearPending,
  tsCollapsing,
  tsDragFinished,
  tsDragPending,
  tsDragging,
  tsDrawSelPending,
  tsDrawSelecting,
  tsExpanding,
  tsHint,
  tsInAnimation,
  tsIncrementalSearchPending,
  tsIncrementalSearching,
  tsKeyCheckPending,
  tsLeftButtonDown,
  tsLeftDblClick,
  tsMiddleButtonDown,
  tsMiddleDblClick,
  tsMouseCheckPending,
  tsNeedRootCountUpdate,
  tsNodeHeightTrackPending,
  tsNodeHeightTracking,
  tsPainting,
  tsPopupMenuShown,
  tsPreviouslySelectedLocked,
  tsRightButtonDown,
  tsRightDblClick,
  tsScrollPending,
  tsScrolling,
  tsSizing,
  tsStopValidation,
  tsStructureChangePending,
  tsSynchMode,
  tsThumbTracking,
  tsToggleFocusedSelection,
  tsToggling,
  tsUpdateHiddenChildrenNeeded,
  tsUpdating,
  tsUseCache,
  tsUseThemes,
  tsUserDragObject,
  tsValidating,
  tsValidationNeeded,
  tsWheelScrolling,
  tsReserved46, // kept free so that the last state keeps its number
  tsWindowCreating = 47
};
using TBraxelTreeStates = TBxFlags<TBraxelTreeState, uint64_t>;
static_assert(tsReserved46 == 46, "the tree states are numbered 0 to 47");

// ---- Options -----------------------------------------------------------------

enum TBxPaintOption : uint8_t {
  toHideFocusRect,
  toHideSelection,
  toHotTrack,
  toPopupMode,
  toShowButtons,
  toShowDropmark,
  toShowHorzGridLines,
  toShowRoot,
  toShowRootTreeLines,
  toShowTreeLines,
  toShowVertGridLines,
  toThemeAware,
  toUseBlendedImages,
  toGhostedIfUnfocused,
  toFullVertGridLines,
  toAlwaysHideSelection,
  toUseBlendedSelection,
  toChildrenAbove,
  toFixedIndent,
  toShowFilteredNodes
};
enum TBxAnimationOption : uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
enum TBxAutoOption : uint8_t {
  toAutoDropExpand,
  toAutoExpand,
  toAutoScroll,
  toAutoScrollOnExpand,
  toAutoSort,
  toAutoSpanColumns,
  toAutoTristateTracking,
  toAutoHideButtons,
  toAutoDeleteMovedNodes,
  toAutoChangeScale,
  toAutoFreeOnCollapse,
  toAutoBidiColumnOrdering
};
enum TBxSelectionOption : uint8_t {
  toDisableDrawSelection,
  toExtendedFocus,
  toFullRowSelect,
  toLevelSelectConstraint,
  toMiddleClickSelect,
  toMultiSelect,
  toRightClickSelect,
  toSiblingSelectConstraint,
  toCenterScrollIntoView,
  toSimpleDrawSelection,
  toAlwaysSelectNode,
  toRestoreSelection
};
enum TBxMiscOption : uint8_t {
  toCheckSupport,
  toFullRepaintOnResize,
  toGridExtensions,
  toToggleOnDblClick,
  toReadOnly,
  toVariableNodeHeight,
  toFullRowDrag,
  toNodeHeightResize,
  toNodeHeightDblClickResize,
  toReverseFullExpandHotKey
};
enum TBxStringOption : uint8_t { toShowStaticText, toAutoAcceptEditChange };

using TBxPaintOptions = TBxFlags<TBxPaintOption, uint32_t>;
using TBxAnimationOptions = TBxFlags<TBxAnimationOption, uint8_t>;
using TBxAutoOptions = TBxFlags<TBxAutoOption, uint16_t>;
using TBxSelectionOptions = TBxFlags<TBxSelectionOption, uint16_t>;
using TBxMiscOptions = TBxFlags<TBxMiscOption, uint16_t>;
using TBxStringOptions = TBxFlags<TBxStringOption, uint8_t>;

inline constexpr TBxPaintOptions DefaultPaintOptions{toHideFocusRect, toShowButtons, toShowDropmark,    toShowRoot,
                                                     toShowTreeLines, toThemeAware,  toUseBlendedImages};
inline constexpr TBxAnimationOptions DefaultAnimationOptions{};
inline constexpr TBxAutoOptions DefaultAutoOptions{toAutoDropExpand,       toAutoScrollOnExpand,   toAutoSort,
                                                   toAutoTristateTracking, toAutoDeleteMovedNodes, toAutoChangeScale};
inline constexpr TBxSelectionOptions DefaultSelectionOptions{toFullRowSelect, toRightClickSelect,
                                                             toSimpleDrawSelection};
inline constexpr TBxMiscOptions DefaultMiscOptions{toFullRepaintOnResize, toToggleOnDblClick};
inline constexpr TBxStringOptions DefaultStringOptions{toAutoAcceptEditChange};

// The default sets are part of the stored format: their bits must not move.
static_assert(DefaultPaintOptions.Raw() == 0x1AB1);
static_assert(DefaultAnimationOptions.Raw() == 0);
static_assert(DefaultAutoOptions.Raw() == 0x359);
static_assert(DefaultSelectionOptions.Raw() == 0x244);
static_assert(DefaultMiscOptions.Raw() == 0xA);
static_assert(DefaultStringOptions.Raw() == 0x2);
static_assert(toShowFilteredNodes == 19 && toAutoBidiColumnOrdering == 11 && toRestoreSelection == 11 &&
              toReverseFullExpandHotKey == 9 && toAdvancedAnimatedToggle == 1 && toAutoAcceptEditChange == 1);

// The option sets of one tree; every setter tells the tree what changed.
class TCustomBraxelTreeOptions {
public:
  explicit TCustomBraxelTreeOptions(TBaseBraxelTree* owner) : Owner(owner) {}
  virtual ~TCustomBraxelTreeOptions() = default;

  TBxPaintOptions PaintOptions() const { return Paint; }
  TBxAnimationOptions AnimationOptions() const { return Animation; }
  TBxAutoOptions AutoOptions() const { return Auto; }
  TBxSelectionOptions SelectionOptions() const { return Selection; }
  TBxMiscOptions MiscOptions() const { return Misc; }
  void SetPaintOptions(TBxPaintOptions value);
  void SetAnimationOptions(TBxAnimationOptions value) { Animation = value; }
  void SetAutoOptions(TBxAutoOptions value);
  void SetSelectionOptions(TBxSelectionOptions value);
  void SetMiscOptions(TBxMiscOptions value);
  virtual void AssignTo(TCustomBraxelTreeOptions& dest) const;

protected:
  TBaseBraxelTree* Owner;
  TBxPaintOptions Paint = DefaultPaintOptions;
  TBxAnimationOptions Animation = DefaultAnimationOptions;
  TBxAutoOptions Auto = DefaultAutoOptions;
  TBxSelectionOptions Selection = DefaultSelectionOptions;
  TBxMiscOptions Misc = DefaultMiscOptions;
};

class TStringTreeOptions : public TCustomBraxelTreeOptions {
public:
  using TCustomBraxelTreeOptions::TCustomBraxelTreeOptions;
  TBxStringOptions StringOptions() const { return Strings; }
  void SetStringOptions(TBxStringOptions value);
  void AssignTo(TCustomBraxelTreeOptions& dest) const override;

private:
  TBxStringOptions Strings = DefaultStringOptions;
};

// ---- Events and small types ------------------------------------------------

enum TChangeReason : uint8_t {
  crIgnore = 0,
  crAccumulated,
  crChildAdded,
  crChildDeleted,
  crNodeAdded,
  crNodeCopied,
  crNodeMoved
};
enum TBxOperationKind : uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };
enum TBxUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usUpdate, usEnd, usEndSynch };
enum TBxNodeAttachMode : uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };
enum TBxNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
enum TBxDensity : uint8_t { vdCompact, vdStandard, vdExpanded };
using TColumnIndex = int32_t;
inline constexpr TColumnIndex NoColumn = -1;
inline constexpr TColumnIndex InvalidColumn = -2;

// The tree's timers; the platform layer runs them and calls TimerTick.
enum TBxTimer : uint8_t {
  ExpandTimer = 1,
  ScrollTimer = 4,
  ChangeTimer = 5,
  StructureChangeTimer = 6,
  SearchTimer = 7
};

class EBraxelTreeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using TBxInitNodeEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, PBraxelNode, TBraxelNodeInitStates&)>;
using TBxInitChildrenEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, uint32_t&)>;
using TBxFreeNodeEvent = std::function<void(TBaseBraxelTree*, PBraxelNode)>;
using TBxChangeEvent = std::function<void(TBaseBraxelTree*, PBraxelNode)>;
using TBxGetNodeDataSizeEvent = std::function<void(TBaseBraxelTree*, int32_t&)>;
using TBxMeasureItemEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas*, PBraxelNode, int32_t&)>;
using TBxStructureChangeEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TChangeReason)>;
using TBxChangingEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, bool&)>;
using TBxCheckChangingEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TCheckState&, bool&)>;
using TBxCompareEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, PBraxelNode, TColumnIndex, int32_t&)>;
using TBxStateChangeEvent = std::function<void(TBaseBraxelTree*, TBraxelTreeStates, TBraxelTreeStates)>;
using TBxUpdatingEvent = std::function<void(TBaseBraxelTree*, TBxUpdateState)>;
using TBxOperationEvent = std::function<void(TBaseBraxelTree*, TBxOperationKind)>;
using TBxSelectionEvent = std::function<void(TBaseBraxelTree*, PBraxelNode)>;

// ---- Enumeration (for-range loops over the traversal operations) --------------

enum class TNodeEnumerationMode : uint8_t {
  All,
  Checked,
  Children,
  Initialized,
  Leaves,
  Level,
  NoInit,
  Selected,
  Visible,
  VisibleChildren,
  VisibleNoInitChildren,
  VisibleNoInit
};

struct TNodeEnumeration {
  TNodeEnumerationMode Mode = TNodeEnumerationMode::All;
  TBaseBraxelTree* Tree = nullptr;
  bool ConsiderChildrenAbove = false;
  PBraxelNode Node = nullptr;
  uint32_t Level = 0;
  TCheckState State = csUncheckedNormal;
  bool IncludeFiltered = false;

  class iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PBraxelNode;
    using difference_type = std::ptrdiff_t;
    using pointer = const PBraxelNode*;
    using reference = PBraxelNode;
    iterator() = default;
    iterator(const TNodeEnumeration* e, PBraxelNode current) : Enum(e), Current(current) {}
    PBraxelNode operator*() const { return Current; }
    iterator& operator++();
    iterator operator++(int)
    {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return Current == o.Current; }

  private:
    const TNodeEnumeration* Enum = nullptr;
    PBraxelNode Current = nullptr;
  };
  iterator begin() const;
  iterator end() const { return iterator(this, nullptr); }
  PBraxelNode First() const;
  PBraxelNode Next(PBraxelNode node) const;
};

// ---- Painting and hit testing ------------------------------------------------

enum TTreePaintOption : uint8_t {
  tpoColumnColors,
  tpoFocusRect,
  tpoSelection,
  tpoDropMark,
  tpoGridLines,
  tpoMainColumnOnly,
  tpoSelectedOnly
};
using TTreePaintOptions = TBxFlags<TTreePaintOption, uint8_t>;
inline constexpr TTreePaintOptions WindowPaintOptions{tpoColumnColors, tpoFocusRect, tpoSelection, tpoDropMark,
                                                      tpoGridLines};
enum TBxLineType : uint8_t {
  ltNone,
  ltBottomRight,
  ltTopDown,
  ltTopDownRight,
  ltRight,
  ltTopRight,
  ltLeft,
  ltLeftBottom
};
using TLineImage = std::vector<TBxLineType>;
enum TBxLineMode : uint8_t { lmNormal, lmBands };
enum TBxDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
enum TBxEraseAction : uint8_t { eaColor, eaDefault, eaNone };
enum TBxCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
enum TBxImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TBxTextType : uint8_t { ttNormal, ttStatic };
enum TBxHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
// A hint shows text, or is drawn by the application in a size it chooses.
enum TBxHintKind : uint8_t { vhkText, vhkOwnerDraw };
// How a hint's text breaks into lines: as its line breaks and the hint's
// width allow, always on one line, or wrapped to the cell's text width.
enum TBxTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };

struct TBxPoint {
  int32_t X = 0, Y = 0;
};

struct TCellImageInfo {
  int32_t Index = -1;
  int32_t XPos = 0, YPos = 0;
  bool Ghosted = false;
  TBxImageList* Images = nullptr;
};

struct TCellPaintInfo {
  TVantrelDrawingCanvas* Canvas = nullptr;
  TTreePaintOptions PaintOptions;
  PBraxelNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  int32_t Position = 0;
  TBxRect CellRect, ContentRect;
  int32_t NodeWidth = 0;
  TAlignment Alignment = taLeftJustify;
  bool RightToLeft = false;
  TBxPoint BrushOrigin;
  TCellImageInfo ImageInfo[4];
};

enum THitPosition : uint8_t {
  hiAbove,
  hiBelow,
  hiNowhere,
  hiOnItem,
  hiOnItemButton,
  hiOnItemButtonExact,
  hiOnItemCheckbox,
  hiOnItemIndent,
  hiOnItemLabel,
  hiOnItemLeft,
  hiOnItemRight,
  hiOnNormalIcon,
  hiOnStateIcon,
  hiToLeft,
  hiToRight,
  hiUpperSplitter,
  hiLowerSplitter
};
using THitPositions = TBxFlags<THitPosition, uint32_t>;

struct THitInfo {
  PBraxelNode HitNode = nullptr;
  THitPositions HitPositions;
  TColumnIndex HitColumn = NoColumn;
  TBxPoint HitPoint;
};

// The tree's colours, by index; system colours resolve when painted.
class TBxColors {
public:
  enum : uint8_t {
    DisabledColor,
    DropMarkColor,
    DropTargetColor,
    FocusedSelectionColor,
    GridLineColor,
    TreeLineColor,
    UnfocusedSelectionColor,
    BorderColor,
    HotColor,
    FocusedSelectionBorderColor,
    UnfocusedSelectionBorderColor,
    DropTargetBorderColor,
    SelectionRectangleBlendColor,
    SelectionRectangleBorderColor,
    HeaderHotColor,
    SelectionTextColor,
    UnfocusedColor,
    OddRowColor,
    EvenRowColor,
    Count
  };
  TColor Get(uint8_t index) const { return index < Count ? Values[index] : clNone; }
  void Set(uint8_t index, TColor value)
  {
    if (index < Count)
      Values[index] = value;
  }
  bool operator==(const TBxColors&) const = default;

private:
  TColor Values[Count] = {clGrayText, clHighlight,     clHighlight, clHighlight, clGrayText,  clGrayText,  clBtnFace,
                          clBtnFace,  clWindowText,    clHighlight, clBtnFace,   clHighlight, clHighlight, clHighlight,
                          clGrayText, clHighlightText, clBtnFace,   clNone,      clNone};
};

using TBxPaintEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&)>;
using TBxBeforeItemPaintEvent =
    std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, const TBxRect&, bool&)>;
using TBxAfterItemPaintEvent =
    std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, const TBxRect&)>;
using TBxBeforeItemEraseEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode,
                                                   const TBxRect&, TColor&, TBxEraseAction&)>;
using TBxBeforeCellPaintEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex,
                                                   TBxCellPaintMode, const TBxRect&, TBxRect&)>;
using TBxAfterCellPaintEvent =
    std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, const TBxRect&)>;
using TBxBackgroundPaintEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, const TBxRect&, bool&)>;
using TBxGetImageEvent =
    std::function<void(TBaseBraxelTree*, PBraxelNode, TBxImageKind, TColumnIndex, bool&, int32_t&)>;
using TBxGetCellIsEmptyEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, bool&)>;

// ---- Mouse and keyboard --------------------------------------------------------

enum TBxMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TBxFlags<TShiftStateItem, uint8_t>;
enum TBxIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TBxSearchDirection : uint8_t { sdForward, sdBackward };
enum TBxSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
// Key codes of the key messages (the widget layer maps its keys to them).
enum TBxKey : uint16_t {
  VK_BACK = 8,
  VK_TAB = 9,
  VK_ESCAPE = 27,
  VK_SPACE = 32,
  VK_PRIOR = 33,
  VK_NEXT = 34,
  VK_END = 35,
  VK_HOME = 36,
  VK_LEFT = 37,
  VK_UP = 38,
  VK_RIGHT = 39,
  VK_DOWN = 40,
  VK_A = 65,
  VK_APPS = 93,
  VK_MULTIPLY = 106,
  VK_ADD = 107,
  VK_SUBTRACT = 109,
  VK_DIVIDE = 111,
  VK_F1 = 112
};
using TBxFocusChangingEvent =
    std::function<void(TBaseBraxelTree*, PBraxelNode, PBraxelNode, TColumnIndex, TColumnIndex, bool&)>;
using TBxFocusChangedEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex)>;
using TBxNodeClickEvent = std::function<void(TBaseBraxelTree*, const THitInfo&)>;
using TBxColumnClickEvent = std::function<void(TBaseBraxelTree*, TColumnIndex, TShiftState)>;
using TBxHotChangeEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, PBraxelNode)>;
// Shows the context menu of a node (window point); answers whether one showed.
using TBxPopupEvent = std::function<bool(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxPoint)>;
using TBxKeyActionEvent = std::function<void(TBaseBraxelTree*, uint16_t&, TShiftState&, bool&)>;
using TBxIncrementalSearchEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, const std::string&, int32_t&)>;
// The mouse pointers the tree and its header show.
enum TBxCursor : uint8_t { crDefault, crArrow, crHSplit, crVSplit, crDrag, crHandPoint };
using TBxGetCursorEvent = std::function<void(TBaseBraxelTree*, TBxCursor&)>;
using TBxHelpContextEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, int32_t&)>;

// ---- Animation and drag and drop ------------------------------------------------

// What one expand or collapse animation moves: two rectangles of the window,
// each up (0), down (1) or not at all (2); R2 moves ScaleFactor pixels per
// pixel of R1, carrying the fraction from step to step.
struct TToggleAnimationData {
  TBxRect R1, R2;
  uint8_t Mode1 = 2, Mode2 = 2;
  double ScaleFactor = 0;
  double MissedSteps = 0;
  // The moves done so far and the whole distance, for the widget to paint.
  int32_t Moved1 = 0, Moved2 = 0;
  int32_t Distance = 0;
};
using TBxAnimationCallback = std::function<bool(int32_t step, int32_t stepSize, TToggleAnimationData& data)>;

enum TBxDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
using TBxDragOverEvent =
    std::function<void(TBaseBraxelTree*, void* source, TShiftState, TBxDragState, TBxPoint, TDropMode, bool&)>;
using TBxDragDropEvent = std::function<void(TBaseBraxelTree*, void* source, TShiftState, TBxPoint, TDropMode)>;

// Colours of the debug pass that paints every hit region in its own colour.
enum THitRegion : uint8_t {
  hrNone,
  hrIndent,
  hrButton,
  hrButtonExact,
  hrCheckbox,
  hrStateIcon,
  hrNormalIcon,
  hrLabel,
  hrLeft,
  hrRight
};
TVantrelWebColor HitRegionColor(THitRegion region);

// The node memory of one tree (a freed node's block is reused; under the
// address sanitizer freed blocks are poisoned, so a use after free shows).
class TBraxelNodePool {
public:
  TBraxelNodePool() = default;
  ~TBraxelNodePool();
  TBraxelNodePool(const TBraxelNodePool&) = delete;
  TBraxelNodePool& operator=(const TBraxelNodePool&) = delete;
  void* Allocate(size_t bytes);
  void Free(void* p);
  size_t LiveNodes() const { return Live; }
  size_t BlockBytes() const { return Bytes; }

private:
  void Reset(size_t bytes);
  static void Poison(void* p, size_t n);
  static void Unpoison(void* p, size_t n);
  static constexpr size_t PerChunk = 4096;
  size_t Bytes = 0;
  size_t Live = 0;
  size_t Used = 0;
  std::vector<void*> Chunks;
  void* FreeList = nullptr;
  std::unordered_set<void*> Foreign;
};

// ---- Scroll bars -----------------------------------------------------------------

// Which scroll bars a tree may show. Each shows while the content is larger
// than the window (or always, disabled when there is nothing to scroll, with
// AlwaysVisible); the automatic styles behave as the plain ones.
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth, ssAutoHorizontal, ssAutoVertical, ssAutoBoth };
enum TBxScrollBarStyle : uint8_t { sbmRegular, sbm3D };
enum TBxScrollBar : uint8_t { sbHorizontal = 0, sbVertical = 1 };

class TScrollBarOptions {
public:
  explicit TScrollBarOptions(TBaseBraxelTree* owner) : Owner(owner) {}
  bool AlwaysVisible() const { return FAlwaysVisible; }
  void SetAlwaysVisible(bool value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);
  // Pixels of one step of the bars' arrows (1 to 10000).
  uint32_t HorizontalIncrement() const { return FHorizontal; }
  void SetHorizontalIncrement(uint32_t value) { FHorizontal = std::clamp<uint32_t>(value, 1, 10000); }
  uint32_t VerticalIncrement() const { return FVertical; }
  void SetVerticalIncrement(uint32_t value) { FVertical = std::clamp<uint32_t>(value, 1, 10000); }
  TBxScrollBarStyle ScrollBarStyle = sbmRegular;
  // Whether the style allows the bar at all.
  bool Allows(TBxScrollBar bar) const;
  void Assign(const TScrollBarOptions& source);
  bool operator==(const TScrollBarOptions& o) const
  {
    return FAlwaysVisible == o.FAlwaysVisible && FScrollBars == o.FScrollBars && FHorizontal == o.FHorizontal &&
           FVertical == o.FVertical && ScrollBarStyle == o.ScrollBarStyle;
  }

private:
  TBaseBraxelTree* Owner;
  bool FAlwaysVisible = false;
  TScrollStyle FScrollBars = ssBoth;
  uint32_t FHorizontal = 20, FVertical = 20;
};

// ---- The tree ----------------------------------------------------------------

class TBraxelTreeColumns;
class TBraxelTreeColumn;

class TBaseBraxelTree {
  friend class TBxHeader;
  friend class TBraxelTreeColumns;
  friend class TBraxelTreeColumn;
  friend class TScrollBarOptions;

public:
  explicit TBaseBraxelTree(int pixelsPerInch = 96);
  virtual ~TBaseBraxelTree();
  TBaseBraxelTree(const TBaseBraxelTree&) = delete;
  TBaseBraxelTree& operator=(const TBaseBraxelTree&) = delete;

  // Lengths declared at 96 dpi, scaled to the tree's pixels per inch.
  int Scale(int value96) const;

  // Properties.
  PBraxelNode RootNode() const { return Root; }
  uint32_t RootNodeCount() const { return Root->ChildCount; }
  void SetRootNodeCount(uint32_t value);
  uint32_t DefaultNodeHeight() const { return DefaultHeight; }
  void SetDefaultNodeHeight(uint32_t value);
  void SetDensity(TBxDensity value);
  TBxDensity Density() const { return RowDensity; }
  int32_t NodeDataSize() const { return DataSize; }
  void SetNodeDataSize(int32_t value);
  uint32_t BottomSpace() const { return Bottom; }
  void SetBottomSpace(uint32_t value);
  int32_t Indent = 0, Margin = 0, TextMargin = 0, DragWidth = 0, DragHeight = 0;
  uint32_t AnimationDuration() const { return AnimDuration; }
  void SetAnimationDuration(uint32_t value);
  uint32_t AutoExpandDelay = 1000, AutoScrollDelay = 1000, AutoScrollInterval = 1;
  uint32_t IncrementalSearchTimeout = 1000;
  uint32_t ChangeDelay = 0;
  uint8_t SelectionBlendFactor = 128;
  uint32_t SelectionCurveRadius = 0;
  TBxNodeAttachMode DefaultPasteMode = amAddChildLast;
  TBxNodeAlignment NodeAlignment = naProportional;
  TCheckImageKind CheckImageKind = ckSystem;
  bool Enabled = true;

  // Painting.
  TBxColors Colors;
  TColor Color = clWindow; // the background
  TBxFont Font;
  std::string EmptyListMessage;
  TAlignment Alignment = taLeftJustify;
  bool RightToLeft = false; // the tree's reading order
  TBxLineMode LineMode = lmNormal;
  TBxDrawSelectionMode DrawSelectionMode = smDottedRectangle;
  TBxButtonStyle ButtonStyle() const;
  void SetButtonStyle(TBxButtonStyle value);
  TBxImageList* Images = nullptr;
  TBxImageList* StateImages = nullptr;
  int32_t ImagesWidth = 0, StateImagesWidth = 0;
  TDropMode LastDropMode = dmNowhere;
  TColumnIndex FocusedColumn = NoColumn;
  bool HasFocus = false; // the headless tree's focus; the widget answers its own
  TBxHintMode HintMode = hmTooltip;
  std::string Hint; // the control's own hint
  // The texts of node hints and tooltips (the tree's own hint by default).
  virtual std::string DoGetNodeHint(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle& lineBreakStyle);
  virtual std::string DoGetNodeTooltip(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle& lineBreakStyle);
  // Whether a node's hint is text or drawn, its size when drawn (an empty
  // size shows none) and its drawing into R.
  virtual TBxHintKind DoGetHintKind(PBraxelNode node, TColumnIndex column);
  virtual void DoGetHintSize(PBraxelNode node, TColumnIndex column, TBxRect& r);
  virtual void DoDrawHint(TVantrelDrawingCanvas& canvas, PBraxelNode node, const TBxRect& r, TColumnIndex column);
  // Paints a drawn hint of the given size into a paint target.
  void PaintOwnerDrawnHint(TVantrelDC dc, PBraxelNode node, TColumnIndex column, int32_t width, int32_t height);
  // The font a node's tooltip shows in: the tree's (a string tree: as its
  // text painting would set it for that cell).
  virtual TBxFont HintFont(PBraxelNode node, TColumnIndex column);
  // Where a hint of the given size goes (screen coordinates): pos as asked,
  // kept from starting left of the tree (treeLeft) in left-to-right reading;
  // right-to-left, a tooltip ends at textRight and any other hint ends near
  // the pointer. A tooltip at least as wide as the tree (treeWidth) stays.
  static TBxPoint PlaceHint(TBxPoint pos, int32_t width, bool tooltip, bool rightToLeft, int32_t treeLeft,
                            int32_t treeWidth, int32_t textRight);
  std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxHintKind&)> OnGetHintKind;
  std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxRect&)> OnGetHintSize;
  std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, const TBxRect&, TColumnIndex)> OnDrawHint;
  virtual bool Focused() const { return HasFocus; }
  // While set, painting fills every hit region of a cell in its own colour.
  bool DebugHitRegions = false;
  // The mouse is over the hot node's expand button.
  bool HotOnButton = false;
  // Paints and measures with this engine canvas instead of the thread's
  // shared one (tests record what painting asks for).
  void SetPaintCanvas(TVantrelCanvas* canvas);
  virtual void MainColumnChanged();
  TBxHeader& Header() const { return *FHeader; }
  TTreeRenderer& Renderer() { return FRenderer; }
  TTreeImageCache& ImageCache();
  TVantrelBitmap& PaintBitmap();
  TVantrelDrawingCanvas& MeasureCanvas();
  // The headless tree's window size (the widget answers its own).
  void SetClientSize(int32_t width, int32_t height);
  // The device's pixels per window pixel (the widget's pixel ratio).
  double ScaleFactor = 1.0;
  // A window rectangle in the paint target's pixels.
  TBxRect DevicePixels(const TBxRect& r) const;
  // The selection rubber band in tree coordinates while mouse selecting.
  TBxRect SelectRect;
  bool LeftButtonDown = false;
  int32_t HeaderHeightVisible() const;

  // Paints part of the tree (tree coordinates) so that its top-left lands
  // at Target of the paint target.
  virtual void PaintTree(TVantrelDC dc, const TBxRect& window, TBxPoint target, TTreePaintOptions options);
  // The window's paint: the header strip and the rows below it, for an
  // update rectangle in window coordinates.
  virtual void PaintWindow(TVantrelDC dc, const TBxRect& updateRect);
  virtual void GetNodeButtonSize(int32_t& width, int32_t& height) const;
  virtual int32_t DetermineLineTypes(PBraxelNode node, TLineImage& types);
  virtual void AdjustPaintCell(TCellPaintInfo& info, TColumnIndex& nextColumn);
  virtual void GetImageInfo(TCellPaintInfo& info, TBxImageKind kind, int slot, TBxImageList* defaultImages);
  virtual bool HasImage(PBraxelNode node, TBxImageKind kind, TColumnIndex column);
  virtual void GetNodeImageSize(PBraxelNode node, int32_t& width, int32_t& height) const;
  virtual void PaintCellSelection(TCellPaintInfo& info);
  virtual void PaintTreeLines(TCellPaintInfo& info, int32_t vAlign, int32_t levels, const TLineImage& types);
  virtual void PaintExpandButton(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                 const TBxRect& cellRect, int32_t buttonX, int32_t buttonY, bool rightToLeft);
  virtual void PaintCheckBox(TVantrelDrawingCanvas& canvas, const TCellImageInfo& info, bool selected);
  virtual void PaintNodeImage(TCellPaintInfo& info, int slot, bool withOverlay);
  virtual void PaintSelectionRectangle(TVantrelDrawingCanvas& canvas, const TBxRect& r);
  virtual void PaintDropMark(TVantrelDrawingCanvas& canvas, PBraxelNode node, const TBxRect& r);
  virtual void PaintDropArrow(TVantrelDrawingCanvas& canvas, const TBxRect& r, int side);
  void DrawDottedHorzLine(TCellPaintInfo& info, int32_t left, int32_t right, int32_t y);
  void DrawDottedVertLine(TCellPaintInfo& info, int32_t top, int32_t bottom, int32_t x);
  // The check box of a node is this big.
  virtual int32_t CheckBoxSize() const { return Scale(16); }
  // The width of a node's content in a column (the string tree measures text).
  virtual int32_t DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas = nullptr);
  virtual bool ColumnIsEmpty(PBraxelNode node, TColumnIndex column);
  // The number of a top-level node for odd and even row colours.
  int32_t RowIndexOf(PBraxelNode node);

  // Hit testing.
  virtual void GetHitInfoAt(int32_t x, int32_t y, bool relative, THitInfo& hitInfo);
  virtual void HitTestCellLTR(THitInfo& hitInfo, int32_t x, int32_t width, TAlignment alignment);
  virtual void HitTestCellRTL(THitInfo& hitInfo, int32_t x, int32_t width, TAlignment alignment);

  // Mouse messages (window coordinates, header included).
  void WMButtonDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void WMButtonUp(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void WMButtonDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void WMMouseMove(TShiftState shift, int32_t x, int32_t y);
  void WMMouseLeave();
  void WMCancelMode();
  virtual void HandleMouseDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y, THitInfo& hitInfo);
  virtual void HandleMouseUp(TShiftState shift, const THitInfo& hitInfo);
  virtual void HandleMouseDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y,
                                   const THitInfo& hitInfo);
  virtual void TrackHotNode(int32_t x, int32_t y);
  bool UpdateSelectionRect(int32_t x, int32_t y);
  bool AutoScrollAllowed() const;
  uint8_t GetScrollDirections(int32_t x, int32_t y) const;
  void UpdateAutoScroll(int32_t x, int32_t y);
  void AutoScrollStep();
  bool CanResizeNodeHeight(TBxPoint p, PBraxelNode node, TColumnIndex column) const;
  PBraxelNode HeightTrackNode = nullptr;
  TColumnIndex HeightTrackColumn = NoColumn;
  TColumnIndex HotColumn = NoColumn;
  TBxRect LastSelRect;
  TShiftState DrawSelShiftState;
  int32_t LastSelectionLevel = -1;
  uint8_t ScrollDirections = 0; // 1 left, 2 up, 4 right, 8 down
  TBxPoint LastClickPos, LastMousePos, HeightTrackPoint;

  // Key messages.
  bool WMKeyDown(uint16_t key, TShiftState shift);
  void WMChar(char32_t c);
  void WMKeyUp(uint16_t key, TShiftState shift);
  void WMSetFocus();
  void WMKillFocus();
  TBxIncrementalSearch IncrementalSearch() const { return FIncrementalSearch; }
  void SetIncrementalSearch(TBxIncrementalSearch value);
  TBxSearchDirection IncrementalSearchDirection = sdForward;
  TBxSearchStart IncrementalSearchStart = ssFocusedNode;
  bool WantTabs = false;
  const std::string& SearchText() const { return FSearchText; }
  virtual void DoIncrementalSearchChar(char32_t c);
  // The test of the incremental search: 0 when the node matches.
  virtual int32_t DoIncrementalSearch(PBraxelNode node, const std::string& text);

  // Selection and focus.
  bool AddToSelection(PBraxelNode startNode, PBraxelNode endNode, bool addOnly);
  void ToggleSelection(PBraxelNode startNode, PBraxelNode endNode);
  void RemoveSelection(PBraxelNode startNode, PBraxelNode endNode);
  void HandleClickSelection(PBraxelNode lastFocused, PBraxelNode newNode, TShiftState shift, bool dragPending);
  void SelectAll(bool visibleOnly);
  void SetSelected(PBraxelNode node, bool value);
  bool DoFocusChanging(PBraxelNode oldNode, PBraxelNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn);
  void DoFocusNode(PBraxelNode node, bool ask);
  void SetFocused(PBraxelNode node);
  void SetFocusedColumn(TColumnIndex column);
  // The rubber band changed from the old to the new rectangle (tree coordinates).
  bool HandleDrawSelection(const TBxRect& oldRect, const TBxRect& newRect);
  // The label rectangle of a node in the main column, as the rubber band sees it.
  // With textOnly the text's own extent, not clamped to the cell.
  TBxRect LabelRect(PBraxelNode node, bool textOnly = false, TColumnIndex column = InvalidColumn);

  // The pointer over the rows (HotCursor over the hot node with toHotTrack).
  TBxCursor HotCursor = crDefault;
  TBxCursor Cursor() const { return FCursor; }
  // The widget shows the pointer; the headless tree only remembers it.
  virtual void SetCursor(TBxCursor cursor) { FCursor = cursor; }
  // Chooses the pointer for the rows at a window point.
  void UpdateCursor(int32_t x, int32_t y);
  TBxGetCursorEvent OnGetCursor;
  // F1: the help context of the focused cell, of its parents, else of the
  // tree (and of the controls around it), shown by ShowHelpContext.
  int32_t HelpContext = 0;
  virtual int32_t ParentHelpContext() const { return 0; }
  int32_t FindHelpContext();
  virtual void ShowHelpContext(int32_t context);
  TBxHelpContextEvent OnGetHelpContext;
  std::function<void(TBaseBraxelTree*, int32_t)> OnShowHelp;

  TBxFocusChangingEvent OnFocusChanging;
  TBxFocusChangedEvent OnFocusChanged;
  TBxNodeClickEvent OnNodeClick, OnNodeDblClick;
  TBxColumnClickEvent OnColumnClick, OnColumnDblClick;
  TBxHotChangeEvent OnHotChange;
  TBxPopupEvent OnGetPopupMenu;
  TBxKeyActionEvent OnKeyAction;
  TBxIncrementalSearchEvent OnIncrementalSearch;
  std::function<bool(TBaseBraxelTree*, PBraxelNode, TColumnIndex)> OnDragAllowed;
  std::function<void(TBaseBraxelTree*, PBraxelNode, int32_t, int32_t)> OnStartDrag;
  // A drag from this tree ended: the tree it was dropped on (null: none or
  // another window) and the point.
  std::function<void(TBaseBraxelTree*, void*, int32_t, int32_t)> OnEndDrag;
  // A row's splitter (with toNodeHeightResize, in a fixed column): whether
  // it may be dragged here, each move while it is (the track point and the
  // pointer; Allowed false leaves the height) and a double click on it.
  std::function<void(TBaseBraxelTree*, TBxPoint, PBraxelNode, TColumnIndex, bool&)> OnCanSplitterResizeNode;
  std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TShiftState, TBxPoint&, TBxPoint, bool&)>
      OnNodeHeightTracking;
  std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TShiftState, TBxPoint, bool&)>
      OnNodeHeightDblClickResize;

  // Animation: runs the callback over the duration on this thread.
  virtual void Animate(uint32_t steps, uint32_t duration, const TBxAnimationCallback& callback,
                       TToggleAnimationData& data);
  bool ToggleAnimationStep(int32_t step, int32_t stepSize, TToggleAnimationData& data);
  // The millisecond clock of the animation (tests may replace it).
  std::function<int64_t()> AnimationClock;
  // Paints one step of an animation (the widget repaints its viewport).
  virtual void AnimationStepPaint(const TToggleAnimationData&) {}
  // Brings the window's picture up to date now (the picture an expand or
  // collapse animation moves).
  virtual void UpdateWindow() {}
  // After an expansion: the node's row ends at the bottom of the client area.
  void ShowExpandedNode(PBraxelNode node);

  // Drag and drop (window coordinates).
  int32_t HandleDragOver(void* source, TShiftState shift, TBxDragState state, TBxPoint p);
  bool DragEnterMoveLeave(void* source, TShiftState shift, TBxDragState state, TBxPoint p);
  void DragDrop(void* source, TShiftState shift, TBxPoint p);
  virtual TDropMode DetermineDropMode(TBxPoint p, const THitInfo& hitInfo, const TBxRect& r);
  virtual void ExpandDropTarget();
  // The drag that started here ended: the swallowed button release runs.
  virtual void FinishDrag();
  // A press that may start a drag (the widget starts it past the threshold).
  virtual void BeginDrag(PBraxelNode node, int32_t x, int32_t y);
  // The nodes a drag from this tree carries (the selection when it started);
  // a node freed meanwhile leaves the list.
  std::vector<PBraxelNode> DragNodes;
  PBraxelNode LastDropTarget = nullptr;
  TBxDragOverEvent OnDragOver;
  TBxDragDropEvent OnDragDrop;

  TBxPaintEvent OnBeforePaint, OnAfterPaint;
  TBxBeforeItemPaintEvent OnBeforeItemPaint;
  TBxAfterItemPaintEvent OnAfterItemPaint, OnAfterItemErase;
  TBxBeforeItemEraseEvent OnBeforeItemErase;
  TBxBeforeCellPaintEvent OnBeforeCellPaint;
  TBxAfterCellPaintEvent OnAfterCellPaint;
  TBxBackgroundPaintEvent OnPaintBackground;
  TBxGetImageEvent OnGetImageIndex;
  TBxGetCellIsEmptyEvent OnGetCellIsEmpty;
  // Where a tree line of a level is drawn (x of its band, may be moved).
  std::function<void(TBaseBraxelTree*, PBraxelNode, int32_t, int32_t&)> OnBeforeDrawTreeLine;
  // The words an image of a cell stands for; the hint over the image shows them.
  std::function<void(TBaseBraxelTree*, PBraxelNode, TBxImageKind, TColumnIndex, std::string&)> OnGetImageText;
  virtual std::string DoGetImageText(PBraxelNode node, TBxImageKind kind, TColumnIndex column);
  // A scroll bar was shown or hidden.
  std::function<void(TBaseBraxelTree*, TBxScrollBar, bool)> OnShowScrollBar;
  TScrollBarOptions& ScrollBarOptions() { return FScrollBarOptions; }
  const TScrollBarOptions& ScrollBarOptions() const { return FScrollBarOptions; }

  // Columns: the widest cell of a column as painting needs it (the rows in
  // view with useSmartColumnWidth, else all visible rows), the reaction to a
  // column's width change, a header column's check box and a change of the
  // columns (a caption, a visibility, a column added or removed).
  virtual int32_t GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth);
  // The width one node's cell needs in a column, as GetMaxColumnWidth counts it.
  int32_t GetNodeColumnWidth(PBraxelNode node, TColumnIndex column);
  virtual void DoColumnResize(TColumnIndex column);
  void ToggleColumnCheckState(TColumnIndex column);
  virtual void ColumnsChanged(TColumnIndex) {}
  // The width a node's content needs in a column beside its text (static
  // text; the string tree has it).
  virtual int32_t DoGetNodeExtraWidth(PBraxelNode, TColumnIndex, TVantrelDrawingCanvas* = nullptr) { return 0; }
  // The widest row in view, without columns: how far the tree scrolls sideways.
  virtual int32_t GetMaxRightExtend();
  // The reading direction changed: columns follow with toAutoBidiColumnOrdering.
  void SetRightToLeft(bool value);
  // The reading order as the platform gives it: left to right or right to
  // left (reading and alignment both).
  TBiDiMode BiDiMode() const { return RightToLeft ? bdRightToLeft : bdLeftToRight; }
  void SetBiDiMode(TBiDiMode value) { SetRightToLeft(value != bdLeftToRight); }
  // With toAutoChangeScale, rows grow to the height "Tg" takes in the
  // tree's font when that is more than DefaultNodeHeight.
  virtual void AutoScale();

  // Scaling: the platform scales the tree by M / D (toAutoChangeScale), or
  // the screen's resolution changed by the factors.
  void ChangeScale(int32_t m, int32_t d);
  virtual void DoAutoAdjustLayout(double x, double y);
  int PixelsPerInchValue() const { return PixelsPerInch; }

  // Copies every setting of another tree (nothing into a read-only tree).
  virtual void Assign(const TBaseBraxelTree& source);
  TStringTreeOptions& TreeOptions() { return *Options; }
  const TStringTreeOptions& TreeOptions() const { return *Options; }
  // The sort column and direction of automatic sorting (the header's, once it exists).
  TColumnIndex SortColumn = NoColumn;
  TSortDirection SortDirection = sdAscending;

  // Values of the node model.
  uint32_t UpdateCount() const { return Updates; }
  int32_t VisibleCount() const { return Visible; }
  int64_t RangeY() const { return Range; }
  uint32_t TotalInternalDataSize() const { return InternalSize; }
  size_t AllocateInternalDataArea(size_t size);
  TBraxelTreeStates TreeStates() const;

  // Creating and deleting.
  virtual PBraxelNode AddChild(PBraxelNode parent, void* userData = nullptr);
  void SetChildCount(PBraxelNode node, uint32_t newCount);
  uint32_t ChildCount(PBraxelNode node) const { return (node ? node : Root)->ChildCount; }
  void DeleteNode(PBraxelNode node, bool reindex = true);
  void DeleteChildren(PBraxelNode node, bool resetHasChildren = false);
  virtual void DeleteSelectedNodes();
  virtual void Clear();
  // Detaches a node and links it again at the destination (OnNodeMoving may
  // refuse it; OnNodeMoved follows).
  void MoveTo(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode);
  // A copy of a node and its children (data areas, states, heights) at the
  // destination; OnNodeCopying may refuse it, OnNodeCopied gets each copy
  // (the application makes its own copy of what the data refers to).
  PBraxelNode CopyTo(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode);
  std::function<void(TBaseBraxelTree*, PBraxelNode, PBraxelNode, bool&)> OnNodeMoving, OnNodeCopying;
  std::function<void(TBaseBraxelTree*, PBraxelNode)> OnNodeMoved, OnNodeCopied;
  virtual void InternalConnectNode(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode);
  virtual void InternalDisconnectNode(PBraxelNode node, bool keepFocus, bool reindex = true);

  // Initialisation.
  virtual void InitNode(PBraxelNode node);
  virtual void InitChildren(PBraxelNode node);
  virtual void ReinitNode(PBraxelNode node, bool recursive);
  virtual void ReinitChildren(PBraxelNode node, bool recursive);
  virtual void ResetNode(PBraxelNode node);
  void ValidateNode(PBraxelNode node, bool recursive);
  void ValidateChildren(PBraxelNode node, bool recursive);

  // Expanding and visibility.
  void ToggleNode(PBraxelNode node);
  virtual void FullExpand(PBraxelNode node = nullptr);
  virtual void FullCollapse(PBraxelNode node = nullptr);
  bool Expanded(PBraxelNode node) const { return node && node->States.Contains(vsExpanded); }
  void SetExpanded(PBraxelNode node, bool value);
  bool FullyVisible(PBraxelNode node) const;
  bool IsVisible(PBraxelNode node);
  bool IsEffectivelyFiltered(PBraxelNode node) const;
  bool IsEffectivelyVisible(PBraxelNode node) const;
  bool IsFiltered(PBraxelNode node) const { return node && node->States.Contains(vsFiltered); }
  void SetFiltered(PBraxelNode node, bool value);
  uint32_t NodeHeight(PBraxelNode node);
  void SetNodeHeight(PBraxelNode node, uint32_t value);
  PBraxelNode NodeParent(PBraxelNode node) const;
  virtual void DetermineHiddenChildrenFlag(PBraxelNode node);
  virtual void DetermineHiddenChildrenFlagAllNodes();
  virtual uint32_t CountVisibleChildren(PBraxelNode node) const;
  void MeasureItemHeight(TVantrelDrawingCanvas* canvas, PBraxelNode node);

  // Data and structure queries.
  void* GetNodeData(PBraxelNode node);
  uint32_t GetNodeLevel(PBraxelNode node) const;
  bool HasAsParent(PBraxelNode node, PBraxelNode potentialParent) const;
  int64_t CompareNodePositions(PBraxelNode node1, PBraxelNode node2, bool considerChildrenAbove = false) const;
  int32_t CountLevelDifference(PBraxelNode node1, PBraxelNode node2) const;
  PBraxelNode GetVisibleParent(PBraxelNode node, bool includeFiltered = false) const;
  // The row at a vertical position (tree coordinates, or client ones when relative).
  PBraxelNode GetNodeAt(int64_t y, bool relative = false, int64_t* nodeTop = nullptr);

  // Scrolling: offsets are 0 or negative; a row at tree position P shows at
  // client position P + OffsetY.
  int32_t OffsetX() const { return OffX; }
  int32_t OffsetY() const { return OffY; }
  void SetOffsetX(int32_t value) { SetOffsetXY(value, OffY); }
  void SetOffsetY(int32_t value) { SetOffsetXY(OffX, value); }
  bool SetOffsetXY(int32_t x, int32_t y, unsigned options = 15);
  int64_t RangeX = 0; // the content width, kept by the header or the painter
  // The pixels scrolled sideways as the scroll bar counts them from its left
  // end (>= 0): -OffsetX left to right; right to left, where OffsetX 0 shows
  // the content's right end, RangeX + OffsetX - the client width.
  int32_t EffectiveOffsetX() const;
  // Right to left with columns, content narrower than the header ends at the
  // header's right edge: it moves right by this much (else 0).
  int32_t RTLOffset() const;
  // What a content x gains to become a window x, for the fixed columns
  // (which never scroll) or for the others.
  int32_t HorizontalShift(bool fixedColumn) const;
  // The content x under a window x (fixed columns stay put).
  int32_t ContentX(int32_t windowX) const;
  // The tree position of a visible node's row (-1 when it has no row).
  int64_t NodeTop(PBraxelNode node);
  PBraxelNode TopNode();
  void SetTopNode(PBraxelNode node);
  PBraxelNode BottomNode();
  bool ScrollIntoView(PBraxelNode node, bool centre, bool horizontally = false);
  // Scrolls sideways until the column shows (beside the fixed columns).
  bool ScrollIntoView(TColumnIndex column, bool centre);
  // The rectangle of a node's row, or of its cell in a column, in window
  // coordinates (empty when the node has no row). With textOnly the text's
  // own box; unclipped lets it run past the cell; the content margins of
  // OnBeforeCellPaint apply on request.
  TBxRect GetDisplayRect(PBraxelNode node, TColumnIndex column, bool textOnly, bool unclipped = false,
                         bool applyCellContentMargin = false);
  // The margins an OnBeforeCellPaint handler keeps inside a cell: kind 0 the
  // sums of both sides, 1 the top-left, 2 the bottom-right margins.
  virtual TBxPoint GetCellContentMargin(PBraxelNode node, TColumnIndex column, int kind,
                                        TVantrelDrawingCanvas* canvas = nullptr);
  // Repaints the strip of one column below the header.
  virtual void InvalidateColumn(TColumnIndex column);
  // For editors and hints: the font painting would use, the text and its box.
  virtual void GetTextInfo(PBraxelNode node, TColumnIndex column, TBxFont& font, TBxRect& r, std::string& text);
  std::function<void(TBaseBraxelTree*, int32_t, int32_t)> OnScroll;

  // The node at a tree position and a node's position through the position
  // cache when it is complete.
  bool UsesPositionCache() const { return TreeStates().Contains(tsUseCache); }
  size_t PositionCacheSize() const { return PositionCache.size(); }

  // Update brackets.
  virtual void BeginUpdate();
  virtual void EndUpdate();

  // Traversal.
  PBraxelNode GetFirst(bool considerChildrenAbove = false);
  PBraxelNode GetFirstNoInit(bool considerChildrenAbove = false) const;
  PBraxelNode GetNext(PBraxelNode node, bool considerChildrenAbove = false);
  PBraxelNode GetNextNoInit(PBraxelNode node, bool considerChildrenAbove = false) const;
  PBraxelNode GetPrevious(PBraxelNode node, bool considerChildrenAbove = false);
  PBraxelNode GetPreviousNoInit(PBraxelNode node, bool considerChildrenAbove = false) const;
  PBraxelNode GetLast(PBraxelNode node = nullptr, bool considerChildrenAbove = false);
  PBraxelNode GetLastNoInit(PBraxelNode node = nullptr, bool considerChildrenAbove = false) const;
  PBraxelNode GetFirstChild(PBraxelNode node);
  PBraxelNode GetFirstChildNoInit(PBraxelNode node) const;
  PBraxelNode GetLastChild(PBraxelNode node);
  PBraxelNode GetLastChildNoInit(PBraxelNode node) const;
  PBraxelNode GetNextSibling(PBraxelNode node);
  PBraxelNode GetPreviousSibling(PBraxelNode node);
  PBraxelNode GetFirstVisible(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                              bool includeFiltered = false);
  PBraxelNode GetFirstVisibleNoInit(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                                    bool includeFiltered = false) const;
  PBraxelNode GetNextVisible(PBraxelNode node, bool considerChildrenAbove = true);
  PBraxelNode GetNextVisibleNoInit(PBraxelNode node, bool considerChildrenAbove = true) const;
  PBraxelNode GetPreviousVisible(PBraxelNode node, bool considerChildrenAbove = true);
  PBraxelNode GetPreviousVisibleNoInit(PBraxelNode node, bool considerChildrenAbove = true) const;
  PBraxelNode GetLastVisible(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                             bool includeFiltered = false);
  PBraxelNode GetLastVisibleNoInit(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                                   bool includeFiltered = false) const;
  PBraxelNode GetFirstVisibleChild(PBraxelNode node, bool includeFiltered = false);
  PBraxelNode GetFirstVisibleChildNoInit(PBraxelNode node, bool includeFiltered = false) const;
  PBraxelNode GetNextVisibleSibling(PBraxelNode node, bool includeFiltered = false);
  PBraxelNode GetNextVisibleSiblingNoInit(PBraxelNode node, bool includeFiltered = false) const;
  PBraxelNode GetPreviousVisibleSibling(PBraxelNode node, bool includeFiltered = false);
  PBraxelNode GetPreviousVisibleSiblingNoInit(PBraxelNode node, bool includeFiltered = false) const;
  PBraxelNode GetFirstInitialized(bool considerChildrenAbove = false) const;
  PBraxelNode GetNextInitialized(PBraxelNode node, bool considerChildrenAbove = false) const;
  PBraxelNode GetFirstLeaf();
  PBraxelNode GetNextLeaf(PBraxelNode node);
  PBraxelNode GetFirstLevel(uint32_t level);
  PBraxelNode GetNextLevel(PBraxelNode node, uint32_t level);
  PBraxelNode GetFirstSelected(bool considerChildrenAbove = false) const;
  PBraxelNode GetNextSelected(PBraxelNode node, bool considerChildrenAbove = false) const;
  PBraxelNode GetFirstChecked(TCheckState state = csCheckedNormal, bool considerChildrenAbove = false);
  PBraxelNode GetNextChecked(PBraxelNode node, TCheckState state = csCheckedNormal, bool considerChildrenAbove = false);
  TNodeEnumeration Nodes(bool considerChildrenAbove = false);
  TNodeEnumeration NoInitNodes(bool considerChildrenAbove = false);
  TNodeEnumeration SelectedNodes(bool considerChildrenAbove = false);
  TNodeEnumeration CheckedNodes(TCheckState state = csCheckedNormal, bool considerChildrenAbove = false);
  TNodeEnumeration ChildNodes(PBraxelNode node);
  TNodeEnumeration VisibleNodes(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                                bool includeFiltered = false);
  TNodeEnumeration VisibleNoInitNodes(PBraxelNode node = nullptr, bool considerChildrenAbove = true,
                                      bool includeFiltered = false);

  // Sorting.
  virtual void Sort(PBraxelNode node, TColumnIndex column, TSortDirection direction, bool doInit = true);
  virtual void SortTree(TColumnIndex column, TSortDirection direction, bool doInit = true);
  void StartOperation(TBxOperationKind kind);
  void EndOperation(TBxOperationKind kind);
  bool OperationCanceled() const { return Cancelled && Operations > 0; }
  // Asks the long operation that runs (a fit, a sort) to stop.
  void CancelOperation() { Cancelled = true; }

  // Check states.
  virtual TCheckState NextCheckState(TCheckType type, TCheckState state) const;
  void SetCheckState(PBraxelNode node, TCheckState value);
  void SetCheckType(PBraxelNode node, TCheckType value);
  virtual void CommitCheckState(PBraxelNode node, TCheckState newState);
  bool ApplyCheckState(PBraxelNode node, TCheckState newState);
  virtual int CheckImageIndex(PBraxelNode node, TCheckType type, TCheckState state, bool enabled) const;
  PBraxelNode CheckNode = nullptr; // the node whose check box is held pressed
  TCheckState PendingCheckState = csUncheckedNormal;

  // Selection: an array sorted by node address beside the vsSelected flag.
  virtual void AddToSelection(PBraxelNode node);
  // Adds several nodes at once (one change event); without ForceInsert the
  // level and sibling constraints and disabled nodes are respected.
  bool AddToSelection(std::vector<PBraxelNode> nodes, bool forceInsert);
  virtual void RemoveFromSelection(PBraxelNode node);
  void ClearSelection();
  // Binary search for P between the bounds (negative: the whole array);
  // Index is where it is or where it would go.
  bool FindNodeInSelection(PBraxelNode p, int32_t& index, int32_t lowBound = -1, int32_t highBound = -1) const;
  // The selected nodes in tree order; with Resolve only the topmost of each branch.
  std::vector<PBraxelNode> GetSortedSelection(bool resolve) const;
  void ResetRangeAnchor();
  // toAlwaysSelectNode: remembers which node to select when this one goes.
  void UpdateNextNodeToSelect(PBraxelNode node);
  void EnsureNodeSelected();
  void EnsureNodeFocused();
  // Sets the focused column and node together; answers whether the node got the focus.
  bool SetFocusedNodeAndColumn(PBraxelNode node, TColumnIndex column);
  uint32_t SelectedCount() const { return Selected; }
  bool IsSelected(PBraxelNode node) const { return node && node->States.Contains(vsSelected); }

  // States and notifications.
  virtual void DoStateChange(TBraxelTreeStates enter, TBraxelTreeStates leave = {});
  virtual void Change(PBraxelNode node);
  virtual void StructureChange(PBraxelNode node, TChangeReason reason);
  // Called by the platform layer when one of the tree's timers fires.
  virtual void TimerTick(TBxTimer timer);

  // The nodes the control refers to; deleting a node clears every one of them.
  PBraxelNode FocusedNode = nullptr;
  PBraxelNode HotNode = nullptr;
  PBraxelNode DropTargetNode = nullptr;
  PBraxelNode RangeAnchor = nullptr;
  PBraxelNode LastSearchNode = nullptr;
  PBraxelNode NextNodeToSelect = nullptr;
  PBraxelNode LastChangedNode() const { return LastChanged; }
  PBraxelNode LastStructureChangeNode() const { return LastStructureChanged; }

  // Published events.
  TBxInitNodeEvent OnInitNode;
  TBxInitChildrenEvent OnInitChildren;
  TBxFreeNodeEvent OnFreeNode;
  TBxChangeEvent OnResetNode;
  TBxGetNodeDataSizeEvent OnGetNodeDataSize;
  TBxMeasureItemEvent OnMeasureItem;
  TBxChangeEvent OnChange;
  TBxStructureChangeEvent OnStructureChange;
  TBxChangingEvent OnExpanding, OnCollapsing;
  TBxChangeEvent OnExpanded, OnCollapsed;
  TBxCheckChangingEvent OnChecking;
  TBxChangeEvent OnChecked;
  TBxCompareEvent OnCompareNodes;
  TBxStateChangeEvent OnStateChange;
  TBxUpdatingEvent OnUpdating;
  TBxOperationEvent OnStartOperation, OnEndOperation;
  TBxSelectionEvent OnAddToSelection, OnRemoveFromSelection;

  // Called by the options when a set changed.
  virtual void OptionsChanged(TBxPaintOptions oldPaint, TBxSelectionOptions oldSelection);

protected:
  // Dispatchers.
  virtual void DoInitNode(PBraxelNode parent, PBraxelNode node, TBraxelNodeInitStates& states);
  virtual bool DoInitChildren(PBraxelNode node, uint32_t& count);
  virtual void DoFreeNode(PBraxelNode node);
  virtual int32_t DoGetNodeDataSize();
  virtual void DoMeasureItem(TVantrelDrawingCanvas* canvas, PBraxelNode node, int32_t& height);
  virtual void DoChange(PBraxelNode node);
  virtual void DoStructureChange(PBraxelNode node, TChangeReason reason);
  virtual bool DoExpanding(PBraxelNode node);
  virtual bool DoCollapsing(PBraxelNode node);
  virtual void DoExpanded(PBraxelNode node);
  virtual void DoCollapsed(PBraxelNode node);
  virtual int32_t DoCompare(PBraxelNode node1, PBraxelNode node2, TColumnIndex column);
  virtual bool DoChecking(PBraxelNode node, TCheckState& newState);
  virtual void DoChecked(PBraxelNode node);
  virtual bool UpdateParentCheckState(PBraxelNode node, TCheckState newState);
  virtual void DoAddToSelection(PBraxelNode node);
  virtual void DoRemoveFromSelection(PBraxelNode node);
  // The kind of hint the tree shows unless OnGetHintKind says otherwise.
  virtual TBxHintKind DefaultHintKind() const { return vhkText; }
  // The four states that are written without the lock and without notice
  // (synch mode, wheel scrolling, hidden children, locked re-selection).
  void SetStateDirect(TBraxelTreeState state, bool on);

  // Platform hooks: the window, the scroll bars, the position cache and its
  // worker. The headless tree has none of them.
  // The headless tree has a window once it was given a size.
  virtual bool HandleAllocated() const { return FClientWidth > 0 || FClientHeight > 0; }
  virtual int32_t ClientWidth() const { return FClientWidth; }
  virtual int32_t ClientHeight() const { return FClientHeight; }
  virtual void Invalidate() {}
  virtual void InvalidateNode(PBraxelNode) {}
  virtual void InvalidateToBottom(PBraxelNode) {}
  // Repaints a rectangle of the window (window coordinates).
  virtual void InvalidateWindowRect(const TBxRect&) { Invalidate(); }
  virtual void UpdateScrollBars(bool) {}
  virtual void UpdateVerticalScrollBar(bool) {}
  virtual void UpdateHorizontalScrollBar(bool) {}
  // Shows or hides a bar when that changes what shows (DoShowScrollBar).
  void ShowScrollBar(TBxScrollBar bar, bool show);
  virtual void DoShowScrollBar(TBxScrollBar bar, bool show);
  // Re-reads what the scroll bar options ask for (the widget rebuilds its bars).
  virtual void ScrollBarOptionsChanged() { UpdateScrollBars(true); }
  // Whether the horizontal bar shows now, and the height it takes when shown.
  virtual bool HorizontalScrollBarShown() const { return false; }
  virtual int32_t HorizontalScrollBarHeight() const { return 0; }
  virtual void UpdateRanges() {}
  virtual void InvalidateCache();
  // The text step of a cell (the string tree draws its text).
  virtual void DoPaintNode(TCellPaintInfo&) {}
  // The position cache and the background worker that builds it.
  virtual void ValidateCache();
  virtual void InterruptValidation();
  // Stops the worker's walk of this tree before the node memory changes
  // without a change of positions (selection, check and measuring flags).
  void PauseValidation();
  // Runs ValidateCache once the current operation is over (the widget
  // queues it on its event loop; the headless tree on the main-thread queue).
  void RequestRevalidation();
  void RevalidateIfNeeded();
  // Queues a call for after the current operation (the widget on its event loop).
  virtual void QueueCall(std::function<void()> call);
  virtual void StartTimer(TBxTimer, uint32_t) {}
  virtual void StopTimer(TBxTimer) {}
  // Mouse capture, drag threshold, the beep and whether the pointer is inside.
  virtual void SetCapture(bool) {}
  virtual int32_t DragThreshold() const { return 4; }
  virtual void Beep() {}
  virtual bool PointerInside() const { return true; }

  // The drag that started here ended on a target (OnEndDrag, then FinishDrag).
  virtual void DoEndDrag(void* target, int32_t x, int32_t y);

  // The indentation of a node's content in the main column (0 elsewhere).
  int32_t IndentOf(PBraxelNode node, bool mainColumn) const;
  void AdjustTotalCount(PBraxelNode node, int64_t value, bool relative = false);
  void AdjustTotalHeight(PBraxelNode node, int64_t value, bool relative = false);
  void UpdateVerticalRange();

private:
  void PaintRow(TCellPaintInfo& info, const TBxRect& window, int32_t rowWidth, int32_t levels, const TLineImage& types,
                int32_t buttonX, const TBxRect& band, bool drawBand);
  void PaintCell(TCellPaintInfo& info, const TBxRect& window, int32_t levels, const TLineImage& types, int32_t vAlign,
                 int32_t buttonX, int32_t buttonY);
  void EraseNodeRow(TCellPaintInfo& info, TBxRect r);
  void ComputeNodeAlignment(PBraxelNode node, int32_t& vAlign, int32_t& buttonY);
  void DrawLineSegment(TCellPaintInfo& info, int32_t x, int32_t y, int32_t h, int32_t vAlign, TBxLineType type,
                       bool reverse);
  void PaintBelowRows(TVantrelDrawingCanvas& canvas, const TBxRect& window, int32_t rowY, int32_t bottom,
                      const TBxRect& band, bool drawBand, TTreePaintOptions options);
  void PaintHitRegions(TCellPaintInfo& info, int32_t levels);
  int32_t CellWidth(PBraxelNode node, TColumnIndex column, bool main, int32_t indent, bool& imageSeen,
                    int32_t& imageWidth);
  // Whether a node may be moved or copied there (nil: the root), and what
  // follows once it is linked there.
  bool CanAttach(PBraxelNode node, PBraxelNode& destination, TBxNodeAttachMode mode) const;
  void Attached(PBraxelNode node, TChangeReason reason);
  std::unique_ptr<TBxHeader> FHeader;
  TScrollBarOptions FScrollBarOptions{this};
  // 0 not yet shown or hidden, 1 hidden, 2 shown (horizontal, vertical).
  uint8_t ScrollBarState[2] = {0, 0};
  // Some node was given vsMultiline: width changes measure rows again.
  bool AnyMultiline = false;
  TVantrelCanvas* FPaintTarget = nullptr;
  TTreeRenderer FRenderer;
  std::unique_ptr<TVantrelBitmap> FBitmap;
  std::unique_ptr<TVantrelCanvas> FMeasureTarget;
  std::unique_ptr<TVantrelDrawingCanvas> FMeasureCanvas;
  std::unique_ptr<TTreeImageCache> FImageCache;
  std::unordered_map<PBraxelNode, int32_t> RowIndex;
  bool RowIndexOutOfDate = true;
  int32_t FClientWidth = 0, FClientHeight = 0;
  TColor CurrentLineColor = clGrayText;
  friend class TBraxelValidationWorker;
  friend void ReleaseValidationWorker(TBaseBraxelTree* tree);
  bool BuildPositionCache();
  void QueueForValidation();
  bool StopRequested() const { return (ValidationBits.load(std::memory_order_acquire) & 1) != 0; }
  void WorkerStateChange(uint8_t enter, uint8_t leave);
  struct TCacheEntry {
    PBraxelNode Node;
    int64_t Offset;
  };
  std::vector<TCacheEntry> PositionCache;
  std::unordered_map<PBraxelNode, int64_t> CachedOffsets;
  // The validation states as the worker sees them: bit 0 stop requested,
  // 1 cache usable, 2 validating, 3 validation needed.
  std::atomic<uint8_t> ValidationBits{0};
  std::atomic<bool> InWorker{false};
  bool RegisteredWithWorker = false;
  bool RevalidationRequested = false;
  // Lets a queued revalidation find out that its tree is gone.
  std::shared_ptr<TBaseBraxelTree*> SelfToken = std::make_shared<TBaseBraxelTree*>(this);
  TBxCursor FCursor = crDefault;
  TBxIncrementalSearch FIncrementalSearch = isNone;
  std::string FSearchText;
  bool PointerInWindow = false;
  void InvalidateAll() { Invalidate(); }
  void NavigateKey(uint16_t key, TShiftState shift);

  PBraxelNode MakeNewNode();
  void FreeNodeBlock(PBraxelNode node);
  void InternalRemoveFromSelection(PBraxelNode node);
  bool InternalAddToSelection(std::vector<PBraxelNode>& nodes, bool forceInsert);
  void InternalClearSelection();
  void KeepSelectionAfterCollapse();
  // Expands every collapsed ancestor of a node.
  void ExpandAncestors(PBraxelNode node);
  // What an expansion's animation and scroll follow-up read of the view
  // before it changes: the new rows and the node fit the client area; they
  // fit and the content fills it; the rows above the node can take the new
  // ones; the node's row is wholly in view.
  struct TToggleFlags {
    bool Fits = false, Holdable = false, Room = false, InView = false;
  };
  TToggleFlags ExpandFlags(PBraxelNode node, int64_t delta);
  // The strips an animated toggle slides (the collapse answers whether the
  // view will scroll back) and the run that moves them.
  bool AnimateCollapse(PBraxelNode node, int64_t delta);
  void AnimateExpand(PBraxelNode node, int64_t delta, const TToggleFlags& flags);
  void BeforeToggleAnimation();
  void RunToggleAnimation(TToggleAnimationData& data, int64_t d1, int64_t d2);
  void CompactSelection();
  void ShrinkSelection();
  PBraxelNode MergeSortChain(PBraxelNode head, uint32_t n, TColumnIndex column, TSortDirection direction);
  void SortRecursive(PBraxelNode node, TColumnIndex column, TSortDirection direction, bool doInit);
  PBraxelNode NextPreOrder(PBraxelNode node, bool init);
  PBraxelNode NextChildrenAbove(PBraxelNode node, bool init);
  PBraxelNode PreviousPreOrder(PBraxelNode node, bool init);
  PBraxelNode PreviousChildrenAbove(PBraxelNode node, bool init);
  PBraxelNode DeepestFirst(PBraxelNode node, bool init);
  PBraxelNode DeepestLast(PBraxelNode node, bool init);
  PBraxelNode VisibleStep(PBraxelNode node, bool forward, bool childrenAbove, bool init);
  PBraxelNode VisibleWalk(PBraxelNode node, bool forward, bool cca, bool init);
  PBraxelNode ChildEnd(PBraxelNode node, bool first, bool init);
  PBraxelNode VisibleNeighbour(PBraxelNode node, int which, bool includeFiltered, bool init);
  PBraxelNode VisibleChildFrom(PBraxelNode first, bool forward, bool includeFiltered) const;
  bool ChildrenAboveOrder(bool consider) const;
  void Prepare(PBraxelNode node, bool init);
  template <typename Fn> void ForEachNoInit(Fn fn);

  TBraxelNodePool NodePool;
  PBraxelNode Root = nullptr;
  std::thread::id MainThreadId = std::this_thread::get_id();
  std::unique_ptr<TStringTreeOptions> Options;
  int PixelsPerInch;
  uint32_t DefaultHeight;
  TBxDensity RowDensity = vdStandard;
  int32_t DataSize = -1;
  uint32_t InternalSize = 0;
  uint32_t Bottom = 0;
  uint32_t AnimDuration = 200;
  uint32_t Updates = 0;
  int32_t OffX = 0, OffY = 0;
  int32_t Visible = 0;
  int64_t Range = 0;
  mutable std::mutex StateLock;
  TBraxelTreeStates States;
  PBraxelNode LastChanged = nullptr;
  PBraxelNode LastStructureChanged = nullptr;
  TChangeReason LastReason = crIgnore;
  int32_t Operations = 0;
  bool Cancelled = false;
  uint32_t CheckDepth = 0;
  bool Destroying = false;
  // Selection entries; a deleted node leaves a tombstone flag until the
  // array is compacted, never a dangling pointer that is still used.
  struct TSelectionEntry {
    PBraxelNode Node;
    bool Removed;
  };
  std::vector<TSelectionEntry> Selection;
  uint32_t Selected = 0;
};

// ---- The string tree ------------------------------------------------------------

using TBxGetTextEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTextType, std::string&)>;
using TBxPaintTextEvent =
    std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, TBxTextType)>;
using TBxShortenStringEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex,
                                                 const std::string&, int32_t, std::string&, bool&)>;
using TBxMeasureTextEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex,
                                               const std::string&, int32_t&)>;
using TBxDrawTextEvent = std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex,
                                            const std::string&, const TBxRect&, bool&)>;
using TBxNewTextEvent = std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, const std::string&)>;
using TBxGetHintEvent =
    std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle&, std::string&)>;

// A tree whose cells show text asked for through OnGetText; it stores none.
class TCustomBraxelStringTree : public TBaseBraxelTree {
public:
  explicit TCustomBraxelStringTree(int pixelsPerInch = 96);

  std::string DefaultText = "Node";
  std::string GetText(PBraxelNode node, TColumnIndex column);
  std::string GetStaticText(PBraxelNode node, TColumnIndex column);
  virtual void DoGetText(PBraxelNode node, TColumnIndex column, TBxTextType textType, std::string& cellText);
  virtual void DoNewText(PBraxelNode node, TColumnIndex column, const std::string& text);
  virtual void DoPaintText(PBraxelNode node, TVantrelDrawingCanvas& canvas, TColumnIndex column, TBxTextType textType);
  virtual std::string DoShortenString(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                      const std::string& s, int32_t width);
  virtual void DoTextMeasuring(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                               const std::string& text, int32_t& width, int32_t& height);
  virtual void DoTextDrawing(TCellPaintInfo& info, const std::string& text, const TBxRect& cellRect,
                             const TVantrelTextOptions& options);
  virtual int32_t CalculateTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                     const std::string& text);
  virtual int32_t CalculateStaticTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                           const std::string& text);
  int32_t DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas = nullptr) override;
  int32_t DoGetNodeExtraWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas = nullptr) override;
  bool ColumnIsEmpty(PBraxelNode node, TColumnIndex column) override;
  void AdjustPaintCell(TCellPaintInfo& info, TColumnIndex& nextColumn) override;
  void MainColumnChanged() override;
  void ReinitNode(PBraxelNode node, bool recursive) override;
  // The incremental search's test: 0 when the node's text starts with it.
  int32_t DoIncrementalSearch(PBraxelNode node, const std::string& text) override;
  std::string DoGetNodeTooltip(PBraxelNode node, TColumnIndex column,
                               TBxTooltipLineBreakStyle& lineBreakStyle) override;
  TBxFont HintFont(PBraxelNode node, TColumnIndex column) override;
  std::string DoGetNodeHint(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle& lineBreakStyle) override;
  // Filters every node whose texts do not contain the text (any case);
  // an empty text unfilters all.
  void FilterByText(const std::string& text);
  // The font changed: cached widths are measured again.
  void FontChanged();
  // The height a cell's text needs when wrapped to the cell (an empty text
  // asks for the cell's own; no canvas: the measuring canvas).
  virtual int32_t ComputeNodeHeight(TVantrelDrawingCanvas* canvas, PBraxelNode node, TColumnIndex column,
                                    std::string s = {});
  void GetTextInfo(PBraxelNode node, TColumnIndex column, TBxFont& font, TBxRect& r, std::string& text) override;
  // With toRestoreSelection a new row whose first-column text was selected
  // (any case) before the list was rebuilt is selected again.
  PBraxelNode AddChild(PBraxelNode parent, void* userData = nullptr) override;
  void RemoveFromSelection(PBraxelNode node) override;
  void EndUpdate() override;

  TBxGetTextEvent OnGetText;
  TBxPaintTextEvent OnPaintText;
  TBxShortenStringEvent OnShortenString;
  TBxMeasureTextEvent OnMeasureTextWidth, OnMeasureTextHeight;
  TBxDrawTextEvent OnDrawText;
  TBxNewTextEvent OnNewText;
  TBxGetHintEvent OnGetHint;

protected:
  void DoPaintNode(TCellPaintInfo& info) override;
  void InvalidateNode(PBraxelNode node) override;
  virtual void PaintNormalText(TCellPaintInfo& info, std::string text);
  virtual void PaintStaticText(TCellPaintInfo& info, const std::string& text);
  // The repaint of a node's row (the widget invalidates its rectangle).
  virtual void InvalidateNodeRect(PBraxelNode) {}
  void DoAddToSelection(PBraxelNode node) override;

private:
  uint32_t& TextWidthSlot(PBraxelNode node);
  void InitializeTextProperties(TCellPaintInfo& info);
  std::string RestoreKey(PBraxelNode node);
  size_t TextWidthOffset = 0;
  // The first-column texts (lower case) of the selected rows.
  std::set<std::string> RememberedSelection;
  bool ScrollToRestored = false;
};

// ---- The draw tree ----------------------------------------------------------------

// A tree whose cells and hints the application draws itself; the library
// keeps it beside the string tree.
class TCustomBraxelDrawTree : public TBaseBraxelTree {
public:
  explicit TCustomBraxelDrawTree(int pixelsPerInch = 96) : TBaseBraxelTree(pixelsPerInch) {}

  int32_t DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas = nullptr) override;
  TBxPoint GetCellContentMargin(PBraxelNode node, TColumnIndex column, int kind,
                                TVantrelDrawingCanvas* canvas = nullptr) override;
  std::string DoGetNodeHint(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle& lineBreakStyle) override;

  // Paints a cell's content (after the selection and the images).
  std::function<void(TBaseBraxelTree*, TCellPaintInfo&)> OnDrawNode;
  // The content width of a cell (2 x TextMargin unless answered).
  std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, int32_t&)> OnGetNodeWidth;
  // The margins kept inside a cell, by the kind of GetCellContentMargin.
  std::function<void(TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, int, TBxPoint&)>
      OnGetCellContentMargin;
  // The text of a node's hint while its kind is text.
  TBxGetHintEvent OnGetHint;

protected:
  void DoPaintNode(TCellPaintInfo& info) override;
  TBxHintKind DefaultHintKind() const override { return vhkOwnerDraw; }
};
