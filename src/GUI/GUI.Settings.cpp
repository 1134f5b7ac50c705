#include "GUI/GUI.Settings.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Types.h"
#include "Core/Core.CustomRange.h"
#include "Core/Core.Database.h"
#include "Core/Core.Formatter.h"
#include "General/General.Email.h"
#include "General/General.OnlineUpdate.h"
#include "OSUtil/OSUtil.SecretStore.h"
#include "Sondrik/Sondrik.Core.h"

#include <algorithm>
#include <cmath>

TSettings::~TSettings()
{
  secure_zero(AdvMailPassword);
  secure_zero(RecognitionClientPhrase);
}

void TSettingsModel::LoadSettings(TDatabase& Db, TSecretStore& Store, const TSettingsLinks& Links)
{
  LoadSettings(Db, TStoreSource(), Links);
  if (!FPasswordLoaded)
    ReadPassword(Store);
}

bool TSettingsModel::EnsurePassword()
{
  if (!FPasswordLoaded && FStore)
    ReadPassword(FStore());
  return FPasswordLoaded;
}

void TSettingsModel::PasswordReplaced()
{
  FPasswordLoaded = true;
  PasswordKnown = false;
  PasswordError.clear();
}

namespace {

ESettingsError PasswordNotStored(const std::string& Why)
{
  return ESettingsError("The mail password could not be stored: " + Why);
}

} // namespace

void TSettingsModel::StorePassword(const std::string& Password)
{
  if (!FStore || (!FPasswordLoaded && Password.empty()) ||
      (FPasswordLoaded && PasswordKnown && Password == SavedPassword))
    return;
  std::string stored, error;
  if (!WriteMailPassword(FStore(), Password, stored, error))
    throw PasswordNotStored(error);
  StoredPassword = stored;
  secure_zero(SavedPassword);
  SavedPassword = Password;
  PasswordKnown = true;
  FPasswordLoaded = true;
}

void TSettingsModel::ReadPassword(TSecretStore& Store)
{
  TSettings& s = Values;
  secure_zero(s.AdvMailPassword);
  s.AdvMailPassword.clear();
  PasswordError.clear();
  bool changed = false;
  std::string stored = StoredPassword;
  if (ReadMailPassword(Store, stored, s.AdvMailPassword, changed, PasswordError)) {
    // A clear value of an older version is in the store now; the next save
    // writes the marker in its place.
    PasswordKnown = !changed;
    secure_zero(StoredPassword);
    StoredPassword = stored;
    FPasswordLoaded = true;
  } else if (StoredPassword != StoredSecretMarker) {
    // Without the store a clear value of an older version is used as it
    // stands; it leaves the table at the next save all the same.
    PasswordKnown = false;
    s.AdvMailPassword = StoredPassword;
    FPasswordLoaded = true;
  } else {
    // The store holds it but did not give it: it stays there, untouched,
    // until it can be read (or the user types a new one).
    PasswordKnown = true;
  }
  secure_zero(stored);
  secure_zero(SavedPassword);
  SavedPassword = s.AdvMailPassword;
}

