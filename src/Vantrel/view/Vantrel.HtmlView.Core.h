// The engine side of an HTML view: the HTML text with its base URL, user
// style sheet and zoom, the document (or an SVG picture) made from it, and
// everything a window does with it: lay it out at the view's width, paint it
// with an overlay scroll bar, scroll, zoom, select text, follow links, blink
// the caret and run animations. The window is reached only through the
// host services below, so the core runs headless; timers are state the
// window mirrors (it starts, stops and ticks them).
#pragma once

#include "Base/Base.Types.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TVantrelCanvas;
class TVantrelDocument;
class TVantrelElement;
class TVantrelSvgCanvasRenderer;

// Key codes of KeyDown (the usual virtual-key numbers).
enum TVantrelKey : uint16_t {
  keyTab = 9,
  keyPageUp = 33,
  keyPageDown = 34,
  keyEnd = 35,
  keyHome = 36,
  keyLeft = 37,
  keyUp = 38,
  keyRight = 39,
  keyDown = 40,
  key0 = 48,
  keyA = 65,
  keyC = 67,
};
// Shift state bits of KeyDown.
enum : uint32_t { ssShiftKey = 1, ssAltKey = 2, ssCtrlKey = 4 };

// Cursor codes of the set-cursor service.
enum : int32_t { vcDefault = 0, vcHand = 1, vcIBeam = 2, vcCross = 3, vcSizeAll = 4 };

// Look of the overlay scroll bar.
struct TVantrelScrollbarSettings {
  int32_t Width = 4;
  int32_t Margin = 2;
  int32_t MinThumb = 16;
  TVantrelWebColor ThumbColor = TVantrelWebColor::Create(128, 128, 128, 160);
  TVantrelWebColor TrackColor = TVantrelWebColor::Create(0, 0, 0, 0);
  uint8_t Mode = 2; // 0 always shown, 1 never, 2 shown while scrolling or pointed at
};

// What the window lends the core; each may be empty.
struct TVantrelHtmlViewHost {
  std::function<void()> Invalidate;
  // Client pixels.
  std::function<void(float x, float y, float width, float height)> InvalidateRect;
  std::function<void(int32_t cursor)> SetCursor;
  std::function<void(TVantrelWebColor& color)> BackgroundColor;
  std::function<float()> ClientWidth;
  std::function<float()> ClientHeight;
  std::function<float()> Scale;
  std::function<void()> TakeFocus;
  std::function<void(const std::string& text)> CopyText;
  std::function<bool()> IsFocused;
  std::function<void()> RestartCaret;
  std::function<void()> UpdateImeWindow;
  // A timer's state changed (see TVantrelViewTimer).
  std::function<void()> TimersChanged;
};

// A timer of the view: the window runs it while Enabled, every Interval ms.
struct TVantrelViewTimer {
  bool Enabled = false;
  uint32_t Interval = 0;
};

// What the view needs of a document besides its input operations: layout,
// drawing, text selection and the caret. The engine's document answers
// through the default implementation; tests put in their own.
class TVantrelViewDocumentOps {
public:
  virtual ~TVantrelViewDocumentOps() = default;
  // Lays the document out at the width and gives its content height.
  virtual float Render(TVantrelDocument& doc, int32_t width);
  virtual void Draw(TVantrelDocument& doc, void* dc, float x, float y, const TVantrelPosition& clip);
  virtual bool HasSelection(TVantrelDocument& doc);
  virtual void SelectAll(TVantrelDocument& doc);
  virtual void ClearSelection(TVantrelDocument& doc);
  virtual std::string SelectedText(TVantrelDocument& doc);
  virtual void BeginSelection(TVantrelDocument& doc, float x, float y);
  virtual bool ExtendSelection(TVantrelDocument& doc, float x, float y);
  virtual bool ExtendWordSelection(TVantrelDocument& doc, float x, float y);
  virtual bool SelectWordAt(TVantrelDocument& doc, float x, float y);
  virtual void EndSelection(TVantrelDocument& doc);
  virtual bool FocusedDoubleClick(TVantrelDocument& doc);
  virtual bool FocusedMouseMove(TVantrelDocument& doc, float x, float y);
  // Three or four clicks on the focused text control: its line, or all.
  virtual bool FocusedMultiClick(TVantrelDocument& doc, int32_t clicks);
  // Three clicks on text: the text of its block.
  virtual bool SelectBlockAt(TVantrelDocument& doc, float x, float y);
  // The caret of the focused text control in document pixels.
  virtual bool GetCaretRect(TVantrelDocument& doc, float& x, float& y, float& height);
  // The top of the element's first box in the document, false without a box.
  virtual bool ElementTop(TVantrelElement* element, float& y);
  // The element's first box in document pixels, false without a box.
  virtual bool ElementBox(TVantrelElement* element, TVantrelPosition& box);
};

