// The main window: the tool bar, the device list, the status line, the
// notification-area icon and the 500 ms timer that drives the scan cycle.
// It owns the settings model, the scan cycle and the DHCP monitor, and it
// can live hidden in the notification area when the desktop has one.
#pragma once

#include "Base/Base.MainThread.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.NotifyPopup.h"
#include "GUI/GUI.ScanCycle.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.StatusLine.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QTimer;
class QToolBar;
class TDarkMode;
class TDhcpThread;
class TOnlineUpdate;
class TfmSettings;
class TTrayIcon;
namespace FormHtmlView {
class TVantrelHtmlView;
}

// Worker results reach the main thread through the Qt event loop.
class TQtMainThreadQueue : public TMainThreadQueue {
public:
  void Queue(std::function<void()> Call) override;
};

class TfmMRVMain : public QMainWindow, public TScanHost, public TSettingsHost {
  Q_OBJECT
public:
  // StartedAtLogin: the program was started by the desktop's autostart
  // entry (the window then starts hidden when there is a notification area).
  TfmMRVMain(const std::vector<std::string>& Params, bool StartedAtLogin, QWidget* Parent = nullptr);
  ~TfmMRVMain() override;

  // ---- commands ----
  void ScanNow();
  // The settings dialog, and after OK the settings it changed.
  void SettingsExecute();
  // Shows the settings dialog modally: true for OK (tests replace it).
  std::function<bool(TfmSettings&)> OnRunSettings;
  // Whether the first start without an adapter opens the settings dialog.
  static inline bool SettingsOnFirstStart = true;
  void ShowMainWindow();
  void QuitApp();
  // The action of a restart the program asks for: Quit, and the new start
  // scans at once when the list shows devices now.
  void RestartApp();
  // The status line's note in full, with the command that gives the rights
  // it speaks of (a click on the note); it is not shown again.
  void ShowStatusNote();
  // Writes the user manual anew and opens it (Identify: its section on
  // identifying devices, as the alert window's Help).
  void OpenManual(bool Identify);
  // The commands of the menu bar, for the manual.
  std::vector<struct TManualCommand> ManualCommands() const;
  void SecondInstanceHandler(const std::vector<std::string>& Params);
  void SetMacStyle(int Style);
  // The list's visible columns and their order, kept in COLUMN_LAYOUT.
  void LoadColumnLayout();
  void SaveColumnLayout();
  void ToggleColumnVisible(int Column, bool Visible);
  void SetRowSpacing(int Density);
  // Keeps Name as the language of the next start; a restart is offered when
  // it is not the running one.
  void ChooseLanguage(const std::string& Name);
  // Enables and checks the commands by their rules (the idle handler).
  void UpdateActions();

  // ---- what tests and the lab look at ----
  TSettingsModel& SettingsModel() { return FSettings; }
  TScanCycle& Cycle() { return *FCycle; }
  TDeviceListView* DeviceList() const { return stMainView; }
  QToolBar* ToolBar() const { return tbMain; }
  FormHtmlView::TVantrelHtmlView* StatusView() const { return hvStatus; }
  TTrayIcon* TrayIcon() const { return FTrayIcon.get(); }
  TDarkMode* DarkMode() const { return FDarkMode; }
  QAction* ScanAction() const { return acScanNow; }
  QAction* WebPageAction() const { return acWebPage; }
  QAction* SaveAction() const { return acSaveToFile; }
  TOnlineUpdate& OnlineUpdate() { return *FOnlineUpdate; }
  QActionGroup* LanguageActions() const { return FLanguages; }
  const std::string& StatusHtml() const { return FStatusBody; }
  bool Ready() const { return FReady; }
  bool Quitting() const { return FQuitting; }
  TfmNotifyPopup* AlertWindow() const { return FAlert.data(); }
  // Whether closing the window only hides it: asked for (or started with
  // the desktop) and a notification area to come back from.
  bool ClosesToTray() const;
  void RefreshStatusLine();
  void MainTimer();

