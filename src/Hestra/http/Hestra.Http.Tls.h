// The blocking HTTP client with https URLs over the TLS transport; http URLs
// still run without TLS.
#pragma once

#include "Hestra/http/Hestra.Http.Sync.h"

#include <string>

class THestraHttpsClient : public THestraHttpClient {
public:
  // The PEM file of trusted roots; empty: the platform's store.
  std::string TrustBundle;

protected:
  std::unique_ptr<THestraStreamTransport> CreateTransport(const THestraUrl& Url) override;
};
