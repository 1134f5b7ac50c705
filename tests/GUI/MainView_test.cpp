// The main window on a virtual X server without a notification area and
// without network adapters (the test runs in a namespace of loopback only).
#include "Base/Base.MainThread.h"
#include "Braxel/Braxel.Header.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.About.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.NotifyPopup.h"
#include "GUI/GUI.Pictures.h"
#include "GUI/GUI.SettingsDialog.h"
#include "General/General.OnlineUpdate.h"
#include "Sondrik/Sondrik.Core.h"
#include "TrayIcon/TrayIcon.Qt.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include "GuiApp.h"
#include "MainWindowTest.h"
#include "support/StaticIfList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <sys/utsname.h>

#include <filesystem>
#include <optional>

namespace {

// eth0 with 192.168.5.2/30, ready to scan.
std::unique_ptr<TIfList> OneReadyAdapter()
{
  auto list = std::make_unique<mrvtest::TStaticIfList>();
  auto& a = list->FindOrAdd("eth0");
  a.Mac = THWAddr::Parse("02:00:00:00:00:02");
  a.Addresses = {TIPAddr::Parse("192.168.5.2").V4};
  a.Masks = {TIPAddr::Parse("255.255.255.252").V4};
  return list;
}

// A probe worker whose ping and MAC resolution answer at once for the one
// address given, with no name probes; the recognition step is the
// program's own.
class TAnsweringWorker final : public TWorkerThread {
public:
  TAnsweringWorker(const TIPAddr& Target, bool Recognize, int32_t Retries, TDnsTable Dns, const TIPAddr& Device,
                   const THWAddr& Found)
      : TWorkerThread(Target, Recognize, Retries, std::move(Dns)), Answers(Target.Equal(Device)), FoundMac(Found)
  {
  }
  ~TAnsweringWorker() override { TerminateAndWait(); }

protected:
  bool PingTarget(int, int32_t& Rtt) override
  {
    Rtt = 3;
    return Answers;
  }
  bool ResolveTarget(THWAddr& Mac) override
  {
    Mac = FoundMac;
    return Answers;
  }
  void RunNameProbes(bool) override {}

private:
  bool Answers;
  THWAddr FoundMac;
};

class GuiMainView : public TMainWindowTest {};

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
  // The status view takes the height of its line (24 pixels at the least).
  EXPECT_EQ(Window->StatusView()->height(), Window->StatusView()->LayoutHeight());
  EXPECT_GE(Window->StatusView()->height(), 24);
  // The design width, widened on the first show until the list's columns fit;
  // the design height of the client area below the menu bar (the tool bar
  // within it).
  EXPECT_GE(Window->width(), 800);
  EXPECT_EQ(Window->height() - Window->menuBar()->height(), 560);
  EXPECT_EQ(Window->centralWidget()->height(), 560 - Window->ToolBar()->height());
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
  EXPECT_EQ(first->List()->RootNodeCount(), 2u);
  first->OnCloseReaction = [&] { ++reactions; };

