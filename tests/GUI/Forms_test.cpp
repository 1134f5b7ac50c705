// The form translator, the dialog button row and the button dialog, and the
// page navigation of paged dialogs.
#include "GUI/GUI.DialogBase.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.FormTranslator.h"
#include "GUI/GUI.Layout.h"
#include "GUI/GUI.PageNav.h"
#include "GUI/GUI.SharedStyle.h"
#include "GuiApp.h"
#include "support/TestSupport.h"
#include <QFrame>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace {

// Keys are bare captions, without accelerator marks and with a single ampersand in "R&D". Values
// such as "Name DE" differ from their key so that a translated text can be told from an untouched
// one.
const std::map<std::string, std::string> German = {
    {"Open", "Öffnen"},
    {"Settings", "Einstellungen"},
    {"Pick one", "Wählen"},
    {"Apples", "Äpfel"},
    {"Name", "Name DE"},
    {"General", "Allgemein"},
    {"OK", "OK DE"},
    {"Cancel", "Abbrechen"},
    {"type here", "hier tippen"},
    {"Tip", "Hinweis"},
    {"R&D", "F&E"},
};

// An unknown text comes back unchanged, which the translator takes as "no translation".
std::string ToGerman(const std::string& s)
{
  auto it = German.find(s);
  return it == German.end() ? s : it->second;
}

} // namespace

TEST(FormTranslator, CaptionKeys)
{
  // The key drops accelerator marks and outer blanks, while a doubled ampersand stands for one
  // literal ampersand. So "  Save &as  " gives "Save as", "R&&D" gives "R&D", and a lone ampersand
  // at the end disappears.
  struct {
    const char* In;
    const char* Key;
  } cases[] = {{"&Open", "Open"}, {"  Save &as  ", "Save as"}, {"R&&D", "R&D"}, {"   ", ""}, {"a&", "a"}};
  for (const auto& c : cases)
    EXPECT_EQ(CaptionKey(c.In), c.Key) << c.In;
  TFormTranslator t(ToGerman);
  EXPECT_EQ(t.TranslateCaption("&Open"), "Öffnen");        // the translation replaces the whole caption
  // The lookup uses the key "Missing", but the result is the caption as passed in, with its mark
  // and trailing blank, so an untranslated control keeps its accelerator.
  EXPECT_EQ(t.TranslateCaption("&Missing "), "&Missing "); // no translation: as designed
  EXPECT_EQ(t.TranslateCaption("   "), "   ");
  EXPECT_EQ(t.TranslateCaption("R&&D"), "F&E");
}

