// The main window on a virtual X server without a notification area and
// without network adapters (the test runs in a namespace of loopback only).
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "Braxel/Braxel.Header.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.NotifyPopup.h"
#include "GUI/GUI.SettingsDialog.h"
#include "General/General.OnlineUpdate.h"
#include "TrayIcon/TrayIcon.Qt.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QMenu>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

namespace {

class GuiMainView : public ::testing::Test {
protected:
  void SetUp() override
  {
    GuiApp();
    TfmMRVMain::SettingsOnFirstStart = false;
    SetMainThreadQueue(&Queue);
    Lang().SetLanguage("English");
  }
  void TearDown() override
  {
    Window.reset();
    QCoreApplication::processEvents();
    SetMainThreadQueue(nullptr);
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }
  void Make(bool startsWithWindows = false)
  {
    Window = std::make_unique<TfmMRVMain>(std::vector<std::string>{}, startsWithWindows);
    Window->OnError = [this](const std::string& t, const std::string& d) { Errors.push_back(t + "|" + d); };
    QCoreApplication::processEvents(); // the queued start-up step
  }

  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TQtMainThreadQueue Queue;
  std::unique_ptr<TfmMRVMain> Window;
  std::vector<std::string> Errors;
};

TEST_F(GuiMainView, LayoutTimerAndTheStatusLineWithoutAnAdapter)
{
  Make();
  EXPECT_TRUE(Window->Ready());
  EXPECT_TRUE(Window->isVisible()) << "without a notification area the window is shown";
  EXPECT_EQ(Window->ToolBar()->iconSize(), QSize(48, 48));
  EXPECT_EQ(Window->ToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  const QStringList captions = [&] {
    QStringList l;
    for (QAction* a : Window->ToolBar()->actions())
      l << a->text();
    return l;
  }();
  EXPECT_EQ(captions, (QStringList{"Scan Now", "Settings", "Properties", "User Manual", "Device Catalog"}));
  EXPECT_EQ(Window->StatusView()->height(), 24);
  // The design width, widened on the first show until the list's columns fit.
  EXPECT_GE(Window->width(), 800);
  const TBraxelTreeColumns& cols = Window->DeviceList()->Header().Columns();
  int columns = 0;
  for (int c = 0; c < 7; ++c)
    columns += c == dcComment ? cols.At(c).MinWidth() : cols.At(c).Width();
  EXPECT_GE(Window->DeviceList()->viewport()->width(), columns);
  ASSERT_EQ(Window->DeviceList()->Header().Columns().Count(), 7u);
  EXPECT_EQ(Window->DeviceList()->Header().Columns().At(2).Text, "Ping time");

  Window->MainTimer();
  const std::string& html = Window->StatusHtml();
  EXPECT_NE(html.find("<span id=\"state\" class=\"chip\">Idle</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("<span><a href=\"mrv:settings\">No network adapter selected</a></span>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("class=\"item end bad\""), std::string::npos);

  // Scan Now with no adapter: the reason, and no scan.
  Window->ScanNow();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "No network adapter selected|");
  EXPECT_FALSE(Window->Cycle().IsScanning());
}

TEST_F(GuiMainView, WithoutANotificationAreaClosingNeverHidesTheWindowAway)
{
  EXPECT_FALSE(TTrayIcon::IsSupported());
  Make(/*startsWithWindows=*/true);
  Window->SettingsModel().Values.GenMinToTray = true;
  EXPECT_FALSE(Window->ClosesToTray());
  EXPECT_TRUE(Window->isVisible()) << "started with the desktop, but there is no icon to come back from";
  Window->close();
  EXPECT_TRUE(Window->Quitting());
}

TEST_F(GuiMainView, OneAlertWindowAtATime)
{
  Make();
  int reactions = 0;
  Window->ShowAlert("Mirevane has found 2 unrecognised devices!",
                    {{"10.0.0.5", "00-19-99-00-00-05"}, {"10.0.0.6", "00-19-99-00-00-06"}});
  QPointer<TfmNotifyPopup> first = Window->AlertWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(first->windowTitle(), "Mirevane");
  EXPECT_NE(first->TitleHtml().find("<div class=\"title\">Mirevane has found 2 unrecognised devices!</div>"),
            std::string::npos);
  EXPECT_EQ(first->List()->topLevelItemCount(), 2);
  first->OnCloseReaction = [&] { ++reactions; };

  Window->ShowAlert("Mirevane has found an unrecognised device!", {{"10.0.0.7", "00-19-99-00-00-07"}});
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first) << "the earlier window is closed and freed";
  EXPECT_EQ(reactions, 0) << "without its close reaction";
  TfmNotifyPopup* second = Window->AlertWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->List()->topLevelItemCount(), 1);

  // Escape closes it like OK; the main window comes up.
  Window->hide();
  QTest::keyClick(second, Qt::Key_Escape);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Window->AlertWindow(), nullptr);
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(GuiMainView, LanguageRowSpacingAndMacStyleCommands)
{
  Make();
  int asked = 0;
  Window->OnAskRestart = [&] {
    ++asked;
    return false;
  };
  QAction* checked = Window->LanguageActions()->checkedAction();
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(checked->text(), "English");
  EXPECT_EQ(Window->LanguageActions()->actions().size(), 33);
  Window->ChooseLanguage("German");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(Window->RestartRequested()) << "Later keeps the running language";
  EXPECT_EQ(Database().ReadConfigText("Language", ""), "German");
  Window->ChooseLanguage("English");
  EXPECT_EQ(asked, 1) << "the running language again: saved, no restart offered";
  EXPECT_EQ(Database().ReadConfigText("Language", ""), "English");

  Window->SetRowSpacing(2);
  EXPECT_EQ(Database().ReadConfigInt("ViewTreeDensity", -1), 2) << "saved at once";
  EXPECT_EQ(Window->DeviceList()->Density(), vdExpanded);
  Window->SetMacStyle(0);
  EXPECT_EQ(Database().ReadConfigInt("ViewMACSeparator", -1), 1) << "kept for the next save";
  Window->SaveSettings();
  EXPECT_EQ(Database().ReadConfigInt("ViewMACSeparator", -1), 0);

  Window->OnAskRestart = [] { return true; };
  Window->ChooseLanguage("French");
  EXPECT_TRUE(Window->RestartRequested());
  EXPECT_TRUE(Window->Quitting());
}

