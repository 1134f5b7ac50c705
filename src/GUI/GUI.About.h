// The about window: name, version, the maker's links and what the program
// has done since it was installed.
#pragma once

#include "Base/Base.DateTime.h"
#include "GUI/GUI.DialogBase.h"

#include <string>
#include <vector>

namespace FormHtmlView {
class TVantrelHtmlView;
}

// The lines of the usage note: devices tracked, days watched (with
// activity only), the last scan (with devices only), translated.
struct TUsageLine {
  std::string Icon; // picture resource
  std::string Text;
};
std::vector<TUsageLine> UsageNoteLines(int DeviceCount, TDateTime EarliestActivity, TDateTime LatestSeen,
                                       TDateTime NowValue);

// The settings that hold the maker's addresses; each link shows only while
// its setting holds an http or https address (empty by default).
constexpr const char* WebsiteUrlSetting = "WebsiteUrl";
constexpr const char* ContactUrlSetting = "ContactUrl";
// The setting's address when it is an http or https one, else empty.
std::string WebAddressSetting(const char* Name);

// The processor the program was built for, as the version line names it:
// "x86_64", "aarch64", ... (empty for one the build does not know).
const char* BuildProcessor();

class TfmAbout : public TButtonDialog {
  Q_OBJECT
public:
  explicit TfmAbout(QWidget* Parent = nullptr);
  const std::string& AboutHtml() const { return FHtml; }
  static std::string BuildAboutHtml();

private:
  FormHtmlView::TVantrelHtmlView* hvAbout;
  std::string FHtml;
};
