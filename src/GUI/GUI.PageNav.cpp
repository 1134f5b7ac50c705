/*
 * Builds a paged dialog's navigation column and page header as HTML and keeps such views in step
 * with the accent colour. Page entries become markup, which RenderAccented hands to the shared
 * TAccentWatch; the watch renders it at once and keeps a copy. When the application is activated
 * and the accent has changed, the stored copies are rendered again. A dialog calls InitPageNav
 * first, since that fixes the column width and header height, and ShowPageNav for later page
 * changes.
 */
#include "GUI/GUI.PageNav.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.SharedStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QStackedWidget>

#include <charconv>
#include <cmath>

// The selected entry (a.on) is bold and therefore wider, which InitPageNav allows for when it
// measures the column.
const char* const NavStyleSheet =
    "body{margin:0}.nav a{display:flex;align-items:center;gap:10px;padding:7px 10px;border-radius:5px;"
    "color:inherit;text-decoration:none}.nav a svg{display:block;width:18px;height:18px;flex:none;"
    "color:var(--system-accent)}.nav a:hover,.nav a.on{background:var(--chip)}.nav a.on{font-weight:600}"
    ".nav .navh{margin:14px 10px 4px;opacity:.7}.nav a.off{opacity:.5}.nav a.off:hover{background:none}";

const std::string& PageHeaderStyleSheet()
{
  static const std::string sheet =
      SharedStyleSheet() +
      ".pageh{display:flex;align-items:center;gap:14px}.tile{width:40px;height:40px;flex:none;display:flex;"
      "align-items:center;justify-content:center;border-radius:8px;background:var(--plain-bg);border:1px solid "
      "var(--plain-bd)}.tile svg{display:block;width:24px;height:24px;color:var(--system-accent)}"
      ".pageh .title{margin-bottom:0}";
  return sheet;
}

// Infos is filled from Source on each call, so translating again starts from the source texts and
// not from translated ones.
void TranslatePageInfos(TPageInfos& Infos, const TPageInfos& Source,
                        const std::function<std::string(const std::string&)>& Translate)
{
  Infos = Source;
  if (!Translate)
    return;
  for (TPageInfo& p : Infos) {
    p.Title = Translate(p.Title);
    p.Description = Translate(p.Description);
  }
}

std::string PageLink(int Index)
{
  return "page:" + std::to_string(Index);
}

// The number must fill the rest of the link: with Count 3, "page:2" gives 2, while "page:2x" (end
// is before last), "page:" (no digits) and "page:3" (out of range) give -1.
int ParsePageLink(const std::string& Url, int Count)
{
  if (Url.rfind("page:", 0) != 0)
    return -1;
  const char* first = Url.data() + 5;
  const char* last = Url.data() + Url.size();
  int value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last)
    return -1;
  return value >= 0 && value < Count ? value : -1;
}

// A disabled entry gets no href and so is no link. With Selected and Enabled both false the class
// is first " off", then trimmed to "off".
std::string NavItemHtml(const std::string& IconName, const std::string& Title, const std::string& Href, bool Selected,
                        bool Enabled)
{
  const std::string cls = TrimAscii(std::string(Selected ? "on" : "") + (Enabled ? "" : " off"));
  std::string html = "<a";
  if (Enabled)
    html += " href=\"" + Href + "\"";
  if (!cls.empty())
    html += " class=\"" + cls + "\"";
  return html + ">" + SvgByName(IconName) + "<span>" + HtmlEscape(Title) + "</span></a>";
}

namespace {

std::string NavItems(const TPageInfos& Pages, int Index)
{
  std::string items;
  for (size_t i = 0; i < Pages.size(); ++i)
    items += NavItemHtml(Pages[i].IconName, Pages[i].Title, PageLink(static_cast<int>(i)),
                         Index < 0 || static_cast<size_t>(Index) == i, true);
  return items;
}

} // namespace

std::string PageNavBody(const TPageInfos& Pages, int Index)
{
  return "<div class=\"nav\">" + NavItems(Pages, Index) + "</div>";
}

void RenderAccented(TFormHtmlView* View, const std::string& Body, const std::string& Css)
{
  RenderAccented(static_cast<QObject*>(View), Body, Css,
                 [View](const std::string& b, const std::string& c) { View->RenderHtml(b, c); });
}

void RenderPageNav(TFormHtmlView* NavView, const std::string& ItemsHtml)
{
  RenderAccented(NavView, "<div class=\"nav\">" + ItemsHtml + "</div>", NavStyleSheet);
}