TEST_F(GuiMainView, TheVersionFileIsAskedForOverHttpsOnly)
{
  Database().WriteConfig("UpdateVersionUrl", "http://updates.example.invalid/version.txt");
  Database().WriteConfig("AutoUpdateEnabled", false);
  Make();
  EXPECT_EQ(Window->OnlineUpdate().VersionUrl, "") << "a plain-http address is not taken";
  Window.reset();
  Database().WriteConfig("UpdateVersionUrl", "https://updates.example.invalid/version.txt");
  Make();
  EXPECT_EQ(Window->OnlineUpdate().VersionUrl, "https://updates.example.invalid/version.txt");
  EXPECT_FALSE(Window->OnlineUpdate().AutoCheck);
}

TEST_F(GuiMainView, ColumnLayoutComesBackAfterARestart)
{
  Make();
  // The design order and every column visible with an empty table.
  for (int c = 0; c < 7; ++c) {
    EXPECT_TRUE(Window->DeviceList()->ColumnVisible(c));
    EXPECT_EQ(Window->DeviceList()->ColumnPosition(c), c);
  }
  Window->ToggleColumnVisible(dcMac, false);
  Window->DeviceList()->ApplyColumnLayout({{dcVendor, 1, true}});
  Window->DeviceList()->Header().SetSortColumn(dcName);
  Window->DeviceList()->Header().SetSortDirection(sdDescending);
  Window->SaveSettings();
  Window.reset();
  Make();
  TDeviceListView* list = Window->DeviceList();
  EXPECT_FALSE(list->ColumnVisible(dcMac));
  EXPECT_EQ(list->ColumnPosition(dcVendor), 1);
  EXPECT_EQ(list->ColumnPosition(dcAddress), 0);
  EXPECT_EQ(list->ColumnPosition(dcComment), 5);
  EXPECT_EQ(list->Header().SortColumn(), dcName);
  EXPECT_EQ(list->Header().SortDirection(), sdDescending);
}

