#include "GUI/GUI.MainView.h"

#include "Braxel/Braxel.Header.h"
#include "Core/Core.AutoRun.h"
#include "Core/Core.DHCP.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "DarkMode/DarkMode.Qt.h"
#include "GUI/GUI.About.h"
#include "GUI/GUI.Activity.h"
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.DeviceManager.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Layout.h"
#include "GUI/GUI.Manual.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.Mnemonics.h"
#include "GUI/GUI.NotifyPopup.h"
#include "GUI/GUI.Pictures.h"
#include "GUI/GUI.Properties.h"
#include "GUI/GUI.SettingsDialog.h"
#include "GUI/GUI.SharedStyle.h"
#include "General/General.Email.h"
#include "General/General.OnlineUpdate.h"
#include "NetUtil/NetUtil.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Core.h"
#include "TrayIcon/TrayIcon.Qt.h"
#include "Vantrel/qt/Vantrel.HtmlView.Qt.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace {

QString Tr(const std::string& Text)
{
  return QString::fromStdString(Lang().Translate(Text));
}

// The notification-area picture when its resource is missing: a round mark
// in a colour, drawn at the size asked for.
QIcon MarkIcon(const QColor& Color, int Size)
{
  QPixmap pm(Size, Size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Color);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(Size * 0.15, Size * 0.15, Size * 0.7, Size * 0.7));
  return QIcon(pm);
}

// A language's name in its own language, for the Language menu.
std::string OwnLanguageName(const std::string& Section)
{
  static const std::pair<const char*, const char*> names[] = {{"Bulgarian", "Български"},
                                                              {"Chinese (Simplified)", "简体中文"},
                                                              {"Chinese (Traditional)", "繁體中文"},
                                                              {"Croatian", "Hrvatski"},
                                                              {"Czech", "Čeština"},
                                                              {"Danish", "Dansk"},
                                                              {"Dutch", "Nederlands"},
                                                              {"English", "English"},
                                                              {"Estonian", "Eesti"},
                                                              {"Finnish", "Suomi"},
                                                              {"French", "Français"},
                                                              {"German", "Deutsch"},
                                                              {"Greek", "Ελληνικά"},
                                                              {"Hungarian", "Magyar"},
                                                              {"Indonesian", "Bahasa Indonesia"},
                                                              {"Italian", "Italiano"},
                                                              {"Japanese", "日本語"},
                                                              {"Korean", "한국어"},
                                                              {"Latvian", "Latviešu"},
                                                              {"Lithuanian", "Lietuvių"},
                                                              {"Norwegian", "Norsk"},
                                                              {"Polish", "Polski"},
                                                              {"Portuguese", "Português"},
                                                              {"Romanian", "Română"},
                                                              {"Russian", "Русский"},
                                                              {"Slovak", "Slovenčina"},
                                                              {"Slovenian", "Slovenščina"},
                                                              {"Spanish", "Español"},
                                                              {"Swedish", "Svenska"},
                                                              {"Thai", "ไทย"},
                                                              {"Turkish", "Türkçe"},
                                                              {"Ukrainian", "Українська"},
                                                              {"Vietnamese", "Tiếng Việt"}};
  for (const auto& [section, own] : names)
    if (Section == section)
      return own;
  return Section;
}

// "Deutsch (German)": its own name, and the name it has in the language
// resource, so that a user who cannot read the current one finds theirs.
std::string LanguageMenuText(const std::string& Section)
{
  const std::string own = OwnLanguageName(Section);
  return own == Section ? Section : own + " (" + Section + ")";
}

// Told once in the status line when the program may not send pings.
const char* const PingRightsNote =
    "Without the right to send pings, every ping time shows as \"---\" and no names are read from the devices' web "
    "pages. To give the program that right, run once: sudo setcap cap_net_bind_service,cap_net_raw+ep followed by "
    "the program's path";

