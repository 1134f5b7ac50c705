#include "GUI/GUI.AppStart.h"

#include "AppInstance/AppInstance.h"
#include "Base/Base.MainThread.h"
#include "Base/Base.ScopeExit.h"
#include "Core/Core.AutoRun.h"
#include "Core/Core.Common.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Install.Linux.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.PageNav.h"
#include "GUI/GUI.Session.Linux.h"
#include "GUI/GUI.SharedStyle.h"
#include "General/General.Email.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "NetUtil/NetUtil.VendorLookup.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Core.h"
#include "Sondrik/Sondrik.Images.h"
#include "Sondrik/Sondrik.Lang.h"
#include "TrayIcon/TrayIcon.Qt.h"
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"
#include "Vantrel/view/Vantrel.Engine.h"

#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

namespace {

constexpr const char* ProductName = "Mirevane";

struct TRestartState {
  TRestarter::TAction Action;
  bool Requested = false;
};

TRestartState& Restart()
{
  static TRestartState state;
  return state;
}

TRestarter::TAction& Relaunch()
{
  static TRestarter::TAction relaunch;
  return relaunch;
}

bool& ExceptionBoxOn()
{
  static bool on = false;
  return on;
}

bool& ProgramUp()
{
  static bool up = false;
  return up;
}

// The program starts again once its windows are gone: the units come down
// first (the database, the locks and the single-instance channel are
// released), then the process becomes the program anew.
void RelaunchProgram()
{
  // The parameters the windows asked for (the scan they showed) are held by
  // the OS services, which come down with the units: the ones the relaunch
  // brings up take them over.
  std::vector<std::string> extra = OS().ExtraRestartParams;
  DoneProgram();
  TScopeExit done{[] { DoneOS(); }};
  OS().ExtraRestartParams = std::move(extra);
  OS().Restart();
  done.Dismiss();
}

} // namespace

// ---- start-up ----

bool InitProgram(const std::vector<std::string>& Params)
{
  ProgramUp() = true;
  // The translation engine reads its resource and takes the desktop's
  // language before anything can say a word.
  InitLang();
  // The install locks tell an installer that the program runs; a second
  // instance holds them too, for as long as it lives.
  InitInstallLocks();
  // A second instance hands its parameters over here; the rest comes up
  // all the same and the caller ends it.
  const bool first = InitAppInstance(Params);
  // The fonts take a while to read: a helper reads them while the rest
  // comes up, for the window's first view.
  if (first)
    PrepareVantrelFonts();
  // The engine's tables, its image decoders and the hooks its units hand
  // each other.
  InitVantrelEngine();
  // Forms, message boxes and their caption speak through the translation
  // engine from now on; exceptions that reach the event loop are shown;
  // an accepted restart offer starts the program again after the loop.
  InstallTranslator(Lang(), ProductName);
  InstallExceptionBox();
  TRestarter::SetRelaunch(RelaunchProgram);
  // Alert mail comes from the product, at most 12 an hour.
  EmailSender().DefaultFromName = ProductName;
  EmailSender().MaxPerHour = 12;
  return first;
}

void DoneProgram()
{
  if (!ProgramUp())
    return;
  ProgramUp() = false;
  EmailSender().WaitForSends();
  DoneEmailSender();
  TRestarter::SetRelaunch(nullptr);
  RemoveExceptionBox();
  RemoveTranslator();
  DoneAutoRun();
  DoneRecognitionClient();
  DoneDeviceClassIndex();
  DoneSondrikLang();
  DoneVendorDb();
  DonePartialList();
  DoneDeviceDict();
  DoneDatabase();
  DoneSecretStore();
  WaitForProgramPictures();
  DoneVantrelEngine();
  DoneAppInstance();
  DoneInstallLocks();
  DoneOS();
  DoneFormatter();
  DoneSystemRandom();
  DoneLang();
}

// ---- the main block ----