TEST_F(GuiMainView, TheScanFillsTheListWhoseMenuCopiesAndSaves)
{
  Make();
  Lang().SetLanguage("English");
  TFoundDeviceItem a, b;
  a.Address = TIPAddr::Parse("10.0.0.20");
  a.Mac = THWAddr::Parse("00:19:99:00:00:20");
  b.Address = TIPAddr::Parse("10.0.0.3");
  b.Mac = THWAddr::Parse("00:19:99:00:00:03");
  DeviceDict().FindOrAdd(b.Mac).Known = true;
  Window->RowAdded(a);
  Window->RowAdded(b);
  std::vector<TFoundDeviceItem*> rows{&a, &b};
  Window->OrderRows(rows);
  EXPECT_EQ(rows, (std::vector<TFoundDeviceItem*>{&b, &a})) << "sorted by address at the first start";
  // The operations menu ends in the list commands.
  QMenu* menu = Window->DeviceList()->ListMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* act : menu->actions())
    texts << (act->isSeparator() ? "-" : act->text());
  EXPECT_EQ(texts.mid(texts.size() - 4), (QStringList{"-", "Copy...", "Copy All", "Save to File"}));
  Window->DeviceList()->UpdateActions();
  EXPECT_TRUE(Window->DeviceList()->CopyAllAction()->isEnabled());
  // Closing the alert window selects the first device that is not known.
  Window->ShowAlert("Mirevane has found an unrecognised device!", {{"10.0.0.20", "00-19-99-00-00-20"}});
  QTest::keyClick(Window->AlertWindow(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->DeviceList()->FirstSelectedItem(), &a);
  b.PingTime = 7;
  Window->RowReplaced(b);
  Window->RowsCleared();
  EXPECT_TRUE(Window->DeviceList()->Items().empty());
}

TEST_F(GuiMainView, SettingsCommandTakesTheAcceptedValues)
{
  Make();
  Window->SettingsModel().Values.GenIfName = "eth7";
  std::vector<std::string> messages;
  bool refuse = true;
  Window->OnRunSettings = [&](TfmSettings& D) {
    D.OnMessage = [&](TBoxKind, const std::string& Text, const std::string&) { messages.push_back(Text); };
    EXPECT_EQ(D.seRescanFreq->value(), 30);
    D.seRescanFreq->setValue(60);
    D.edCustomRange->setText(refuse ? "10.0.0.0/8" : "10.0.0.1-10.0.0.9");
    bool ok = true;
    D.CanAccept(ok);
    return ok;
  };
  Window->SettingsExecute();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The IP address range is too large");
  EXPECT_EQ(Window->SettingsModel().Values.GenRescanFreq, 30) << "a refused dialog changes nothing";
  refuse = false;
  Window->SettingsExecute();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(Window->SettingsModel().Values.GenRescanFreq, 60);
  EXPECT_EQ(Window->Cycle().CustomRanges.GetText(), "10.0.0.1-10.0.0.9");
  EXPECT_EQ(Window->SettingsModel().Values.GenIfName, "eth7");
  EXPECT_EQ(Database().ReadConfigInt("GenRescanFreq", 0), 60) << "saved at once";
  EXPECT_TRUE(Errors.empty());
}

TEST(GuiNotifyPopup, TheSameMacTwiceKeepsOneRowWithTheLaterAddress)
{
  GuiApp();
  TfmNotifyPopup popup;
  popup.SetTitle("%s has found %d <b>devices</b>", {std::string("Mire<vane>"), int64_t(3)});
  EXPECT_NE(popup.TitleHtml().find("<div class=\"title\">Mire&lt;vane&gt; has found 3 <b>devices</b></div>"),
            std::string::npos);
  popup.AddDevice("10.0.0.1", "AA");
  popup.AddDevice("10.0.0.2", "BB");
  popup.AddDevice("10.0.0.3", "AA");
  ASSERT_EQ(popup.Devices().size(), 2u);
  EXPECT_EQ(popup.Devices()[0], (std::pair<std::string, std::string>{"AA", "10.0.0.3"}));
  popup.setAttribute(Qt::WA_DeleteOnClose, false);
  popup.show();
  EXPECT_EQ(popup.List()->topLevelItem(0)->text(0), "10.0.0.3");
  EXPECT_EQ(popup.List()->topLevelItem(0)->text(1), "AA");
  popup.close();
}

} // namespace