// The switch Name introduced by "/" or "-", in any letter case.
bool HasSwitch(const std::vector<std::string>& Params, const char* Name)
{
  for (const auto& p : Params)
    if (p.size() > 1 && (p[0] == '/' || p[0] == '-') &&
        QString::fromStdString(p.substr(1)).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

} // namespace

void TQtMainThreadQueue::Queue(std::function<void()> Call)
{
  QMetaObject::invokeMethod(
      qApp, [call = std::move(Call)] { call(); }, Qt::QueuedConnection);
}

TfmMRVMain::TfmMRVMain(const std::vector<std::string>& Params, bool StartedAtLogin, QWidget* Parent)
    : QMainWindow(Parent), FStartsWithWindows(StartedAtLogin)
{
  setWindowTitle("Mirevane");
  FCycle = std::make_unique<TScanCycle>(*this, FSettings.Values);

  CreateActions();
  tbMain = addToolBar("Main");
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setIconSize(QSize(48, 48));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (QAction* a : {acScanNow, acSettings, acProperties, acManual, acCatalog})
    tbMain->addAction(a);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 0);
  layout->setSpacing(0);
  stMainView = new TDeviceListView(central);
  // The list commands join the operations menu.
  stMainView->SetPopupMenu(pmOperations);
  stMainView->BuildListMenu(pmOperations);
  stMainView->OnRowDblClick = [this](bool WebPage) { (WebPage ? acWebPage : acProperties)->trigger(); };
  stMainView->OnOpenUrl = [](const std::string& Url) { OS().OpenDocument(Url); };
  layout->addWidget(stMainView, 1);
  layout->addSpacing(8);
  hvStatus = new FormHtmlView::TVantrelHtmlView(central);
  hvStatus->setObjectName("hvStatus");
  // 24 pixels until the first line is rendered; from then on the line's own
  // height (its padding around one row of chips), so that nothing is cut.
  hvStatus->setFixedHeight(24);
  hvStatus->SetAutoSize(true);
  // Its links (the adapter's settings, a note) are reached by Tab as well.
  hvStatus->SetKeyboardLinks(true);
  hvStatus->OnAnchorClick = [this](TVantrelHtmlViewBase*, TVantrelElement*, const std::string& url) {
    if (url == "mrv:settings")
      acSettings->trigger();
    else if (url == "mrv:note")
      ShowStatusNote();
  };
  layout->addWidget(hvStatus);
  setCentralWidget(central);
  // The client area is 800 x 560 below the menu bar (the tool bar is part
  // of it).
  resize(800, 560 + menuBar()->sizeHint().height());

  // What the window owns and reads from the start. The version file is
  // asked for over https only, with the certificate checked.
  const auto https = [](std::string url) { return url.rfind("https://", 0) == 0 ? url : std::string(); };
  FOnlineUpdate = std::make_unique<TOnlineUpdate>(https(Database().ReadConfigText(UpdateVersionUrlSetting, "")),
                                                  Database().ReadConfigText(UpdateProductPageUrlSetting, ""));
  FOnlineUpdate->LocalVersion = MRV_VERSION;
  // Its texts and boxes in the language the program shows; "Download Now"
  // opens the product page in the desktop's browser.
  FOnlineUpdate->Language = Lang().CurrentLanguage();
  FOnlineUpdate->OnNewVersion = UpdateFoundHandler;
  FOnlineUpdate->OnMessage = [this](TUpdateMessageKind kind, const std::string& text) {
    if (kind == umError && OnError) {
      OnError(text, "");
      return true;
    }
    return UpdateMessageHandler(kind, text);
  };
  FOnlineUpdate->OnOpenUrl = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  FOnlineUpdate->OnCheckDone = [this](const TUpdateCheckOutcome&) { UpdateCheckDone(); };
  LoadSettings();
  // Access keys in the language the menus speak: Alt+F opens the File
  // menu in English, Alt+D "Datei" in German, Alt+F "ファイル(F)" in
  // Japanese; F10 opens the bar as well.
  InstallMnemonics(menuBar());
  InstallMnemonics(pmOperations);
  InstallMnemonics(pmTrayIcon);
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(f10, &QShortcut::activated, this, [this] {
    if (!menuBar()->actions().isEmpty())
      menuBar()->setActiveAction(menuBar()->actions().front());
  });
  stMainView->SetWidthSamples();
  FCycle->UpdateAdapterState();
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { QuitApp(); });
  if (HasSwitch(Params, "scan"))
    FAfterFirstFrame.push_back([this, restarted = HasSwitch(Params, "restart")] {
      // After a restart the program asked for, the scan shows again what
      // was shown: the schedule stays, and nothing is alerted twice.
      if (restarted && !FCycle->IsScanDue())
        FCycle->RefillAfterRestart();
      ScanFromCommandLine();
    });
  CreateTrayIcon();
  // The recognition client for the probe workers, made whether online
  // recognition is on or not: its cache file beside the database answers
  // for the devices it knows.
  {
    TDatabase& db = Database();
    const TSettings& v = FSettings.Values;
    SetRecognitionClient(
        std::make_unique<TSondrik>(RecognitionCacheFileName(db.IsInMemory() ? std::string() : db.FileName()),
                                   TSondrikConfig{v.AdvOnlineRecog, v.RecognitionEndpoint, v.RecognitionClientPhrase},
                                   nullptr, OS().GetComputerName()));
  }
  // The dark look, when chosen, comes now, before any other window exists;
  // it stays until the program ends.
  FDarkMode = new TDarkMode(this);
  if (acDarkMode->isChecked())
    FDarkMode->ApplyDarkMode(*qApp);
  ApplyAllSettings();
  // Without the right to ping, ping times show "---" and web page titles
  // go unasked: the user is told once.
  if (!MayPing())
    FCycle->AddStatusNote(Lang().Translate(PingRightsNote), RightsCommand(ProgramPath()));
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateActions(); });
  tmMain = new QTimer(this);
  tmMain->setInterval(500);
  connect(tmMain, &QTimer::timeout, this, [this] { MainTimer(); });
  tmMain->start();
  FAfterFirstFrame.push_back([this] { StartUpStep(); });
  // The first frame of the list ends the wait; a window that the start-up
  // leaves hidden does not wait, and one that gets no frame (on another
  // desktop) waits at most a quarter of a second.
  stMainView->viewport()->installEventFilter(this);
  QTimer::singleShot(0, this, [this] {
    if (!isVisible())
      AfterFirstFrame();
  });
  QTimer::singleShot(250, this, [this] { AfterFirstFrame(); });
}

