// The navigation column and page header of a paged dialog, drawn as HTML:
// entries with an accent-tinted icon, "page:" links, Ctrl+Tab and
// Ctrl+Page Down forward, Ctrl+Shift+Tab and Ctrl+Page Up back, cyclically;
// and the accent watch, which renders registered views again when the
// accent colour changed while the program was in the background.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TPageInfo {
  std::string IconName; // an SVG picture resource
  std::string Title;
  std::string Description;
};
using TPageInfos = std::vector<TPageInfo>;

extern const char* const NavStyleSheet;
// The shared sheet followed by the page header's rules.
const std::string& PageHeaderStyleSheet();

void TranslatePageInfos(TPageInfos& Infos, const TPageInfos& Source,
                        const std::function<std::string(const std::string&)>& Translate);
std::string PageLink(int Index);
// The page index of a "page:" link within 0 to Count - 1, else -1.
int ParsePageLink(const std::string& Url, int Count);
std::string NavItemHtml(const std::string& IconName, const std::string& Title, const std::string& Href, bool Selected,
                        bool Enabled);
// The navigation column's body for the entries of all pages, Index selected
// (-1 selects every entry: the widest, bold form).
std::string PageNavBody(const TPageInfos& Pages, int Index);
std::string PageHeaderBody(const std::string& IconName, const std::string& Title, const std::string& Description);
// +1, -1 or 0 for a key with its exact modifiers.
int PageKeyDelta(int Key, Qt::KeyboardModifiers Shift);
int WrapPageIndex(int Current, int Delta, int Count);

// Renders Body and Css into a view (the form-styled HTML view's RenderHtml).
using TRenderFunc = std::function<void(const std::string& Body, const std::string& Css)>;

class TAccentWatch : public QObject {
  Q_OBJECT
public:
  explicit TAccentWatch(QObject* Owner = nullptr);
  ~TAccentWatch() override;
  // Reads the accent the first time, keeps Body and Css for View and
  // renders them; a view that is destroyed leaves the list.
  void Register(QObject* View, const std::string& Body, const std::string& Css, TRenderFunc Render);
  size_t Count() const { return Views.size(); }
  bool Initialized() const { return FInitialized; }
  // What an activation of the application does (also run by the event).
  void ApplicationActivated();

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

private:
  struct TAccentView {
    QObject* Control;
    std::string Body, Css;
    TRenderFunc Render;
    QMetaObject::Connection Destroyed;
  };
  std::vector<TAccentView> Views;
  bool FInitialized = false;
};

// The process-wide watch, created on first use.
TAccentWatch& AccentWatch();
void DoneAccentWatch();
// Register with the process-wide watch.
void RenderAccented(QObject* View, const std::string& Body, const std::string& Css, TRenderFunc Render);

class QWidget;

// The separator lines of a form's pages (frames drawn as horizontal or
// vertical lines) in the token plain-bd of the current look.
void ApplyRuleColor(QWidget* Form);
// Insets a page's content by 5 form-scaled pixels on the left and the
// right: the margins of its layout, or, without one, its child widgets
// (moved right, and those that reach the right edge made narrower too).
void IndentPageContent(QWidget* Page);
// The page of a page stack that holds Control, or null when a widget on the
// way up is hidden or there is no stack.
QWidget* FindParentPage(QWidget* Control);

namespace FormHtmlView {
class TVantrelHtmlView;
}
using TFormHtmlView = FormHtmlView::TVantrelHtmlView;

// RenderHtml on the view, again after every accent change.
void RenderAccented(TFormHtmlView* View, const std::string& Body, const std::string& Css);
void RenderPageNav(TFormHtmlView* NavView, const std::string& ItemsHtml);
void RenderPageHeader(TFormHtmlView* HeaderView, const std::string& IconName, const std::string& Title,
                      const std::string& Description);
void ShowPageNav(TFormHtmlView* NavView, TFormHtmlView* HeaderView, const TPageInfos& Pages, int Index);
// Once before the dialog shows: the column as wide as its widest (bold)
// entry, the header as tall as its tallest page header.
void InitPageNav(TFormHtmlView* NavView, TFormHtmlView* HeaderView, const TPageInfos& Pages, int Index);
