// Keeps the input method's composition window at the text caret: the widget
// answers Qt's cursor-rectangle query from the caret callback, and Update
// asks the input method to read it again.
#pragma once

#include <QRect>

#include <functional>
#include <string>

class QWidget;

class TVantrelImeAnchor {
public:
  using TCaretRect = std::function<bool(QRect& rect)>;
  using TCommit = std::function<void(const std::string& text)>;
  TVantrelImeAnchor(QWidget* control, TCaretRect caretRect, TCommit commit);

  // Nothing before the widget has a window or while there is no caret.
  // True when the input method was told.
  bool Update();
  // The caret rectangle in widget pixels; false without a caret.
  bool CaretRectangle(QRect& rect) const;
  const TCommit& Commit() const { return FCommit; }

private:
  QWidget* FControl;
  TCaretRect FCaretRect;
  TCommit FCommit;
};
