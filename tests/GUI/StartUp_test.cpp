// The program's own start-up, as main runs it: every hook, registry and
// process-wide client the program needs is set by it (nothing here
// installs a stand-in), and the windows, dialogs, message boxes and list
// menus it makes speak the saved language.
#include "AppInstance/AppInstance.h"
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.Install.Linux.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.FormTranslator.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.ScanCycle.h"
#include "GUI/GUI.Session.Linux.h"
#include "GUI/GUI.SettingsDialog.h"
#include "General/General.Email.h"
#include "General/General.OnlineUpdate.h"
#include "OSUtil/OSUtil.Linux.h"
#include "Sondrik/Sondrik.Core.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/dom/Vantrel.ListMarker.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

// Set answers whether the hook is in place. It is a std::function so that a check can capture the
// window under test.
struct THook {
  const char* Name;
  std::function<bool()> Set;
};

// A missing hook is reported by name and the loop goes on, so one run lists every hook that is not
// set.
void ExpectAllSet(const std::vector<THook>& Hooks)
{
  for (const THook& h : Hooks)
    EXPECT_TRUE(h.Set()) << h.Name;
}

// A program's folders of its own, and the settings a user left in its
// database before this start.
class TStartFolders {
public:
  // The members below are initialised before this body runs, so Database() already opens inside
  // the temporary folder.
  explicit TStartFolders(const std::string& Language)
  {
    std::filesystem::create_directories(Dir + "/run");
    // The XDG rules want the runtime folder open to its owner alone, which is what owner_all
    // gives.
    std::filesystem::permissions(Dir + "/run", std::filesystem::perms::owner_all);
    TDatabase& db = Database();
    // An adapter that is not there: no first-start settings dialog, no scan.
    db.WriteConfig("GenIfName", "eth9");
    db.WriteConfig("AutoUpdateEnabled", false);
    db.WriteConfig("Language", Language);
    // Closing the database here makes the start-up under test open it afresh and read these
    // settings from the file, as after an earlier run.
    DoneDatabase();
  }

  // Dir has to stay the first member: the three variables below build their paths from it, and
  // members are initialised in the order they are declared.
  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  mrvtest::TScopedEnv Runtime{"XDG_RUNTIME_DIR", (Dir + "/run").c_str()};
};

// Separators are left out and mnemonic marks removed, so the result can be compared with plain
// captions.
std::vector<std::string> ActionTexts(const QList<QAction*>& Actions)
{
  std::vector<std::string> texts;
  for (QAction* a : Actions)
    if (!a->isSeparator())
      texts.push_back(WithoutMnemonic(a->text().toStdString()));
  return texts;
}

} // namespace