  // ---- TScanHost ----
  void RowsCleared() override;
  void RowAdded(TFoundDeviceItem& Item) override;
  void RowReplaced(TFoundDeviceItem& Item) override;
  void OrderRows(std::vector<TFoundDeviceItem*>& Rows) override;
  void ScanCommandChanged(bool Scanning) override;
  void ShowError(const std::string& Text, const std::string& Detail) override;
  void ShowAlert(const std::string& Title, const std::vector<std::pair<std::string, std::string>>& Devices) override;
  void SaveSettings() override;
  void StatusChanged() override { RefreshStatusLine(); }
  void EnsureMailPassword() override;

  // ---- TSettingsHost ----
  void PurgeOldData(uint8_t Retention) override;
  bool StartsAtLogin() override { return FStartsWithWindows; }
  void SetTrayIconVisible(bool Visible) override;
  bool TrayIconVisible() override;
  bool DhcpMonitorRunning() override { return FDhcpMonitor != nullptr; }
  void StartDhcpMonitor(int32_t RetryCount) override;
  void StopDhcpMonitor() override;
  bool WindowVisible() override { return isVisible(); }
  void ShowWindow() override { ShowMainWindow(); }
  void ShowError(const std::exception& E) override;

  // Error boxes go here instead when set (tests and the lab).
  std::function<void(const std::string& Text, const std::string& Detail)> OnError;

protected:
  void closeEvent(QCloseEvent* E) override;
  void showEvent(QShowEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;

private:
  void CreateActions();
  void CreateTrayIcon();
  void StartUpStep();
  void ScanFromCommandLine();
  // The device catalog with its relabelled comments, then the purge of old
  // data that waited for it; the first call does the work. The empty list
  // of a new start shows none of it, so it comes after the first frame,
  // and every command that reads the catalog calls it first.
  void LoadCatalog();
  // After the first frame (or at once for a window that is not shown, or
  // when no frame has come within a moment): the catalog, then the queued
  // start-up steps in the order they were queued.
  void AfterFirstFrame();
  void CheckForUpdates();
  void UpdateCheckDone();
  void LoadSettings();
  void ApplyAllSettings();
  void NotifyPopupClose();
  void SelectFirstUnknown();

  TSettingsModel FSettings;
  std::unique_ptr<TScanCycle> FCycle;
  std::unique_ptr<TDhcpThread> FDhcpMonitor;
  std::unique_ptr<TOnlineUpdate> FOnlineUpdate;
  std::unique_ptr<TTrayIcon> FTrayIcon;
  TDarkMode* FDarkMode = nullptr;
  QPointer<TfmNotifyPopup> FAlert;

  QToolBar* tbMain = nullptr;
  TDeviceListView* stMainView = nullptr;
  FormHtmlView::TVantrelHtmlView* hvStatus = nullptr;
  QTimer* tmMain = nullptr;
  QMenu* pmTrayIcon = nullptr;
  QAction *acScanNow = nullptr, *acSettings = nullptr, *acProperties = nullptr, *acManual = nullptr,
          *acCatalog = nullptr, *acSaveToFile = nullptr, *acShow = nullptr, *acQuit = nullptr, *acWebPage = nullptr,
          *acActivity = nullptr, *acAbout = nullptr, *acDarkMode = nullptr, *acCheckForUpdates = nullptr;
  QActionGroup* FDensities = nullptr;
  QMenu* FColumnsMenu = nullptr;
  QActionGroup* FLanguages = nullptr;
  QMenu* pmOperations = nullptr;
  TFoundDeviceItem* FirstSelected() const;
  QActionGroup* FMacStyles = nullptr;

  std::string FStatusBody;
  bool FReady = false, FStartsWithWindows = false, FQuitting = false, FClosing = false, FSettingsOpen = false;
  bool FFirstShow = true;
  bool FCatalogLoaded = false, FFirstFrameDone = false;
  std::optional<uint8_t> FPendingPurge;
  std::vector<std::function<void()>> FAfterFirstFrame;
  // A check the user asked for is running: its end may ask about
  // automatic checks.
  bool FAskAutoUpdate = false;
};