bool TfmMRVMain::eventFilter(QObject* Watched, QEvent* E)
{
  if (E->type() == QEvent::Paint && Watched == stMainView->viewport() && !FFirstFrameDone) {
    stMainView->viewport()->removeEventFilter(this);
    // Queued, so that the frame is finished and shown first.
    QTimer::singleShot(0, this, [this] { AfterFirstFrame(); });
  }
  return QMainWindow::eventFilter(Watched, E);
}

void TfmMRVMain::AfterFirstFrame()
{
  if (FFirstFrameDone)
    return;
  FFirstFrameDone = true;
  stMainView->viewport()->removeEventFilter(this);
  // A catalog that cannot be read is shown as an error; the window still
  // becomes ready.
  try {
    LoadCatalog();
  } catch (const std::exception& e) {
    ShowError(e);
  }
  std::vector<std::function<void()>> steps;
  steps.swap(FAfterFirstFrame);
  for (const auto& step : steps)
    step();
}

void TfmMRVMain::LoadCatalog()
{
  if (FCatalogLoaded)
    return;
  FCatalogLoaded = true;
  DeviceDict().LoadFromDb();
  // The comments the program gave itself speak the language it runs in.
  RelabelAutomaticComments();
  // Records the purge deletes stay in memory until the next start, as they
  // would have had it run after the catalog was read at once.
  if (const std::optional<uint8_t> retention = std::exchange(FPendingPurge, std::nullopt))
    Database().PurgeOldData(*retention);
}