void RenderPageHeader(TFormHtmlView* HeaderView, const std::string& IconName, const std::string& Title,
                      const std::string& Description)
{
  RenderAccented(HeaderView, PageHeaderBody(IconName, Title, Description), PageHeaderStyleSheet());
}

// An Index outside the pages leaves the header as it was.
void ShowPageNav(TFormHtmlView* NavView, TFormHtmlView* HeaderView, const TPageInfos& Pages, int Index)
{
  RenderPageNav(NavView, NavItems(Pages, Index));
  if (Index >= 0 && static_cast<size_t>(Index) < Pages.size())
    RenderPageHeader(HeaderView, Pages[static_cast<size_t>(Index)].IconName, Pages[static_cast<size_t>(Index)].Title,
                     Pages[static_cast<size_t>(Index)].Description);
}

void InitPageNav(TFormHtmlView* NavView, TFormHtmlView* HeaderView, const TPageInfos& Pages, int Index)
{
  // Index -1 makes each entry bold, so NaturalWidth measures the widest form; ShowPageNav below
  // puts the real selection back.
  RenderPageNav(NavView, NavItems(Pages, -1));
  NavView->setMinimumWidth(std::max(NavView->width(), NavView->NaturalWidth()));
  // The window is laid out with the column's width before the headers are
  // measured, so that each is measured at the width it is shown with.
  if (QWidget* form = HeaderView->window(); form && form != HeaderView && form->layout()) {
    form->layout()->activate();
    form->resize(form->size().expandedTo(form->sizeHint()));
    form->layout()->activate();
  }
  const bool autoSize = HeaderView->AutoSize();
  int tallest = 0;
  // The pages are rendered here only to be measured, so the view must not size itself meanwhile.
  // The scope exit restores the setting even when a render throws.
  HeaderView->SetAutoSize(false);
  {
    TScopeExit restore{[&] { HeaderView->SetAutoSize(autoSize); }};
    for (const TPageInfo& p : Pages) {
      RenderPageHeader(HeaderView, p.IconName, p.Title, p.Description);
      tallest = std::max(tallest, HeaderView->LayoutHeight());
    }
  }
  ShowPageNav(NavView, HeaderView, Pages, Index);
  // Every page's header gets the height of the tallest, and no more: the
  // page below takes the rest.
  const int height = std::max(HeaderView->minimumHeight(), tallest);
  // Equal minimum and maximum fix the height: page headers of 60, 84 and 72 with an earlier
  // minimum of 70 give 84.
  HeaderView->setMinimumHeight(height);
  HeaderView->setMaximumHeight(height);
}

std::string PageHeaderBody(const std::string& IconName, const std::string& Title, const std::string& Description)
{
  return "<div class=\"pageh\"><div class=\"tile\">" + SvgByName(IconName) + "</div><div><div class=\"title\">" +
         HtmlEscape(Title) + "</div><div class=\"dim\">" + HtmlEscape(Description) + "</div></div></div>";
}

// The modifiers must match exactly, so Ctrl+Alt+Tab gives 0. The keypad flag is removed first, so
// that Page Up and Page Down on the keypad count too.
int PageKeyDelta(int Key, Qt::KeyboardModifiers Shift)
{
  // Qt reports Shift+Tab as Backtab.
  const Qt::KeyboardModifiers mods = Shift & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier && (Key == Qt::Key_Tab || Key == Qt::Key_PageDown))
    return 1;
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (Key == Qt::Key_Tab || Key == Qt::Key_Backtab))
    return -1;
  if (mods == Qt::ControlModifier && Key == Qt::Key_PageUp)
    return -1;
  return 0;
}

int WrapPageIndex(int Current, int Delta, int Count)
{
  if (Count <= 0)
    return 0;
  // A remainder can be negative in C++, so Count is added before the second one: from page 0 of 5
  // one step back gives -1, then 4.
  return ((Current + Delta) % Count + Count) % Count;
}

// ---- accent watch -------------------------------------------------------------

TAccentWatch::TAccentWatch(QObject* Owner) : QObject(Owner)
{
  if (qApp)
    qApp->installEventFilter(this);
}

TAccentWatch::~TAccentWatch()
{
  if (qApp)
    qApp->removeEventFilter(this);
  // Views is destroyed before the QObject base, which would otherwise drop the connections, so
  // they are cut here while the list still exists.
  for (TAccentView& v : Views)
    disconnect(v.Destroyed);
}

