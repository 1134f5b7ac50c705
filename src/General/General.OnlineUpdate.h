// The update check: downloads the maker's small version file on a thread of
// its own and compares it with the running version; any difference counts
// as new. Checks run on demand (always reported) or at start-up when the
// last one lies more than 7 days back (reported only when a new version
// exists). Outcomes reach the main thread through the owner's handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

class ECannotReadLocal : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class ECannotReadRemote : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TUpdateResult : uint8_t {
  urSameVersion = 0,
  urNewVersion = 1,
  urLocalUnreadable = 2,
  urRemoteUnreadable = 3,
  urUnexpected = 4,
};

// The settings that hold the two addresses (texts; empty means none is
// configured, and a check started by the user then says so).
constexpr const char* UpdateVersionUrlSetting = "UpdateVersionUrl";
constexpr const char* UpdateProductPageUrlSetting = "UpdateProductPageUrl";

// Message kinds of OnMessage.
enum TUpdateMessageKind : uint8_t { umInformation = 0, umError = 1, umQuestion = 2 };

// The translation of an update text for language: the translation engine's
// when language is the one it shows, else the English text.
std::string TranslateUpdateText(const std::string& language, const std::string& text);

// The version the program reports (the build's product version).
std::string ProductVersion();

// True for a version text: 1 to 64 letters, digits and ". - + _".
bool IsVersionText(const std::string& text);

// One check's work, done on the check's thread: fetches url with the
// query "ver" and "random", compares the trimmed answer with local.
struct TUpdateCheckOutcome {
  TUpdateResult Result = urUnexpected;
  std::string LocalVersion, RemoteVersion;
  std::string ErrorText; // why the remote version could not be read
};
// The longest a version file may take to arrive, in seconds.
constexpr int32_t VersionFileTimeout = 60;
TUpdateCheckOutcome RunUpdateCheck(const std::string& url, const std::string& localVersion,
                                   const std::atomic<bool>* cancel = nullptr, const std::string& caFile = "",
                                   int32_t totalTimeout = VersionFileTimeout);

class TOnlineUpdate {
public:
  TOnlineUpdate(std::string versionUrl, std::string productPageUrl);
  // A running check is cancelled and waited for; it reports to nobody.
  ~TOnlineUpdate();
  TOnlineUpdate(const TOnlineUpdate&) = delete;
  TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

  std::string Language = "English";
  bool AutoCheck = false;
  // Day number (whole days of a date-time) of the last completed check.
  int32_t LastCheck = 0;
  std::string VersionUrl;
  std::string ProductPageUrl;
  // The version compared; the build's product version unless set.
  std::string LocalVersion;
  // Trusted roots for an https version URL; empty for the system's.
  std::string CaFile;

  // Shows a message; the result answers a question.
  std::function<bool(TUpdateMessageKind kind, const std::string& text)> OnMessage;
  // Tells of a new version; true asks for the product page.
  std::function<bool(const std::string& localVersion, const std::string& remoteVersion)> OnNewVersion;
  // Opens a URL with the desktop's handler (the main window gives the OS
  // services' OpenDocument).
  std::function<bool(const std::string& url)> OnOpenUrl;
  // Called on the main thread after every finished check, after the report.
  std::function<void(const TUpdateCheckOutcome&)> OnCheckDone;

  // At start-up: a silent check when AutoCheck is on and more than 7 whole
  // days passed since LastCheck.
  void CheckPeriodically();
  // Starts a check; with one running, a non-silent call makes it report.
  void Check(bool silent);
  bool Checking() const { return Running != nullptr; }
  std::string Translate(const std::string& text) const { return TranslateUpdateText(Language, text); }

private:
  struct TCheck;
  void ThreadDone(const std::shared_ptr<TCheck>& check);
  std::shared_ptr<TCheck> Running;
};