TfmMRVMain::~TfmMRVMain()
{
  FClosing = true;
  try {
    SaveSettings();
  } catch (...) {
    // The program ends; an error box can no longer be shown.
  }
  if (FAlert)
    delete FAlert.data();
  FDhcpMonitor.reset();
  FOnlineUpdate.reset();
  FCycle->Shutdown([] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  FCycle.reset();
}

void TfmMRVMain::CreateActions()
{
  acScanNow = new QAction(ToolbarIcon(tpScan), Tr("Scan Now"), this);
  acScanNow->setToolTip(Tr("Scan the network (refresh the display)"));
  connect(acScanNow, &QAction::triggered, this, [this] { ScanNow(); });
  acSettings = new QAction(ToolbarIcon(tpSettings), Tr("Settings"), this);
  connect(acSettings, &QAction::triggered, this, [this] { SettingsExecute(); });
  acProperties = new QAction(ToolbarIcon(tpProperties), Tr("Properties"), this);
  acManual = new QAction(ToolbarIcon(tpHelp), Tr("User Manual"), this);
  // The manual comes with the program: a page made from the windows' own
  // texts, opened in the desktop's browser.
  connect(acManual, &QAction::triggered, this, [this] { OpenManual(false); });
  acCatalog = new QAction(ToolbarIcon(tpCatalog), Tr("Device Catalog"), this);
  acShow = new QAction(
      QString::fromStdString(FormatText(Lang().Translate("Show %s"), std::vector<TFormatArg>{std::string("Mirevane")})),
      this);
  connect(acShow, &QAction::triggered, this, [this] { ShowMainWindow(); });
  acSaveToFile = new QAction(Tr("Save..."), this);
  acSaveToFile->setToolTip(Tr("Save to file"));
  connect(acSaveToFile, &QAction::triggered, this, [this] { stMainView->ExportToFile(); });
  acQuit = new QAction(Tr("Quit"), this);
  connect(acQuit, &QAction::triggered, this, [this] { QuitApp(); });
  acWebPage = new QAction(Tr("Web page"), this);
  connect(acWebPage, &QAction::triggered, this, [this] {
    if (const TFoundDeviceItem* item = FirstSelected(); item && item->WebPort != 0)
      OS().OpenDocument(WebLinkUrl(*item));
  });
  acActivity = new QAction(Tr("Activity"), this);
  acActivity->setShortcut(QKeySequence("Ctrl+A"));
  acProperties->setShortcut(QKeySequence("Ctrl+P"));
  // The usual keys of commands that have none of their own.
  acScanNow->setShortcut(QKeySequence(Qt::Key_F5));
  acSettings->setShortcut(QKeySequence("Ctrl+,"));
  acManual->setShortcut(QKeySequence(Qt::Key_F1));
  acQuit->setShortcut(QKeySequence("Ctrl+Q"));
  acAbout = new QAction(QString::fromStdString(
                            FormatText(Lang().Translate("About %s"), std::vector<TFormatArg>{std::string("Mirevane")})),
                        this);
  acAbout->setToolTip(QString::fromStdString(
      FormatText(Lang().Translate("Show information about %s"), std::vector<TFormatArg>{std::string("Mirevane")})));
  acDarkMode = new QAction(Tr("Dark Mode"), this);
  acDarkMode->setCheckable(true);
  connect(acDarkMode, &QAction::triggered, this, [this](bool on) {
    FSettings.Values.DarkMode = on;
    SaveSettings();
    TRestarter::AskRestart([this] { RestartApp(); });
  });
  acSettings->setToolTip(Tr("Change settings"));
  acProperties->setToolTip(Tr("View device properties"));
  acCatalog->setToolTip(Tr("Open the device catalog"));
  connect(acActivity, &QAction::triggered, this, [this] {
    if (const TFoundDeviceItem* item = FirstSelected()) {
      const TDeviceItem& rec = DeviceDict().FindOrAdd(item->Mac);
      auto* window = new TfmActivity(this, item->Mac, DeviceCellText(*item, dcMac), DeviceCellText(*item, dcVendor),
                                     DeviceCellText(*item, dcName), rec.ImageIndex, rec.Known);
      window->show();
    }
  });
  connect(acAbout, &QAction::triggered, this, [this] {
    TfmAbout about(this);
    about.exec();
  });
  connect(acProperties, &QAction::triggered, this, [this] {
    TFoundDeviceItem* item = FirstSelected();
    if (!item)
      return;
    TDeviceItem& rec = DeviceDict().FindOrAdd(item->Mac);
    TfmProperties dialog(this, item->Mac, DeviceCellText(*item, dcAddress), DeviceCellText(*item, dcMac),
                         DeviceCellText(*item, dcVendor), DeviceCellText(*item, dcName),
                         item->WebPort != 0 ? WebLinkUrl(*item) : std::string(), rec.FirstSeen, rec.LastSeen);
    dialog.cbKnownDevice->setChecked(rec.Known);
    dialog.SetDeviceClass(rec.ImageIndex);
    dialog.mmComment->setPlainText(QString::fromStdString(rec.Info));
    if (dialog.exec() != QDialog::Accepted)
      return;
    rec.Known = dialog.cbKnownDevice->isChecked();
    rec.Info = dialog.mmComment->toPlainText().toStdString();
    rec.ImageIndex = dialog.DeviceClass();
    try {
      Database().SaveDevice(rec);
    } catch (const std::exception& e) {
      ShowError(e);
    }
    stMainView->ReplaceNodeItem(*item);
    RefreshStatusLine();
  });
  connect(acCatalog, &QAction::triggered, this, [this] {
    LoadCatalog();
    {
      TfmDeviceManager dialog(this, &stMainView->Pictures(), &stMainView->DeviceImages());
      dialog.exec();
    }
    // Forgotten, edited and imported devices show in the known, comment
    // and class columns, and in the order those columns give.
    if (stMainView->Header().SortColumn() > NoColumn)
      stMainView->SortTree(stMainView->Header().SortColumn(), stMainView->Header().SortDirection());
    stMainView->viewport()->update();
    RefreshStatusLine();
  });

  QMenu* file = menuBar()->addMenu(Tr("File"));
  file->addAction(acSaveToFile);
  file->addAction(acSettings);
  file->addAction(acCatalog);
  file->addSeparator();
  file->addAction(acQuit);
  QMenu* view = menuBar()->addMenu(Tr("View"));
  view->addAction(acDarkMode);
  FColumnsMenu = view->addMenu(Tr("Visible Columns"));
  QMenu* macs = view->addMenu(Tr("MAC Address Format"));
  FMacStyles = new QActionGroup(this);
  const std::pair<int, const char*> styles[] = {
      {0, "AABBCCDDEEFF"}, {2, "AA:BB:CC:DD:EE:FF"}, {1, "AA-BB-CC-DD-EE-FF"}};
  for (const auto& [style, text] : styles) {
    QAction* a = macs->addAction(text);
    a->setCheckable(true);
    a->setData(style);
    FMacStyles->addAction(a);
    connect(a, &QAction::triggered, this, [this, style = style] { SetMacStyle(style); });
  }
  QMenu* spacing = view->addMenu(Tr("Row Spacing"));
  FDensities = new QActionGroup(this);
  const char* const densities[] = {"Compact", "Standard", "Expanded"};
  for (int i = 0; i < 3; ++i) {
    QAction* a = spacing->addAction(Tr(densities[i]));
    a->setCheckable(true);
    a->setData(i);
    FDensities->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { SetRowSpacing(i); });
  }
  QMenu* help = menuBar()->addMenu(Tr("Help"));
  // The commands' hints show over their items.
  help->setToolTipsVisible(true);
  help->addAction(acAbout);
  help->addAction(acManual);
  acCheckForUpdates = help->addAction(Tr("Check for Updates"));
  connect(acCheckForUpdates, &QAction::triggered, this, [this] { CheckForUpdates(); });
  help->addSeparator();
  QMenu* languages = help->addMenu(Tr("Language"));
  FLanguages = new QActionGroup(this);
  for (const std::string& name : Lang().GetLanguageNames()) {
    QAction* a = languages->addAction(QString::fromStdString(LanguageMenuText(name)));
    a->setCheckable(true);
    a->setChecked(name == Lang().CurrentLanguage());
    FLanguages->addAction(a);
    connect(a, &QAction::triggered, this, [this, name] { ChooseLanguage(name); });
  }

  pmOperations = new QMenu(this);
  pmOperations->addAction(acWebPage);
  pmOperations->addAction(acProperties);
  pmOperations->addAction(acActivity);
  // A shortcut works only for an action that a shown widget of the window
  // carries: Activity is on no bar, so the window itself carries it.
  addAction(acActivity);

  pmTrayIcon = new QMenu(this);
  pmTrayIcon->addAction(acShow);
  pmTrayIcon->setDefaultAction(acShow);
  pmTrayIcon->addSeparator();
  pmTrayIcon->addAction(acScanNow);
  pmTrayIcon->addAction(acSettings);
  pmTrayIcon->addSeparator();
  pmTrayIcon->addAction(acQuit);
}

