// A row of mutually exclusive text segments: a pill-shaped track with a
// raised thumb under the selected one, drawn with the engine canvas. The
// segments fill the width; texts are shortened with an ellipsis when space
// runs out. It follows the keyboard (the focus ring only when reached by
// keyboard), the mouse, a linked action and right-to-left layouts.
#pragma once

#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/base/Vantrel.WebColor.h"
#include "Vantrel/qt/Vantrel.CustomControl.Qt.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;

struct TVantrelSwitchColors {
  TVantrelWebColor Track, Thumb, SelectedText, Text, Focus, Shadow;
};

class TVantrelSegmentedSwitch : public TVantrelCustomControl {
  Q_OBJECT
public:
  explicit TVantrelSegmentedSwitch(QWidget* parent = nullptr);
  ~TVantrelSegmentedSwitch() override;

  const std::vector<std::string>& Items() const { return FItems; }
  // Keeps the selection as it is, even when it is now out of range.
  void SetItems(std::vector<std::string> items);
  int32_t ItemIndex() const { return FItemIndex; }
  // A negative value is -1; the user's changes alone fire OnChange.
  void SetItemIndex(int32_t value);
  // Fired when the user changes the selection.
  std::function<void(TVantrelSegmentedSwitch&)> OnChange;
  // A checkable action follows the selection (checked for item 1) and is
  // triggered on each user change; its checked state selects item 1 or 0.
  void SetAction(QAction* action);
  QAction* Action() const { return FAction; }

  // The layout in device pixels, made before painting, hit tests and size
  // queries.
  void UpdateLayout();
  float SegLeft(int32_t i) const { return FSegLeft[size_t(i)]; }
  float SegRight(int32_t i) const { return FSegRight[size_t(i)]; }
  const std::string& DisplayText(int32_t i) const { return FDisplayTexts[size_t(i)]; }
  bool Truncated(int32_t i) const { return FTruncated[size_t(i)]; }
  int32_t PreferredWidthPx() const { return FPreferredWidthPx; }
  int32_t HotIndex() const { return FHotIndex; }
  bool ShowFocus() const { return FShowFocus; }
  QRectF SegmentRect(int32_t index) const;
  // From the middle of the gap before to the middle of the gap after.
  QRect HitRect(int32_t index) const;
  // The segment under the device pixel, -1 for none.
  int32_t IndexAt(int32_t x, int32_t y);
  // The longest prefix of whole grapheme clusters that fits with "…".
  std::string TruncateWithEllipsis(const std::string& text, float maxWidth);
  QSize sizeHint() const override;

protected:
  virtual void GetColors(TVantrelSwitchColors& colors) const;
  // Tells the owner and the action about a user change.
  virtual void Change();
  void PaintContent(TVantrelPaintTarget& target, const QRect& deviceClip) override;
  void CanvasReleasing() override { ReleaseFonts(); }
  void DoMouseLeave() override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void EnsureFonts();
  void ReleaseFonts();
  void SelectIndex(int32_t index);
  void Relayout();
  void UpdateAccessibleValue();
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  bool ValidIndex(int32_t i) const { return i >= 0 && i < int32_t(FItems.size()); }

  std::vector<std::string> FItems;
  int32_t FItemIndex = 0;
  int32_t FHotIndex = -1;
  bool FShowFocus = false;
  bool FChanging = false;
  QAction* FAction = nullptr;
  uint64_t FRegularFont = 0, FBoldFont = 0;
  TVantrelFontMetrics FFontMetrics;
  float FFontScale = 0;
  bool FLayoutValid = false;
  int32_t FLayoutWidth = 0;
  std::vector<int32_t> FTextWidths;
  std::vector<std::string> FDisplayTexts;
  std::vector<bool> FTruncated;
  std::vector<float> FSegLeft, FSegRight;
  int32_t FPreferredWidthPx = 0;
};