void TSettingsModel::LoadSettings(TDatabase& Db, TStoreSource Store, const TSettingsLinks& Links)
{
  MRV_ASSERT_MAIN_THREAD();
  FStore = std::move(Store);
  TSettings& s = Values;
  auto readInt = [&](const char* name, int32_t def) { return Db.ReadConfigInt(name, def); };
  auto readBool = [&](const char* name, bool def) { return Db.ReadConfigBool(name, def); };
  auto readText = [&](const char* name) { return Db.ReadConfigText(name, ""); };

  s.GenRescanFreq = std::clamp(readInt("GenRescanFreq", 30), MinRescanFreq, MaxRescanFreq);
  s.GenNextRescan = Db.ReadConfigDateTime("GenNextRescan", 0);
  s.GenIfName = readText("GenIfName");
  s.GenMaxThreads = std::clamp(readInt("GenMaxThreads", 128), MinMaxThreads, MaxMaxThreads);
  s.GenRetryAttempts = std::clamp(readInt("GenRetryAttempts", 2), MinRetryAttempts, MaxRetryAttempts);
  s.GenMinToTray = readBool("GenMinToTray", false);
  s.GenSortColumn = readInt("GenSortColumn", 0);
  s.GenSortDesc = readInt("GenSortDesc", 0);
  s.GenSoundAlert = readText("GenSoundAlert");
  s.GenExecCommand = readText("GenExecCommand");

  s.Language = Links.CurrentLanguage;
  s.AutoUpdateEnabled = readBool("AutoUpdateEnabled", true);
  const TDateTime checked = Db.ReadConfigDateTime("AutoUpdateChecked", 0);
  s.AutoUpdateChecked = std::isfinite(checked) ? static_cast<int32_t>(std::clamp(std::trunc(checked), -1e9, 1e9)) : 0;
  if (Links.Update) {
    Links.Update->Language = s.Language;
    Links.Update->AutoCheck = s.AutoUpdateEnabled;
    Links.Update->LastCheck = s.AutoUpdateChecked;
  }

  s.AdvCustRange = readText("AdvCustRange");
  if (Links.Ranges) {
    try {
      Links.Ranges->SetText(s.AdvCustRange);
    } catch (const std::exception&) {
      // The items before the first bad one stay; the dialog stores only
      // texts that parse, so this is an edited database.
    }
  }

  s.AdvAutoKnownLaa = readBool("AdvAutoKnownLaa", false);
  s.AdvDhcpMonitor = readBool("AdvDhcpMonitor", true);
  s.AdvOnlineRecog = readBool(OnlineRecognitionSetting, false);
  s.RecognitionEndpoint = readText(RecognitionEndpointSetting);
  secure_zero(s.RecognitionClientPhrase);
  s.RecognitionClientPhrase = readText(RecognitionPhraseSetting);
  s.AdvDataRetention = readInt("AdvDataRetention", 1);
  // The relay is read, never written: the program comes without one.
  // Automatic sending is the default only where there is one.
  s.MailRelayUrl = readText(MailRelayUrlSetting);
  s.MailRelayFromAddress = readText(MailRelayFromSetting);
  s.AdvAutoSmtp = readBool("AdvAutoSmtp", IsMailRelayConfigured(s.MailRelayUrl, s.MailRelayFromAddress));
  s.AdvEmailOnce = readBool("AdvEmailOnce", true);
  s.AdvEnableMail = readBool("AdvEnableMail", false);
  s.AdvMailServer = readText("AdvMailServer");
  s.AdvRecipients = readText("AdvRecipients");
  s.AdvMailUserName = readText("AdvMailUserName");

  StoredPassword = readText("AdvMailPassword");
  secure_zero(s.AdvMailPassword);
  s.AdvMailPassword.clear();
  secure_zero(SavedPassword);
  SavedPassword.clear();
  PasswordError.clear();
  PasswordKnown = true;
  FPasswordLoaded = StoredPassword.empty();
  // A clear value an older version wrote leaves the table now.
  if (!FPasswordLoaded && StoredPassword != StoredSecretMarker && FStore)
    ReadPassword(FStore());

  s.AdvMailConnection = readInt("AdvMailConnection", 0);
  s.ViewMACSeparator = readInt("ViewMACSeparator", 1);
  Formatter().MacStyle = static_cast<uint8_t>(std::clamp(s.ViewMACSeparator, 0, 255));
  s.DarkMode = Db.HasConfig("DarkMode") ? readBool("DarkMode", false) : Links.OsDarkTheme && Links.OsDarkTheme();
  s.ViewTreeDensity = readInt("ViewTreeDensity", 1);
}

void TSettingsModel::SaveSettings(TDatabase& Db, TSecretStore& Store, const TSettingsLinks& Links,
                                  const std::function<void()>& Extra)
{
  Save(Db, &Store, Links, Extra);
}

void TSettingsModel::SaveSettings(TDatabase& Db, const TSettingsLinks& Links, const std::function<void()>& Extra)
{
  Save(Db, nullptr, Links, Extra);
}

