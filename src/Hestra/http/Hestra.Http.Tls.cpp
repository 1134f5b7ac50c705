/*
 * Adds TLS to the blocking client by replacing only the transport factory; sending, receiving and
 * connection reuse stay in the base class.
 */
#include "Hestra/http/Hestra.Http.Tls.h"

#include "Base/Base.Text.h"

std::unique_ptr<THestraStreamTransport> THestraHttpsClient::CreateTransport(const THestraUrl& Url)
{
  if (!SameTextAscii(Url.Scheme, "https"))
    return THestraHttpClient::CreateTransport(Url);
  std::unique_ptr<THestraTcpSocket> socket = OpenConnection(Url);
  try {
    auto tls = std::make_unique<THestraTlsTransport>(std::move(socket), Url.Host);
    if (!TrustBundle.empty())
      tls->TlsClient().TrustBundle = TrustBundle;
    return tls;
  } catch (const EHestraException&) {
    // Passed on unchanged to keep its OsError; other exceptions are converted, since Request
    // catches only EHestraException.
    throw;
  } catch (const std::exception& e) {
    throw EHestraException(std::string("TLS: ") + e.what());
  }
}