TEST(GuiFormTranslator, OnePassOverAForm)
{
  GuiApp();
  // The form is on the stack and the controls on the heap: as its children they are deleted with
  // it.
  QWidget form;
  form.setWindowTitle("Settings");
  auto* label = new QLabel("&Open", &form);
  auto* check = new QCheckBox("Pick one", &form);
  check->setToolTip("Tip");
  auto* edit = new QLineEdit("Apples", &form);
  edit->setPlaceholderText("type here");
  auto* combo = new QComboBox(&form);
  // The empty item checks that a blank entry stays blank, and "Pears" has no translation and must
  // survive the pass as it is.
  combo->addItems({"Apples", "", "Pears"});
  auto* list = new QListWidget(&form);
  list->addItems({"Apples"});
  auto* tabs = new QTabWidget(&form);
  tabs->addTab(new QWidget, "General");
  auto* tree = new QTreeWidget(&form);
  tree->setHeaderLabels({"Name", "Unknown"});
  auto* missing = new QLabel("&Nothing", &form);
  // The first call succeeds and only the second throws. The translator therefore stays installed
  // after this block, and TranslateForm below depends on it.
  EXPECT_THROW(
      {
        InstallFormTranslator(ToGerman);
        InstallFormTranslator(ToGerman);
      },
      std::logic_error);
  EXPECT_EQ(mrvtest::ErrorOf([] { InstallFormTranslator(ToGerman); }), "A form translator is installed already");
  TranslateForm(&form);
  EXPECT_EQ(form.windowTitle(), "Einstellungen");
  EXPECT_EQ(label->text(), "Öffnen");
  EXPECT_EQ(check->text(), "Wählen");
  EXPECT_EQ(check->toolTip(), "Hinweis");
  EXPECT_EQ(edit->text(), "Apples"); // an edit's own text never
  EXPECT_EQ(edit->placeholderText(), "hier tippen");
  EXPECT_EQ(combo->itemText(0), "Äpfel");
  EXPECT_EQ(combo->itemText(1), "");
  EXPECT_EQ(combo->itemText(2), "Pears");
  EXPECT_EQ(list->item(0)->text(), "Äpfel");
  EXPECT_EQ(tabs->tabText(0), "Allgemein");
  EXPECT_EQ(tree->headerItem()->text(0), "Name DE");
  EXPECT_EQ(tree->headerItem()->text(1), "Unknown");
  EXPECT_EQ(missing->text(), "&Nothing");
  EXPECT_EQ(TranslateFormText("Cancel"), "Abbrechen");
  // The translator is shared by the whole program. Left in place, it would make the next
  // InstallFormTranslator throw and would translate the texts of later tests.
  RemoveFormTranslator();
  EXPECT_EQ(TranslateFormText("Cancel"), "Cancel");
}

TEST(GuiFormTranslator, ChineseFontsAndBack)
{
  GuiApp();
  // The font belongs to the application, so its family is noted to prove that the last language
  // change brings it back.
  const QString before = QApplication::font().family();
  ApplyLanguageUiFont("Chinese (Traditional)");
  EXPECT_EQ(UiFontOverride(), "Noto Sans CJK TC");
  // The value call yields an empty string for an empty list, so a missing family fails the
  // comparison instead of reading out of range.
  EXPECT_EQ(QApplication::font().families().value(0), "Noto Sans CJK TC");
  ApplyLanguageUiFont("Chinese (Simplified)");
  EXPECT_EQ(UiFontOverride(), "Noto Sans CJK SC");
  // A language without a font of its own clears the override and restores the earlier font. This
  // also leaves the application as later tests expect it.
  ApplyLanguageUiFont("German");
  EXPECT_EQ(UiFontOverride(), "");
  EXPECT_EQ(QApplication::font().family(), before);
}

