/*
 * Performs blocking HTTP and HTTPS requests through a libcurl that is loaded on first use. Get and
 * Post both go to Request, which normalises the URL with SplitUrl, sets up a fresh curl handle and
 * runs it to the end. While it runs, libcurl calls back into OnData, which collects the body up to
 * a limit, and OnProgress, which polls the cancel flag. The outcome is left in StatusCode and
 * ErrorText, which each request resets, so read them before starting the next one on the same
 * object.
 */
#include "Net/Net.UrlClient.h"

#include "Base/Base.Library.h"

#include <curl/curl.h>

#include <string>

namespace {

// libcurl and what it links (TLS, Kerberos, LDAP, SSH) are loaded at the
// first request, not with the program: a start without a request (most of
// them) never maps them.
#define MRV_CURL_FUNCTIONS(X)                                                                                          \
  X(curl_global_init)                                                                                                  \
  X(curl_easy_init)                                                                                                    \
  X(curl_easy_setopt)                                                                                                  \
  X(curl_easy_perform)                                                                                                 \
  X(curl_easy_getinfo)                                                                                                 \
  X(curl_easy_cleanup)                                                                                                 \
  X(curl_easy_strerror)                                                                                                \
  X(curl_slist_append)                                                                                                 \
  X(curl_slist_free_all)

// Members initialise in declaration order: Ready needs Lib, and Error needs Ready, so keep them in
// this sequence.
struct TCurl {
  MRV_CURL_FUNCTIONS(MRV_LIBRARY_FUNCTION)
  TSharedLibrary Lib{"libcurl.so.4"};
  bool Ready = Lib.Open() MRV_CURL_FUNCTIONS(MRV_LIBRARY_FIND);
  // Why it cannot be used; empty once it can.
  std::string Error = Ready ? SetUp() : Lib.Error();

  std::string SetUp() const
  {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? "" : "The HTTP library cannot be set up";
  }
};

#undef MRV_CURL_FUNCTIONS

// Shared between Request and OnData for one transfer; Overflow lets Request tell a body that was
// too large from other write errors.
struct TSink {
  std::string* Body;
  size_t Max;
  bool Overflow = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user)
{
  auto* sink = static_cast<TSink*>(user);
  const size_t n = size * count;
  // The limit is inclusive and checked before appending: with Max 10 and 8 bytes held, a block of
  // 2 fits, while a block of 3 stops the transfer.
  if (sink->Body->size() + n > sink->Max) {
    sink->Overflow = true;
    return 0; // stops the transfer
  }
  sink->Body->append(data, n);
  return n;
}

// A nonzero result makes libcurl abort the transfer, so a cancelled request ends as an ordinary
// failure of curl_easy_perform.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

// Only s is lowered, so prefix must be given in lower case. An s shorter than the prefix does not
// match.
bool StartsWithNoCase(const std::string& s, const char* prefix)
{
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
      return false;
  return true;
}

} // namespace

TUrlClient::TUrlClient() = default;

void TUrlClient::SplitUrl(const std::string& url, bool& secure, std::string& host, std::string& path, uint16_t& port)
{
  secure = true;
  port = 443;
  std::string rest = url;
  if (StartsWithNoCase(rest, "https://")) {
    rest = rest.substr(8);
  } else if (StartsWithNoCase(rest, "http://")) {
    secure = false;
    port = 80;
    rest = rest.substr(7);
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    host = rest;
    path = "/";
  } else {
    host = rest.substr(0, slash);
    path = rest.substr(slash);
  }
  size_t colon = std::string::npos;
  // The colons inside a bracketed IPv6 address belong to the host, so only one directly after the
  // closing bracket starts a port.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = host.find(':');
  }
  if (colon != std::string::npos) {
    const std::string p = host.substr(colon + 1);
    host = host.substr(0, colon);
    // Digits only and at most five of them, so stoul cannot throw; the largest value that reaches
    // the range check is 99999.
    if (!p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long v = std::stoul(p);
      if (v <= 65535)
        port = static_cast<uint16_t>(v);
    }
  }
}

