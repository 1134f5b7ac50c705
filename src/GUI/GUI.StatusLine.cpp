/*
 * Turns the state of the scan cycle into a line of HTML. BuildStatusLine reads the cycle and fills
 * one part per slot plus a hint, and StatusLineBody joins the parts in slot order. Plain text is
 * escaped while the parts are built and StatusLineBody adds nothing to that, so whatever is put
 * into a part must already be HTML. Pictures come through the Svg callback by resource name.
 */
#include "GUI/GUI.StatusLine.h"

#include "Base/Base.Text.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.ScanCycle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::string _(const std::string& Text)
{
  return Lang().Translate(Text);
}

std::string Escape(const std::string& Text)
{
  return HtmlEscape(Text);
}

std::string Format(const std::string& Fmt, std::vector<TFormatArg> Args)
{
  return FormatText(Fmt, Args);
}

// An empty text gives the picture alone, without an empty span that would still take up the gap of
// the flex row.
std::string Inner(const TSvgSource& Svg, const std::string& Icon, const std::string& TextHtml)
{
  std::string html = Icon.empty() ? std::string() : Svg(Icon);
  if (!TextHtml.empty())
    html += "<span>" + TextHtml + "</span>";
  return html;
}

} // namespace

// The colours are variables from ColorVariablesCss, so that text has to be loaded along with this
// one.
const char* const StatusLineCss =
    "body{margin:0}.line{display:flex;align-items:center;gap:16px;padding:8px 16px "
    "11px;white-space:nowrap;overflow:hidden}.item,.chip{display:flex;flex:none;align-items:center;gap:6px}.end,.end>"
    "span{flex:0 1 auto;min-width:0;overflow:hidden}.chip{gap:5px;padding:2px 10px;border-radius:10px;background:var(--"
    "chip)}svg{display:block;flex:none;width:16px;height:16px}.dot svg{width:10px;height:10px}.chip "
    "svg{width:14px;height:14px}.scan{background:var(--fill-info);color:#ffffff}.stop{background:var(--fill-bad);color:"
    "#"
    "ffffff}.grow{flex:1}.note{min-width:0;overflow:hidden}.bad{color:var(--red)}a{color:inherit}.hide{display:none}";

std::string RightsCommand(const std::string& ProgramPath)
{
  // The capabilities allow binding ports below 1024 and opening raw sockets; "+ep" puts them in
  // the effective and permitted sets of the file.
  return "sudo setcap cap_net_bind_service,cap_net_raw+ep " + (ProgramPath.empty() ? "Mirevane" : ProgramPath);
}

std::string NextScanDelayText(TDateTime Next, TDateTime NowValue)
{
  // The difference of two times is in days, hence the factors 24 and 60.
  const double minutes = (Next - NowValue) * 24.0 * 60.0;
  // A few microseconds of clock rounding never count as a started minute.
  int64_t m = static_cast<int64_t>(std::ceil(minutes - 1e-7));
  // A time that is due or past still reads as one minute. Otherwise 59.2 minutes round up to 60
  // and give "1h", and 90 give "1h 30m".
  m = std::max<int64_t>(m, 1);
  if (m < 60)
    return Format(_("%dm"), {m});
  if (m % 60 == 0)
    return Format(_("%dh"), {m / 60});
  return Format(_("%dh %dm"), {m / 60, m % 60});
}