  Window->ShowAlert("Mirevane has found an unrecognised device!", {{"10.0.0.7", "00-19-99-00-00-07"}});
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first) << "the earlier window is closed and freed";
  EXPECT_EQ(reactions, 0) << "without its close reaction";
  TfmNotifyPopup* second = Window->AlertWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->List()->RootNodeCount(), 1u);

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
  TRestarter::Reset();
  // The restart question, answered with Later (1) or Restart Now (0).
  int answer = 1;
  std::vector<std::string> asked;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    std::string buttons;
    for (int i = 0; i < box.ChoiceCount(); ++i)
      buttons += "[" + box.Choice(i)->text().toStdString() + "]";
    asked.push_back(buttons);
    QTimer::singleShot(0, &box, [&box, &answer] { box.ButtonClick(answer); });
  };
  QAction* checked = Window->LanguageActions()->checkedAction();
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(checked->text(), "English");
  EXPECT_EQ(Window->LanguageActions()->actions().size(), 33);
  Window->ChooseLanguage("German");
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, std::vector<std::string>{"[Restart Now][Later]"});
  EXPECT_FALSE(TRestarter::RestartRequested()) << "Later keeps the running language";
  EXPECT_FALSE(Window->Quitting());
  EXPECT_EQ(Database().ReadConfigText("Language", ""), "German");
  Window->ChooseLanguage("English");
  EXPECT_EQ(asked.size(), 1u) << "the running language again: saved, no restart offered";
  EXPECT_EQ(Database().ReadConfigText("Language", ""), "English");

  Window->SetRowSpacing(2);
  EXPECT_EQ(Database().ReadConfigInt("ViewTreeDensity", -1), 2) << "saved at once";
  EXPECT_EQ(Window->DeviceList()->Density(), vdExpanded);
  Window->SetMacStyle(0);
  EXPECT_EQ(Database().ReadConfigInt("ViewMACSeparator", -1), 1) << "kept for the next save";
  Window->SaveSettings();
  EXPECT_EQ(Database().ReadConfigInt("ViewMACSeparator", -1), 0);

  answer = 0;
  Window->ChooseLanguage("French");
  QCoreApplication::processEvents(); // the queued restart
  BoxSetup().OnBoxCreated = nullptr;
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(Window->Quitting());
  EXPECT_TRUE(TRestarter::RestartRequested()) << "Restart Now ends the program and asks for the restart";
  EXPECT_EQ(Database().ReadConfigText("Language", ""), "French");
  GuiApp().Resume();
  TRestarter::Reset();
}

TEST_F(GuiMainView, TheVersionFileIsAskedForOverHttpsOnly)
{
  Database().WriteConfig("UpdateVersionUrl", "http://updates.example.invalid/version.txt");
  Database().WriteConfig("AutoUpdateEnabled", false);
  Make();
  EXPECT_EQ(Window->OnlineUpdate().VersionUrl, "") << "a plain-http address is not taken";
  // Check for Updates without an address says so, and asks nothing about
  // checking automatically.
  int boxes = 0;
  BoxSetup().OnBoxCreated = [&](TfmBox& box) {
    ++boxes;
    QTimer::singleShot(0, &box, [&box] { box.ButtonClick(0); });
  };
  QAction* check = nullptr;
  for (QAction* a : Window->menuBar()->actions().back()->menu()->actions())
    if (a->text().remove('&') == "Check for Updates")
      check = a;
  ASSERT_NE(check, nullptr);
  check->trigger();
  for (int i = 0; i < 200 && Errors.empty(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  BoxSetup().OnBoxCreated = nullptr;
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(boxes, 0);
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
  // File > Save... is the list's Save to File: there once rows are.
  QAction* save = Window->menuBar()->actions().at(0)->menu()->actions().at(0);
  EXPECT_EQ(save, Window->SaveAction());
  EXPECT_EQ(save->text(), "Save...");
  Window->UpdateActions();
  EXPECT_FALSE(save->isEnabled());
  Window->RowAdded(a);
  Window->RowAdded(b);
  Window->UpdateActions();
  EXPECT_TRUE(save->isEnabled());
  QStringList filters;
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      filters = dialog->nameFilters();
      dialog->reject();
    }
  });
  save->trigger();
  EXPECT_EQ(filters, (QStringList{"TXT (*.txt)", "CSV (*.csv)", "HTML (*.htm)", "XML (*.xml)", "JSON (*.json)"}));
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

