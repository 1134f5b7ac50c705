// The settings model: every setting is a typed name/value pair in the
// CONFIG table. The main window loads them all once at start, hands some to
// the objects that use them (update checker, custom ranges, MAC format),
// saves them all in one transaction and applies those that need an action.
// The mail password never reaches the database: it lives in the secret
// store, the table keeps a marker. Main thread only.
#pragma once

#include "Base/Base.DateTime.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class TDatabase;
class TOnlineUpdate;
class TCustomRange;
class TSecretStore;

// Limits of the settings dialog; stored values outside them are clamped.
constexpr int32_t MinMaxThreads = 64, MaxMaxThreads = 256;
constexpr int32_t MinRetryAttempts = 1, MaxRetryAttempts = 10;
constexpr int32_t MinRescanFreq = 0, MaxRescanFreq = 1440;

// The password could not be kept in the secret store (the other settings
// were saved).
class ESettingsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TSettings {
  int32_t GenRescanFreq = 30; // minutes; 0: no schedule
  TDateTime GenNextRescan = 0;
  std::string GenIfName;
  int32_t GenMaxThreads = 128;
  int32_t GenRetryAttempts = 2;
  bool GenMinToTray = false;
  int32_t GenSortColumn = 0; // -1: unsorted
  int32_t GenSortDesc = 0;
  std::string GenSoundAlert;
  std::string GenExecCommand;
  bool AutoUpdateEnabled = true; // kept in the update checker when one is given
  int32_t AutoUpdateChecked = 0; // whole days
  std::string AdvCustRange;      // kept in the custom ranges when they are given
  bool AdvAutoKnownLaa = false;
  bool AdvDhcpMonitor = true;
  // Online recognition, stored as "OnlineRecognition": off unless the user
  // switches it on, because it sends data about the devices found to the
  // recognition service.
  bool AdvOnlineRecog = false;
  int32_t AdvDataRetention = 1;
  bool AdvAutoSmtp = false; // true by default where a mail relay is set
  // The mail relay (read only): endpoint and sender; empty: none.
  std::string MailRelayUrl;
  std::string MailRelayFromAddress;
  bool AdvEmailOnce = true;
  bool AdvEnableMail = false;
  std::string AdvMailServer;
  std::string AdvRecipients;
  std::string AdvMailUserName;
  std::string AdvMailPassword; // in the clear in memory only
  int32_t AdvMailConnection = 0;
  int32_t ViewMACSeparator = 1; // also the formatter's style
  bool DarkMode = false;
  int32_t ViewTreeDensity = 1;
  std::string Language; // FLanguage: written by SaveSettings
  // The recognition service's address and client phrase (base64): read
  // only; the dialog does not edit them and SaveSettings leaves them as
  // they are stored.
  std::string RecognitionEndpoint;
  std::string RecognitionClientPhrase;

  ~TSettings();
};

// What LoadSettings and SaveSettings hand the values to and take them from
// (each may be missing).
struct TSettingsLinks {
  TOnlineUpdate* Update = nullptr;
  TCustomRange* Ranges = nullptr;
  // The language the translation engine shows now.
  std::string CurrentLanguage = "English";
  // The desktop's dark-theme state: the default of DarkMode, asked only
  // when no choice is stored (asking the desktop runs programs). None: not dark.
  std::function<bool()> OsDarkTheme;
};

class TSettingsModel {
public:
  TSettings Values;

  using TStoreSource = std::function<TSecretStore&()>;
  // Reads every key (absent ones give their defaults, limits are clamped),
  // the password from Store. A password the store cannot give stays empty
  // and its stored form is kept as it was; the error is in PasswordError.
  void LoadSettings(TDatabase& Db, TSecretStore& Store, const TSettingsLinks& Links);
  // The same, but the password is read from the store only when it is
  // needed (EnsurePassword): a secret store that is slow to answer keeps
  // nobody waiting who does not send mail. A clear value an older version
  // left in the table is moved into the store at once all the same.
  void LoadSettings(TDatabase& Db, TStoreSource Store, const TSettingsLinks& Links);
  // Reads the password when it was not read yet: true when it is in
  // Values.AdvMailPassword, false with the reason in PasswordError (the
  // stored password is kept as it is).
  bool EnsurePassword();
  bool PasswordLoaded() const { return FPasswordLoaded; }
  // The user typed a new password while the stored one could not be read:
  // the next save stores it.
  void PasswordReplaced();
  // Puts the password the settings dialog shows into the store at once,
  // when it differs from the stored one (an empty field over a stored
  // password that could not be read leaves that one); ESettingsError when
  // the store does not take it.
  void StorePassword(const std::string& Password);
  // Writes every key in one transaction (rolled back and raised again when a
  // write fails); Extra runs inside it (the column layout). The password goes
  // to Store; when the store refuses it, the rest is saved all the same and
  // ESettingsError follows.
  void SaveSettings(TDatabase& Db, TSecretStore& Store, const TSettingsLinks& Links,
                    const std::function<void()>& Extra = {});
  // With the store of the lazy LoadSettings, asked only when the password
  // changed.
  void SaveSettings(TDatabase& Db, const TSettingsLinks& Links, const std::function<void()>& Extra = {});

  std::string PasswordError;

private:
  void ReadPassword(TSecretStore& Store);
  void Save(TDatabase& Db, TSecretStore* Store, const TSettingsLinks& Links, const std::function<void()>& Extra);

  TStoreSource FStore;
  bool FPasswordLoaded = true;
  std::string StoredPassword; // what CONFIG holds for the password
  std::string SavedPassword;  // the password that form stands for
  bool PasswordKnown = true;  // SavedPassword is what the store holds
};

// What ApplySettings acts on (the main window).
class TSettingsHost {
public:
  virtual ~TSettingsHost() = default;
  virtual void PurgeOldData(uint8_t Retention) = 0;
  virtual bool StartsAtLogin() = 0;
  virtual void SetTrayIconVisible(bool Visible) = 0;
  // False also when the desktop has no notification area.
  virtual bool TrayIconVisible() = 0;
  virtual bool DhcpMonitorRunning() = 0;
  // Raises when the monitor cannot start (its port is taken).
  virtual void StartDhcpMonitor(int32_t RetryCount) = 0;
  virtual void StopDhcpMonitor() = 0;
  virtual bool WindowVisible() = 0;
  virtual void ShowWindow() = 0;
  // Shows an error that does not stop the rest.
  virtual void ShowError(const std::exception& E) = 0;
};

void ApplySettings(const TSettings& S, TSettingsHost& Host);
