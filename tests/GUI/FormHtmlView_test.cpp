// The form-styled HTML view: the caption paragraph, pages with the colour
// variables and the font rule, the status line's in-place updates, and the
// page navigation drawn into two views.
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.PageNav.h"
#include "GuiApp.h"
#include "Vantrel/dom/Vantrel.Document.h"

#include <gtest/gtest.h>

using TView = FormHtmlView::TVantrelHtmlView;

namespace {

// Layout standing in for the engine's: every document is Height tall.
struct TFixedOps : TVantrelViewDocumentOps {
  // Tests change this through the pointer FixedLayout returns, so a later layout pass reports
  // another height without a new layout object being installed.
  float Height = 40;
  float Render(TVantrelDocument&, int32_t) override { return Height; }
};

// Gives the view's core a layout of known height and returns a pointer that owns nothing. The core
// takes ownership in SetDocumentOps, so the pointer is of use only while the core holds that
// object. It has to be read before the move, which leaves the unique_ptr empty.
TFixedOps* FixedLayout(TView& v, float height)
{
  auto ops = std::make_unique<TFixedOps>();
  ops->Height = height;
  TFixedOps* raw = ops.get();
  v.Core()->SetDocumentOps(std::move(ops));
  return raw;
}

std::string Html(TView& v)
{
  return v.Core()->Text();
}

} // namespace

TEST(GuiFormHtmlView, PagesCarryTheVariablesAndTheFontRule)
{
  GuiApp();
  TView v;
  FixedLayout(v, 57);
  v.resize(300, 10);
  v.RenderHtml("<p>x</p>", ".a{b:c}");
  // The order inside the style element matters: the variables come first, then the caller's rules,
  // then the font rule, which wins over an earlier rule of equal specificity.
  EXPECT_EQ(Html(v), "<!DOCTYPE html><html><head><style>" + ColorVariablesCss() + ".a{b:c}html,body{" + v.FontCss() +
                         "}</style></head><body><p>x</p></body></html>");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(v.FontCss().rfind("font:", 0), 0u);
  EXPECT_NE(v.FontCss().find(";color:#"), std::string::npos);
  EXPECT_EQ(v.height(), 57); // the height follows the content
  EXPECT_EQ(v.sizeHint().width(), 0);
}

TEST(GuiFormHtmlView, CaptionParagraph)
{
  GuiApp();
  TView v;
  FixedLayout(v, 20);
  v.show();
  EXPECT_EQ(v.LoadCount(), 0); // an empty caption never rendered loads nothing
  // The caption is plain text: the bracket is escaped and the line break becomes a br element
  // inside a single paragraph.
  v.SetCaption("a<b\nc");
  EXPECT_EQ(v.LoadCount(), 1);
  EXPECT_NE(Html(v).find("<body><p>a&lt;b<br>c</p></body>"), std::string::npos) << Html(v);
  EXPECT_NE(Html(v).find("body{margin:0;padding:0}p{margin:0;text-align:left}"), std::string::npos);
  // No caption is set again here or below: changes of alignment, font, palette and enabled state
  // each have to rebuild the page by themselves.
  v.SetAlignment(Qt::AlignHCenter);
  EXPECT_NE(Html(v).find("p{margin:0;text-align:center}"), std::string::npos);
  QFont f = v.font();
  f.setBold(true);
  f.setUnderline(true);
  f.setStrikeOut(true);
  v.setFont(f);
  EXPECT_NE(Html(v).find("p{margin:0;text-align:center;font-weight:bold;text-decoration: underline line-through}"),
            std::string::npos)
      << Html(v);
  // Disabled: the average of button text and button face.
  QPalette p = v.palette();
  // Red is there to be ignored: once disabled, the view mixes its colour from the application's
  // palette and not from its own text colour.
  p.setColor(QPalette::WindowText, Qt::red);
  v.setPalette(p);
  v.setEnabled(false);
  const QColor t = QApplication::palette().color(QPalette::ButtonText),
               b = QApplication::palette().color(QPalette::Button);
  // Each channel is added and halved, rounding down: 0x10 and 0xF0 give 0x80.
  const std::string avg =
      ColorToHtml(QColor((t.red() + b.red()) >> 1, (t.green() + b.green()) >> 1, (t.blue() + b.blue()) >> 1));
  EXPECT_NE(Html(v).find(";color:" + avg), std::string::npos) << Html(v);
  // The changes above loaded an unstated number of times, so the count is compared from here on.
  const int loads = v.LoadCount();
  // Clearing a caption that was shown needs one load to remove the old text, and the p rule goes
  // with it. Setting the empty caption again changes nothing and loads nothing.
  v.SetCaption("");
  EXPECT_EQ(v.LoadCount(), loads + 1);
  EXPECT_NE(Html(v).find("body{margin:0;padding:0}html,body{"), std::string::npos);
  EXPECT_NE(Html(v).find("<body></body>"), std::string::npos);
  v.SetCaption("");
  EXPECT_EQ(v.LoadCount(), loads + 1);
}

