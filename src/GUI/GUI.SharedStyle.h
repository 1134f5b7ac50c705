// The one place that styles the HTML of the user interface: named colour
// tokens with a light and a dark value (as CSS custom properties that follow
// "prefers-color-scheme"), the shared style sheet of cards, notes and rows,
// the system accent colour, picture resources by name and the small HTML
// pieces of status lines and statistic rows. Main thread only.
#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>
#include <string>

struct TStyleTokenDef {
  const char* Name;
  uint32_t Light; // 0xRRGGBB
  uint32_t Dark;
};

constexpr int StyleTokenCount = 22;
extern const TStyleTokenDef StyleTokens[StyleTokenCount];

// One part of a status line.
struct TStatusPart {
  std::string Id;       // unique within the line
  std::string CssClass; // the class attribute
  std::string Html;     // inner HTML, escaped by whoever built it
  std::string Href;     // a link when not empty, else a span
  bool KeepsHeight = false;
};

// The colour variables: the light block, then the dark one inside a
// "prefers-color-scheme: dark" media rule.
const std::string& ColorVariablesCss();
const std::string& SharedStyleSheet();
// "sans-serif", or the quoted face name followed by ",sans-serif".
std::string FontFamilyCss(const QFont& Font);
// The token's light or dark value; index 1 follows the accent colour.
QColor ThemeColor(int Index, bool Dark);
// Reads the system accent palette and applies it; true when the CSS changed.
bool UpdateAccent();
// True when the accent entry changed (only the low 24 bits count).
bool SetAccent(uint32_t Light, uint32_t Dark);
// The embedded resource of that name as text, trimmed at both ends; empty
// when there is none.
std::string ResourceText(const std::string& Name);
// ResourceText, kept for the life of the process (also when empty).
std::string SvgByName(const std::string& Name);
std::string IconText(const std::string& Name, const std::string& TextHtml);
std::string StatHtml(const std::string& Name, const std::string& TextHtml);
void MakeStatusPart(TStatusPart& Part, const std::string& Id, const std::string& CssClass, const std::string& IconName,
                    const std::string& Text);
void MakeChip(TStatusPart& Part, const std::string& ChipClass, const std::string& IconName, const std::string& Text);
// Frees the picture cache (the program's shutdown).
void DoneSharedStyle();
