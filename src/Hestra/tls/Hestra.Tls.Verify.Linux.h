// The platform's check of a server certificate chain: GnuTLS's trust list,
// loaded from a PEM bundle of trusted roots.
#pragma once

#include "Base/Base.Types.h"

#include <string>
#include <vector>

// The system bundle, unless a setting names another file.
const std::string& TlsDefaultTrustBundle();
void SetTlsDefaultTrustBundle(const std::string& Path);

// Empty when Chain (leaf first, DER) leads to a root of the bundle, every
// certificate is within its validity now, every key of the path has 112-bit
// strength and none is DSA, the leaf may serve TLS servers, is no CA
// certificate and is issued for ServerName, and ServerName lies inside the
// name constraints of every CA of the path; otherwise the reason.
std::string VerifyServerCertificateChain(const std::vector<TBytes>& Chain, const std::string& ServerName,
                                         const std::string& BundleFile);

// RFC 6125 matching of a host name against a DNS name of a certificate: a
// wildcard only as the whole left-most label and never right under a public
// suffix of the ICANN list, ASCII case ignored.
bool TlsDnsNameMatches(const std::string& Pattern, const std::string& Host);
