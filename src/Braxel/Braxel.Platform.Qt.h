// The tree as a Qt widget: a scroll area whose viewport is painted from the
// engine's premultiplied bitmap in one image draw, with the tree's timers,
// scroll bars, wheel, mouse, keys and tooltips.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QImage>
#include <QMimeData>
#include <array>

#include "Braxel/Braxel.Core.h"

class TBraxelStringTree : public QAbstractScrollArea, public TCustomBraxelStringTree {
  Q_OBJECT
public:
  explicit TBraxelStringTree(QWidget* parent = nullptr);
  ~TBraxelStringTree() override;

  bool Focused() const override;
  void SetCursor(TBxCursor cursor) override;
  // Takes the colours of the widget's palette (window, text, highlight ...).
  void ApplyPalette();
  static TShiftState ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);
  // The tree's key code of a Qt key (0 when it has none).
  static uint16_t KeyCodeOf(int key, Qt::KeyboardModifiers modifiers);
  // The text shown as a tooltip for a cut cell text at a viewport point (empty: none).
  QString TooltipAt(QPoint pos);
  bool TimerActive(TBxTimer timer) const;
  int32_t ClientHeightForTest() const { return ClientHeight(); }
  // The private drag data of a drag from this tree; the tree a drag's data
  // came from when it is one of this process's live trees, else nil.
  static const char* DragMimeType;
  QMimeData* CreateDragData() const;
  static TBraxelStringTree* DragSource(const QMimeData* data);
  void BeginDrag(PBraxelNode node, int32_t x, int32_t y) override;

protected:
  bool HandleAllocated() const override { return true; }
  int32_t ClientWidth() const override;
  int32_t ClientHeight() const override;
  void Invalidate() override;
  void InvalidateNodeRect(PBraxelNode node) override;
  void InvalidateToBottom(PBraxelNode node) override;
  void InvalidateWindowRect(const TBxRect& r) override;
  void UpdateScrollBars(bool repaint) override;
  void UpdateVerticalScrollBar(bool repaint) override;
  void UpdateHorizontalScrollBar(bool repaint) override;
  void StartTimer(TBxTimer timer, uint32_t interval) override;
  void StopTimer(TBxTimer timer) override;
  void SetCapture(bool on) override;
  void QueueCall(std::function<void()> call) override;
  int32_t DragThreshold() const override;
  void Beep() override;
  bool PointerInside() const override;
  bool HorizontalScrollBarShown() const override;
  int32_t HorizontalScrollBarHeight() const override;
  // The first non-zero "helpContext" property of the widgets around the tree.
  int32_t ParentHelpContext() const override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void AnimationStepPaint(const TToggleAnimationData& step) override;
  void UpdateWindow() override;
  void DoFreeNode(PBraxelNode node) override;
  bool event(QEvent* event) override;

private:
  // The widget's font becomes the tree's (family, size, style).
  void TakeWidgetFont();
  void CancelMode();
  // Sets one bar to a range and page as the options ask; answers whether it shows.
  bool SyncScrollBar(TBxScrollBar which, int64_t range, int32_t page, int32_t position, uint32_t step);
  void AfterInput();
  void RunDrag();
  QPoint DragStartPos;
  QImage BackBuffer;
  QRect LastHintRect;
  // The step of a running expand or collapse animation, and the picture it
  // moves (the window as it was when the toggle began).
  bool Animating = false;
  TToggleAnimationData AnimationData;
  QImage AnimationPicture;
  std::array<QBasicTimer, 8> Timers;
  bool SyncingBars = false;
  // The resolution the lengths were last laid out for.
  int LayoutDpi = 0, LayoutDpiY = 0;
  // A hint the application draws: the pop-up, the node and column it shows.
  void ShowOwnerHint(QPoint globalPos);
  void HideOwnerHint();
  // A hint's place on screen: as the reading order asks, and on the screen.
  QPoint HintPosition(QPoint globalPos, QSize size, bool tooltip) const;
  void ShowTextHint(const QString& text, QPoint globalPos, PBraxelNode node, TColumnIndex column);
  void HideTextHint();
  // How the hint being shown breaks into lines, and the widest it may be
  // (0: the screen's width).
  TBxTooltipLineBreakStyle HintLineBreakStyle = hlbDefault;
  int HintMaxWidth = 0;
  // The line-break style a node's answer asks for (a multi-line node's
  // hints wrap as its cell does) and the width that style allows.
  void TakeHintLineBreakStyle(PBraxelNode node, TColumnIndex column, TBxTooltipLineBreakStyle style);
  QWidget* TextHintWindow = nullptr;
  QWidget* OwnerHintWindow = nullptr;
  PBraxelNode OwnerHintNode = nullptr;
  TColumnIndex OwnerHintColumn = NoColumn;
  QSize OwnerHintSize;
  friend class TOwnerHintWindow;

public:
  // The pop-up of a drawn hint while one shows (tests look at it).
  QWidget* OwnerHint() const { return OwnerHintWindow && OwnerHintWindow->isVisible() ? OwnerHintWindow : nullptr; }
  // The pop-up of a text hint or tooltip while one shows.
  QWidget* TextHint() const { return TextHintWindow && TextHintWindow->isVisible() ? TextHintWindow : nullptr; }
  // The name of the widget property that gives a help context.
  static const char* HelpContextProperty;
};
