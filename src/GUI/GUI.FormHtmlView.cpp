/*
 * Turns plain text, formatted messages, colours and fonts into HTML and CSS, and implements the
 * form-styled view that shows them. The view derives from the engine's class of the same name,
 * written with a leading "::" here. Captions, status lines and hosted pages go through RenderHtml
 * to LoadDocument, which loads the page and fits the height through UpdateSize. RenderHtml keeps
 * the body, style sheet, font rule and scale it used, so that changeEvent can make the page again.
 * The recorded widths tell resizeEvent whether there is anything to do, which also stops the
 * view's own height changes from starting another round.
 */
#include "GUI/GUI.FormHtmlView.h"

#include "Base/Base.Text.h"
#include "GUI/GUI.SharedStyle.h"

#include <QApplication>
#include <QFontInfo>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include <cstdio>

std::string HtmlEscape(const std::string& S)
{
  return HtmlEscape(std::string_view(S), false);
}

// Works on the escaped text, so the tags and entities added here are not escaped again. A space is
// held back until the next character shows whether it is one of a pair: three spaces between "a"
// and "b" give "a &nbsp; b".
std::string TextToHtml(const std::string& S)
{
  const std::string escaped = HtmlEscape(S);
  std::string out;
  out.reserve(escaped.size() + 16);
  bool pendingSpace = false; // a space waiting for its pair
  auto flushSpace = [&] {
    if (pendingSpace)
      out += ' ';
    pendingSpace = false;
  };
  auto addSpace = [&] {
    if (pendingSpace) {
      out += " &nbsp;";
      pendingSpace = false;
    } else {
      pendingSpace = true;
    }
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == ' ') {
      addSpace();
    } else if (c == '\t') {
      for (int k = 0; k < 4; ++k)
        addSpace();
    } else if (c == '\r' || c == '\n') {
      flushSpace();
      out += "<br>";
      // CR LF counts as one break; a CR or LF alone is a break too.
      if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n')
        ++i;
    } else {
      flushSpace();
      out += c;
    }
  }
  flushSpace();
  return out;
}

namespace {

bool IsTypeLetter(char c)
{
  switch (LowerAscii(c)) {
  case 'd':
  case 'e':
  case 'f':
  case 'g':
  case 'm':
  case 'n':
  case 'p':
  case 's':
  case 'u':
  case 'x':
    return true;
  default:
    return false;
  }
}

} // namespace

// Collects literal text until a specifier ends it, then passes that specifier to FormatText with
// an explicit argument index, because each call would otherwise start again at argument 0. In "%d
// of %s" the calls are "%0:d" and "%1:s". An index in the text moves the count: after "%2:s" a
// plain "%s" takes argument 3.
std::string FormatHtml(const std::string& Fmt, std::span<const TFormatArg> Args)
{
  std::string literal, result;
  size_t index = 0;
  size_t i = 0;
  while (i < Fmt.size()) {
    if (Fmt[i] != '%') {
      literal += Fmt[i++];
      continue;
    }
    if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    ++i;
    size_t j = i;
    while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9')
      ++j;
    // Digits are an index only when a colon follows; in "%5d" they stay in the specifier as its
    // width.
    if (j > i && j < Fmt.size() && Fmt[j] == ':') {
      index = 0;
      for (size_t k = i; k < j; ++k)
        index = std::min<size_t>(index * 10 + static_cast<size_t>(Fmt[k] - '0'), 1000000);
      i = j + 1;
    }
    size_t end = i;
    // Without a type letter the rest of the text becomes the specifier, and FormatText has to
    // judge it.
    while (end < Fmt.size() && !IsTypeLetter(Fmt[end]))
      ++end;
    if (end < Fmt.size())
      ++end; // the type letter belongs to the specifier
    const std::string kept = Fmt.substr(i, end - i);
    i = end;
    const std::string spec = "%" + std::to_string(index) + ":" + kept;
    const std::string formatted = FormatText(spec, Args);
    result += TextToHtml(literal) + "<b>" + TextToHtml(formatted) + "</b>";
    literal.clear();
    // Each "*" takes an argument of its own before the value, so "%*d" at index 0 uses 0 and 1 and
    // the next specifier starts at 2.
    size_t stars = 0;
    for (char c : kept)
      stars += c == '*';
    index += 1 + stars;
  }
  result += TextToHtml(literal);
  return result;
}

