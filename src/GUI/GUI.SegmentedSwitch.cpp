/*
 * Works out the switch's colours afresh from the button face and the application palette at each
 * call and keeps no copy, so a theme change shows in the next result.
 */
#include "GUI/GUI.SegmentedSwitch.h"

#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Layout.h"
#include "GUI/GUI.SharedStyle.h"

#include <QApplication>

namespace SegmentedSwitch {

TVantrelSwitchColors TVantrelSegmentedSwitch::Colors() const
{
  TVantrelSwitchColors colors;
  GetColors(colors);
  return colors;
}

void TVantrelSegmentedSwitch::GetColors(TVantrelSwitchColors& Colors) const
{
  const bool dark = IsDarkButtonFace();
  const QColor buttonText = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
  Colors.Track = ColorToWebColor(ThemeColor(3, dark));
  Colors.Thumb = ColorToWebColor(ThemeColor(4, dark));
  Colors.SelectedText = ColorToWebColor(buttonText);
  // Unselected labels turn white on a dark face; on a light one they share the selected label's
  // palette colour.
  Colors.Text = dark ? TVantrelWebColor::White() : ColorToWebColor(buttonText);
  Colors.Focus = ColorToWebColor(ThemeColor(1, dark));
  Colors.Shadow = dark ? TVantrelWebColor::Transparent() : TVantrelWebColor::Create(0, 0, 0, 36);
}

} // namespace SegmentedSwitch