// The test follows the program's life: InitProgram sets the first group of hooks, TProgramWindow
// the second. The end of the window's block takes down its own, and DoneProgram the rest. Each
// stage is checked before the next begins.
TEST(GuiStartUp, EveryHookTheProgramNeedsIsSetByItsStartUp)
{
  // The desktop says German; the saved language is Chinese (Simplified).
  mrvtest::TScopedEnv language("LANGUAGE", "de");
  TStartFolders folders("Chinese (Simplified)");
  // Until the window is made, texts follow the desktop's language, so the checks below expect
  // German. The saved Chinese is looked for only once TProgramWindow exists.
  ASSERT_TRUE(InitProgram({}));
  ExpectAllSet({
      {"the form translator", [] { return TranslateFormText("Cancel") == "Abbrechen"; }},
      {"the message box's translation",
       [] { return BoxSetup().Translate && BoxSetup().Translate("Later") == "Später"; }},
      {"the message box's caption", [] { return BoxSetup().DefaultCaption == "Mirevane"; }},
      {"the exception box", [] { return ExceptionBoxInstalled(); }},
      {"the restart helper", [] { return TRestarter::HasRelaunch(); }},
      {"the install locks", [] { return InstallMutex() != nullptr; }},
      {"the single-instance channel", [] { return AppInstance() != nullptr; }},
      {"the mail sender's name and limit",
       [] { return EmailSender().DefaultFromName == "Mirevane" && EmailSender().MaxPerHour == 12; }},
      {"the still image decoders",
       [] { return GetStillImageDecoder(sdkWebP) != nullptr && GetStillImageDecoder(sdkFallback) != nullptr; }},
      {"the animation decoders",
       [] {
         // Each animation kind needs both halves, the test that accepts the data and the loader;
         // one without the other counts as not set.
         for (TVantrelAnimationKind k : {akGif, akApng, akWebP})
           if (!GetAnimationDecoder(k).Accepts || !GetAnimationDecoder(k).Load)
             return false;
         return true;
       }},
      {"the platform's image decoder (gdk-pixbuf)",
       [] {
         // A 1 x 1 bitmap of 1 bit per pixel, which only the platform reads.
         static const uint8_t bmp[] = {'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40,  0,   0,   0, 1,   0, 0, 0,
                                       1,   0,   0,  0, 1, 0, 1, 0, 0, 0, 0,  0, 4, 0, 0,   0,   0,   0, 0,   0, 0, 0,
                                       0,   0,   2,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 255, 255, 255, 0, 128, 0, 0, 0};
         const TVantrelStillImageDecoder decode = GetStillImageDecoder(sdkImaging);
         TBytes px;
         int32_t w = 0, h = 0, stride = 0;
         return decode && decode(TByteSpan(bmp, sizeof bmp), px, w, h, stride) && w == 1 && h == 1;
       }},
      {"the list numbering",
       [] {
         // 4 in upper Roman is "IV". Letters run out at 26, so 28 is 26 + 2 and gives "ab".
         const TVantrelHtmlTag::TMarkerTextFunc text = TVantrelHtmlTag::GetMarkerTextFunc();
         return text && text(4, lstUpperRoman) == "IV" && text(28, lstLowerAlpha) == "ab";
       }},
  });

  TMirevaneApplication& app = GuiApp();
  EXPECT_TRUE(app.CatchesExceptions());
  {
    // The inner block bounds the window's life, so that the checks after it see what its
    // destruction undoes while InitProgram's work still stands.
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    ExpectAllSet({
        {"the main-thread queue on the Qt loop",
         [] { return dynamic_cast<TQtMainThreadQueue*>(&MainThreadQueue()) != nullptr; }},
        {"the saved language", [] { return Lang().CurrentLanguage() == "Chinese (Simplified)"; }},
        {"the interface font of the language",
         [] {
           // Both places are checked: the override the program keeps, and the font the Qt
           // application really uses.
           return UiFontOverride() == "Noto Sans CJK SC" &&
                  QApplication::font().families().contains(QStringLiteral("Noto Sans CJK SC"));
         }},
        {"the end of the session", [] { return TerminationHandlerInstalled(); }},
        {"the second instance's message", [] { return AppInstance() && AppInstance()->OnMessage != nullptr; }},
        {"the update checker's boxes and browser",
         [&] {
           // The checker must hold its three callbacks and also the saved language, not the
           // desktop's.
           const TOnlineUpdate& u = window.OnlineUpdate();
           return u.OnNewVersion && u.OnMessage && u.OnOpenUrl && u.Language == "Chinese (Simplified)";
         }},
        {"the recognition client with its cache file beside the database",
         [] {
           TSondrik* client = RecognitionClient.load();
           // The expected name is derived from the open database's own file name. With the memory
           // check and the test that the file exists, this rules out a client that runs without
           // its cache on disk.
           const std::string file = RecognitionCacheFileName(Database().FileName());
           return client && !client->UsesMemoryDatabase() && client->Database().FileName() == file &&
                  std::filesystem::exists(file);
         }},
        {"the window is shown", [&] { return window.isVisible(); }},
        {"the text controls' clipboard",
         [] {
           TVantrelClipboard* c = GetVantrelClipboard();
           if (!c)
             return false;
           // The text is read back from Qt's clipboard and through the hook, so both directions
           // are covered.
           c->SetText("from a text control");
           return QGuiApplication::clipboard()->text() == QStringLiteral("from a text control") &&
                  c->GetText() == "from a text control";
         }},
    });
    // An exception that escapes a handler of the window reaches the error
    // box, and the program goes on.
    std::vector<std::string> shown;
    // A box waits for an answer in its own event loop, so the click is queued here and runs once
    // that loop turns. Without it the test would hang at the box.
    BoxSetup().OnBoxCreated = [&](TfmBox& box) {
      shown.push_back(box.windowTitle().toStdString());
      QTimer::singleShot(0, &box, [&box] { box.ButtonClick(0); });
    };
    // Thrown from a timer, the exception surfaces inside Qt's event handling and not in the test's
    // own calls, so only the application object can catch it.
    QTimer::singleShot(0, &window, [] { throw std::runtime_error("the catalog is locked"); });
    // Waits at most 100 rounds of up to 20 ms each and stops as soon as a box has appeared.
    for (int i = 0; i < 100 && shown.empty(); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The hook holds a reference to shown, so it has to be cleared before that vector goes out of
    // scope.
    BoxSetup().OnBoxCreated = nullptr;
    // Exactly one box, with the program's name as its caption: a second report of the same
    // exception would fail here.
    EXPECT_EQ(shown, std::vector<std::string>{"Mirevane"});
    EXPECT_TRUE(window.isVisible());
  }
  // These three belong to the window and must be gone with it, before DoneProgram is called.
  EXPECT_FALSE(TerminationHandlerInstalled());
  EXPECT_EQ(GetVantrelClipboard(), nullptr);
  EXPECT_EQ(dynamic_cast<TQtMainThreadQueue*>(&MainThreadQueue()), nullptr);
  DoneProgram();
  // Brought down, in the reverse order.
  EXPECT_FALSE(ExceptionBoxInstalled());
  EXPECT_FALSE(TRestarter::HasRelaunch());
  // With no translator set, the text comes back unchanged.
  EXPECT_EQ(TranslateFormText("Cancel"), "Cancel");
  EXPECT_EQ(AppInstance(), nullptr);
  EXPECT_EQ(InstallMutex(), nullptr);
  EXPECT_EQ(RecognitionClient.load(), nullptr);
}

// The program's own start-up, end and relaunch, in a process of its own
// that the test below starts: the Dark Mode command restarts a window that
// shows a scan, and the process it becomes says what it was given.
TEST(GuiStartUp, DISABLED_RestartedProcess)
{
  // The variable names the report file and marks a run started by the test below. Run by hand
  // without it, the test skips.
  const char* out = std::getenv("MRV_RESTART_REPORT");
  if (!out)
    GTEST_SKIP() << "started by RestartFromDarkModeCarriesTheScanOver";
  const std::vector<std::string> params = TPlatformOSUtil::CommandLineParams();
  // This body runs in two lives of the process. The first has no /restart and asks for the restart
  // in the lower half; the second is started with /restart, writes the report and returns.
  const bool restarted = std::find(params.begin(), params.end(), "/restart") != params.end();
  ASSERT_TRUE(InitProgram(params));
  TMirevaneApplication& app = GuiApp();
  if (restarted) {
    // One parameter to a line, so that the reader can look for a whole line such as "/scan".
    std::string report;
    for (const std::string& p : params)
      report += p + "\n";
    {
      TProgramWindow program(params);
      TScanCycle& cycle = program.MainWindow().Cycle();
      // The adapter is missing, so the scan asked for waits for it.
      for (int i = 0; i < 200 && !cycle.ScanPending(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      report += cycle.ScanPending() ? "scan pending\n" : "no scan\n";
    }
    // The report is written only in the restarted life, so the file's existence alone shows that
    // the relaunch happened.
    mrvtest::WriteFile(out, report);
    DoneProgram();
    return;
  }
  {
    TProgramWindow program(params);
    TfmMRVMain& window = program.MainWindow();
    // Static, so the row outlives the window it is given to. It is the shown scan that the restart
    // has to carry over as /scan.
    static TFoundDeviceItem row;
    row.Mac = THWAddr::Parse("00:19:99:00:00:01");
    row.Address = TIPAddr::Parse("10.9.9.9");
    window.RowAdded(row);
    // Button 0 of the restart question is "restart now"; button 1, used in the language test
    // below, is "Later".
    BoxSetup().OnBoxCreated = [](TfmBox& box) { QTimer::singleShot(0, &box, [&box] { box.ButtonClick(0); }); };
    QAction* darkMode = nullptr;
    // The command is found by its English caption, which is why the test below saves English as
    // the language.
    for (QAction* a : window.findChildren<QAction*>())
      if (WithoutMnemonic(a->text().toStdString()) == "Dark Mode")
        darkMode = a;
    ASSERT_NE(darkMode, nullptr);
    // Queued, so that the command runs inside exec() and the restart it asks for can end that
    // loop.
    QTimer::singleShot(0, darkMode, [darkMode] { darkMode->trigger(); });
    app.exec();
    BoxSetup().OnBoxCreated = nullptr;
  }
  // This does not return when a restart was asked for, so reaching the next line is itself the
  // failure. The window's block has ended before it.
  RelaunchIfRequested();
  ADD_FAILURE() << "no relaunch";
  DoneProgram();
}

TEST(GuiStartUp, RestartFromDarkModeCarriesTheScanOver)
{
  TStartFolders folders("English");
  Database().WriteConfig("AdvDhcpMonitor", false);
  // The setting has to be in the file and the database closed before the other process opens it.
  DoneDatabase();
  const std::string report = folders.Dir + "/report";
  // Environment variables pass to the started process and on to the one it becomes, so both see
  // the same report path.
  mrvtest::TScopedEnv reportEnv("MRV_RESTART_REPORT", report.c_str());
  // The dark style the restarted window takes lives as long as the test
  // program's application object, which is never freed.
  const std::string asan =
      std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
  // The option is added at the end, where it overrides an earlier detect_leaks and keeps the
  // caller's other options. A leak report would change the exit code checked below.
  mrvtest::TScopedEnv asanEnv("ASAN_OPTIONS", asan.c_str());
  // The test program starts itself, so the real path of the running file is needed.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string log;
  EXPECT_EQ(mrvtest::Run(
                {self, "--gtest_also_run_disabled_tests", "--gtest_filter=GuiStartUp.DISABLED_RestartedProcess"}, &log),
            0)
      << log;
  // ASSERT, because the report is read next and has nothing to say if it was never written.
  ASSERT_TRUE(std::filesystem::exists(report)) << log;
  const std::string seen = mrvtest::ReadFile(report);
  EXPECT_EQ(seen.rfind("/restart\n", 0), 0u) << seen;
  // The line breaks on both sides make this match the whole parameter and not part of a longer
  // one.
  EXPECT_NE(seen.find("\n/scan\n"), std::string::npos) << "the scan the window showed: " << seen;
  // Being given /scan is not enough: the restarted window must also have taken the request up and
  // be waiting for its adapter.
  EXPECT_NE(seen.find("scan pending\n"), std::string::npos) << seen;
}

// What the program shows in a language, written out (not taken from the
// translation engine).
struct TShownTexts {
  const char* Language;
  std::vector<std::string> Menus;       // the menu bar
  std::string ScanNow;                  // the first tool button
  std::vector<std::string> DialogRow;   // OK, Cancel, Close, Apply
  std::string RestartQuestion;          // the body of the restart box
  std::vector<std::string> RestartRow;  // its buttons
  std::vector<std::string> ListMenuEnd; // the list's commands in its menu
  std::string SaveDialogButton;         // Qt's own file dialog, as Save to File opens it
};

// GoogleTest finds this by its name and the type's namespace, and prints the language for a failed
// case instead of the raw bytes of the struct.
void PrintTo(const TShownTexts& Texts, std::ostream* Out)
{
  *Out << Texts.Language;
}

// Each parameter is one language with its expected texts, and each gets a whole start and end of
// the program.
class GuiStartUpLanguage : public ::testing::TestWithParam<TShownTexts> {};

TEST_P(GuiStartUpLanguage, WindowDialogMessageBoxAndListMenuSpeakIt)
{
  const TShownTexts& want = GetParam();
  // The language is saved before InitProgram, so the texts come from the start-up reading it and
  // not from a switch made later.
  TStartFolders folders(want.Language);
  ASSERT_TRUE(InitProgram({}));
  TMirevaneApplication& app = GuiApp();
  {
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    EXPECT_EQ(ActionTexts(window.menuBar()->actions()), want.Menus);
    EXPECT_EQ(window.ToolBar()->actions().at(0)->text().toStdString(), want.ScanNow);

    // The settings dialog, opened by its command.
    std::vector<std::string> row;
    // SettingsExecute returns only when the dialog closes, so the reading is queued first and runs
    // inside the dialog's loop. If no dialog is up, row stays empty and the comparison below
    // fails.
    QTimer::singleShot(0, &window, [&] {
      auto* dialog = qobject_cast<TfmSettings*>(QApplication::activeModalWidget());
      if (!dialog)
        return;
      for (TDialogButtonKind k : {dbOK, dbCancel, dbClose, dbApply})
        row.push_back(dialog->ButtonRow()->Button(k)->text().toStdString());
      // Cancel closes the dialog, which lets SettingsExecute return.
      dialog->ButtonRow()->CancelButton()->click();
    });
    window.SettingsExecute();
    EXPECT_EQ(row, want.DialogRow);

    // The restart question of the Dark Mode command, answered "Later".
    std::string body;
    std::vector<std::string> buttons;
    // The choices are read as the box is made. The body is read a turn later, in the box's own
    // loop, just before button 1, "Later", closes it.
    BoxSetup().OnBoxCreated = [&](TfmBox& box) {
      for (int i = 0; i < box.ChoiceCount(); ++i)
        buttons.push_back(box.Choice(i)->text().toStdString());
      QTimer::singleShot(0, &box, [&box, &body] {
        body = box.Body()->Core()->Text();
        box.ButtonClick(1);
      });
    };
    QAction* dark = nullptr;
    // Captions differ by language, so the command is found by its place: in the second menu, the
    // first checkable action that has no submenu. Adding another such action above it would make
    // the test trigger the wrong one.
    for (QAction* a : window.menuBar()->actions().at(1)->menu()->actions())
      if (a->isCheckable() && !a->menu())
        dark = dark ? dark : a;
    ASSERT_NE(dark, nullptr);
    dark->trigger();
    // Cleared because the hook refers to the local body and buttons.
    BoxSetup().OnBoxCreated = nullptr;
    EXPECT_NE(body.find(want.RestartQuestion), std::string::npos) << body;
    EXPECT_EQ(buttons, want.RestartRow);
    // "Later" must leave no restart asked for, or the program would relaunch at its end.
    EXPECT_FALSE(TRestarter::RestartRequested());

    // The list's Save to File dialog: Qt's own texts in the language too,
    // the file types as the list gives them.
    std::string accept;
    QStringList filters;
    QTimer::singleShot(0, &window, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        // Only the "&" is removed here, so a Japanese label "保存(&S)" keeps its bracketed letter
        // and compares as "保存(S)".
        accept = dialog->labelText(QFileDialog::Accept).remove('&').toStdString();
        filters = dialog->nameFilters();
        // Rejecting closes the dialog without choosing a file, so ExportToFile returns with
        // nothing to save.
        dialog->reject();
      }
    });
    window.DeviceList()->ExportToFile();
    EXPECT_EQ(accept, want.SaveDialogButton);
    EXPECT_EQ(filters, (QStringList{"TXT (*.txt)", "CSV (*.csv)", "HTML (*.htm)", "XML (*.xml)", "JSON (*.json)"}));

    // The device list's menu ends with the list's own commands.
    QMenu* menu = window.DeviceList()->PopupMenu();
    ASSERT_NE(menu, nullptr);
    const std::vector<std::string> items = ActionTexts(menu->actions());
    // Without this the iterator below could point before the start of a short menu. With 3
    // expected commands it compares the last 3 items, whatever stands above them.
    ASSERT_GE(items.size(), want.ListMenuEnd.size());
    EXPECT_EQ(std::vector<std::string>(items.end() - static_cast<long>(want.ListMenuEnd.size()), items.end()),
              want.ListMenuEnd);
  }
  app.Resume();
  // The restart state is process-wide, so it is cleared before the next language starts in the
  // same process.
  TRestarter::Reset();
  DoneProgram();
}

// The empty first argument leaves the suite without a prefix, and the function at the end names
// each case after its language. Such names may hold only letters, digits and underscores, so a
// language like "Chinese (Simplified)" would need another name here.
INSTANTIATE_TEST_SUITE_P(
    , GuiStartUpLanguage,
    ::testing::Values(TShownTexts{"German",
                                  {"Datei", "Ansicht", "Hilfe"},
                                  "Jetzt scannen",
                                  {"OK", "Abbrechen", "Schließen", "Übernehmen"},
                                  "Ihre Änderungen werden nach einem Neustart wirksam. Jetzt neu starten?",
                                  {"Jetzt neu starten", "Später"},
                                  {"Kopieren...", "Alles kopieren", "In Datei speichern"},
                                  "Speichern"},
                      TShownTexts{"Japanese",
                                  {"ファイル", "表示", "ヘルプ"},
                                  "今すぐスキャン",
                                  {"OK", "キャンセル", "閉じる", "適用"},
                                  "変更内容は再起動後に有効になります。今すぐ再起動しますか？",
                                  {"今すぐ再起動", "後で"},
                                  {"コピー...", "すべてコピー", "ファイルに保存"},
                                  "保存(S)"}),
    [](const ::testing::TestParamInfo<TShownTexts>& Info) { return std::string(Info.param.Language); });
