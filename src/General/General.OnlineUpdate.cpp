/*
 * Runs the version check on a worker thread and turns its outcome into handler calls on the main
 * thread. Check creates a shared TCheck and starts the worker, which stores the result of
 * RunUpdateCheck and queues a main-thread call; that call reaches ThreadDone, which joins the
 * worker, frees the slot and reports. Running is both the busy flag and the owner that keeps the
 * TCheck alive while the worker uses it.
 */
#include "General/General.OnlineUpdate.h"

#include "Base/Base.Text.h"

#include "Base/Base.DateTime.h"
#include "Base/Base.MainThread.h"
#include "Base/Base.Tick.h"
#include "General/General.Lang.h"
#include "Net/Net.UrlClient.h"

#include <cmath>

namespace {

// The label separator in the languages whose own punctuation differs, as
// their other texts write it ("Appareils connus : %d", "已知设备：%d").
const char* OwnSeparator(const std::string& language)
{
  if (language == "French")
    return " : ";
  if (language == "Chinese (Simplified)" || language == "Chinese (Traditional)")
    return "\uFF1A";
  return nullptr;
}

} // namespace

std::string TranslateUpdateText(const std::string& language, const std::string& text)
{
  // The separator bypasses the dictionary and depends on the language argument alone: French gets
  // " : ", a language without its own form keeps ": ".
  if (text == ": ") {
    const char* own = OwnSeparator(language);
    return own ? own : text;
  }
  TLanguage& lang = Lang();
  // The engine translates only into its current language, so a text asked for in another one comes
  // back in English.
  if (language == lang.CurrentLanguage())
    return lang.Translate(text);
  return text;
}

std::string ProductVersion()
{
#ifdef MRV_PRODUCT_VERSION
  return MRV_PRODUCT_VERSION;
#else
  return std::string();
#endif
}

bool IsVersionText(const std::string& text)
{
  if (text.empty() || text.size() > 64)
    return false;
  // The cast matters because isalnum has undefined behaviour for negative values, which bytes
  // above 0x7F would give where char is signed.
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != '_')
      return false;
  return true;
}

namespace {

} // namespace

TUpdateCheckOutcome RunUpdateCheck(const std::string& url, const std::string& localVersion,
                                   const std::atomic<bool>* cancel, const std::string& caFile, int32_t totalTimeout)
{
  TUpdateCheckOutcome o;
  o.LocalVersion = localVersion;
  // Failures travel as exceptions inside this block and end up as result codes; one that escaped
  // the worker's thread function would terminate the process.
  try {
    TUrlClient client;
    client.CancelFlag = cancel;
    client.CaFile = caFile;
    // Small answers only: a version file is a line.
    client.MaxResponseBytes = 64 * 1024;
    client.TotalTimeout = totalTimeout;
    std::string body;
    // The tick count varies the address between checks, so that a cache is unlikely to answer with
    // an old file.
    const std::string full = url + "?ver=" + localVersion + "&random=" + std::to_string(GetTickCount64());
    if (!client.Get(full, body))
      throw ECannotReadRemote(client.ErrorText.empty() ? "transport error" : client.ErrorText);
    if (client.StatusCode < 200 || client.StatusCode > 299)
      throw ECannotReadRemote("HTTP " + std::to_string(client.StatusCode));
    o.RemoteVersion = TrimAscii(body);
    // Tested after the download, so an unreachable server is reported as urRemoteUnreadable even
    // when the local version is empty.
    if (localVersion.empty())
      throw ECannotReadLocal("no local version");
    if (o.RemoteVersion.empty())
      throw ECannotReadRemote("empty version file");
    if (!IsVersionText(o.RemoteVersion))
      throw ECannotReadRemote("the version file holds no version");
    // The texts are compared for equality, without ordering: with "1.9" installed, both "1.10" and
    // "1.8" yield urNewVersion.
    o.Result = o.RemoteVersion == localVersion ? urSameVersion : urNewVersion;
  } catch (const ECannotReadLocal& e) {
    o.Result = urLocalUnreadable;
    o.ErrorText = e.what();
  } catch (const ECannotReadRemote& e) {
    o.Result = urRemoteUnreadable;
    o.ErrorText = e.what();
  } catch (const std::exception& e) {
    o.Result = urUnexpected;
    o.ErrorText = e.what();
  } catch (...) {
    o.Result = urUnexpected;
  }
  return o;
}