std::string ColorToHtml(const QColor& Color)
{
  const QColor c = Color.toRgb();
  // Room for "#", six digits and the closing zero; the masks below hold each channel to two
  // digits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.red() & 0xFF, c.green() & 0xFF, c.blue() & 0xFF);
  return buf;
}

bool IsDarkButtonFace()
{
  const QColor c = QApplication::palette().color(QPalette::Active, QPalette::Button).toRgb();
  // The weights add up to 1000, so the sum runs from 0 to 255000. A grey of 127 gives 127000 and
  // is dark; a grey of 128 gives 128000 and is not.
  return 299 * c.red() + 587 * c.green() + 114 * c.blue() < 128000;
}

TVantrelColorScheme DetectColorScheme()
{
  return IsDarkButtonFace() ? pcsDark : pcsLight;
}

std::string FontCss(const QWidget* Widget)
{
  const QFont font = Widget ? Widget->font() : QApplication::font();
  // QFontInfo gives pixels for a font set in points too, where QFont::pixelSize would return -1.
  int size = std::abs(QFontInfo(font).pixelSize());
  if (size == 0)
    size = 12;
  const QPalette palette = Widget ? Widget->palette() : QApplication::palette();
  return "font:" + std::to_string(size) + "px " + FontFamilyCss(font) +
         ";color:" + ColorToHtml(palette.color(QPalette::Active, QPalette::ButtonText));
}

// ---- the form-styled view -----------------------------------------------------

#include "Vantrel/base/Vantrel.StringId.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWheelEvent>