TEST(GuiButtonRow, DefaultCancelAndTabOrder)
{
  GuiApp();
  QWidget form;
  // The form owns the row. It has to exist before the table below, which stores pointers to its
  // buttons.
  TDialogButtonRow& row = *new TDialogButtonRow(&form);
  // OK is the default if shown, otherwise Close. Escape goes to Cancel if shown; a lone OK or a
  // lone Close answers both keys. Apply takes neither role, so a row with Apply alone has no
  // default and no escape button.
  struct {
    TDialogButtonKinds Show;
    QPushButton* Default;
    QPushButton* Cancel;
  } cases[] = {
      {{dbOK, dbCancel}, row.OKButton(), row.CancelButton()},
      {{dbClose}, row.CloseButton(), row.CloseButton()},
      {{dbOK}, row.OKButton(), row.OKButton()},
      {{dbApply}, nullptr, nullptr},
      {{dbOK, dbCancel, dbClose, dbApply}, row.OKButton(), row.CancelButton()},
  };
  for (const auto& c : cases) {
    // The same row goes through all the cases, so each call must also undo the visibility and the
    // default mark left by the case before.
    row.SetShowButtons(c.Show);
    EXPECT_EQ(row.DefaultButton(), c.Default);
    EXPECT_EQ(row.EscapeButton(), c.Cancel);
    for (TDialogButtonKind k : {dbOK, dbCancel, dbClose, dbApply}) {
      // The form is not shown yet, so isVisible would be false for each button. isHidden tells
      // whether the button itself was hidden.
      EXPECT_EQ(!row.Button(k)->isHidden(), c.Show.Contains(k));
      EXPECT_EQ(row.Button(k)->isDefault(), row.Button(k) == c.Default);
    }
  }
  EXPECT_EQ(row.OKButton()->objectName(), "OKButton");
  EXPECT_EQ(row.ApplyButton()->text(), "Apply");
  EXPECT_EQ(TDialogButtonRow::ModalResultOf(dbClose), 11);
  EXPECT_EQ(TDialogButtonRow::ModalResultOf(dbApply), 0);

  // Extra buttons stand left of the standard ones in their order; another
  // child stands at the left edge; the tab order runs left child, extras,
  // OK, Cancel, Close, Apply.
  row.SetShowButtons({dbOK, dbCancel});
  auto* left = new QCheckBox("Left", &row);
  QPushButton* e1 = row.AddButton("Test");
  QPushButton* e2 = row.AddButton("More");
  auto* after = new QLineEdit(&form); // the row is not the last stop of the window
  // This comes after the last AddButton and after the extra child, so that the order is built from
  // the full set of controls.
  row.ReorderTabs();
  row.resize(700, row.sizeHint().height());
  // Positions are compared below, and they hold only once the form is shown and the pending layout
  // events are handled.
  form.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(left->x(), 0);
  // Distances are given for 96 dpi and scaled in whole numbers: at 144 dpi the gap is 8 * 144 / 96
  // = 12 pixels.
  const int gap = 8 * row.logicalDpiY() / 96;
  // In Qt right() is x + width - 1, so the last pixel of the row is width() - 1, and the checks
  // below add 1 before the gap to reach the next control's x.
  EXPECT_EQ(row.CancelButton()->geometry().right(), row.width() - 1);
  EXPECT_EQ(row.OKButton()->geometry().right() + 1 + gap, row.CancelButton()->x());
  EXPECT_EQ(e2->geometry().right() + 1 + gap, row.OKButton()->x());
  EXPECT_EQ(e1->geometry().right() + 1 + gap, e2->x());
  // A short caption such as "OK" must not make a narrow button: the least width is 88 pixels at 96
  // dpi, or 132 at 144 dpi.
  EXPECT_GE(row.OKButton()->width(), 88 * row.logicalDpiY() / 96);
  EXPECT_EQ(left->nextInFocusChain(), e1);
  EXPECT_EQ(e1->nextInFocusChain(), e2);
  EXPECT_EQ(e2->nextInFocusChain(), row.OKButton());
  EXPECT_EQ(row.OKButton()->nextInFocusChain(), row.CancelButton());
  // Apply is hidden at this point but keeps its place in the focus chain, as the last stop before
  // the control outside the row.
  EXPECT_EQ(row.ApplyButton()->nextInFocusChain(), after);
  const QSize hint = row.sizeHint();
  // Five controls are visible, which makes four gaps; the hidden Close and Apply add neither width
  // nor gap. The check box counts with its preferred width, the buttons with their actual width.
  EXPECT_EQ(hint.width(), left->sizeHint().width() + e1->width() + e2->width() + row.OKButton()->width() +
                              row.CancelButton()->width() + 4 * gap);
}

namespace {

// Refuses to close until Allow is set, and counts the questions, so a test can tell a refusal from
// a CanAccept that was never called.
class TCheckedDialog : public TButtonDialog {
public:
  bool Allow = false;
  int Asked = 0;
  void CanAccept(bool& Accept) override
  {
    ++Asked;
    Accept = Allow;
  }
};

// Runs the dialog modally and does Act once it shows.
int RunWith(TButtonDialog& d, const std::function<void()>& Act)
{
  // A zero timer fires only once the event loop inside exec runs, so Act meets a dialog that is
  // already modal. The dialog is the timer's context, so a timer still pending when it is
  // destroyed is dropped and does not call into a dead object.
  QTimer::singleShot(0, &d, Act);
  // The result -99 matches no expected value, so a dialog that nothing closed fails its comparison
  // after three seconds.
  QTimer::singleShot(3000, &d, [&] { d.done(-99); }); // never hang
  return d.exec();
}

} // namespace

