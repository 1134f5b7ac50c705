// What every window shares to show rich text: plain text made safe for HTML,
// formatting whose arguments are escaped and shown in bold, and the colour
// helpers that choose between the light and the dark look.
#pragma once

#include "General/General.Lang.h"
#include "Vantrel/base/Vantrel.Types.h"

#include <QColor>

class QWidget;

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
// The body rule's declarations for a widget's font and the button-text
// colour: "font:<px>px <family>;color:#RRGGBB" (12 px when the size is 0).
// A widget's font is measured in window pixels, and the engine's views lay
// out in CSS pixels of the same size: only painting multiplies by the
// screen's device pixel ratio.
std::string FontCss(const QWidget* Widget);

#include "GUI/GUI.SharedStyle.h"
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include <vector>

// The HTML view every form places: it takes the form's font, text colour and
// colour scheme, shows its Caption like a label, hosts pages given as a body
// and a style sheet, sizes its height to its content, and keeps a one-line
// status bar that updates its parts in place.
namespace FormHtmlView {

class TVantrelHtmlView : public ::TVantrelHtmlView {
  Q_OBJECT
public:
  explicit TVantrelHtmlView(QWidget* Parent = nullptr);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Caption);
  Qt::Alignment Alignment() const { return FAlignment; }
  void SetAlignment(Qt::Alignment A);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool On);

  // A whole document of the colour variables, Css, the font rule and Body.
  void RenderHtml(const std::string& Body, const std::string& Css);
  // Renders the status line, or updates the parts whose HTML changed.
  void SetLine(const std::string& Css, const std::vector<TStatusPart>& Parts);
  // The width in pixels the content needs without wrapping.
  int NaturalWidth();
  std::string FontCss() const;
  // The content height at the client width.
  int LayoutHeight();
  float ViewScale() const;
  // How many documents were loaded (for tests and diagnostics).
  int LoadCount() const { return FLoads; }
  // Links by keyboard: the view takes the focus by Tab; Tab and Shift+Tab
  // then go from link to link of its page (and on to the next control
  // after the last), Enter or Space follows the link that has the focus,
  // which is outlined.
  void SetKeyboardLinks(bool On);
  // The link that has the focus (empty when none).
  std::string FocusedLink() const;

  QSize sizeHint() const override;

protected:
  void showEvent(QShowEvent* E) override;
  void changeEvent(QEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void wheelEvent(QWheelEvent* E) override;
  bool event(QEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void focusInEvent(QFocusEvent* E) override;
  void focusOutEvent(QFocusEvent* E) override;

private:
  std::vector<TVantrelElement*> Links() const;
  // Moves the link focus by Step (+1 or -1); false past either end.
  bool StepLink(int Step);
  bool FKeyboardLinks = false;
  void LoadDocument(const std::string& Html);
  void ApplyFormStyle();
  void UpdateSize();

  std::string FCaption;
  Qt::Alignment FAlignment = Qt::AlignLeft;
  bool FAutoSize = false;
  int FStyleWidth = 0, FLayoutWidth = 0;
  std::string FRenderedBody, FRenderedCss, FRenderedFontCss;
  float FRenderedScale = 0;
  bool FRendered = false;
  std::string FLineKey;
  std::vector<std::string> FLineTexts;
  int FLoads = 0;
};

} // namespace FormHtmlView
