#include "Net/Net.UrlClient.h"

#include "Base/Base.Library.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// libcurl and what it links (TLS, Kerberos, LDAP, SSH) are loaded at the
// first request, not with the program: a start without a request (most of
// them) never maps them.
struct TCurl {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
  std::string Error; // why it cannot be used; empty once it can
};

const TCurl& Curl()
{
  static const TCurl curl = [] {
    static TSharedLibrary lib("libcurl.so.4");
    TCurl c;
    const bool found = lib.Find(c.GlobalInit, "curl_global_init") && lib.Find(c.EasyInit, "curl_easy_init") &&
                       lib.Find(c.EasySetopt, "curl_easy_setopt") && lib.Find(c.EasyPerform, "curl_easy_perform") &&
                       lib.Find(c.EasyGetinfo, "curl_easy_getinfo") && lib.Find(c.EasyCleanup, "curl_easy_cleanup") &&
                       lib.Find(c.EasyStrerror, "curl_easy_strerror") && lib.Find(c.SlistAppend, "curl_slist_append") &&
                       lib.Find(c.SlistFreeAll, "curl_slist_free_all");
    if (!found)
      c.Error = lib.Error();
    else if (c.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      c.Error = "The HTTP library cannot be set up";
    return c;
  }();
  return curl;
}

struct TSink {
  std::string* Body;
  size_t Max;
  bool Overflow = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user)
{
  auto* sink = static_cast<TSink*>(user);
  const size_t n = size * count;
  if (sink->Body->size() + n > sink->Max) {
    sink->Overflow = true;
    return 0; // stops the transfer
  }
  sink->Body->append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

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
    if (!p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long v = std::stoul(p);
      if (v <= 65535)
        port = static_cast<uint16_t>(v);
    }
  }
}

bool TUrlClient::Get(const std::string& url, std::string& response) { return Request("GET", url, {}, response); }

bool TUrlClient::Post(const std::string& url, TByteSpan body, std::string& response)
{
  return Request("POST", url, body, response);
}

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

  const TCurl& api = Curl();
  if (!api.Error.empty()) {
    ErrorText = api.Error;
    return false;
  }
  CURL* curl = api.EasyInit();
  if (!curl) {
    ErrorText = "Cannot create an HTTP session";
    return false;
  }
  std::string body_;
  TSink sink{&body_, MaxResponseBytes};
  char err[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  headers = api.SlistAppend(headers, "Cache-Control: no-cache");
  headers = api.SlistAppend(headers, "Pragma: no-cache");
  if (!ContentType.empty())
    headers = api.SlistAppend(headers, ("Content-Type: " + ContentType).c_str());
  const long seconds = Timeout;
  api.EasySetopt(curl, CURLOPT_URL, full.c_str());
  api.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.EasySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.EasySetopt(curl, CURLOPT_ERRORBUFFER, err);
  api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  api.EasySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.EasySetopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  if (TotalTimeout > 0)
    api.EasySetopt(curl, CURLOPT_TIMEOUT, static_cast<long>(TotalTimeout));
  api.EasySetopt(curl, CURLOPT_FOLLOWLOCATION, FollowRedirects ? 1L : 0L);
  api.EasySetopt(curl, CURLOPT_MAXREDIRS, 10L);
  api.EasySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.EasySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty())
    api.EasySetopt(curl, CURLOPT_CAINFO, CaFile.c_str());
  if (!UseProxy)
    api.EasySetopt(curl, CURLOPT_PROXY, "");
  api.EasySetopt(curl, CURLOPT_HTTPHEADER, headers);
  if (CancelFlag) {
    api.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    api.EasySetopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(CancelFlag));
    api.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  api.EasySetopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  api.EasySetopt(curl, CURLOPT_WRITEDATA, &sink);
  if (method == "GET") {
    api.EasySetopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    api.EasySetopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      api.EasySetopt(curl, CURLOPT_POST, 1L);
    } else {
      api.EasySetopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      api.EasySetopt(curl, CURLOPT_UPLOAD, 0L);
      api.EasySetopt(curl, CURLOPT_POST, 1L);
    }
    api.EasySetopt(curl, CURLOPT_POSTFIELDS, body.data());
    api.EasySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = api.EasyPerform(curl);
  long status = 0;
  api.EasyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  StatusCode = static_cast<int32_t>(status);
  api.SlistFreeAll(headers);
  api.EasyCleanup(curl);
  if (sink.Overflow) {
    ErrorText = "Response is larger than " + std::to_string(MaxResponseBytes) + " bytes";
    return false;
  }
  if (rc != CURLE_OK) {
    ErrorText = err[0] ? err : api.EasyStrerror(rc);
    return false;
  }
  if (StatusCode <= 0) {
    ErrorText = "No HTTP response";
    return false;
  }
  response = std::move(body_);
  return true;
}