TStatusLine BuildStatusLine(const TScanCycle& Cycle, const TSvgSource& Svg, TDateTime NowValue)
{
  TStatusLine line;
  const std::string& ifName = Cycle.Settings.GenIfName;
  int known = 0, unknown = 0;
  Cycle.CountDevices(known, unknown);
  const bool ready = Cycle.AdapterState() == asReady;
  const bool noAdapter = Cycle.AdapterState() == asNoAdapter;
  const bool scanning = Cycle.IsScanning();

  // With no adapter chosen the hint stays empty, as the adapter part already says so.
  if (ready || ifName.empty())
    line.Hint.clear();
  else if (Cycle.IsWaitingForAddress())
    line.Hint = _("Waiting for a network address");
  else
    line.Hint = Format(_("The selected network adapter is unavailable: %s"), {ifName});

  std::string stateClass, stateIcon, stateText;
  // Waiting is shown only when a scan is pending or scheduled; otherwise the chip says idle or
  // gives the refusal.
  if (!scanning && Cycle.IsWaitingForAddress() && (Cycle.ScanPending() || Cycle.HasSchedule())) {
    stateText = _("Waiting for a network address");
  } else if (!scanning) {
    stateText = Cycle.RefusalText().empty() ? _("Idle") : Cycle.RefusalText();
  } else if (Cycle.Stopping()) {
    stateClass = "stop";
    stateIcon = "STATUS_STOP_SVG";
    stateText = _("Stopping scan...");
  } else {
    stateClass = "scan";
    stateIcon = "STATUS_SCAN_SVG";
    // At least 1, so that the division holds before anything is queued. With 30 probed, 60 queued
    // and 10 running the progress is 30 percent; it can drop when more is queued.
    const int64_t total =
        std::max<int64_t>(static_cast<int64_t>(Cycle.ProbedCount()) + static_cast<int64_t>(Cycle.QueuedCount()) +
                              static_cast<int64_t>(Cycle.RunningCount()),
                          1);
    const int64_t progress = static_cast<int64_t>(Cycle.ProbedCount()) * 100 / total;
    stateText = Format("%s: %d%%", {_("Scanning the network"), progress});
  }

  std::string nextText;
  // The same condition chooses between "item" and "item hide" below, so an empty text is never on
  // view.
  if (ready && !scanning) {
    if (Cycle.HasSchedule())
      nextText = Escape(Format(_("Next scan in %s"), {NextScanDelayText(Cycle.Settings.GenNextRescan, NowValue)}));
    else
      nextText = Escape(_("Not scheduled"));
  }

  std::string adapterText = ifName.empty() ? Escape(_("No network adapter selected")) : Escape(ifName);
  // The name is escaped before this wraps it, so the link markup itself stays intact.
  if (noAdapter)
    adapterText = "<a href=\"mrv:settings\">" + adapterText + "</a>";

  auto& p = line.Parts;
  p[ssState].Id = "state";
  p[ssState].CssClass = stateClass.empty() ? "chip" : "chip " + stateClass;
  p[ssState].Html = (stateIcon.empty() ? std::string() : Svg(stateIcon)) + Escape(stateText);
  p[ssState].KeepsHeight = true;
  p[ssKnown] = {"known", "item dot",
                Inner(Svg, "STATUS_KNOWN_SVG", Escape(Format(_("Known devices: %d"), {int64_t(known)}))), "", true};
  p[ssUnknown] = {"unknown", "item dot",
                  Inner(Svg, "STATUS_UNKNOWN_SVG", Escape(Format(_("Unknown devices: %d"), {int64_t(unknown)}))), "",
                  true};
  // Even when empty this part takes the free width and so pushes the next two to the right end.
  p[ssGrow] = {"grow", "grow", "", "", true};
  // Only the first note is shown.
  if (!Cycle.StatusNotes().empty()) {
    const std::string& note = Cycle.StatusNotes().front().Text;
    p[ssGrow] = {"grow", "grow note bad", "<span>" + Escape(note) + "</span>", "mrv:note", true};
    // A hint about the adapter goes before the text of the note.
    if (line.Hint.empty())
      line.Hint = note;
  }
  p[ssNext] = {"next", ready && !scanning ? "item" : "item hide", Inner(Svg, "STATUS_CLOCK_SVG", nextText), "", true};
  p[ssAdapter] = {"adapter", noAdapter ? "item end bad" : "item end",
                  Inner(Svg, noAdapter ? "STATUS_NO_ADAPTER_SVG" : "STATUS_ADAPTER_SVG", adapterText), "", true};
  return line;
}

std::string StatusLineBody(const TStatusLine& Line)
{
  std::string html = "<div class=\"line\">";
  for (const auto& part : Line.Parts) {
    if (part.Href.empty())
      html += "<span id=\"" + part.Id + "\" class=\"" + part.CssClass + "\">" + part.Html + "</span>";
    else
      html +=
          "<a id=\"" + part.Id + "\" class=\"" + part.CssClass + "\" href=\"" + part.Href + "\">" + part.Html + "</a>";
  }
  return html + "</div>";
}
