// What every window shares to show rich text: plain text made safe for HTML,
// formatting whose arguments are escaped and shown in bold, and the colour
// helpers that choose between the light and the dark look.
#pragma once

#include "General/General.Lang.h"
#include "Vantrel/Vantrel.Types.h"

#include <QColor>

#include <span>
#include <string>

// & < > and the double quote as entities (the apostrophe stays).
std::string HtmlEscape(const std::string& S);
// Escapes, turns line breaks into "<br>", a TAB into four spaces and keeps
// runs of spaces with " &nbsp;".
std::string TextToHtml(const std::string& S);
// Formats Fmt like FormatText, each specifier alone, so that every formatted
// argument is escaped and in bold and the literal text between them is made
// HTML. Raises ELanguageError for a malformed specifier or a wrong argument.
std::string FormatHtml(const std::string& Fmt, std::span<const TFormatArg> Args);
// "#" and six upper-case hexadecimal digits.
std::string ColorToHtml(const QColor& Color);
// The button face of the application's palette is dark (luma below 128000 of
// 255000).
bool IsDarkButtonFace();
// pcsDark when the button face is dark, else pcsLight (never automatic).
TVantrelColorScheme DetectColorScheme();
