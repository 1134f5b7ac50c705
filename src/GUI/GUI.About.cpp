/*
 * Puts the about page together as one HTML string and shows it in an HTML view above a single OK
 * button. BuildAboutHtml is static and needs no window: it joins the version, the build's
 * processor, the links and the usage note, with the figures taken from the database. The links
 * carry private mrv: names in place of addresses. The click handler turns such a name back into
 * its setting and reads it through WebAddressSetting, the same check that decided whether the link
 * was shown.
 */
#include "GUI/GUI.About.h"

#include "Base/Base.Text.h"
#include "Core/Core.Database.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.DialogButtons.h"
#include "GUI/GUI.FormHtmlView.h"
#include "OSUtil/OSUtil.h"

#include <QVBoxLayout>

#include <cmath>

namespace {

std::string Plural(const char* One, const char* Many, int64_t N)
{
  return Lang().FormatPlural(One, Many, N);
}

} // namespace

std::string WebAddressSetting(const char* Name)
{
  std::string url;
  try {
    url = TrimAscii(Database().ReadConfigText(Name, ""));
  } catch (const std::exception&) {
    // A setting that cannot be read counts as one that is not set, so its link is left out.
    return "";
  }
  // Only the comparison uses lower case: a scheme typed in capitals passes, and the address
  // returned keeps its own case, which paths can depend on.
  const std::string lower = LowerAscii(url);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0)
    return "";
  return url;
}

std::vector<TUsageLine> UsageNoteLines(int DeviceCount, TDateTime EarliestActivity, TDateTime LatestSeen,
                                       TDateTime NowValue)
{
  std::vector<TUsageLine> lines;
  lines.push_back({"STATS_DEVICES_SVG", Plural("Tracked %d device", "Tracked %d devices", DeviceCount)});
  // A zero date stands for no activity so far, and the line is left out.
  if (EarliestActivity != 0) {
    // Both times are cut to their dates first, so this counts midnights passed and not full 24
    // hours: from 23:00 yesterday to 01:00 today is 1 day.
    const int64_t days = static_cast<int64_t>(std::floor(DateOf(NowValue) - DateOf(EarliestActivity)));
    lines.push_back({"STATS_WATCHED_SVG",
                     days < 1 ? Lang().Translate("Started watching your network today")
                              : Plural("Watched your network for %d day", "Watched your network for %d days", days)});
  }
  if (DeviceCount > 0 && LatestSeen != 0) {
    // A TDateTime difference is in days, so this gives minutes. The small addend keeps five
    // minutes that come out as 4.9999999999 from being floored to 4.
    const int64_t m = static_cast<int64_t>(std::floor((NowValue - LatestSeen) * 24 * 60 + 1e-7));
    std::string text;
    // A last scan ahead of NowValue gives a negative m and also reads as just now. The larger
    // units are cut, not rounded: 119 minutes is 1 hour, 1439 is 23 hours and 1440 is 1 day.
    if (m <= 0)
      text = Lang().Translate("Last scan: just now");
    else if (m < 60)
      text = Plural("Last scan: %d minute ago", "Last scan: %d minutes ago", m);
    else if (m < 1440)
      text = Plural("Last scan: %d hour ago", "Last scan: %d hours ago", m / 60);
    else
      text = Plural("Last scan: %d day ago", "Last scan: %d days ago", m / 1440);
    lines.push_back({"STATUS_CLOCK_SVG", text});
  }
  return lines;
}

const char* BuildProcessor()
{
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "";
#endif
}

std::string TfmAbout::BuildAboutHtml()
{
  const std::string version =
      FormatText(Lang().Translate("Version %s"), std::vector<TFormatArg>{std::string(MRV_VERSION)});
  std::string html =
      "<div class=\"head\"><img src=\"@ICON_COLOR_SVG\" alt=\"\"><div><div class=\"name\">Mirevane</div>";
  const std::string processor = BuildProcessor();
  html += "<div class=\"dim\">" + HtmlEscape(processor.empty() ? version : version + " [" + processor + "]") + "</div>";
  html += "<div class=\"dim\">" + HtmlEscape(std::string("\u00A9 Corvanel")) + "</div>";
  // The maker's links, each while its address is set.
  std::string links;
  if (!WebAddressSetting(WebsiteUrlSetting).empty())
    links += "<a href=\"mrv:website\">" + HtmlEscape(Lang().Translate("Website")) + "</a>";
  if (!WebAddressSetting(ContactUrlSetting).empty())
    links += std::string(links.empty() ? "" : " ") + "<a href=\"mrv:contact\">" +
             HtmlEscape(Lang().Translate("Contact us")) + "</a>";
  if (!links.empty())
    html += "<div class=\"links\">" + links + "</div>";
  html += "</div></div>";
  TDatabase& db = Database();
  const int devices = db.DeviceCount();
  html += "<div class=\"note plain\"><b>" + HtmlEscape(Lang().Translate("Since installation Mirevane has:")) + "</b>";
  // Without devices the last scan is not asked for; the 0 passed instead makes UsageNoteLines drop
  // that line.
  for (const TUsageLine& line :
       UsageNoteLines(devices, db.EarliestActivityDay(), devices > 0 ? db.LatestSeen() : 0, Now()))
    html += StatHtml(line.Icon, TextToHtml(line.Text));
  return html + "</div>";
}

TfmAbout::TfmAbout(QWidget* Parent) : TButtonDialog(Parent)
{
  setWindowTitle(QString::fromStdString(
      FormatText(Lang().Translate("About %s"), std::vector<TFormatArg>{std::string("Mirevane")})));
  ButtonRow()->SetShowButtons(TDialogButtonKinds{dbOK});
  auto* layout = new QVBoxLayout(Content());
  layout->setContentsMargins(0, 0, 0, 0);
  hvAbout = new FormHtmlView::TVantrelHtmlView(this);
  hvAbout->setMinimumWidth(460);
  hvAbout->SetAutoSize(true);
  hvAbout->SetKeyboardLinks(true);
  hvAbout->OnAnchorClick = [](TVantrelHtmlViewBase*, TVantrelElement*, const std::string& url) {
    // A link with another name gives null and the click does nothing. The setting is read again at
    // the click, so an address cleared since the page was built is not opened.
    const char* setting = url == "mrv:website" ? WebsiteUrlSetting : url == "mrv:contact" ? ContactUrlSetting : nullptr;
    if (setting)
      if (const std::string address = WebAddressSetting(setting); !address.empty())
        OS().OpenDocument(address);
  };
  layout->addWidget(hvAbout);
  // The markup is kept as rendered, so AboutHtml returns what the window shows.
  FHtml = BuildAboutHtml();
  hvAbout->RenderHtml(FHtml, SharedStyleSheet());
}