void TfmMRVMain::CreateTrayIcon()
{
  FTrayIcon = std::make_unique<TTrayIcon>("Mirevane");
  FTrayIcon->SetPopupMenu(pmTrayIcon);
  FTrayIcon->OnClick = [this] { ShowMainWindow(); };
  // Every size rendered at build time, so that a panel of 24 or 32 pixels
  // (or one at 200 %) draws a picture of its own size, not an enlarged one.
  const QIcon pictures = ProgramIcon();
  FTrayIcon->SetIcon(pictures.isNull() ? MarkIcon(QColor(0x00, 0x78, 0xD4), TrayPictureSize(FTrayIcon->GetIconSize()))
                                       : pictures);
}

void TfmMRVMain::LoadSettings()
{
  TSettingsLinks links;
  links.Ranges = &FCycle->CustomRanges;
  links.Update = FOnlineUpdate.get();
  links.CurrentLanguage = Lang().CurrentLanguage();
  links.OsDarkTheme = [] { return OS().IsDarkTheme(); };
  // The mail password stays in the secret store until something needs it.
  FSettings.LoadSettings(
      Database(), []() -> TSecretStore& { return SecretStore(); }, links);
  EmailSender().RelayUrl = FSettings.Values.MailRelayUrl;
  EmailSender().RelayFromAddress = FSettings.Values.MailRelayFromAddress;
  Formatter().MacStyle = static_cast<uint8_t>(FSettings.Values.ViewMACSeparator);
  for (QAction* a : FMacStyles->actions())
    a->setChecked(a->data().toInt() == FSettings.Values.ViewMACSeparator);
  for (QAction* a : FDensities->actions())
    a->setChecked(a->data().toInt() == FSettings.Values.ViewTreeDensity);
  acDarkMode->setChecked(FSettings.Values.DarkMode);
  FSettings.Values.Language = Lang().CurrentLanguage();
  const int sortColumn = FSettings.Values.GenSortColumn;
  stMainView->Header().SetSortDirection(FSettings.Values.GenSortDesc ? sdDescending : sdAscending);
  stMainView->Header().SetSortColumn(sortColumn >= 0 && sortColumn < DeviceColumnCount ? sortColumn : NoColumn);
  ListDensity() = FSettings.Values.ViewTreeDensity == 0   ? vdCompact
                  : FSettings.Values.ViewTreeDensity == 1 ? vdStandard
                                                          : vdExpanded;
  stMainView->SetDensity(ListDensity());
  // The device catalog follows the first frame (LoadCatalog).
  PartialList().LoadFromDb();
  LoadColumnLayout();
  FColumnsMenu->clear();
  for (int c = 0; c < DeviceColumnCount; ++c) {
    QAction* a = FColumnsMenu->addAction(Tr(DeviceColumnHeader(c)));
    a->setCheckable(true);
    a->setChecked(stMainView->ColumnVisible(c));
    connect(a, &QAction::toggled, this, [this, c](bool on) { ToggleColumnVisible(c, on); });
  }
}

void TfmMRVMain::LoadColumnLayout()
{
  TDatabase& db = Database();
  std::vector<TDeviceListView::TColumnLayout> layout;
  db.WithStatement("SELECT * FROM COLUMN_LAYOUT ORDER BY COLUMN_INDEX", [&] {
    while (db.Step())
      layout.push_back({db.ColumnInt("COLUMN_INDEX"), db.ColumnInt("POSITION"), db.ColumnInt("VISIBLE") != 0});
  });
  stMainView->ApplyColumnLayout(layout);
}

void TfmMRVMain::SaveColumnLayout()
{
  TDatabase& db = Database();
  db.WithStatement("INSERT OR REPLACE INTO COLUMN_LAYOUT (COLUMN_INDEX, POSITION, VISIBLE) VALUES (:COLUMN_INDEX, "
                   ":POSITION, :VISIBLE)",
                   [&] {
                     for (const TDeviceListView::TColumnLayout& c : stMainView->ColumnLayout()) {
                       db.BindInt("COLUMN_INDEX", c.Column);
                       db.BindInt("POSITION", c.Position);
                       db.BindInt("VISIBLE", c.Visible ? 1 : 0);
                       db.ExecPrepared();
                     }
                   });
}

void TfmMRVMain::ToggleColumnVisible(int Column, bool Visible)
{
  stMainView->SetColumnVisible(Column, Visible);
}

void TfmMRVMain::SaveSettings()
{
  FSettings.Values.GenSortColumn = stMainView->Header().SortColumn();
  if (FSettings.Values.GenSortColumn < 0 || FSettings.Values.GenSortColumn >= DeviceColumnCount)
    FSettings.Values.GenSortColumn = -1;
  FSettings.Values.GenSortDesc = stMainView->Header().SortDirection() == sdDescending ? 1 : 0;
  TSettingsLinks links;
  links.Ranges = &FCycle->CustomRanges;
  links.Update = FOnlineUpdate.get();
  links.CurrentLanguage = FSettings.Values.Language.empty() ? Lang().CurrentLanguage() : FSettings.Values.Language;
  FSettings.Values.DarkMode = acDarkMode->isChecked();
  FSettings.SaveSettings(Database(), links, [this] { SaveColumnLayout(); });
}

