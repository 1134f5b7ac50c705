/*
 * Keeps a single pointer to the program's translation engine and builds the user-interface text
 * services on it. InstallTranslator has to run first: until then, and after RemoveTranslator,
 * TranslateText returns its text unchanged and ApplyLanguage does nothing. The message routines
 * turn their text into HTML and end in ShowBox, whose result 0 stands for the first button and
 * becomes true for the questions. The two update handlers add the engine's current language and
 * pass on to the boxes that do the work.
 */
#include "GUI/GUI.Common.h"

#include "Core/Core.Database.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.FormTranslator.h"
#include "General/General.OnlineUpdate.h"

#include <algorithm>

namespace {

// Returned by reference so that installing and removing can assign it. The engine is not owned: it
// has to live until RemoveTranslator clears the pointer.
TLanguage*& Engine()
{
  static TLanguage* engine = nullptr;
  return engine;
}

} // namespace

void InstallTranslator(TLanguage& Lang, const std::string& ProductName)
{
  Engine() = &Lang;
  BoxSetup().DefaultCaption = ProductName;
  BoxSetup().Translate = TranslateText;
  InstallFormTranslator(TranslateText);
}

void RemoveTranslator()
{
  Engine() = nullptr;
  BoxSetup().Translate = nullptr;
  RemoveFormTranslator();
}

std::string TranslateText(const std::string& Text)
{
  return Engine() ? Engine()->Translate(Text) : Text;
}

void ApplyLanguage(const std::string& Name)
{
  TLanguage* lang = Engine();
  if (!lang)
    return;
  // An empty name, or one the engine does not list, leaves the language in force as it is; the
  // font is still set afterwards.
  if (!Name.empty()) {
    const std::vector<std::string> names = lang->GetLanguageNames();
    if (std::find(names.begin(), names.end(), Name) != names.end())
      lang->SetLanguage(Name);
  }
  ApplyLanguageUiFont(lang->CurrentLanguage());
}

void LoadLanguageSetting(const std::function<std::string()>& ReadLanguage)
{
  std::string name;
  try {
    name = ReadLanguage ? ReadLanguage() : "";
  } catch (const std::exception&) {
    name.clear(); // the operating system's language stays
  }
  ApplyLanguage(name);
}

void LoadLanguageSetting(TDatabase& Db)
{
  // The read runs inside the other overload's try block, so a std::exception it throws ends as an
  // empty name.
  LoadLanguageSetting([&] { return Db.ReadConfigText("Language", ""); });
}

int ShowBoxHtml(TBoxKind Kind, const std::string& Html, const TBoxStrings& Buttons)
{
  return ShowBox(Kind, "", Html, Buttons);
}

namespace {

// The message box of an error: the detail, when there is one, below the message.
void ShowErrorHtml(std::string Html, const std::string& Detail)
{
  // Html is markup already while Detail is plain text, so Detail alone is converted here.
  if (!Detail.empty())
    Html += "<div class=\"detail\">" + TextToHtml(Detail) + "</div>";
  ShowBoxHtml(bkError, Html);
}

} // namespace

void ShowErrorText(const std::string& Text, const std::string& Detail)
{
  ShowErrorHtml(TextToHtml(Text), Detail);
}

void ShowErrorFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& Detail)
{
  ShowErrorHtml(FormatHtml(Fmt, Args), Detail);
}

void ShowSuccessText(const std::string& Text)
{
  ShowBoxHtml(bkSuccess, TextToHtml(Text));
}
void ShowInfoText(const std::string& Text)
{
  ShowBoxHtml(bkInformation, TextToHtml(Text));
}

bool AskQuestionText(const std::string& Text, const std::string& First, const std::string& Second)
{
  return ShowBoxHtml(bkQuestion, TextToHtml(Text), {First, Second}) == 0;
}

bool AskQuestionFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& First,
                    const std::string& Second)
{
  return ShowBoxHtml(bkQuestion, FormatHtml(Fmt, Args), {First, Second}) == 0;
}

bool AskWarningFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& First,
                   const std::string& Second)
{
  return ShowBoxHtml(bkWarning, FormatHtml(Fmt, Args), {First, Second}) == 0;
}

bool ShowUpdateFoundBox(const std::string& Language, const std::string& ProductName, const std::string& LocalVersion,
                        const std::string& RemoteVersion)
{
  // These texts follow the Language the caller passes, not the engine that TranslateText uses.
  auto tr = [&](const char* s) { return TranslateUpdateText(Language, s); };
  const TFormatArg product[] = {ProductName};
  const std::string html = FormatHtml(tr("New version of %s is available!"), product) + "<div class=\"detail\">" +
                           HtmlEscape(tr("Your version") + tr(": ") + LocalVersion) + "<br>" +
                           HtmlEscape(tr("New version") + tr(": ")) + "<b>" + HtmlEscape(RemoteVersion) + "</b></div>";
  return ShowBox(bkUpdate, "", html, {tr("Download Now"), tr("Later")}) == 0;
}

bool AskAutoUpdateBox(const std::string& Language, int Kind, const std::string& Text)
{
  // Kind 2 is the one case that can return false; the two notices return true once shown, and an
  // unknown kind returns true without a box.
  switch (Kind) {
  case 0:
    ShowBox(bkInformation, "", TextToHtml(Text), {});
    return true;
  case 1:
    ShowBox(bkError, "", TextToHtml(Text), {});
    return true;
  case 2:
    return ShowBox(bkQuestion, "", TextToHtml(Text),
                   {TranslateUpdateText(Language, "Check Automatically"), TranslateUpdateText(Language, "Not Now")}) ==
           0;
  default:
    return true;
  }
}

namespace {

std::string CurrentLanguage()
{
  // Without an engine the update boxes are asked for in English.
  return Engine() ? Engine()->CurrentLanguage() : "English";
}

} // namespace

bool UpdateFoundHandler(const std::string& LocalVersion, const std::string& RemoteVersion)
{
  return ShowUpdateFoundBox(CurrentLanguage(), "Mirevane", LocalVersion, RemoteVersion);
}

bool UpdateMessageHandler(int Kind, const std::string& Text)
{
  return AskAutoUpdateBox(CurrentLanguage(), Kind, Text);
}
