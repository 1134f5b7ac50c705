// The segmented switch of the program's forms: the engine's switch in the
// colours of the shared style (track and pill tokens, the accent for the
// focus ring), light or dark by the button face.
#pragma once

#include "Vantrel/qt/Vantrel.SegmentedSwitch.Qt.h"

namespace SegmentedSwitch {

class TVantrelSegmentedSwitch : public ::TVantrelSegmentedSwitch {
  Q_OBJECT
public:
  using ::TVantrelSegmentedSwitch::TVantrelSegmentedSwitch;
  // The colours the switch paints with now.
  TVantrelSwitchColors Colors() const;

protected:
  void GetColors(TVantrelSwitchColors& Colors) const override;
};

} // namespace SegmentedSwitch