// A view has one entry: registering it again replaces its body, style sheet and render function
// without a second connection.
void TAccentWatch::Register(QObject* View, const std::string& Body, const std::string& Css, TRenderFunc Render)
{
  if (!FInitialized) {
    UpdateAccent();
    FInitialized = true;
  }
  auto it = std::find_if(Views.begin(), Views.end(), [&](const TAccentView& v) { return v.Control == View; });
  if (it == Views.end()) {
    TAccentView v{View, {}, {}, {}, {}};
    v.Destroyed = connect(View, &QObject::destroyed, this, [this](QObject* gone) {
      Views.erase(std::remove_if(Views.begin(), Views.end(), [&](const TAccentView& x) { return x.Control == gone; }),
                  Views.end());
    });
    Views.push_back(std::move(v));
    // push_back may move the storage, so the iterator is taken anew.
    it = Views.end() - 1;
  }
  it->Body = Body;
  it->Css = Css;
  it->Render = std::move(Render);
  if (it->Render)
    it->Render(Body, Css);
}

void TAccentWatch::ApplicationActivated()
{
  // With no views left, clearing the flag makes the next Register read the accent afresh.
  if (Views.empty()) {
    FInitialized = false;
    return;
  }
  if (!UpdateAccent())
    return;
  // Copies: a render may register or free views.
  const std::vector<TAccentView> views = Views;
  for (auto it = views.rbegin(); it != views.rend(); ++it)
    if (it->Render)
      it->Render(it->Body, it->Css);
}

bool TAccentWatch::eventFilter(QObject* Watched, QEvent* E)
{
  // A filter on the application object sees the events of other objects as well, so the receiver
  // is checked too. The event is passed on, not consumed.
  if (Watched == qApp && E->type() == QEvent::ApplicationActivate)
    ApplicationActivated();
  return QObject::eventFilter(Watched, E);
}

namespace {

std::unique_ptr<TAccentWatch>& WatchPtr()
{
  static std::unique_ptr<TAccentWatch> watch;
  return watch;
}

} // namespace

TAccentWatch& AccentWatch()
{
  auto& w = WatchPtr();
  if (!w)
    w = std::make_unique<TAccentWatch>();
  return *w;
}

// Removes the event filter and forgets the views; a later AccentWatch call creates a new, empty
// watch.
void DoneAccentWatch()
{
  WatchPtr().reset();
}

void RenderAccented(QObject* View, const std::string& Body, const std::string& Css, TRenderFunc Render)
{
  AccentWatch().Register(View, Body, Css, std::move(Render));
}

void ApplyRuleColor(QWidget* Form)
{
  if (!Form)
    return;
  const QColor c = ThemeColor(15, IsDarkButtonFace());
  for (QFrame* f : Form->findChildren<QFrame*>()) {
    // Labels and some other widgets derive from QFrame as well, so only frames shaped as lines are
    // recoloured.
    if (f->frameShape() != QFrame::HLine && f->frameShape() != QFrame::VLine)
      continue;
    QPalette p = f->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Window, c);
    // A plain frame is drawn in the palette's WindowText colour, without 3D edges.
    f->setFrameShadow(QFrame::Plain);
    f->setPalette(p);
  }
}

// Each call adds the inset again, so a page takes one call. The inset is 5 at 96 dpi, 8 at 144
// (7.5 rounded) and 10 at 192.
void IndentPageContent(QWidget* Page)
{
  if (!Page)
    return;
  const int a = static_cast<int>(std::lround(5 * Page->logicalDpiX() / 96.0));
  if (QLayout* l = Page->layout()) {
    QMargins m = l->contentsMargins();
    m.setLeft(m.left() + a);
    m.setRight(m.right() + a);
    l->setContentsMargins(m);
    return;
  }
  for (QObject* o : Page->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow())
      continue;
    // right() is x + width - 1. On a page 400 wide with a = 5, a child at 10 of width 390 ends at
    // 399, so it moves to 15 and shrinks to 380, which leaves 5 pixels free at the right.
    const bool toRight = w->geometry().right() >= Page->width() - 1;
    w->setGeometry(w->x() + a, w->y(), toRight ? std::max(0, w->width() - 2 * a) : w->width(), w->height());
  }
}

QWidget* FindParentPage(QWidget* Control)
{
  for (QWidget* w = Control; w; w = w->parentWidget()) {
    // A stack hides the pages that are not current, so a hidden widget directly in a stack still
    // counts; one hidden below that level ends the search.
    if (w->isHidden() && !qobject_cast<QStackedWidget*>(w->parentWidget()))
      return nullptr;
    if (qobject_cast<QStackedWidget*>(w->parentWidget()))
      return w;
  }
  return nullptr;
}