std::string QtTranslationName(const std::string& Language)
{
  // The languages Qt's translations cover (qt6-translations-l10n); the
  // others keep Qt's English.
  static const std::pair<const char*, const char*> names[] = {
      {"Russian", "ru"},
      {"Chinese (Simplified)", "zh_CN"},
      {"Chinese (Traditional)", "zh_TW"},
      {"Dutch", "nl"},
      {"French", "fr"},
      {"Czech", "cs"},
      {"Italian", "it"},
      {"Portuguese", "pt_BR"},
      {"German", "de"},
      {"Polish", "pl"},
      {"Spanish", "es"},
      {"Japanese", "ja"},
      {"Korean", "ko"},
      {"Finnish", "fi"},
      {"Danish", "da"},
      {"Ukrainian", "uk"},
      {"Turkish", "tr"},
      {"Hungarian", "hu"},
      {"Bulgarian", "bg"},
      {"Slovak", "sk"},
      {"Croatian", "hr"},
      {"Latvian", "lv"},
  };
  for (const auto& [name, code] : names)
    if (Language == name)
      return std::string("qtbase_") + code;
  return {};
}

namespace {

QPointer<TfmMRVMain>& RunningWindow()
{
  static QPointer<TfmMRVMain> window;
  return window;
}

} // namespace