// The window makes the recognition client with its cache file beside the
// database; a scan's probe worker asks it, and the device's comment and
// class picture in the list come from the cache file's answer, with online
// recognition on but no service configured.
TEST_F(GuiMainView, TheWindowsRecognitionClientAnswersTheScanFromTheCacheFile)
{
  const THWAddr mac = THWAddr::Parse("00:19:99:00:00:21");
  const std::string cache = Dir + "/data/Corvanel/Mirevane/Mirevane.DBM";
  ASSERT_EQ(RecognitionCacheFileName(Database().FileName()), cache);
  TSondrik(cache, TSondrikConfig()).StoreResult(mac, {"PRINTER", "Acme", "P1", "", "", 0});
  Database().WriteConfig("OnlineRecognition", true);
  Make();
  TSondrik* client = RecognitionClient.load();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->OnlineState(), osNotConfigured);
  EXPECT_FALSE(client->UsesMemoryDatabase());

  TScanCycle& cycle = Window->Cycle();
  cycle.AdapterListFactory = OneReadyAdapter;
  cycle.WorkerFactory = [mac](const TIPAddr& t, bool r, int32_t n, TDnsTable d) {
    return std::make_unique<TAnsweringWorker>(t, r, n, std::move(d), TIPAddr::Parse("192.168.5.1"), mac);
  };
  Window->SettingsModel().Values.GenIfName = "eth0";
  cycle.UpdateAdapterState();
  ASSERT_TRUE(cycle.StartScan(false));
  for (int i = 0; i < 1000 && cycle.IsScanning(); ++i)
    QTest::qWait(10);
  ASSERT_FALSE(cycle.IsScanning());
  const TFoundDeviceItem* row = cycle.FindRowByIP(TIPAddr::Parse("192.168.5.1"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->Recognized);
  EXPECT_EQ(row->DeviceId.Source, 2) << "from the cache file";
  EXPECT_EQ(DeviceCellText(*row, dcComment), "Printer → Acme → P1");
  bool deviceClass = false;
  EXPECT_EQ(DevicePictureOf(*row, dcComment, deviceClass), 2);
  EXPECT_TRUE(deviceClass);
  if (Window->AlertWindow())
    Window->AlertWindow()->close();
}