void TfmMRVMain::ApplyAllSettings()
{
  try {
    ApplySettings(FSettings.Values, *this);
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TfmMRVMain::StartUpStep()
{
  // A window closed before its loop ran never starts up.
  if (FClosing)
    return;
  if (FSettings.Values.GenIfName.empty() && !FStartsWithWindows && SettingsOnFirstStart)
    SettingsExecute();
  FOnlineUpdate->CheckPeriodically();
  FReady = true;
  RefreshStatusLine();
}

void TfmMRVMain::CheckForUpdates()
{
  FAskAutoUpdate = true;
  FOnlineUpdate->Check(false);
}

void TfmMRVMain::UpdateCheckDone()
{
  // After a check the user asked for, while automatic checks are off: the
  // question whether to check automatically from now on.
  if (!FAskAutoUpdate || FClosing)
    return;
  FAskAutoUpdate = false;
  // Nothing to check automatically without a version file's address.
  if (FOnlineUpdate->AutoCheck || FOnlineUpdate->VersionUrl.empty())
    return;
  const std::string question =
      FormatText(FOnlineUpdate->Translate("Would you like to check for new versions of %s automatically?"),
                 std::vector<TFormatArg>{std::string("Mirevane")});
  if (!UpdateMessageHandler(umQuestion, question))
    return;
  FOnlineUpdate->AutoCheck = true;
  FSettings.Values.AutoUpdateEnabled = true;
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TfmMRVMain::ScanFromCommandLine()
{
  if (FCycle->IsScanDue() || FCycle->IsScanning())
    return;
  FCycle->UpdateAdapterState();
  if ((FCycle->AdapterState() != asReady && !FSettings.Values.GenIfName.empty()) || FSettingsOpen)
    FCycle->SetScanPending(true);
  else
    FCycle->StartScan(false);
}

void TfmMRVMain::MainTimer()
{
  // Programs the windows opened links with (xdg-open) are collected as soon
  // as they end.
  OS().ReapChildren();
  if (!FReady)
    return;
  FCycle->UpdateAdapterState();
  RefreshStatusLine();
  FCycle->TimerTick(FSettingsOpen);
}

void TfmMRVMain::RefreshStatusLine()
{
  TStatusLine line = BuildStatusLine(*FCycle, SvgByName, Now());
  const std::string body = StatusLineBody(line);
  hvStatus->setToolTip(QString::fromStdString(line.Hint));
  if (!isVisible() || body == FStatusBody)
    return;
  FStatusBody = body;
  hvStatus->SetLine(StatusLineCss, std::vector<TStatusPart>(line.Parts.begin(), line.Parts.end()));
}

void TfmMRVMain::ScanNow()
{
  LoadCatalog();
  if (FCycle->IsScanning())
    FCycle->StopScan();
  else
    FCycle->StartScan(false);
}

void TfmMRVMain::ShowMainWindow()
{
  if (isMinimized())
    showNormal();
  show();
  raise();
  activateWindow();
}

void TfmMRVMain::QuitApp()
{
  FQuitting = true;
  FCycle->SetQuitting();
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShowError(e);
  }
  close();
  QuitApplication();
}

std::vector<TManualCommand> TfmMRVMain::ManualCommands() const
{
  std::vector<TManualCommand> commands;
  // The tool bar's commands first, under the window's name, then each menu's.
  // What the commands without a hint of their own do, by their English captions.
  static const std::map<std::string, const char*> described = {
      {"User Manual", "Open this manual"},
      {"Quit", "End the program, also when it stays in the notification area"},
      {"Dark Mode", "Show the windows in dark colours after a restart"},
      {"Visible Columns", "Show or hide the columns of the device list"},
      {"MAC Address Format", "Choose how MAC addresses are written"},
      {"Row Spacing", "Choose the height of the list's rows"},
      {"Check for Updates", "Ask the maker's web site whether a newer version is available"},
      {"Language", "Choose the language of the windows after a restart"},
  };
  const auto command = [](const std::string& Menu, QAction* A) {
    TManualCommand c;
    c.Menu = Menu;
    c.Caption = WithoutMnemonic(A->text().toStdString());
    if (!A->menu())
      c.Hint = WithoutMnemonic(A->toolTip().toStdString());
    if (c.Hint.empty() || c.Hint == c.Caption)
      if (const auto it = described.find(Lang().EnglishOf(c.Caption)); it != described.end())
        c.Hint = Lang().Translate(it->second);
    c.Keys = A->shortcut().toString(QKeySequence::NativeText).toStdString();
    return c;
  };
  for (QAction* a : tbMain->actions())
    if (!a->isSeparator())
      commands.push_back(command("Mirevane", a));
  for (QAction* title : menuBar()->actions()) {
    QMenu* menu = title->menu();
    if (!menu)
      continue;
    const std::string menuName = WithoutMnemonic(title->text().toStdString());
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->isVisible())
        commands.push_back(command(menuName, a));
    }
  }
  return commands;
}

