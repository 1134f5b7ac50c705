// A small blocking HTTP and HTTPS client on libcurl for the update check:
// proxies from the environment, redirects, certificate checks on. One call
// performs one request and returns the whole body; network failures give
// false, never an exception.
#pragma once

#include "Base/Base.Types.h"

#include <atomic>
#include <cstdint>
#include <string>

class TUrlClient {
public:
  TUrlClient();

  // Seconds for connecting and for any stall while sending or receiving; 0
  // or less is refused.
  int32_t Timeout = 15;
  // Seconds the whole request may take, however steadily data flows; 0 or
  // less for no limit.
  int32_t TotalTimeout = 300;
  // The proxy the environment names (http_proxy, https_proxy, no_proxy);
  // false connects directly.
  bool UseProxy = true;
  bool FollowRedirects = true;
  // Sent as "Content-Type: " and the value when not empty.
  std::string ContentType;
  // The status of the last response; 0 until one arrived.
  int32_t StatusCode = 0;
  // The most body bytes kept; a longer body fails the request.
  size_t MaxResponseBytes = 16u << 20;
  // A PEM bundle of trusted roots; empty for the system's.
  std::string CaFile;
  // When set and true, a running request ends at once with false.
  const std::atomic<bool>* CancelFlag = nullptr;
  // Why the last request failed; empty after success.
  std::string ErrorText;

  bool Get(const std::string& url, std::string& response);
  bool Post(const std::string& url, TByteSpan body, std::string& response);
  // True when a response arrived with its whole body (any status: the
  // caller judges it); response then holds the body bytes.
  bool Request(const std::string& method, const std::string& url, TByteSpan body, std::string& response);

  // A URL without scheme is https; "http://" and "https://" in any case.
  // The host part ends at the first "/"; a ":" in it starts the port (a
  // bracketed IPv6 literal keeps its colons); a port that is not a number
  // keeps the scheme's.
  static void SplitUrl(const std::string& url, bool& secure, std::string& host, std::string& path, uint16_t& port);
};