class TVantrelHtmlViewCore {
public:
  using TNotify = std::function<void(void* sender)>;
  using TAnchorClickEvent = std::function<void(void* sender, TVantrelElement* element, const std::string& url)>;
  using TElementClickEvent = std::function<bool(void* sender, TVantrelElement* element)>;
  using TFetchUrlEvent = std::function<void(void* sender, const std::string& url, TBytes& data, bool& success)>;

  explicit TVantrelHtmlViewCore(TVantrelCanvas* canvas, void* owner = nullptr);
  ~TVantrelHtmlViewCore();
  TVantrelHtmlViewCore(const TVantrelHtmlViewCore&) = delete;
  TVantrelHtmlViewCore& operator=(const TVantrelHtmlViewCore&) = delete;

  // ---- Content ----
  // The HTML text as lines; assigning always reloads.
  void SetLines(const std::vector<std::string>& lines);
  const std::vector<std::string>& Lines() const { return FLines; }
  std::string Text() const;
  void SetText(const std::string& text);
  void SetBaseUrl(const std::string& url);
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetUserCss(const std::string& css);
  const std::string& UserCss() const { return FUserCss; }
  // Sets both and reloads once; imported style sheets are fetched again.
  void LoadHtml(const std::string& html, const std::string& baseUrl);
  void RegisterImage(const std::string& name, TByteSpan data);
  // After the window's properties are all set: reloads when there is text.
  void Loaded();
  // Raises EVantrelBinaryContent for binary text (the view is left empty).
  void Reload();

  TVantrelDocument* Document() const { return FDocument.get(); }
  TVantrelSvgCanvasRenderer* SvgRenderer() const { return FSvg.get(); }
  // The running animation of the SVG picture, or null.
  const TVantrelTimedAnimationCursor* SvgCursor() const;
  TVantrelNativeContainer* Container() const { return FContainer.get(); }
  TVantrelCanvas* Canvas() const { return FCanvas; }
  // Paints on another canvas from now on: the content is made again on it.
  void SetCanvas(TVantrelCanvas* canvas);

  // ---- Zoom and look ----
  double Zoom() const { return FZoom; }
  void SetZoom(double value);
  TVantrelColorScheme GetColorScheme() const { return FContainer ? FContainer->ColorScheme : pcsAuto; }
  void SetColorScheme(TVantrelColorScheme scheme);
  TVantrelClickTrigger GetClickTrigger() const { return FContainer ? FContainer->ClickTrigger : pctMouseUp; }
  void SetClickTrigger(TVantrelClickTrigger trigger);
  // Device pixels per CSS pixel: zoom times the window's scale.
  double EffectiveScale() const;
  const TVantrelScrollbarSettings& ScrollbarSettings() const { return FScrollbar; }
  // A new look repaints the view.
  void SetScrollbarSettings(const TVantrelScrollbarSettings& settings);

  // ---- Window events ----
  // The clip is in device pixels.
  void Paint(void* dc, const TVantrelPosition& clip);
  void Resize();
  void Relayout();
  bool KeyDown(uint16_t key, uint32_t shift, bool ctrl);
  bool CharInput(const std::string& text);
  // clicks: the press's place in a run of quick presses (1 to 4; 0 when
  // the window does not count). Without the press trigger three select the
  // block's text, four everything.
  void MouseDown(bool left, bool isDouble, float x, float y, int32_t clicks = 0);
  void MouseMove(float x, float y);
  void MouseUp(bool left, float x, float y);
  void MouseLeave();
  bool MouseWheel(int32_t delta, bool ctrl, float x, float y);

  // ---- Timer ticks ----
  void CaretBlink();
  void DragScrollTick();
  void ScrollbarFadeTick();
  void AnimationTick();
  void PauseAnimations();
  void ResumeAnimations();
  TVantrelViewTimer AutoscrollTimer{false, 50};
  TVantrelViewTimer FadeTimer{false, 50};
  TVantrelViewTimer AnimationTimer{false, 15};
  static constexpr uint32_t CaretInterval = 530;

