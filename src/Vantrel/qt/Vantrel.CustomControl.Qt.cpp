/*
 * Makes the widget a tab stop and passes on the pointer's leaving.
 */
#include "Vantrel/qt/Vantrel.CustomControl.Qt.h"

TVantrelCustomControl::TVantrelCustomControl(QWidget* parent) : TVantrelControlBase(parent)
{
  SetTabStop(true);
}

void TVantrelCustomControl::leaveEvent(QEvent* event)
{
  TVantrelControlBase::leaveEvent(event);
  DoMouseLeave();
}