bool TUrlClient::Get(const std::string& url, std::string& response)
{
  return Request("GET", url, {}, response);
}

bool TUrlClient::Post(const std::string& url, TByteSpan body, std::string& response)
{
  return Request("POST", url, body, response);
}

// Returns true whenever an HTTP response arrived in full, even a 404 or 500, so callers must look
// at StatusCode too. On failure response stays empty and ErrorText holds the reason.
bool TUrlClient::Request(const std::string& method, const std::string& url, TByteSpan body, std::string& response)
{
  response.clear();
  StatusCode = 0;
  ErrorText.clear();
  if (Timeout <= 0) {
    ErrorText = "Timeout must be positive";
    return false;
  }
  bool secure;
  std::string host, path;
  uint16_t port;
  SplitUrl(url, secure, host, path, port);
  if (host.empty()) {
    ErrorText = "URL has no host";
    return false;
  }
  const std::string full = (secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;

  const TCurl& api = LibraryFunctions<TCurl>();
  if (!api.Error.empty()) {
    ErrorText = api.Error;
    return false;
  }
  CURL* curl = api.curl_easy_init();
  if (!curl) {
    ErrorText = "Cannot create an HTTP session";
    return false;
  }
  std::string body_;
  TSink sink{&body_, MaxResponseBytes};
  char err[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  headers = api.curl_slist_append(headers, "Cache-Control: no-cache");
  headers = api.curl_slist_append(headers, "Pragma: no-cache");
  if (!ContentType.empty())
    headers = api.curl_slist_append(headers, ("Content-Type: " + ContentType).c_str());
  const long seconds = Timeout;
  api.curl_easy_setopt(curl, CURLOPT_URL, full.c_str());
  api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  api.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  // Together with the next option this makes Timeout a limit on stalling, not on the whole
  // transfer: it fails after that many seconds below one byte per second. Only TotalTimeout bounds
  // the full duration.
  api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  if (TotalTimeout > 0)
    api.curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(TotalTimeout));
  api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, FollowRedirects ? 1L : 0L);
  api.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty())
    api.curl_easy_setopt(curl, CURLOPT_CAINFO, CaFile.c_str());
  // An empty string turns proxies off altogether; leaving the option unset would let libcurl take
  // one from the environment variables.
  if (!UseProxy)
    api.curl_easy_setopt(curl, CURLOPT_PROXY, "");
  api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (CancelFlag) {
    api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(CancelFlag));
    // libcurl leaves progress reporting off by default and would not call OnProgress without this.
    api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (method == "GET") {
    api.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    api.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      api.curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      // Replaces just the method word in the request line; the POST option below is what makes
      // libcurl send the body.
      api.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      api.curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
      api.curl_easy_setopt(curl, CURLOPT_POST, 1L);
    }
    // libcurl keeps this pointer without copying the data, so body must stay valid until the
    // transfer ends.
    api.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    api.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = api.curl_easy_perform(curl);
  long status = 0;
  // Must be read before the handle is cleaned up. It stays 0 when no response came, and is kept
  // even if the transfer failed later.
  api.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  StatusCode = static_cast<int32_t>(status);
  api.curl_slist_free_all(headers);
  api.curl_easy_cleanup(curl);
  // Tested before rc, because stopping in OnData also makes curl_easy_perform fail, and its
  // general write error would hide the real reason.
  if (sink.Overflow) {
    ErrorText = "Response is larger than " + std::to_string(MaxResponseBytes) + " bytes";
    return false;
  }
  if (rc != CURLE_OK) {
    // libcurl does not fill the buffer for every error, hence the fallback to the generic text for
    // the code.
    ErrorText = err[0] ? err : api.curl_easy_strerror(rc);
    return false;
  }
  if (StatusCode <= 0) {
    ErrorText = "No HTTP response";
    return false;
  }
  response = std::move(body_);
  return true;
}