struct TOnlineUpdate::TCheck {
  TOnlineUpdate* Owner = nullptr; // cleared when the controller goes
  std::atomic<bool> Silent{true};
  std::atomic<bool> Cancel{false};
  TUpdateCheckOutcome Outcome;
  std::thread Worker;
};

TOnlineUpdate::TOnlineUpdate(std::string versionUrl, std::string productPageUrl)
    : VersionUrl(std::move(versionUrl)), ProductPageUrl(std::move(productPageUrl)), LocalVersion(ProductVersion())
{
}

TOnlineUpdate::~TOnlineUpdate()
{
  if (!Running)
    return;
  // Clearing Owner first silences a call that is already queued, and setting Cancel before the
  // join lets the download stop early. The join is needed because destroying a joinable
  // std::thread terminates the process.
  Running->Owner = nullptr;
  Running->Cancel = true;
  if (Running->Worker.joinable())
    Running->Worker.join();
}

void TOnlineUpdate::CheckPeriodically()
{
  if (!AutoCheck)
    return;
  // The fraction is dropped before comparing: 7.9 days count as 7 and start nothing, 8.0 days
  // start a check.
  if (std::floor(Now() - static_cast<double>(LastCheck)) > 7)
    Check(true);
}

void TOnlineUpdate::Check(bool silent)
{
  if (Running) {
    // The running check goes from silent to reporting, never back; ThreadDone reads the flag at
    // the end.
    if (!silent)
      Running->Silent = false;
    return;
  }
  if (VersionUrl.empty()) {
    // Nothing to ask: say so when the user asked.
    if (!silent && OnMessage)
      OnMessage(umError, Translate("The address of the version file is not set"));
    return;
  }
  auto check = std::make_shared<TCheck>();
  check->Owner = this;
  check->Silent = silent;
  Running = check;
  // The worker gets copies, so the public fields may change while it runs.
  const std::string url = VersionUrl, local = LocalVersion, ca = CaFile;
  TCheck* raw = check.get();
  // The worker holds no owning pointer, since releasing the last one there would destroy its own,
  // still joinable thread object. The raw pointer stays valid because Running is released only
  // after a join.
  check->Worker = std::thread([raw, check = std::weak_ptr<TCheck>(check), url, local, ca] {
    raw->Outcome = RunUpdateCheck(url, local, &raw->Cancel, ca);
    QueueMainThreadCall([check] {
      if (auto c = check.lock())
        if (c->Owner)
          c->Owner->ThreadDone(c);
    });
  });
}

void TOnlineUpdate::ThreadDone(const std::shared_ptr<TCheck>& check)
{
  // The worker has already queued this call, so the wait is short. Running is cleared before the
  // handlers run, which lets them start another check.
  if (check->Worker.joinable())
    check->Worker.join();
  if (Running == check)
    Running.reset();
  // Failed checks count too, so the next periodic one waits just as long after an error.
  LastCheck = static_cast<int32_t>(std::floor(Now()));
  const TUpdateCheckOutcome& o = check->Outcome;
  const bool silent = check->Silent;
  switch (o.Result) {
  case urNewVersion:
    if (OnNewVersion) {
      if (OnNewVersion(o.LocalVersion, o.RemoteVersion)) {
        if (ProductPageUrl.empty()) {
          if (OnMessage)
            OnMessage(umError, Translate("The address of the product page is not set"));
        } else if (OnOpenUrl) {
          OnOpenUrl(ProductPageUrl);
        }
      }
    } else if (OnMessage) {
      OnMessage(umInformation, Translate("Update Found") + "\n" + Translate("Your version") + Translate(": ") +
                                   o.LocalVersion + "\n" + Translate("New version") + Translate(": ") +
                                   o.RemoteVersion);
    }
    break;
  case urSameVersion:
  case urLocalUnreadable:
  case urRemoteUnreadable:
  case urUnexpected: {
    // Indexed by TUpdateResult, so the order must follow the enum; the null stands at
    // urNewVersion, which is handled above.
    static const char* const texts[] = {"No new version is available at this time. You are using the latest version.",
                                        nullptr, "Unable to read local version information",
                                        "Unable to get version information from the server",
                                        "Unexpected exception occurred"};
    if (!silent && OnMessage)
      OnMessage(o.Result == urSameVersion ? umInformation : umError, Translate(texts[o.Result]));
    break;
  }
  }
  if (OnCheckDone)
    OnCheckDone(o);
}
