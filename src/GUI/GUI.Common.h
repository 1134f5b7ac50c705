// What the user interface needs before and around its windows: the hook
// that joins the translation engine to the form translator and the message
// box, the "Language" setting read before any window exists, the short
// message-box routines, and the update checker's two callbacks.
#pragma once

#include "GUI/GUI.MessageBox.h"
#include "General/General.Lang.h"

#include <functional>
#include <span>
#include <string>

class TDatabase;

// Keeps Lang, gives the message box ProductName as its caption and the
// engine as its translation, and installs the form translator.
void InstallTranslator(TLanguage& Lang, const std::string& ProductName);
void RemoveTranslator();
// Text translated while a translator is installed, else Text.
std::string TranslateText(const std::string& Text);
// Makes Name the engine's language when it has a section of that name; then
// sets the user-interface font for the language in force.
void ApplyLanguage(const std::string& Name);
// Reads "Language" (empty when the read fails) and applies it.
void LoadLanguageSetting(const std::function<std::string()>& ReadLanguage);
void LoadLanguageSetting(TDatabase& Db);

int ShowBoxHtml(TBoxKind Kind, const std::string& Html, const TBoxStrings& Buttons = {});
void ShowErrorText(const std::string& Text, const std::string& Detail = "");
void ShowErrorFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& Detail = "");
void ShowSuccessText(const std::string& Text);
void ShowInfoText(const std::string& Text);
bool AskQuestionText(const std::string& Text, const std::string& First, const std::string& Second);
bool AskQuestionFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& First,
                    const std::string& Second);
bool AskWarningFmt(const std::string& Fmt, std::span<const TFormatArg> Args, const std::string& First,
                   const std::string& Second);

// The update checker's new-version box: true for "Download Now".
bool ShowUpdateFoundBox(const std::string& Language, const std::string& ProductName, const std::string& LocalVersion,
                        const std::string& RemoteVersion);
// A message of the update checker: kind 0 information, 1 error, 2 the
// question whether to check automatically (true for yes).
bool AskAutoUpdateBox(const std::string& Language, int Kind, const std::string& Text);
// The two above in the engine's current language, for TOnlineUpdate.
bool UpdateFoundHandler(const std::string& LocalVersion, const std::string& RemoteVersion);
bool UpdateMessageHandler(int Kind, const std::string& Text);
