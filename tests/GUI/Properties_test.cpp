// The device properties card and its class and known controls.
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.Activity.h"
#include "GUI/GUI.DialogButtons.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Properties.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

TEST(GuiProperties, CardTitleRowsClassAndKnownChip)
{
  GuiApp();
  Lang().SetLanguage("English");
  const THWAddr mac = THWAddr::Parse("00:19:99:00:00:07");
  // From the list: the name is the title, the address has its row.
  TfmProperties list(nullptr, mac, "10.0.0.7", "00-19-99-00-00-07", "Acme", "printer", "http://10.0.0.7:80", Now(),
                     Now());
  std::string html = list.CardHtml();
  EXPECT_NE(html.find("<div class=\"title\">printer</div><div class=\"sub\">Acme</div>"), std::string::npos) << html;
  EXPECT_NE(
      html.find("<td class=\"k\">IP address</td><td><div class=\"v\">10.0.0.7<a class=\"cp\" href=\"mrv:copy-ip\">"),
      std::string::npos);
  EXPECT_NE(html.find("<a href=\"http://10.0.0.7:80\">http://10.0.0.7:80</a>"), std::string::npos);
  EXPECT_NE(html.find("@DEVICE_CLASS_8_SVG"), std::string::npos) << "no class shows the unknown device's picture";
  EXPECT_NE(html.find("Unknown Device"), std::string::npos);
  list.cbKnownDevice->setChecked(true);
  EXPECT_NE(list.CardHtml().find("Known Device"), std::string::npos);
  EXPECT_EQ(list.CardHtml().find("Unknown Device"), std::string::npos);
  list.SetDeviceClass(3);
  EXPECT_NE(list.CardHtml().find("@DEVICE_CLASS_3_SVG"), std::string::npos);
  const int builds = list.CardBuilds();
  list.SetDeviceClass(3);
  EXPECT_EQ(list.CardBuilds(), builds) << "the same class again rebuilds nothing";
  list.SetDeviceClass(12);
  EXPECT_NE(list.CardHtml().find("@DEVICE_CLASS_8_SVG"), std::string::npos);
  list.CardLink("mrv:copy-mac");
  EXPECT_EQ(QApplication::clipboard()->text(), "00-19-99-00-00-07");

  // From the catalog: the MAC is the title; no address or web page row.
  TfmProperties catalog(nullptr, mac, "00-19-99-00-00-07", "", Now(), Now());
  html = catalog.CardHtml();
  EXPECT_NE(html.find("<div class=\"title\">00-19-99-00-00-07</div></div>"), std::string::npos) << html;
  EXPECT_EQ(html.find("IP address"), std::string::npos);
  EXPECT_EQ(html.find("Web page"), std::string::npos);
}

namespace {

// The strip's pixels in the outline colour, by ninth of its width.
std::vector<int> OutlineByCell(QWidget* Strip)
{
  const QImage shot = Strip->grab().toImage();
  std::vector<int> cells(9, 0);
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - 0x1E) + std::abs(c.green() - 0x8C) + std::abs(c.blue() - 0xFF) < 40)
        ++cells[static_cast<size_t>(std::min(8, x * 9 / shot.width()))];
    }
  return cells;
}

} // namespace

TEST(GuiProperties, TheClassIconsByKeyboardAndMouseWithoutAnEmptyCell)
{
  GuiApp();
  Lang().SetLanguage("English");
  TfmProperties dialog(nullptr, THWAddr::Parse("00:19:99:00:00:07"), "00-19-99-00-00-07", "Acme", Now(), Now());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* strip = dialog.findChild<QWidget*>("pbIcons");
  ASSERT_NE(strip, nullptr);
  // No class: nine icons and no outline anywhere.
  for (int n : OutlineByCell(strip))
    EXPECT_EQ(n, 0);
  // Tab from the comment reaches the icons.
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.mmComment->setFocus();
  QTest::keyClick(dialog.mmComment, Qt::Key_Tab);
  EXPECT_TRUE(strip->hasFocus());
  EXPECT_TRUE(dialog.mmComment->toPlainText().isEmpty()) << "Tab typed nothing";
  const struct {
    Qt::Key Key;
    int Class;
  } keys[] = {{Qt::Key_Right, 0},
              {Qt::Key_Right, 1},
              {Qt::Key_End, 8},
              {Qt::Key_Right, 8},
              {Qt::Key_Left, 7},
              {Qt::Key_Delete, -1},
              {Qt::Key_Left, 8},
              {Qt::Key_Home, 0},
              {Qt::Key_Space, -1},
              // Space with no class chosen chooses the cell the focus mark is on.
              {Qt::Key_Space, 0},
              {Qt::Key_Right, 1},
              {Qt::Key_Space, -1}};
  for (const auto& k : keys) {
    QTest::keyClick(QApplication::focusWidget(), k.Key);
    EXPECT_EQ(dialog.DeviceClass(), k.Class) << k.Key;
  }
  // The last class's outline is in the last ninth of the strip.
  QTest::keyClick(strip, Qt::Key_End);
  strip->clearFocus();
  const std::vector<int> cells = OutlineByCell(strip);
  EXPECT_GT(cells[8], 20);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(cells[static_cast<size_t>(i)], 0) << i;
  // A click chooses a class; a click on the chosen class takes it back.
  const int cell = strip->width() / 9;
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(cell * 3 + cell / 2, 10));
  EXPECT_EQ(dialog.DeviceClass(), 3);
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(cell * 3 + cell / 2, 10));
  EXPECT_EQ(dialog.DeviceClass(), -1);
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() - 2, 10));
  EXPECT_EQ(dialog.DeviceClass(), 8);
  dialog.close();
}