TEST(GuiButtonDialog, ResultsForKeysButtonsAndClose)
{
  GuiApp();
  // With Close as the single button, Enter and Escape both end in mrClose. With OK and Cancel,
  // closing the window counts as Cancel, just as Escape does.
  struct {
    const char* What;
    TDialogButtonKinds Show;
    std::function<void(TCheckedDialog&)> Act;
    int Result;
  } cases[] = {
      {"Enter", {dbOK, dbCancel}, [](TCheckedDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, mrOk},
      {"Escape", {dbOK, dbCancel}, [](TCheckedDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mrCancel},
      {"close", {dbOK, dbCancel}, [](TCheckedDialog& d) { d.close(); }, mrCancel},
      {"Close by Escape", {dbClose}, [](TCheckedDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mrClose},
      {"Close by Enter", {dbClose}, [](TCheckedDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); }, mrClose},
      {"OK click", {dbOK}, [](TCheckedDialog& d) { d.ButtonRow()->OKButton()->click(); }, mrOk},
  };
  for (const auto& c : cases) {
    // Each case gets a new dialog, so no result or button state carries over from the one before.
    TCheckedDialog d;
    d.Allow = true;
    d.ButtonRow()->SetShowButtons(c.Show);
    EXPECT_EQ(RunWith(d, [&] { c.Act(d); }), c.Result) << c.What;
  }
  // A refusing CanAccept keeps the dialog open.
  TCheckedDialog d;
  EXPECT_EQ(RunWith(d,
                    [&] {
                      // Allow is still false, so this click raises Asked to 1 and leaves the
                      // result at 0. Enter then asks again with Allow set, which makes the two
                      // questions counted at the end.
                      d.ButtonRow()->OKButton()->click();
                      EXPECT_TRUE(d.isVisible());
                      EXPECT_EQ(d.result(), 0);
                      d.Allow = true;
                      QTest::keyClick(&d, Qt::Key_Return);
                    }),
            mrOk);
  EXPECT_EQ(d.Asked, 2);
}

TEST(GuiLayout, GridsAlignAndStacksTakeTheLargestPage)
{
  GuiApp();
  QWidget form;
  auto* stack = new QStackedWidget(&form);
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(stack);
  QLabel* firsts[2];
  for (int p = 0; p < 2; ++p) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    // The captions differ in length on purpose: the first column of the short page must grow to
    // the width the long one needs, so that the edits line up when the page changes.
    firsts[p] = new QLabel(p == 0 ? "Short" : "A much longer caption here", page);
    grid->addWidget(firsts[p], 0, 0);
    grid->addWidget(new QLineEdit(page), 0, 1);
    // Seven more rows make the second page the taller one. It is not the current page, so the
    // stack has to measure pages that are not shown.
    if (p == 1)
      for (int r = 1; r < 8; ++r)
        grid->addWidget(new QLabel("row", page), r, 0);
    stack->addWidget(page);
  }
  // Measured before SizePages, so the expected height does not come from the call under test.
  const int tallest = stack->widget(1)->sizeHint().height();
  SizePages(&form);
  EXPECT_EQ(firsts[0]->minimumWidth(), firsts[1]->minimumWidth());
  EXPECT_GE(firsts[0]->minimumWidth(), firsts[1]->sizeHint().width());
  EXPECT_GE(stack->minimumHeight(), tallest);
  // A tool bar wider than its form widens it.
  QWidget host;
  // The bar is a plain widget: its preferred width comes from the twelve buttons in its layout,
  // which need far more than the 100 pixels given to the host.
  auto* bar = new QWidget(&host);
  for (int i = 0; i < 12; ++i)
    bar->addAction(new QAction(QString("Action %1").arg(i), bar));
  auto* barLayout = new QHBoxLayout(bar);
  for (int i = 0; i < 12; ++i)
    barLayout->addWidget(new QPushButton(QString("Command %1").arg(i)));
  host.resize(100, 50);
  EnsureToolBarFits(&host, bar);
  // On a narrow screen the bar may want more than the work area offers, so the smaller of the two
  // is the width that can be demanded.
  EXPECT_GE(host.minimumWidth(), std::min(bar->sizeHint().width(), WorkAreaOf(&host).width()));
  // A form larger than the work area is limited to it.
  QWidget big;
  big.resize(100000, 100000);
  FitFormToWorkArea(&big);
  const QRect area = WorkAreaOf(&big);
  EXPECT_LE(big.width(), area.width());
  EXPECT_LE(big.height(), area.height());
}

TEST(PageNav, LinksKeysAndWrap)
{
  // With five pages the valid numbers are 0 to 4. The prefix is case-sensitive and the rest must
  // be a number to its last character, so "page:1x" fails as a whole instead of giving 1. A number
  // too large for an int also gives -1 and does not wrap round to some page.
  struct {
    const char* Url;
    int Index;
  } links[] = {{"page:0", 0},  {"page:4", 4},   {"page:5", -1},       {"page:-1", -1},         {"page:", -1},
               {"Page:1", -1}, {"page:1x", -1}, {"mrv:settings", -1}, {"page:99999999999", -1}};
  for (const auto& l : links)
    EXPECT_EQ(ParsePageLink(l.Url, 5), l.Index) << l.Url;
  EXPECT_EQ(PageLink(3), "page:3");
  // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with Shift is accepted as well. The
  // modifiers must match exactly: adding Alt, or Shift with a page key, gives 0, which leaves the
  // key to others.
  struct {
    int Key;
    Qt::KeyboardModifiers Mods;
    int Delta;
  } keys[] = {
      {Qt::Key_Tab, Qt::ControlModifier, 1},
      {Qt::Key_PageDown, Qt::ControlModifier, 1},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
      {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, -1},
      {Qt::Key_PageUp, Qt::ControlModifier, -1},
      {Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier, 0},
      {Qt::Key_Tab, Qt::NoModifier, 0},
      {Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, 0},
  };
  for (const auto& k : keys)
    EXPECT_EQ(PageKeyDelta(k.Key, k.Mods), k.Delta) << k.Key;
  // Stepping past either end comes out at the other: 4 + 1 = 5 becomes 0, and 0 - 1 becomes 4. A
  // step inside the range stays as it is.
  EXPECT_EQ(WrapPageIndex(4, 1, 5), 0);
  EXPECT_EQ(WrapPageIndex(0, -1, 5), 4);
  EXPECT_EQ(WrapPageIndex(2, 1, 5), 3);
}

TEST(PageNav, Html)
{
  // The two flags stand for the selected and the enabled state. A disabled item loses its href, so
  // it cannot be followed, and both classes can stand together as "on off". An unknown picture
  // name leaves the image out, which keeps the expected text short.
  EXPECT_EQ(NavItemHtml("NO_SUCH_PICTURE", "A<B", "page:1", true, true),
            "<a href=\"page:1\" class=\"on\"><span>A&lt;B</span></a>");
  EXPECT_EQ(NavItemHtml("NO_SUCH_PICTURE", "x", "page:1", false, false), "<a class=\"off\"><span>x</span></a>");
  EXPECT_EQ(NavItemHtml("NO_SUCH_PICTURE", "x", "page:1", true, false), "<a class=\"on off\"><span>x</span></a>");
  EXPECT_EQ(NavItemHtml("NO_SUCH_PICTURE", "x", "page:2", false, true), "<a href=\"page:2\"><span>x</span></a>");
  // The tile element is written even without a picture, and quotation marks are escaped along with
  // the ampersand.
  EXPECT_EQ(PageHeaderBody("NO_SUCH_PICTURE", "T&", "D\""),
            "<div class=\"pageh\"><div class=\"tile\"></div><div><div class=\"title\">T&amp;</div>"
            "<div class=\"dim\">D&quot;</div></div></div>");
  TPageInfos pages{{"A", "General", "g"}, {"B", "Alerts", "a"}};
  EXPECT_EQ(PageNavBody(pages, 1), "<div class=\"nav\"><a href=\"page:0\"><span>General</span></a>"
                                   "<a href=\"page:1\" class=\"on\"><span>Alerts</span></a></div>");
  TPageInfos t;
  // Title and description go through the function; the icon name is a key for looking up the
  // picture and is copied as it is.
  TranslatePageInfos(t, pages, [](const std::string& s) { return "[" + s + "]"; });
  EXPECT_EQ(t[0].IconName, "A");
  EXPECT_EQ(t[0].Title, "[General]");
  EXPECT_EQ(t[1].Description, "[a]");
  EXPECT_EQ(PageHeaderStyleSheet().rfind(SharedStyleSheet(), 0), 0u);
}

TEST(GuiAccentWatch, RendersAgainOnlyAfterAChange)
{
  GuiApp();
  // A watch of the test's own, so the count at the end does not depend on views registered with
  // the shared one.
  TAccentWatch watch;
  std::vector<std::string> log;
  // On the heap because it is deleted before the test ends, to show what the watch does when an
  // owner goes away.
  auto* a = new QObject;
  QObject b;
  // Register calls the function at once, which is how "A" and "B" get into the log before any
  // activation.
  watch.Register(a, "A", "cssA", [&](const std::string& body, const std::string&) { log.push_back(body); });
  watch.Register(&b, "B", "cssB", [&](const std::string& body, const std::string&) { log.push_back(body); });
  EXPECT_TRUE(watch.Initialized());
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
  log.clear();
  watch.ApplicationActivated(); // the accent read at registration is still the system's
  EXPECT_TRUE(log.empty());
  // Storing an accent other than the one read at registration makes the next activation see a
  // difference. The event goes to the application object, so this also shows that the watch
  // listens there without a direct call.
  SetAccent(0x010203, 0x040506);
  QEvent activate(QEvent::ApplicationActivate);
  QCoreApplication::sendEvent(qApp, &activate);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A"})); // last registered first
  // Destroying the owner removes its entry, so the watch keeps no function that belongs to a dead
  // object.
  delete a;
  EXPECT_EQ(watch.Count(), 1u);
}

TEST(GuiPageNav, ParentPagesAndRuleColours)
{
  GuiApp();
  QWidget form;
  auto* stack = new QStackedWidget(&form);
  auto* p0 = new QWidget;
  auto* p1 = new QWidget;
  stack->addWidget(p0);
  stack->addWidget(p1);
  auto* edit = new QLineEdit(p1);
  // The stack hides its inactive page too, but that does not count against a control. A container
  // hidden inside the page does, so the edit within it has no parent page although it lies on p0.
  auto* hidden = new QWidget(p0);
  auto* inner = new QLineEdit(hidden);
  hidden->hide();
  auto* rule = new QFrame(p0);
  rule->setFrameShape(QFrame::HLine);
  form.show();
  EXPECT_EQ(FindParentPage(edit), p1); // a page not shown now counts
  EXPECT_EQ(FindParentPage(inner), nullptr);
  EXPECT_EQ(FindParentPage(&form), nullptr);
  ApplyRuleColor(&form);
  EXPECT_EQ(rule->palette().color(QPalette::WindowText), ThemeColor(15, IsDarkButtonFace()));
  // The second argument becomes the alpha value, while the colour channels are carried over one to
  // one.
  EXPECT_EQ(ColorToWebColor(QColor(1, 2, 3), 40).a, 40);
  EXPECT_EQ(ColorToWebColor(QColor(1, 2, 3)).b, 3);
}