// Ctrl+A in the list opens the activity window of the selected device, as
// the context menu's Activity does.
TEST_F(GuiMainView, TheActivityShortcutWorksFromTheList)
{
  Make();
  TFoundDeviceItem a;
  a.Address = TIPAddr::Parse("10.0.0.20");
  a.Mac = THWAddr::Parse("00:19:99:00:00:20");
  Window->RowAdded(a);
  Window->ShowAlert("Mirevane has found an unrecognised device!", {{"10.0.0.20", "00-19-99-00-00-20"}});
  QTest::keyClick(Window->AlertWindow(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  ASSERT_EQ(Window->DeviceList()->FirstSelectedItem(), &a);
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  Window->DeviceList()->setFocus();
  const auto activityWindows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      n += w->isVisible() && w->windowTitle() == "Activity";
    return n;
  };
  EXPECT_EQ(activityWindows(), 0);
  QTest::keyClick(Window->DeviceList(), Qt::Key_A, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(activityWindows(), 1);
  Window->RowsCleared();
}

// Before any scan (the first start) the settings dialog offers the
// machine's adapters, the one with a gateway chosen.
TEST_F(GuiMainView, TheSettingsOfTheFirstStartOfferTheAdapters)
{
  Make();
  Window->Cycle().AdapterListFactory = [] {
    auto list = std::make_unique<mrvtest::TStaticIfList>();
    auto& a = list->FindOrAdd("eth3");
    a.Addresses = {TIPAddr::Parse("192.168.5.7").V4};
    a.Masks = {PrefixToMask(24)};
    a.Gateways = {TIPAddr::Parse("192.168.5.1")};
    return list;
  };
  ASSERT_EQ(Window->Cycle().Adapters(), nullptr);
  QStringList offered;
  Window->OnRunSettings = [&](TfmSettings& D) {
    D.show();
    for (int i = 0; i < D.cmbIfList->count(); ++i)
      offered << D.cmbIfList->itemText(i);
    offered << QString::number(D.cmbIfList->currentIndex());
    return false;
  };
  Window->SettingsExecute();
  EXPECT_EQ(offered, (QStringList{"eth3 (192.168.5.7 / 255.255.255.0)", "0"}));
}

// The window's errors show in the program's own message box, with its
// error picture, the detail below the message.
TEST_F(GuiMainView, ErrorsShowInTheProgramsMessageBox)
{
  Make();
  Window->OnError = nullptr;
  std::string copied;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<TfmBox*>(w); box && box->isVisible()) {
        copied = box->CopyText();
        box->ButtonClick(0);
      }
  });
  Window->ShowError("Unable to run /bin/x", "Permission denied");
  EXPECT_NE(copied.find("Unable to run /bin/x"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Permission denied"), std::string::npos) << copied;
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

// A settings dialog whose work fails shows the error, and what follows an
// accepted or cancelled dialog (the settings applied again, here the
// retention purge) does not run as if it had succeeded.
TEST_F(GuiMainView, ASettingsErrorSkipsWhatWouldFollowASuccess)
{
  Make();
  TDeviceItem old(THWAddr::Parse("00:19:99:01:02:03"));
  old.FirstSeen = old.LastSeen = EncodeDate(2000, 1, 3);
  Database().SaveDevice(old);
  const int before = Database().DeviceCount();
  Window->OnRunSettings = [](TfmSettings&) -> bool { throw std::runtime_error("The catalog is locked"); };
  Window->SettingsExecute();
  EXPECT_EQ(Errors, std::vector<std::string>{"The catalog is locked|"});
  EXPECT_EQ(Database().DeviceCount(), before) << "no purge after a failure";
  int opened = 0;
  Window->OnRunSettings = [&](TfmSettings&) {
    ++opened;
    return false;
  };
  Window->SettingsExecute();
  EXPECT_EQ(opened, 1) << "the dialog opens again";
  EXPECT_EQ(Database().DeviceCount(), before - 1) << "a cancelled dialog applies the settings again";
}

// The heading takes the form's look and only the height its two lines need;
// the list below gets the rest.
TEST(GuiNotifyPopup, TheHeadingIsSizedToItsText)
{
  GuiApp();
  TfmNotifyPopup popup;
  popup.setAttribute(Qt::WA_DeleteOnClose, false);
  popup.SetTitle("%s has found %d unrecognised devices!", {std::string("Mirevane"), int64_t(7)});
  popup.show();
  QCoreApplication::processEvents();
  auto* heading = popup.findChild<FormHtmlView::TVantrelHtmlView*>();
  ASSERT_NE(heading, nullptr);
  EXPECT_GE(heading->height(), 40);
  EXPECT_LE(heading->height(), 90);
  EXPECT_GT(popup.List()->height(), heading->height());
  popup.close();
}

TEST_F(GuiMainView, ButtonsShowTheirPicturesAndDisabledOnesAreFaded)
{
  Make();
  const QList<QAction*> actions = Window->ToolBar()->actions();
  ASSERT_EQ(actions.size(), 5);
  const int pictures[] = {tpScan, tpSettings, tpProperties, tpHelp, tpCatalog};
  const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(actions[i]->text().toStdString());
    const QImage shown = actions[i]->icon().pixmap(48, 48).toImage();
    ASSERT_EQ(shown.size(), QSize(48, 48));
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
              SvgResourcePicture(ToolbarPictureName(pictures[i]), 48, ink).convertToFormat(QImage::Format_ARGB32));
  }

  // Without adapter and selection, Scan Now and Properties are disabled;
  // User Manual is always enabled. Their buttons show it.
  Window->UpdateActions();
  QCoreApplication::processEvents();
  ASSERT_FALSE(actions[2]->isEnabled());
  ASSERT_TRUE(actions[3]->isEnabled());
  const auto grab = [&](int Index) { return Window->ToolBar()->widgetForAction(actions.at(Index))->grab().toImage(); };
  // Pixels as dark as the light look's ink.
  const auto inked = [](const QImage& Image) {
    int n = 0;
    for (int y = 0; y < Image.height(); ++y)
      for (int x = 0; x < Image.width(); ++x)
        n += qGray(Image.pixel(x, y)) < 90;
    return n;
  };
  const QImage enabled = grab(3), disabled = grab(2);
  ASSERT_LT(qGray(ink.rgb()), 60) << "the light look";
  EXPECT_GT(inked(enabled), 100);
  EXPECT_LT(inked(disabled), 10) << "the disabled picture (and caption) is faded";
  int drawn = 0; // yet the disabled picture is there
  const QColor face = disabled.pixelColor(1, 1);
  for (int y = 0; y < disabled.height(); ++y)
    for (int x = 0; x < disabled.width(); ++x)
      drawn += std::abs(qGray(disabled.pixel(x, y)) - qGray(face.rgb())) > 24;
  EXPECT_GT(drawn, 60);

  // While a scan runs, Scan Now is Stop Now with the stop picture.
  Window->ScanCommandChanged(true);
  EXPECT_EQ(actions[0]->text(), "Stop Now");
  EXPECT_EQ(actions[0]->icon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32),
            SvgResourcePicture("TOOLBAR_STOP_SVG", 48, ink).convertToFormat(QImage::Format_ARGB32));
  Window->ScanCommandChanged(false);
  EXPECT_EQ(actions[0]->text(), "Scan Now");
  EXPECT_EQ(actions[0]->icon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32),
            SvgResourcePicture("TOOLBAR_SCAN_SVG", 48, ink).convertToFormat(QImage::Format_ARGB32));
}

