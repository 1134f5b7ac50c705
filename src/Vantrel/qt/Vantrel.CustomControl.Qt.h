// The base of the engine's focusable widgets: a tab stop that tells its
// subclasses when the pointer leaves.
#pragma once

#include "Vantrel/qt/Vantrel.ControlBase.Qt.h"

class TVantrelCustomControl : public TVantrelControlBase {
  Q_OBJECT
public:
  explicit TVantrelCustomControl(QWidget* parent = nullptr);
  bool TabStop() const { return focusPolicy() != Qt::NoFocus && focusPolicy() != Qt::ClickFocus; }
  void SetTabStop(bool value) { setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus); }

protected:
  void leaveEvent(QEvent* event) override;
  // The pointer left the widget.
  virtual void DoMouseLeave() {}
};