void TfmMRVMain::OpenManual(bool Identify)
{
  std::string error;
  const std::string page = WriteManualPages(ManualCommands(), SettingsPageTexts(), Identify, error);
  if (page.empty()) {
    ShowError(error, "");
    return;
  }
  OS().OpenDocument(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
}

void TfmMRVMain::RestartApp()
{
  // A list that shows a scan's devices is filled again at once.
  if (stMainView->RootNodeCount() > 0)
    OS().ExtraRestartParams.push_back("/scan");
  QuitApp();
}

void TfmMRVMain::SecondInstanceHandler(const std::vector<std::string>&)
{
  ShowMainWindow();
}

TFoundDeviceItem* TfmMRVMain::FirstSelected() const
{
  return stMainView->FirstSelectedItem();
}

void TfmMRVMain::UpdateActions()
{
  const bool scanning = FCycle->IsScanning();
  acScanNow->setEnabled(!FCycle->Stopping() && (scanning || (FCycle->AdapterState() == asReady && !FSettingsOpen)));
  const TFoundDeviceItem* first = FirstSelected();
  acWebPage->setEnabled(first && first->WebPort != 0);
  acActivity->setEnabled(first != nullptr);
  acProperties->setEnabled(first != nullptr);
  acSettings->setEnabled(!scanning && !FSettingsOpen);
  acCatalog->setEnabled(!scanning);
  // The list's own rule for its Save to File command.
  acSaveToFile->setEnabled(stMainView->RootNodeCount() != 0);
}

void TfmMRVMain::SettingsExecute()
{
  if (FSettingsOpen)
    return;
  LoadCatalog();
  FSettingsOpen = true;
  try {
    TfmSettings dlg(this);
    TSettings& v = FSettings.Values;
    dlg.SetAdapterContext(v.GenIfName, FCycle->EnsureAdapters());
    v.AdvCustRange = FCycle->CustomRanges.GetText();
    v.AutoUpdateEnabled = FOnlineUpdate->AutoCheck;
    // The dialog shows the mail password: it is read from the store now.
    if (!FSettings.EnsurePassword())
      ShowError(FSettings.PasswordError, "");
    dlg.LoadFrom(v);
    dlg.OnStorePassword = [this](const std::string& Password) { FSettings.StorePassword(Password); };
    const bool accepted = OnRunSettings ? OnRunSettings(dlg) : dlg.exec() == mrOk;
    if (accepted) {
      dlg.StoreTo(v);
      if (!FSettings.PasswordLoaded() && !v.AdvMailPassword.empty())
        FSettings.PasswordReplaced();
      FCycle->CustomRanges.SetText(v.AdvCustRange);
      FOnlineUpdate->AutoCheck = v.AutoUpdateEnabled;
      if (TSondrik* client = RecognitionClient.load())
        client->SetEnabled(v.AdvOnlineRecog);
      FStartsWithWindows = dlg.AutoRunStatus->IsEnabled();
      ApplyPrefixRulesToCatalog();
      FCycle->ScheduleNextScan();
      try {
        SaveSettings();
      } catch (const ESettingsError& e) {
        // Only the password was not kept; everything else is saved and
        // takes effect below.
        ShowError(e);
      }
    }
  } catch (const std::exception& e) {
    // The dialog's work failed part way: nothing after it runs as if it
    // had succeeded.
    FSettingsOpen = false;
    ShowError(e);
    return;
  }
  FSettingsOpen = false;
  ApplyAllSettings();
  FCycle->UpdateAdapterState();
  RefreshStatusLine();
}

void TfmMRVMain::SetMacStyle(int Style)
{
  FSettings.Values.ViewMACSeparator = Style;
  Formatter().MacStyle = static_cast<uint8_t>(Style);
  for (QAction* a : FMacStyles->actions())
    a->setChecked(a->data().toInt() == Style);
  stMainView->SetMacSample();
  stMainView->viewport()->update();
}

void TfmMRVMain::SetRowSpacing(int Density)
{
  FSettings.Values.ViewTreeDensity = Density == 0 ? 0 : Density == 1 ? 1 : 2;
  ListDensity() = static_cast<TBxDensity>(FSettings.Values.ViewTreeDensity);
  stMainView->SetDensity(ListDensity());
  SaveSettings();
}

void TfmMRVMain::ChooseLanguage(const std::string& Name)
{
  if (Name == FSettings.Values.Language)
    return;
  FSettings.Values.Language = Name;
  SaveSettings();
  if (Name != Lang().CurrentLanguage())
    TRestarter::AskRestart([this] { RestartApp(); });
}

bool TfmMRVMain::ClosesToTray() const
{
  return (FSettings.Values.GenMinToTray || FStartsWithWindows) && !FQuitting && TTrayIcon::IsSupported();
}

void TfmMRVMain::closeEvent(QCloseEvent* E)
{
  if (ClosesToTray()) {
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      ShowError(e);
    }
    hide();
    E->ignore();
    return;
  }
  FQuitting = true;
  FCycle->SetQuitting();
  E->accept();
  QuitApplication();
}