void TSettingsModel::Save(TDatabase& Db, TSecretStore* Store, const TSettingsLinks& Links,
                          const std::function<void()>& Extra)
{
  MRV_ASSERT_MAIN_THREAD();
  TSettings& s = Values;
  if (Links.Update) {
    s.AutoUpdateEnabled = Links.Update->AutoCheck;
    s.AutoUpdateChecked = Links.Update->LastCheck;
  }
  if (Links.Ranges)
    s.AdvCustRange = Links.Ranges->GetText();
  s.ViewMACSeparator = Formatter().MacStyle;

  // The password first: only a changed one (or one still in the clear in the
  // table) goes to the store.
  std::string storeError;
  // A password never read stays where it is.
  if (FPasswordLoaded && (!PasswordKnown || s.AdvMailPassword != SavedPassword) && (Store || FStore)) {
    std::string stored;
    if (WriteMailPassword(Store ? *Store : FStore(), s.AdvMailPassword, stored, storeError)) {
      StoredPassword = stored;
      secure_zero(SavedPassword);
      SavedPassword = s.AdvMailPassword;
      PasswordKnown = true;
    } else if (StoredPassword != StoredSecretMarker) {
      // Never leave a clear value behind: without the store the row holds
      // nothing, and the password lives on in memory for the next save.
      StoredPassword.clear();
    }
  }

  {
    TSQLiteTransaction transaction(Db);
    Db.WriteConfig("GenRescanFreq", s.GenRescanFreq);
    Db.WriteConfig("GenNextRescan", TConfigValue::DateTime(s.GenNextRescan));
    Db.WriteConfig("GenIfName", s.GenIfName);
    Db.WriteConfig("GenMaxThreads", s.GenMaxThreads);
    Db.WriteConfig("GenRetryAttempts", s.GenRetryAttempts);
    Db.WriteConfig("GenMinToTray", s.GenMinToTray);
    Db.WriteConfig("GenSortColumn", s.GenSortColumn);
    Db.WriteConfig("GenSortDesc", s.GenSortDesc);
    Db.WriteConfig("GenSoundAlert", s.GenSoundAlert);
    Db.WriteConfig("GenExecCommand", s.GenExecCommand);
    Db.WriteConfig("Language", s.Language);
    Db.WriteConfig("AutoUpdateEnabled", s.AutoUpdateEnabled);
    Db.WriteConfig("AutoUpdateChecked", TConfigValue::DateTime(static_cast<TDateTime>(s.AutoUpdateChecked)));
    Db.WriteConfig("AdvCustRange", s.AdvCustRange);
    Db.WriteConfig("AdvAutoKnownLaa", s.AdvAutoKnownLaa);
    Db.WriteConfig("AdvDhcpMonitor", s.AdvDhcpMonitor);
    Db.WriteConfig(OnlineRecognitionSetting, s.AdvOnlineRecog);
    Db.WriteConfig("AdvDataRetention", s.AdvDataRetention);
    Db.WriteConfig("AdvAutoSmtp", s.AdvAutoSmtp);
    Db.WriteConfig("AdvEmailOnce", s.AdvEmailOnce);
    Db.WriteConfig("AdvEnableMail", s.AdvEnableMail);
    Db.WriteConfig("AdvMailServer", s.AdvMailServer);
    Db.WriteConfig("AdvRecipients", s.AdvRecipients);
    Db.WriteConfig("AdvMailUserName", s.AdvMailUserName);
    Db.WriteConfig("AdvMailPassword", StoredPassword);
    Db.WriteConfig("AdvMailConnection", s.AdvMailConnection);
    Db.WriteConfig("ViewMACSeparator", s.ViewMACSeparator);
    Db.WriteConfig("DarkMode", s.DarkMode);
    Db.WriteConfig("ViewTreeDensity", s.ViewTreeDensity);
    if (Extra)
      Extra();
    transaction.Commit();
  }
  if (!storeError.empty())
    throw PasswordNotStored(storeError);
}

void ApplySettings(const TSettings& S, TSettingsHost& Host)
{
  MRV_ASSERT_MAIN_THREAD();
  Host.PurgeOldData(static_cast<uint8_t>(std::clamp(S.AdvDataRetention, 0, 255)));
  Host.SetTrayIconVisible(S.GenMinToTray || Host.StartsAtLogin());
  if (S.AdvDhcpMonitor && !Host.DhcpMonitorRunning()) {
    try {
      Host.StartDhcpMonitor(S.GenRetryAttempts);
    } catch (const std::exception& e) {
      Host.ShowError(e);
    }
  } else if (!S.AdvDhcpMonitor && Host.DhcpMonitorRunning()) {
    Host.StopDhcpMonitor();
  }
  // A window hidden in the notification area never stays hidden once the
  // icon is gone.
  if (!Host.TrayIconVisible() && !Host.WindowVisible())
    Host.ShowWindow();
}
