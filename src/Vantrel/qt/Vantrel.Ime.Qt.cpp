/*
 * Finds the caret through a callback and prompts Qt's input method to query the widget again.
 */
#include "Vantrel/qt/Vantrel.Ime.Qt.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>

TVantrelImeAnchor::TVantrelImeAnchor(QWidget* control, TCaretRect caretRect, TCommit commit)
    : FControl(control), FCaretRect(std::move(caretRect)), FCommit(std::move(commit))
{
}

bool TVantrelImeAnchor::CaretRectangle(QRect& rect) const
{
  return FCaretRect && FCaretRect(rect);
}

bool TVantrelImeAnchor::Update()
{
  if (!FControl || !FControl->testAttribute(Qt::WA_WState_Created))
    return false;
  QRect rect;
  if (!CaretRectangle(rect))
    return false;
  QInputMethod* im = QGuiApplication::inputMethod();
  if (!im)
    return false;
  // The rectangle read above only proves that a caret exists; Qt fetches the position through the
  // widget's own query.
  im->update(Qt::ImCursorRectangle);
  return true;
}