// A comment never grows beyond what the catalog keeps, however it arrives.
TEST(GuiProperties, TheCommentStaysWithinWhatTheCatalogKeeps)
{
  GuiApp();
  TfmProperties dialog(nullptr, THWAddr::Parse("00:19:99:00:00:07"), "00-19-99-00-00-07", "Acme", Now(), Now());
  dialog.mmComment->setPlainText(QString(5000, QChar(0x20AC))); // three bytes each
  EXPECT_EQ(dialog.mmComment->toPlainText(), QString(MaxDeviceInfoBytes / 3, QChar(0x20AC)));
  dialog.mmComment->setPlainText("short");
  EXPECT_EQ(dialog.mmComment->toPlainText(), "short");
}

TEST(GuiProperties, TheCardsLinksByKeyboard)
{
  GuiApp();
  Lang().SetLanguage("English");
  TfmProperties dialog(nullptr, THWAddr::Parse("00:19:99:00:00:07"), "10.0.0.7", "00-19-99-00-00-07", "Acme", "printer",
                       "", Now(), Now());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* card = dialog.findChild<FormHtmlView::TVantrelHtmlView*>();
  ASSERT_NE(card, nullptr);
  const QImage before = card->grab().toImage();
  // Shift+Tab from the comment goes back to the card's last link.
  dialog.mmComment->setFocus();
  QTest::keyClick(dialog.mmComment, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(card->hasFocus());
  EXPECT_EQ(card->FocusedLink(), "mrv:copy-mac");
  QCoreApplication::processEvents();
  EXPECT_NE(card->grab().toImage(), before) << "the focused link is outlined";
  QTest::keyClick(card, Qt::Key_Return);
  EXPECT_EQ(QApplication::clipboard()->text(), "00-19-99-00-00-07");
  QTest::keyClick(card, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(card->FocusedLink(), "mrv:copy-ip");
  QTest::keyClick(card, Qt::Key_Space);
  EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.7");
  // Past the last link Tab goes on to the next control.
  QTest::keyClick(card, Qt::Key_Tab);
  QTest::keyClick(card, Qt::Key_Tab);
  EXPECT_FALSE(card->hasFocus());
  EXPECT_EQ(card->FocusedLink(), "");
  dialog.close();
}

// The button row: Activity stands left of OK and Cancel, the three
// right-aligned on one line, 8 pixels apart, and Tab reaches them in that
// order; Activity opens the device's activity window.
TEST(GuiProperties, TheButtonRowHoldsActivityLeftOfOKAndCancel)
{
  GuiApp();
  Lang().SetLanguage("English");
  TfmProperties dialog(nullptr, THWAddr::Parse("00:19:99:00:00:07"), "00-19-99-00-00-07", "Acme", Now(), Now());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  TDialogButtonRow* row = dialog.ButtonRow();
  QPushButton* activity = dialog.btActivity;
  ASSERT_EQ(activity->parentWidget(), row);
  EXPECT_EQ(activity->text(), "Activity");
  const QRect a = activity->geometry(), ok = row->OKButton()->geometry(), cancel = row->CancelButton()->geometry();
  EXPECT_EQ(a.top(), ok.top());
  EXPECT_EQ(ok.top(), cancel.top());
  EXPECT_EQ(a.height(), ok.height());
  EXPECT_EQ(ok.left() - a.right() - 1, 8);
  EXPECT_EQ(cancel.left() - ok.right() - 1, 8);
  EXPECT_EQ(cancel.right(), row->contentsRect().right());
  EXPECT_GE(a.width(), 88);
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  activity->setFocus(Qt::TabFocusReason);
  QTest::keyClick(activity, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), row->OKButton());
  QTest::keyClick(row->OKButton(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), row->CancelButton());
  EXPECT_EQ(row->DefaultButton(), row->OKButton());
  EXPECT_EQ(row->EscapeButton(), row->CancelButton());
  // Below the comment group, at the dialog's bottom.
  EXPECT_GT(row->mapTo(&dialog, a.topLeft()).y(), dialog.cbKnownDevice->mapTo(&dialog, QPoint(0, 0)).y());
  activity->click();
  QCoreApplication::processEvents();
  TfmActivity* window = dialog.findChild<TfmActivity*>();
  ASSERT_NE(window, nullptr);
  window->close();
  dialog.close();
}