TProgramWindow::TProgramWindow(const std::vector<std::string>& Params)
{
  QApplication::setApplicationName(ProductName);
  // The program's pictures are decoded on a helper while the window comes
  // up; the icon takes them when it is first drawn or asked about.
  PrepareProgramPictures();
  QApplication::setWindowIcon(ProgramIcon());
  // Closing the window may only hide it in the notification area.
  QApplication::setQuitOnLastWindowClosed(false);
  // The single-instance channel listens from the start: a second start's
  // command line that came before the loop had its queue waits in the
  // queue of the start-up, which is handed over once the window can take
  // it (with whatever still arrives there).
  FEarly = dynamic_cast<TPumpedMainThreadQueue*>(&MainThreadQueue());
  FQueue = std::make_unique<TQtMainThreadQueue>();
  SetMainThreadQueue(FQueue.get());
  // Text inputs and text areas in the engine's views copy, cut and paste
  // through the desktop's clipboard.
  InitHtmlViewClipboard();
  // The saved language (this opens the program database) and the
  // interface font that goes with it, before any window exists.
  LoadLanguageSetting([] { return Database().ReadConfigText("Language", ""); });
  // Without a saved dark-mode choice the window follows the desktop's
  // colour scheme, which takes programs to ask: they run while the window
  // is made.
  if (!Database().HasConfig("DarkMode"))
    OS().PrepareDarkTheme();
  if (const std::string qt = QtTranslationName(Lang().CurrentLanguage()); !qt.empty()) {
    FQtTranslation = std::make_unique<QTranslator>();
    if (FQtTranslation->load(QString::fromStdString(qt), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(FQtTranslation.get());
    else
      FQtTranslation.reset();
  }
  {
    // No queue, channel or signal may be left pointing at what goes when
    // the window cannot be made.
    TScopeExit unbind{[this] { Unbind(); }};
    const bool startsHidden = AutoRun().IsEnabled() && TTrayIcon::IsSupported();
    FWindow = std::make_unique<TfmMRVMain>(Params, startsHidden);
    RunningWindow() = FWindow.get();
    InstallTerminationHandler([] {
      if (TfmMRVMain* w = RunningWindow())
        w->QuitApp();
    });
    if (TAppInstance* instance = AppInstance())
      instance->OnMessage = [](TAppInstance&, const std::vector<std::string>& p) {
        if (TfmMRVMain* w = RunningWindow())
          w->SecondInstanceHandler(p);
      };
    if (FEarly)
      FEarly->ForwardTo(FQueue.get());
    if (!startsHidden)
      FWindow->show();
    unbind.Dismiss();
  }
}

TProgramWindow::~TProgramWindow()
{
  Unbind();
}

void TProgramWindow::Unbind()
{
  if (TAppInstance* instance = AppInstance())
    instance->OnMessage = nullptr;
  RemoveTerminationHandler();
  FWindow.reset();
  DoneHtmlViewClipboard();
  SetMainThreadQueue(nullptr);
  if (FEarly)
    FEarly->ForwardTo(nullptr);
  FQueue.reset();
  if (FQtTranslation)
    QCoreApplication::removeTranslator(FQtTranslation.get());
  FQtTranslation.reset();
  DoneAccentWatch();
  DoneSharedStyle();
}

// ---- the application object ----

TMirevaneApplication::TMirevaneApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TMirevaneApplication::notify(QObject* Receiver, QEvent* E)
{
  if (!ExceptionBoxOn())
    return QApplication::notify(Receiver, E);
  try {
    return QApplication::notify(Receiver, E);
  } catch (const std::exception& e) {
    TExceptionBox::HandleException(e);
  } catch (...) {
    TExceptionBox::HandleException(std::runtime_error("Unknown error"));
  }
  return false;
}

void TMirevaneApplication::Terminate()
{
  FTerminated = true;
  quit();
}

bool TMirevaneApplication::CatchesExceptions() const
{
  return ExceptionBoxOn();
}

void QuitApplication()
{
  if (auto* app = qobject_cast<TMirevaneApplication*>(QCoreApplication::instance()))
    app->Terminate();
  else
    QCoreApplication::quit();
}

void InstallExceptionBox()
{
  ExceptionBoxOn() = true;
}
void RemoveExceptionBox()
{
  ExceptionBoxOn() = false;
}
bool ExceptionBoxInstalled()
{
  return ExceptionBoxOn();
}

void TExceptionBox::HandleException(const std::exception& E)
{
  ShowException(E);
}

void ShowException(const std::exception& E)
{
  if (const auto* f = dynamic_cast<const EFormattedError*>(&E); f && !f->HtmlMessage().empty()) {
    ShowBoxHtml(bkError, f->HtmlMessage());
    return;
  }
  ShowTextErrorBox(E.what());
}

// ---- restart ----

void TRestarter::AskRestart(TAction Action)
{
  if (!AskRestartBox())
    return;
  Restart().Action = std::move(Action);
  QTimer::singleShot(0, qApp, [] { DoRestart(); });
}

bool TRestarter::AskRestartBox()
{
  return AskTextBox(TranslateText("Your changes will take effect after a restart. Restart now?"), "",
                    TranslateText("Restart Now"), TranslateText("Later"));
}

void TRestarter::DoRestart()
{
  if (Restart().Action)
    Restart().Action();
  auto* app = qobject_cast<TMirevaneApplication*>(QCoreApplication::instance());
  Restart().Requested = app && app->Terminated();
}

bool TRestarter::RestartRequested()
{
  return Restart().Requested;
}

void TRestarter::Reset()
{
  Restart() = TRestartState();
}

void TRestarter::SetRelaunch(TAction RelaunchAction)
{
  Relaunch() = std::move(RelaunchAction);
}

bool TRestarter::HasRelaunch()
{
  return static_cast<bool>(Relaunch());
}

void RelaunchIfRequested(const std::function<void()>& RestartFunc)
{
  if (!TRestarter::RestartRequested())
    return;
  // Windows owned by others go with their owners.
  QList<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    windows.append(w);
  for (const QPointer<QWidget>& w : windows)
    delete w.data();
  if (RestartFunc) {
    RestartFunc();
    return;
  }
  // A copy: the relaunch brings the units down, which forgets it.
  if (const TRestarter::TAction relaunch = Relaunch())
    relaunch();
  else
    OS().Restart();
}

std::string ProgramUsage()
{
  return "Usage: Mirevane [/scan] [--version] [--help]\n"
         "Watches the local network for devices that join it.\n"
         "\n"
         "  /scan, -scan   scan as soon as the window is ready\n"
         "  --version      print the version and end\n"
         "  --help, -h     print this and end\n"
         "\n"
         "A second start in the same session only brings up the window of the program that\n"
         "runs. \"/restart\" is the program's own, for starting again after a change of\n"
         "language or look.\n";
}