// The line sits in its view with the style sheet's 8 pixels above and 11
// below: the view takes the line's height, so no row of the text is cut.
// At 200 % the tool bar's 48-pixel places show the pictures drawn with 96
// device pixels, as large as the 48-pixel picture of an unscaled screen. The
// scale is the process's own (each test runs in a process of its own).
class GuiMainViewAt200 : public GuiMainView {
protected:
  void SetUp() override
  {
    Scale.emplace("QT_SCALE_FACTOR", "2");
    GuiMainView::SetUp();
  }
  std::optional<mrvtest::TScopedEnv> Scale;
};

TEST_F(GuiMainViewAt200, ToolBarPicturesFillTheirPlaces)
{
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test; run it alone";
  Make();
  const QList<QAction*> actions = Window->ToolBar()->actions();
  ASSERT_EQ(actions.size(), 5);
  // The picture alone: the caption's ink would widen what is measured.
  Window->ToolBar()->setToolButtonStyle(Qt::ToolButtonIconOnly);
  QWidget* button = Window->ToolBar()->widgetForAction(actions[3]); // User Manual, always enabled
  ASSERT_NE(button, nullptr);
  QCoreApplication::processEvents();
  const QImage shot = button->grab().toImage();
  ASSERT_EQ(shot.devicePixelRatio(), 2.0);
  const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
  const QImage picture = SvgResourcePicture(ToolbarPictureName(tpHelp), 96, ink).convertToFormat(QImage::Format_ARGB32);
  // What the button's style asks the icon for: the picture drawn for 96
  // device pixels, not a larger or smaller one scaled into the place.
  const QPixmap asked = actions[3]->icon().pixmap(Window->ToolBar()->iconSize(), button->devicePixelRatioF());
  EXPECT_EQ(asked.size(), QSize(96, 96));
  EXPECT_EQ(asked.deviceIndependentSize(), QSizeF(48, 48));
  EXPECT_EQ(asked.toImage().convertToFormat(QImage::Format_ARGB32), picture);
  // And so the button shows it: the picture's opaque pixels, placed by the
  // top left corner of their ink, are on the button unchanged.
  const auto inkCorner = [&](const QImage& Image) {
    QPoint corner(Image.width(), Image.height());
    for (int y = 0; y < Image.height(); ++y)
      for (int x = 0; x < Image.width(); ++x) {
        const QColor c = Image.pixelColor(x, y);
        if (c.alpha() == 255 &&
            std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 24)
          corner = QPoint(std::min(corner.x(), x), std::min(corner.y(), y));
      }
    return corner;
  };
  const QPoint offset = inkCorner(shot) - inkCorner(picture);
  int opaque = 0, differing = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor p = picture.pixelColor(x, y);
      if (p.alpha() != 255)
        continue;
      ++opaque;
      const QColor c = shot.pixelColor(x + offset.x(), y + offset.y());
      differing += std::abs(c.red() - p.red()) + std::abs(c.green() - p.green()) + std::abs(c.blue() - p.blue()) > 24;
    }
  ASSERT_GT(opaque, 300);
  EXPECT_LT(differing, opaque / 50) << differing << " of " << opaque << " pixels differ";
}

