// The tree as a Qt widget: a scroll area whose viewport is painted from the
// engine's premultiplied bitmap in one image draw, with the tree's timers,
// scroll bars, wheel, mouse, keys and tooltips.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QImage>
#include <array>

#include "Braxel/Braxel.Core.h"

class TBraxelStringTree : public QAbstractScrollArea, public TCustomBraxelStringTree {
  Q_OBJECT
public:
  explicit TBraxelStringTree(QWidget* parent = nullptr);
  ~TBraxelStringTree() override;

  bool Focused() const override;
  // Mouse selection and toggling as the tree's options ask.
  void HandleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
  void HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
  // Takes the colours of the widget's palette (window, text, highlight ...).
  void ApplyPalette();
  std::function<void(TBaseBraxelTree*, PBraxelNode, TColumnIndex)> OnNodeClick, OnNodeDblClick;
  std::function<void(TBaseBraxelTree*, TColumnIndex)> OnHeaderClick;
  // The text shown as a tooltip for a cut cell text at a viewport point (empty: none).
  QString TooltipAt(QPoint pos);
  bool TimerActive(TBxTimer timer) const;
  int32_t ClientHeightForTest() const { return ClientHeight(); }

protected:
  bool HandleAllocated() const override { return true; }
  int32_t ClientWidth() const override;
  int32_t ClientHeight() const override;
  void Invalidate() override;
  void InvalidateNodeRect(PBraxelNode node) override;
  void InvalidateToBottom(PBraxelNode node) override;
  void UpdateScrollBars(bool repaint) override;
  void UpdateVerticalScrollBar(bool repaint) override;
  void StartTimer(TBxTimer timer, uint32_t interval) override;
  void StopTimer(TBxTimer timer) override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;

private:
  void CancelMode();
  void SelectRange(PBraxelNode from, PBraxelNode to);
  void FocusAndSelect(PBraxelNode node, Qt::KeyboardModifiers modifiers);
  QImage BackBuffer;
  std::array<QBasicTimer, 8> Timers;
  bool SyncingBars = false;
};