TEST(GuiFormHtmlView, StatusLineUpdatesInPlace)
{
  GuiApp();
  TView v;
  FixedLayout(v, 24);
  v.resize(400, 24);
  std::vector<TStatusPart> parts(2);
  MakeStatusPart(parts[0], "count", "n", "", "3 devices");
  MakeChip(parts[1], "good", "", "Ready");
  // The target turns this part from a span into a link; its id and classes stay as MakeChip set
  // them.
  parts[1].Href = "mrv:settings";
  v.SetLine(".line{}", parts);
  EXPECT_NE(Html(v).find("<div class=\"line\"><span id=\"count\" class=\"n\">3 devices</span>"
                         "<a id=\"state\" class=\"chip good\" href=\"mrv:settings\">Ready</a></div>"),
            std::string::npos)
      << Html(v);
  EXPECT_EQ(v.LoadCount(), 1);
  v.SetLine(".line{}", parts);
  EXPECT_EQ(v.LoadCount(), 1);
  // Only the inner text differs, so the element with the id "count" is swapped in the loaded
  // document and the load count stays at 1.
  parts[0].Html = "4 devices";
  v.SetLine(".line{}", parts);
  EXPECT_EQ(v.LoadCount(), 1); // one element replaced
  ASSERT_NE(v.Document(), nullptr);
  EXPECT_NE(v.Document()->FindElementById("count"), nullptr);
  parts[1].CssClass = "chip bad";
  v.SetLine(".line{}", parts);
  EXPECT_EQ(v.LoadCount(), 2); // another structure: the whole line again
  QFont f = v.font();
  // A font sized in points reports a pixel size of -1, hence the fixed 20 in that case.
  f.setPixelSize(f.pixelSize() > 0 ? f.pixelSize() + 3 : 20);
  v.setFont(f);
  v.SetLine(".line{}", parts);
  EXPECT_EQ(v.LoadCount(), 3); // another font too
}

TEST(GuiFormHtmlView, PageNavigationViews)
{
  GuiApp();
  TView nav, header;
  FixedLayout(nav, 200);
  // The header's layout is kept at hand because its height is lowered before the second page is
  // shown.
  TFixedOps* ops = FixedLayout(header, 30);
  header.resize(300, 10);
  TPageInfos pages{{"A", "General", "g"}, {"B", "Alerts", "a"}, {"C", "Mail", "m"}};
  InitPageNav(&nav, &header, pages, 1);
  EXPECT_NE(Html(nav).find(NavStyleSheet), std::string::npos);
  EXPECT_NE(Html(nav).find("<a href=\"page:1\" class=\"on\"><span>Alerts</span></a>"), std::string::npos);
  EXPECT_NE(Html(nav).find("<a href=\"page:0\"><span>General</span></a>"), std::string::npos);
  EXPECT_NE(Html(header).find("<div class=\"title\">Alerts</div>"), std::string::npos);
  EXPECT_GE(header.minimumHeight(), 30);
  // The Mail header now measures 10 against the 30 of the Alerts header, so a minimum taken from
  // the current page alone would shrink.
  ops->Height = 10;
  ShowPageNav(&nav, &header, pages, 2);
  EXPECT_NE(Html(header).find("<div class=\"title\">Mail</div>"), std::string::npos);
  EXPECT_GE(header.minimumHeight(), 30); // keeps the tallest header's height
  // One entry for each view: showing another page must not add a third. The watch is shared by the
  // process, so this also relies on no earlier test having left an entry behind.
  EXPECT_EQ(AccentWatch().Count(), 2u);
}