void TfmMRVMain::showEvent(QShowEvent* E)
{
  QMainWindow::showEvent(E);
  if (FFirstShow) {
    FFirstShow = false;
    // Wide enough for the list's columns and for every tool button.
    stMainView->FitFormWidth();
    EnsureToolBarFits(this, tbMain);
    RefreshStatusLine();
  }
}

// ---- TScanHost ----

void TfmMRVMain::RowsCleared()
{
  stMainView->Clear();
}

void TfmMRVMain::RowAdded(TFoundDeviceItem& Item)
{
  stMainView->AddItem(Item);
}

void TfmMRVMain::RowReplaced(TFoundDeviceItem& Item)
{
  stMainView->ReplaceNodeItem(Item);
}

void TfmMRVMain::OrderRows(std::vector<TFoundDeviceItem*>& Rows)
{
  std::vector<TFoundDeviceItem*> order = stMainView->Items();
  if (order.size() == Rows.size())
    Rows = std::move(order);
}

void TfmMRVMain::ScanCommandChanged(bool Scanning)
{
  acScanNow->setIcon(ToolbarIcon(Scanning ? tpStop : tpScan));
  acScanNow->setText(Tr(Scanning ? "Stop Now" : "Scan Now"));
  acScanNow->setToolTip(Tr(Scanning ? "Stop scanning the network" : "Scan the network (refresh the display)"));
}

void TfmMRVMain::ShowError(const std::string& Text, const std::string& Detail)
{
  if (OnError) {
    OnError(Text, Detail);
    return;
  }
  ShowErrorText(Text, Detail);
}

void TfmMRVMain::ShowError(const std::exception& E)
{
  ShowError(E.what(), "");
}

void TfmMRVMain::ShowAlert(const std::string& Title, const std::vector<std::pair<std::string, std::string>>& Devices)
{
  // Only one alert window: the old one goes without bringing this window up.
  if (FAlert) {
    FAlert->OnCloseReaction = nullptr;
    FAlert->close();
  }
  auto* popup = new TfmNotifyPopup(this, &stMainView->Pictures());
  popup->OnCloseReaction = [this] { NotifyPopupClose(); };
  popup->OnHelp = [this] { OpenManual(true); };
  popup->SetTitle("%s", {Title});
  for (const auto& [ip, mac] : Devices)
    popup->AddDevice(ip, mac);
  popup->adjustSize();
  if (isVisible() && !isMinimized())
    popup->move(geometry().center() - popup->rect().center());
  FAlert = popup;
  popup->show();
}

void TfmMRVMain::NotifyPopupClose()
{
  ShowMainWindow();
  QTimer::singleShot(0, this, [this] { SelectFirstUnknown(); });
}

void TfmMRVMain::SelectFirstUnknown()
{
  for (PBraxelNode n = stMainView->GetFirst(); n; n = stMainView->GetNext(n)) {
    const TFoundDeviceItem* item = stMainView->NodeItem(n);
    const TDeviceItem* rec = item ? DeviceDict().Find(item->Mac) : nullptr;
    if (item && (!rec || !rec->Known)) {
      stMainView->SelectNode(n);
      return;
    }
  }
}

// ---- TSettingsHost ----

void TfmMRVMain::PurgeOldData(uint8_t Retention)
{
  // Before the catalog is read, the purge waits for it (LoadCatalog).
  if (!FCatalogLoaded) {
    FPendingPurge = Retention;
    return;
  }
  Database().PurgeOldData(Retention);
}

void TfmMRVMain::SetTrayIconVisible(bool Visible)
{
  FTrayIcon->SetVisible(Visible);
}

bool TfmMRVMain::TrayIconVisible()
{
  return FTrayIcon->Visible() && TTrayIcon::IsSupported();
}

void TfmMRVMain::StartDhcpMonitor(int32_t RetryCount)
{
  FDhcpMonitor = std::make_unique<TDhcpThread>(
      [this](const TIPAddr& Addr, const THWAddr& Mac) {
        LoadCatalog();
        FCycle->DhcpDeviceFound(Addr, Mac);
      },
      RetryCount);
  // Without the right to UDP port 67 it watches the neighbour table only:
  // the user is told once.
  if (!FDhcpMonitor->BindNote().empty())
    FCycle->AddStatusNote(FDhcpMonitor->BindNote(), RightsCommand(ProgramPath()));
}

void TfmMRVMain::EnsureMailPassword()
{
  // A store that does not give it leaves the password empty: the server's
  // refusal then reaches the user as every failed alert mail does.
  FSettings.EnsurePassword();
}

void TfmMRVMain::ShowStatusNote()
{
  const TScanCycle::TStatusNote note = FCycle->TakeStatusNote();
  if (note.Text.empty())
    return;
  // The whole note and the command line it speaks of, to copy (Ctrl+C).
  const std::string text = note.Detail.empty() ? note.Text : note.Text + "\n\n" + note.Detail;
  if (OnError)
    OnError(text, "");
  else
    ShowBoxHtml(bkSecurity, TextToHtml(text));
  RefreshStatusLine();
}

void TfmMRVMain::StopDhcpMonitor()
{
  FDhcpMonitor.reset();
}