namespace FormHtmlView {

TVantrelHtmlView::TVantrelHtmlView(QWidget* Parent) : ::TVantrelHtmlView(Parent)
{
  // The form's own colour, light or dark, instead of the page white.
  SetColor(std::nullopt);
  SetBorder(false);
  setFocusPolicy(Qt::NoFocus);
}

float TVantrelHtmlView::ViewScale() const
{
  const float s = GetScale();
  return s > 0 ? s : 1.0f;
}

std::string TVantrelHtmlView::FontCss() const
{
  return ::FontCss(this);
}

// The colour scheme is set before the page is loaded. Every load drops the line key and the
// rendered mark, so the next SetLine builds a whole page; RenderHtml and SetLine set theirs again
// after the load.
void TVantrelHtmlView::LoadDocument(const std::string& Html)
{
  SetColorScheme(DetectColorScheme());
  LoadHtml(Html, "");
  ++FLoads;
  FLineKey.clear();
  FRendered = false;
  UpdateSize();
}

void TVantrelHtmlView::RenderHtml(const std::string& Body, const std::string& Css)
{
  // The root takes the form's font as the body does, so that a document
  // loads that one font instead of the page default beside it.
  LoadDocument("<!DOCTYPE html><html><head><style>" + ColorVariablesCss() + Css + "html,body{" + FontCss() +
               "}</style></head><body>" + Body + "</body></html>");
  FRenderedBody = Body;
  FRenderedCss = Css;
  // Kept to compare with later: changeEvent makes the page again only when the font rule, the
  // colour scheme or the scale differs from the one used here.
  FRenderedFontCss = FontCss();
  FRenderedScale = ViewScale();
  FRendered = true;
}

void TVantrelHtmlView::SetCaption(const std::string& Caption)
{
  if (Caption == FCaption)
    return;
  FCaption = Caption;
  ApplyFormStyle();
}

void TVantrelHtmlView::SetAlignment(Qt::Alignment A)
{
  if (A == FAlignment)
    return;
  FAlignment = A;
  ApplyFormStyle();
}

void TVantrelHtmlView::SetAutoSize(bool On)
{
  // UpdateSize fixes the height by setting minimum and maximum alike; both must be released or the
  // view would keep its last automatic height.
  if (FAutoSize && !On) {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
  FAutoSize = On;
  setSizePolicy(sizePolicy().horizontalPolicy(), On ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  UpdateSize();
}

// Builds the caption's page from the widget's state. Before the widget is created or visible it
// does nothing, and showEvent calls it again then.
void TVantrelHtmlView::ApplyFormStyle()
{
  if (!testAttribute(Qt::WA_WState_Created) && !isVisible())
    return;
  if (FCaption.empty()) {
    // A width other than 0 means that a caption page is on show, so clearing the caption empties
    // the view once. A page hosted through RenderHtml has 0 here and is left alone.
    if (FStyleWidth != 0) {
      FStyleWidth = 0;
      RenderHtml("", "body{margin:0;padding:0}");
    }
    return;
  }
  const QPalette app = QApplication::palette();
  const QColor grey = app.color(QPalette::Disabled, QPalette::WindowText);
  const QColor own = palette().color(QPalette::Active, QPalette::WindowText);
  std::string colour;
  if (isEnabled() && own != grey) {
    // The application's own text colour is not written out; the text then inherits the body colour
    // that FontCss gives.
    if (own != app.color(QPalette::Active, QPalette::WindowText))
      colour = ColorToHtml(own);
  } else {
    const QColor t = app.color(QPalette::Active, QPalette::ButtonText),
                 f = app.color(QPalette::Active, QPalette::Button);
    // A disabled or grey caption gets the mean of text and face, channel by channel: text 0 on a
    // face of 240 gives 120.
    colour = ColorToHtml(QColor((t.red() + f.red()) >> 1, (t.green() + f.green()) >> 1, (t.blue() + f.blue()) >> 1));
  }
  // Recorded before rendering, because the height change that follows can call resizeEvent, which
  // would render again if the width seemed new.
  FStyleWidth = width();
  std::string style = "margin:0;text-align:";
  style += (FAlignment & Qt::AlignRight) ? "right" : (FAlignment & Qt::AlignHCenter) ? "center" : "left";
  if (!colour.empty())
    style += ";color:" + colour;
  const QFont f = font();
  if (f.bold())
    style += ";font-weight:bold";
  if (f.italic())
    style += ";font-style:italic";
  std::string decoration;
  if (f.underline())
    decoration += " underline";
  if (f.strikeOut())
    decoration += " line-through";
  if (!decoration.empty())
    style += ";text-decoration:" + decoration;
  RenderHtml("<p>" + TextToHtml(FCaption) + "</p>", "body{margin:0;padding:0}p{" + style + "}");
}

int TVantrelHtmlView::LayoutHeight()
{
  // Noted even without a document, so that resizeEvent can tell a new width from a mere change of
  // height.
  FLayoutWidth = width();
  if (!Document())
    return 0;
  Core()->Relayout();
  return ContentHeight();
}

void TVantrelHtmlView::UpdateSize()
{
  if (!Document())
    return;
  // With AutoSize the height is fixed, so a surrounding layout has to keep to it; otherwise the
  // view is simply resized.
  if (FAutoSize) {
    updateGeometry();
    setFixedHeight(LayoutHeight());
    return;
  }
  resize(width(), LayoutHeight());
}

QSize TVantrelHtmlView::sizeHint() const
{
  QSize s = ::TVantrelHtmlView::sizeHint();
  // No width is asked for, so long content wraps instead of widening the form. The height depends
  // on the current width, hence the layout run from a const method.
  s.setWidth(0);
  if (FAutoSize && Document() && width() > 0)
    s.setHeight(const_cast<TVantrelHtmlView*>(this)->LayoutHeight());
  return s;
}

int TVantrelHtmlView::NaturalWidth()
{
  TVantrelDocument* doc = Document();
  if (!doc)
    return 0;
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  // CSS pixels and window pixels are one size.
  const int w = std::max(work.width(), width());
  const int result = static_cast<int>(std::lround(doc->MeasureContentWidth(static_cast<float>(w))));
  Core()->Relayout();
  update();
  return result;
}

// The key holds the font rule and each part's id, class and link, which is the page's structure.
// While key and number of parts stay the same, only parts with new HTML are replaced; any other
// change renders the whole line. Html goes into the page as it stands, so it must be markup
// already.
void TVantrelHtmlView::SetLine(const std::string& Css, const std::vector<TStatusPart>& Parts)
{
  std::string key = FontCss();
  for (const TStatusPart& p : Parts)
    key += "|" + p.Id + " " + p.CssClass + " " + p.Href;
  TVantrelDocument* doc = Document();
  if (doc && key == FLineKey && FLineTexts.size() == Parts.size()) {
    bool resize = false;
    doc->BeginUpdate();
    for (size_t i = 0; i < Parts.size(); ++i) {
      if (Parts[i].Html == FLineTexts[i])
        continue;
      TVantrelElement* e = doc->FindElementById(Parts[i].Id);
      if (!e) {
        // An empty key marks the update as failed. The loop is left by break so that EndUpdate
        // still runs, and the code below then builds the line anew.
        FLineKey.clear();
        break;
      }
      doc->SetInnerHtml(e, Parts[i].Html);
      FLineTexts[i] = Parts[i].Html;
      // The layout is run again only if a changed part may alter the height.
      resize |= !Parts[i].KeepsHeight;
    }
    doc->EndUpdate();
    if (!FLineKey.empty()) {
      if (resize)
        UpdateSize();
      update();
      return;
    }
  }
  FLineTexts.clear();
  std::string body;
  for (const TStatusPart& p : Parts) {
    FLineTexts.push_back(p.Html);
    if (!p.Href.empty())
      body += "<a id=\"" + p.Id + "\" class=\"" + p.CssClass + "\" href=\"" + p.Href + "\">" + p.Html + "</a>";
    else
      body += "<span id=\"" + p.Id + "\" class=\"" + p.CssClass + "\">" + p.Html + "</span>";
  }
  RenderHtml("<div class=\"line\">" + body + "</div>", Css);
  // Set after RenderHtml, since loading clears the key.
  FLineKey = key;
}

void TVantrelHtmlView::showEvent(QShowEvent* E)
{
  // FStyleWidth is still 0 when the caption was set before the widget existed, so its page is made
  // now.
  const bool first = !testAttribute(Qt::WA_WState_Created) || FStyleWidth == 0;
  ::TVantrelHtmlView::showEvent(E);
  if (first && !FCaption.empty())
    ApplyFormStyle();
}

void TVantrelHtmlView::changeEvent(QEvent* E)
{
  ::TVantrelHtmlView::changeEvent(E);
  if (E->type() == QEvent::EnabledChange || E->type() == QEvent::FontChange)
    ApplyFormStyle();
  // A new palette (the dark look, a desktop theme) brings new text and
  // scheme colours: a page made with the old ones is made again.
  if (E->type() == QEvent::PaletteChange) {
    if (!FCaption.empty())
      ApplyFormStyle();
    else if (FRendered && (FontCss() != FRenderedFontCss || DetectColorScheme() != ColorScheme()))
      RenderHtml(FRenderedBody, FRenderedCss);
  }
  // On a move to another screen the page is made again only if the scale really changed.
  if (E->type() == QEvent::ScreenChangeInternal && FRendered && ViewScale() != FRenderedScale)
    RenderHtml(FRenderedBody, FRenderedCss);
}

void TVantrelHtmlView::resizeEvent(QResizeEvent* E)
{
  ::TVantrelHtmlView::resizeEvent(E);
  if (!FCaption.empty()) {
    // A caption is rendered anew for a new width, while a hosted page is only laid out again.
    if (width() != FStyleWidth)
      ApplyFormStyle();
  } else if (Document() && width() != FLayoutWidth) {
    UpdateSize();
  }
}

void TVantrelHtmlView::SetKeyboardLinks(bool On)
{
  FKeyboardLinks = On;
  setFocusPolicy(On ? Qt::TabFocus : Qt::NoFocus);
  // The focused link is outlined in the accent colour.
  SetUserCss(On ? "a:focus{outline:2px solid var(--system-accent);outline-offset:1px;border-radius:2px}" : "");
}

// The document owns the elements, so the pointers hold only as long as it does; StepLink fetches
// them afresh on each step.
std::vector<TVantrelElement*> TVantrelHtmlView::Links() const
{
  std::vector<TVantrelElement*> links;
  if (TVantrelDocument* doc = Document())
    for (const auto& e : doc->Elements())
      if (e->GetTagId() == sidA && !e->GetAttr("href", std::string()).empty() && !TVantrelDocument::IsHidden(e.get()))
        links.push_back(e.get());
  return links;
}

std::string TVantrelHtmlView::FocusedLink() const
{
  TVantrelDocument* doc = Document();
  TVantrelElement* e = doc ? doc->FocusedElement() : nullptr;
  return e && e->GetTagId() == sidA ? e->GetAttr("href", std::string()) : std::string();
}

bool TVantrelHtmlView::StepLink(int Step)
{
  TVantrelDocument* doc = Document();
  const std::vector<TVantrelElement*> links = Links();
  if (!doc || links.empty())
    return false;
  const auto at = std::find(links.begin(), links.end(), doc->FocusedElement());
  // Without a focused link the start lies just outside the list: with three links, a step of +1
  // goes from -1 to 0 and a step of -1 from 3 to 2. From link 2 a step of +1 gives 3, which is
  // past the end, and the focus stays.
  std::ptrdiff_t i = at == links.end() ? (Step > 0 ? -1 : std::ptrdiff_t(links.size())) : at - links.begin();
  i += Step;
  if (i < 0 || i >= std::ptrdiff_t(links.size()))
    return false;
  doc->SetFocusedElement(links[size_t(i)]);
  update();
  return true;
}

// Tab is caught here because QWidget::event uses it to change the focus before keyPressEvent would
// see it. Ctrl+Tab is passed on to the base class.
bool TVantrelHtmlView::event(QEvent* E)
{
  if (FKeyboardLinks && E->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(E);
    const bool back = k->key() == Qt::Key_Backtab || (k->key() == Qt::Key_Tab && (k->modifiers() & Qt::ShiftModifier));
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !(k->modifiers() & Qt::ControlModifier)) {
      // From link to link, then on to the neighbouring control.
      if (!StepLink(back ? -1 : 1)) {
        if (TVantrelDocument* doc = Document())
          doc->SetFocusedElement(nullptr);
        focusNextPrevChild(!back);
      }
      return true;
    }
  }
  return ::TVantrelHtmlView::event(E);
}

void TVantrelHtmlView::keyPressEvent(QKeyEvent* E)
{
  const bool follow = E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter || E->key() == Qt::Key_Space;
  if (FKeyboardLinks && follow && E->modifiers() == Qt::NoModifier) {
    TVantrelDocument* doc = Document();
    TVantrelElement* link = doc ? doc->FocusedElement() : nullptr;
    if (link && link->GetTagId() == sidA) {
      // The link is not used after this call, so the handler may load another page. The key counts
      // as handled even without a handler.
      if (OnAnchorClick)
        OnAnchorClick(this, link, link->GetAttr("href", std::string()));
      E->accept();
      return;
    }
  }
  ::TVantrelHtmlView::keyPressEvent(E);
}

void TVantrelHtmlView::focusInEvent(QFocusEvent* E)
{
  ::TVantrelHtmlView::focusInEvent(E);
  // Coming by Tab, the first link (by Shift+Tab, the last) has the focus.
  if (FKeyboardLinks && FocusedLink().empty())
    StepLink(E->reason() == Qt::BacktabFocusReason ? -1 : 1);
}

// Dropping the link removes its outline and lets focusInEvent begin at the first or last link next
// time.
void TVantrelHtmlView::focusOutEvent(QFocusEvent* E)
{
  ::TVantrelHtmlView::focusOutEvent(E);
  if (FKeyboardLinks)
    if (TVantrelDocument* doc = Document()) {
      doc->SetFocusedElement(nullptr);
      update();
    }
}

// Accepting the event also keeps it from going on to a parent, such as a scroll area around the
// view.
void TVantrelHtmlView::wheelEvent(QWheelEvent* E)
{
  // A form-styled view neither scrolls nor zooms.
  E->accept();
}

} // namespace FormHtmlView