  // ---- Scrolling ----
  float ScrollOffset() const { return FScrollOffset; }
  float ContentHeight() const { return FContentHeight; }
  bool NeedsLayout() const { return FNeedsLayout; }
  void ScrollTo(float y);
  // Lays the document out now when it waits for it; the content height.
  float EnsureLayout();
  // The content height at another width (CSS pixels); the next paint lays
  // the document out at the view's own width again.
  float MeasureHeight(int32_t width);
  float ScrollbarOpacity() const { return FScrollbarOpacity; }
  float AutoscrollStep() const { return FAutoscrollStep; }
  int32_t AutoscrollLevel() const { return FAutoscrollLevel; }
  bool Selecting() const { return FSelecting; }
  int32_t BusyCount() const { return FBusy; }
  size_t DeferredCount() const { return FDeferredDocs.size() + FDeferredSvg.size(); }
  const TVantrelAnimationCursorList& AnimationCursors() const { return FCursors; }

  // The caret of the focused text control in client pixels (for the input
  // method); false without one.
  bool CaretRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);

  // ---- Events and services ----
  TAnchorClickEvent OnAnchorClick;
  TElementClickEvent OnElementClick;
  TFetchUrlEvent OnFetchUrl;
  TNotify OnBeforeParse, OnAfterParse, OnBeforePaint, OnAfterPaint, OnScrollChanged;
  TVantrelHtmlViewHost Host;
  void* Owner = nullptr;
  // Layout, drawing and selection of documents; never null.
  void SetDocumentOps(std::unique_ptr<TVantrelViewDocumentOps> ops);
  // The animation clock, ms; unset: GetAnimationTime.
  std::function<uint64_t()> Clock;

private:
  class TBusy;
  friend class TBusy;
  uint64_t Now() const;
  void Enter() { ++FBusy; }
  void Leave() noexcept;
  void ClearContent();
  void DropCursorsOf(const TVantrelDocument* doc);
  void Invalidate();
  void InvalidateBar();
  void InvalidateDocRect(const TVantrelPosition& r);
  void FireScrollChanged();
  void Clamp(float vh);
  float ClientWidth() const;
  float ClientHeight() const;
  float ViewportHeight() const;
  void SetTimer(TVantrelViewTimer& timer, bool enabled, uint32_t interval);
  void RestartCaret();
  void UpdateIme();
  void StopAutoscroll();
  void UpdateAutoscroll(int32_t y, float vh, int32_t moved);
  void ExtendAt(int32_t x, int32_t y);
  bool BarVisible() const;
  void ShowBar();
  void StartFade();
  void ScrollBy(float target);
  void UpdateCursor();
  void Reschedule();
  bool BarGeometry(float vh, float& track, float& thumb, float& thumbTop) const;
  void AnchorClicked(TVantrelElement* element, const std::string& url);

  TVantrelCanvas* FCanvas;
  TVantrelScrollbarSettings FScrollbar;
  std::unique_ptr<TVantrelNativeContainer> FContainer;
  std::unique_ptr<TVantrelViewDocumentOps> FOps;
  std::unique_ptr<TVantrelDocument> FDocument;
  std::unique_ptr<TVantrelSvgCanvasRenderer> FSvg;
  std::vector<std::unique_ptr<TVantrelDocument>> FDeferredDocs;
  std::vector<std::unique_ptr<TVantrelSvgCanvasRenderer>> FDeferredSvg;
  std::vector<std::string> FLines;
  std::string FBaseUrl, FUserCss;
  bool FNeedsLayout = true;
  float FScrollOffset = 0, FContentHeight = 0;
  double FZoom = 1.0;
  bool FSelecting = false, FWordSelection = false, FThumbDrag = false;
  float FThumbGrab = 0;
  float FAutoscrollStep = 0;
  int32_t FAutoscrollLevel = 0;
  static constexpr int32_t AutoscrollBaseStep = 20, AutoscrollEdge = 10, AutoscrollMoveThreshold = 3,
                           AutoscrollMaxLevel = 3;
  int32_t FLastX = 0, FLastY = 0;
  uint64_t FAnchorJumpTime = 0;
  int32_t FBusy = 0;
  bool FClickCandidate = false;
  int32_t FLastWidth = -1, FLastHeight = -1;
  double FLastScale = 0;
  int32_t FGeneration = 0;
  float FScrollbarOpacity = 0;
  bool FBarHot = false;
  TVantrelAnimationCursorList FCursors;
};
