/*
 * Turns command and settings texts handed in by the caller into two HTML pages and writes them to
 * one folder. ManualHtml and IdentifyHtml put their bodies together as strings and share
 * IdentifySection, and Document adds the head and the inline style, so neither page needs another
 * file to look right. WriteManualPages creates the folder first, then writes both pages, and stops
 * at the first failure with the reason in Error. No state is kept between calls, so each call uses
 * the language that is current then.
 */
#include "GUI/GUI.Manual.h"

#include "Core/Core.Lang.h"
#include "GUI/GUI.FormHtmlView.h"
#include "OSUtil/OSUtil.h"

#include <cerrno>
#include <cstring>

namespace {

std::string Tr(const char* Text)
{
  return Lang().Translate(Text);
}
std::string H(const std::string& Text)
{
  // Titles, captions, hints and keys pass through here on their way into a page, so a "<" or "&"
  // in a translation shows as text and cannot break the markup.
  return HtmlEscape(Text);
}

const char* const PageStyle =
    ":root{color-scheme:light dark}body{font:15px/1.5 system-ui,sans-serif;max-width:46em;margin:2em auto;"
    "padding:0 1em}h1{font-size:1.6em}h2{font-size:1.25em;margin-top:1.6em}table{border-collapse:collapse}"
    "td,th{text-align:left;vertical-align:top;padding:4px 12px 4px 0}kbd{font:inherit;padding:0 4px;border:1px "
    "solid #8888;border-radius:3px}.dim{opacity:.75}";

std::string Document(const std::string& Title, const std::string& Body)
{
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + H(Title) + "</title><style>" + PageStyle +
         "</style></head><body>" + Body + "</body></html>\n";
}

// How a device becomes known, in the words the windows use for it.
std::string IdentifySection()
{
  std::string html = "<h2 id=\"identify\">" + H(Tr("Unknown devices")) + "</h2><ul>";
  html += "<li><b>" + H(Tr("Properties")) + "</b>: " + H(Tr("I recognise this computer or device")) + "</li>";
  html += "<li><b>" + H(Tr("Device Catalog")) + "</b>: " + H(Tr("Mark as Known")) + ", " + H(Tr("Mark as Unknown")) +
          "</li>";
  html += "<li><b>" + H(Tr("Whitelisting")) + "</b>: " + H(Tr("Devices treated as known without marking each one")) +
          "</li>";
  return html + "</ul>";
}

bool WritePage(const std::string& Path, const std::string& Html, std::string& Error)
{
  int error = 0;
  if (WriteFileAtomically(Path, Html, error))
    return true;
  // The path comes first, so the message tells which of the two pages failed.
  Error = Path + ": " + std::strerror(error);
  return false;
}

} // namespace

std::string ManualHtml(const std::vector<TManualCommand>& Commands, const std::vector<TManualPage>& Pages)
{
  const std::string title = "Mirevane: " + Tr("User Manual");
  std::string body = "<h1>" + H(title) + "</h1>";
  // The commands under the menus that hold them, in their order.
  std::string menu;
  bool open = false;
  for (const TManualCommand& c : Commands) {
    // A new heading and table start when the menu differs from the row before, so File, File, View
    // gives two tables but File, View, File gives three: the caller must keep a menu's commands
    // together. The open flag lets a first command with an empty menu name still get its table.
    if (!open || c.Menu != menu) {
      if (open)
        body += "</table>";
      open = true;
      menu = c.Menu;
      body += "<h2>" + H(menu) + "</h2><table>";
    }
    // A hint that only repeats the caption is left blank, but its cell stays so that the keys keep
    // their column.
    body += "<tr><td><b>" + H(c.Caption) + "</b></td><td>" + H(c.Hint == c.Caption ? "" : c.Hint) + "</td><td>";
    if (!c.Keys.empty())
      body += "<kbd>" + H(c.Keys) + "</kbd>";
    body += "</td></tr>";
  }
  if (open)
    body += "</table>";
  body += "<h2 id=\"settings\">" + H(Tr("Settings")) + "</h2>";
  for (const TManualPage& p : Pages) {
    body += "<h3>" + H(p.Title) + "</h3><p class=\"dim\">" + H(p.Description) + "</p><ul>";
    for (const std::string& o : p.Options)
      body += "<li>" + H(o) + "</li>";
    body += "</ul>";
  }
  body += IdentifySection();
  return Document(title, body);
}

std::string IdentifyHtml()
{
  const std::string title = "Mirevane: " + Tr("Unknown devices");
  // The link is relative, so it works only while both pages lie in the same folder under these
  // names.
  return Document(title, IdentifySection() + "<p><a href=\"manual.html\">" + H(Tr("User Manual")) + "</a></p>");
}

std::string ManualFolder()
{
  return XdgFolder("XDG_DATA_HOME", ".local/share") + "/Corvanel/Mirevane/manual";
}

std::string WriteManualPages(const std::vector<TManualCommand>& Commands, const std::vector<TManualPage>& Pages,
                             bool Identify, std::string& Error)
{
  const std::string folder = ManualFolder();
  if (!ForceFolders(folder)) {
    Error = folder + ": " + std::strerror(errno);
    return "";
  }
  const std::string manual = folder + "/manual.html", identify = folder + "/identify.html";
  // Both pages are written whichever was asked for, because identify.html links to manual.html. If
  // the second fails, the first is already replaced, yet the result is still empty.
  if (!WritePage(manual, ManualHtml(Commands, Pages), Error) || !WritePage(identify, IdentifyHtml(), Error))
    return "";
  return Identify ? identify : manual;
}