TEST_F(GuiMainView, StatusLineSitsInsideItsPadding)
{
  Make();
  Window->MainTimer();
  QCoreApplication::processEvents();
  FormHtmlView::TVantrelHtmlView* view = Window->StatusView();
  const int h = view->height();
  EXPECT_EQ(h, view->LayoutHeight());
  const QImage line = view->grab().toImage();
  ASSERT_EQ(line.height(), h);
  const QColor back = line.pixelColor(line.width() / 2, 1);
  int top = -1, bottom = -1;
  for (int y = 0; y < line.height(); ++y)
    for (int x = 0; x < line.width(); ++x) {
      const QColor c = line.pixelColor(x, y);
      if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue()) > 12) {
        if (top < 0)
          top = y;
        bottom = y;
        break;
      }
    }
  ASSERT_GE(top, 0) << "the line draws something";
  EXPECT_GE(top, 8) << "the top padding stays clear";
  EXPECT_LE(bottom, h - 12) << "the bottom padding stays clear: the text is not cut";
  EXPECT_GE(bottom - top + 1, 12) << "a whole row of text";
  // Centred between the two paddings, to a pixel or two.
  EXPECT_LE(std::abs((top + bottom) - (8 + (h - 12))), 3) << top << " " << bottom << " " << h;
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
  std::string ip, mac;
  popup.List()->DoGetText(popup.List()->GetFirst(), 0, ttNormal, ip);
  popup.List()->DoGetText(popup.List()->GetFirst(), 1, ttNormal, mac);
  EXPECT_EQ(ip, "10.0.0.3");
  EXPECT_EQ(mac, "AA");
  popup.close();
}

} // namespace

// The Help menu's About: its hint, and the version line of the window it
// opens names the processor the program was built for, the one it runs on.
TEST_F(GuiMainView, AboutsHintAndTheProcessorOfTheBuild)
{
  Make();
  QMenu* help = Window->menuBar()->actions().at(2)->menu();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->toolTipsVisible());
  QAction* about = help->actions().at(0);
  EXPECT_EQ(WithoutMnemonic(about->text().toStdString()), "About Mirevane");
  EXPECT_EQ(about->toolTip(), "Show information about Mirevane");
  std::string html;
  QTimer::singleShot(0, Window.get(), [&] {
    if (auto* box = qobject_cast<TfmAbout*>(QApplication::activeModalWidget())) {
      html = box->AboutHtml();
      box->done(0);
    }
  });
  about->trigger();
  utsname host{};
  ASSERT_EQ(uname(&host), 0);
  EXPECT_NE(html.find(std::string(" [") + host.machine + "]</div>"), std::string::npos) << html;
}

// A long note in the status line takes only the room the other parts leave:
// "Next scan" and the adapter stay in view, whole.
TEST_F(GuiMainView, ALongStatusNoteLeavesNextScanInView)
{
  Make();
  TScanCycle& cycle = Window->Cycle();
  cycle.AdapterListFactory = OneReadyAdapter;
  // No scan may start: none is due, and a worker would find nothing.
  cycle.WorkerFactory = [](const TIPAddr& t, bool r, int32_t n, TDnsTable d) {
    return std::make_unique<TAnsweringWorker>(t, r, n, std::move(d), TIPAddr::Parse("192.168.5.9"),
                                              THWAddr::Parse("00:19:99:00:00:09"));
  };
  TSettings& values = Window->SettingsModel().Values;
  values.GenIfName = "eth0";
  values.GenRescanFreq = 60;
  values.GenNextRescan = Now() + 1.0 / 24;
  cycle.AddStatusNote(std::string(40, 'x') + " the DHCP monitor has no right to listen on UDP port 67, so it notices "
                                             "a joining device only when it shows in the neighbour table");
  Window->MainTimer();
  ASSERT_FALSE(cycle.IsScanning());
  const std::string& html = Window->StatusHtml();
  ASSERT_NE(html.find("mrv:note"), std::string::npos) << html;
  ASSERT_NE(html.find("Next scan in"), std::string::npos) << html;
  QCoreApplication::processEvents();
  FormHtmlView::TVantrelHtmlView* view = Window->StatusView();
  ASSERT_NE(view->Document(), nullptr);
  const float width = static_cast<float>(view->width());
  for (const char* id : {"next", "adapter", "grow"}) {
    SCOPED_TRACE(id);
    TVantrelElement* e = view->Document()->FindElementById(id);
    ASSERT_NE(e, nullptr);
    ASSERT_FALSE(e->Renders.empty());
    const TVantrelPosition at = e->Renders.front()->GetAbsolutePosition();
    EXPECT_GT(at.width, 0);
    EXPECT_LE(at.Right(), width) << "ends at " << at.Right() << " of " << width;
  }
}
