// Translates the texts of a form built in code: one pass over its object
// tree after construction, through the function the start-up installs (the
// translation engine). Captions, hints and placeholder texts are looked up
// by their trimmed text without accelerator marks and replaced only when a
// translation exists; list items, tab texts and header column texts are
// translated as they stand; an edit's own text never is. Main thread only.
#pragma once

#include <functional>
#include <string>

class QObject;

using TTranslateFunc = std::function<std::string(const std::string&)>;

class TFormTranslator {
public:
  explicit TFormTranslator(TTranslateFunc translate) : Translate(std::move(translate)) {}
  // Translates Root and every object below it.
  void TranslateObject(QObject* Root) const;
  // A caption, hint or placeholder text: Text itself when no translation
  // of its key exists.
  std::string TranslateCaption(const std::string& Text) const;
  // A list item, tab or column text: its translation.
  std::string TranslateItem(const std::string& Text) const;

private:
  TTranslateFunc Translate;
};

// The lookup key of a caption: trimmed, a single "&" dropped, "&&" as "&".
std::string CaptionKey(const std::string& Text);

// Raises "A form translator is installed already" for a second one.
TFormTranslator& InstallFormTranslator(TTranslateFunc Translate);
void RemoveFormTranslator();
// Text translated by the installed translator's function; Text unchanged
// without one.
std::string TranslateFormText(const std::string& Text);
// TranslateObject of the installed translator; nothing without one.
void TranslateForm(QObject* Root);

// The user-interface font for a language: a CJK face for the two Chinese
// languages, the desktop's face for every other.
void ApplyLanguageUiFont(const std::string& LanguageName);
// The face in force; empty means the desktop's.
const std::string& UiFontOverride();
