// Certificate chain check through GnuTLS.

#include "Hestra/tls/Hestra.Tls.Verify.Linux.h"

#include "Base/Base.Library.h"
#include "Base/Base.Text.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libpsl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

// GnuTLS and libpsl (with what they link: PKCS #11, nettle, GMP, IDNA) are
// loaded at the first certificate check, not with the program: a start
// without a TLS connection never maps them.
#define MRV_GNUTLS_FUNCTIONS(X)                                                                                        \
  X(gnutls_certificate_verification_status_print)                                                                      \
  X(gnutls_strerror)                                                                                                   \
  X(gnutls_x509_crt_check_issuer)                                                                                      \
  X(gnutls_x509_crt_deinit)                                                                                            \
  X(gnutls_x509_crt_equals)                                                                                            \
  X(gnutls_x509_crt_get_ca_status)                                                                                     \
  X(gnutls_x509_crt_get_dn3)                                                                                           \
  X(gnutls_x509_crt_get_key_usage)                                                                                     \
  X(gnutls_x509_crt_get_name_constraints)                                                                              \
  X(gnutls_x509_crt_get_pk_algorithm)                                                                                  \
  X(gnutls_x509_crt_get_subject_alt_name)                                                                              \
  X(gnutls_x509_crt_import)                                                                                            \
  X(gnutls_x509_crt_init)                                                                                              \
  X(gnutls_x509_name_constraints_check)                                                                                \
  X(gnutls_x509_name_constraints_deinit)                                                                               \
  X(gnutls_x509_name_constraints_init)                                                                                 \
  X(gnutls_x509_trust_list_add_trust_file)                                                                             \
  X(gnutls_x509_trust_list_deinit)                                                                                     \
  X(gnutls_x509_trust_list_get_issuer)                                                                                 \
  X(gnutls_x509_trust_list_init)                                                                                       \
  X(gnutls_x509_trust_list_verify_crt2)
#define MRV_PSL_FUNCTIONS(X)                                                                                           \
  X(psl_builtin)                                                                                                       \
  X(psl_is_public_suffix2)                                                                                             \
  X(psl_latest)

struct TGnuTls {
  MRV_GNUTLS_FUNCTIONS(MRV_LIBRARY_FUNCTION)
  gnutls_free_function* Free = nullptr;
  TSharedLibrary Lib{"libgnutls.so.30"};
  bool Ready = Lib.Open() MRV_GNUTLS_FUNCTIONS(MRV_LIBRARY_FIND) && Lib.Find(Free, "gnutls_free");
};

struct TPsl {
  MRV_PSL_FUNCTIONS(MRV_LIBRARY_FUNCTION)
  TSharedLibrary Lib{"libpsl.so.5"};
  bool Ready = Lib.Open() MRV_PSL_FUNCTIONS(MRV_LIBRARY_FIND);
};

#undef MRV_PSL_FUNCTIONS
#undef MRV_GNUTLS_FUNCTIONS

const TGnuTls& GnuTls()
{
  return LibraryFunctions<TGnuTls>();
}
const TPsl& Psl()
{
  return LibraryFunctions<TPsl>();
}

std::mutex BundleLock;
std::string& BundleSetting()
{
  static std::string path = "/etc/ssl/certs/ca-certificates.crt";
  return path;
}

// The raw address of an IP literal (4 or 16 bytes), empty for a DNS name.
std::string IpBytes(const std::string& Name)
{
  unsigned char buf[16];
  if (Name.find(':') != std::string::npos) {
    std::string host = Name;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, host.c_str(), buf) == 1)
      return std::string(reinterpret_cast<char*>(buf), 16);
    return std::string(1, '\0'); // a colon but no address: never matches
  }
  // Dotted quad with groups of one to three digits, leading zeros allowed.
  int groups = 0, digits = 0, value = 0;
  unsigned char quad[4];
  for (size_t i = 0; i <= Name.size(); ++i) {
    if (i == Name.size() || Name[i] == '.') {
      if (digits == 0 || value > 255 || groups >= 4)
        return std::string();
      quad[groups++] = static_cast<unsigned char>(value);
      digits = value = 0;
    } else if (Name[i] >= '0' && Name[i] <= '9' && digits < 3) {
      value = value * 10 + (Name[i] - '0');
      ++digits;
    } else {
      return std::string();
    }
  }
  if (groups != 4)
    return std::string();
  return std::string(reinterpret_cast<char*>(quad), 4);
}

// Trust lists loaded once per bundle file and kept while the file stays the
// same (size and modification time); verification runs under the lock.
struct TTrust {
  gnutls_x509_trust_list_t List = nullptr;
  std::uintmax_t Size = 0;
  std::filesystem::file_time_type Time;
  ~TTrust()
  {
    if (List)
      GnuTls().gnutls_x509_trust_list_deinit(List, 1);
  }
};
std::mutex TrustLock;
std::map<std::string, std::unique_ptr<TTrust>>& TrustCache()
{
  static std::map<std::string, std::unique_ptr<TTrust>> cache;
  return cache;
}

// The cached list for the file (loaded when new or changed); none when the
// file holds no roots. Call with TrustLock held.
gnutls_x509_trust_list_t TrustFor(const std::string& File)
{
  std::error_code ec;
  const auto size = std::filesystem::file_size(File, ec);
  const auto time = std::filesystem::last_write_time(File, ec);
  auto& slot = TrustCache()[File];
  if (slot && !ec && slot->Size == size && slot->Time == time)
    return slot->List;
  slot.reset();
  auto t = std::make_unique<TTrust>();
  if (ec || GnuTls().gnutls_x509_trust_list_init(&t->List, 0) < 0)
    return nullptr;
  if (GnuTls().gnutls_x509_trust_list_add_trust_file(t->List, File.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0)
    return nullptr;
  t->Size = size;
  t->Time = time;
  slot = std::move(t);
  return slot->List;
}

struct TCerts {
  std::vector<gnutls_x509_crt_t> List;
  ~TCerts()
  {
    for (auto c : List)
      GnuTls().gnutls_x509_crt_deinit(c);
  }
};

// The distinguished name of a certificate, for a reason text.
std::string SubjectOf(gnutls_x509_crt_t Crt)
{
  gnutls_datum_t dn{};
  if (GnuTls().gnutls_x509_crt_get_dn3(Crt, &dn, 0) < 0 || dn.data == nullptr)
    return "a CA";
  std::string text(reinterpret_cast<const char*>(dn.data), dn.size);
  (*GnuTls().Free)(dn.data);
  return text;
}

// The CAs above the leaf on the path the trust list accepted: the chain's
// own certificates from issuer to issuer, then the trusted root. The copy of
// the root that the trust list hands out is kept in Owned.
std::vector<gnutls_x509_crt_t> IssuerPath(gnutls_x509_trust_list_t Trust, const std::vector<gnutls_x509_crt_t>& Chain,
                                          TCerts& Owned)
{
  std::vector<gnutls_x509_crt_t> path;
  std::vector<bool> used(Chain.size(), false);
  used[0] = true;
  gnutls_x509_crt_t current = Chain[0];
  for (size_t step = 0; step < Chain.size(); ++step) {
    gnutls_x509_crt_t root = nullptr;
    if (GnuTls().gnutls_x509_trust_list_get_issuer(Trust, current, &root, GNUTLS_TL_GET_COPY) >= 0 && root) {
      Owned.List.push_back(root);
      path.push_back(root);
      break;
    }
    size_t next = 0;
    for (size_t i = 1; i < Chain.size() && next == 0; ++i)
      if (!used[i] && GnuTls().gnutls_x509_crt_check_issuer(current, Chain[i]))
        next = i;
    if (next == 0)
      break;
    used[next] = true;
    path.push_back(Chain[next]);
    current = Chain[next];
  }
  return path;
}

// Empty when every CA's name constraints admit the host asked (a DNS name,
// or the raw bytes of an IP address); else the reason.
std::string CheckNameConstraints(const std::vector<gnutls_x509_crt_t>& Cas, const std::string& Host,
                                 const std::string& Ip)
{
  const std::string name = Ip.empty() ? LowerAscii(Host) : Ip;
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                   static_cast<unsigned int>(name.size())};
  for (gnutls_x509_crt_t ca : Cas) {
    gnutls_x509_name_constraints_t nc = nullptr;
    if (GnuTls().gnutls_x509_name_constraints_init(&nc) < 0)
      return "name constraints cannot be read";
    unsigned int critical = 0;
    const int rc = GnuTls().gnutls_x509_crt_get_name_constraints(ca, nc, 0, &critical);
    const bool admitted = rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE ||
                          (rc >= 0 && GnuTls().gnutls_x509_name_constraints_check(
                                          nc, Ip.empty() ? GNUTLS_SAN_DNSNAME : GNUTLS_SAN_IPADDRESS, &d) != 0);
    GnuTls().gnutls_x509_name_constraints_deinit(nc);
    if (rc < 0 && rc != GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
      return "the name constraints of " + SubjectOf(ca) + " cannot be read";
    if (!admitted)
      return "the name constraints of " + SubjectOf(ca) + " do not admit " + Host;
  }
  return std::string();
}

// Whether a certificate may sign others: the CA flag of its basic
// constraints, or keyCertSign in its key usage.
bool IsCaCertificate(gnutls_x509_crt_t Crt)
{
  unsigned int critical = 0, usage = 0;
  if (GnuTls().gnutls_x509_crt_get_ca_status(Crt, &critical) > 0)
    return true;
  return GnuTls().gnutls_x509_crt_get_key_usage(Crt, &usage, &critical) >= 0 && (usage & GNUTLS_KEY_KEY_CERT_SIGN) != 0;
}

// Empty when every key of the path is one the program takes; else the
// reason. DSA keys are not taken at all (the medium profile would pass them
// at 2048 bits); RSA keys need 2048 bits and curves 256.
std::string WeakKeyOnPath(const std::vector<gnutls_x509_crt_t>& Path)
{
  for (gnutls_x509_crt_t crt : Path) {
    unsigned int bits = 0;
    const int algorithm = GnuTls().gnutls_x509_crt_get_pk_algorithm(crt, &bits);
    if (algorithm == GNUTLS_PK_DSA)
      return "the DSA key of " + SubjectOf(crt) + " is not accepted";
    if ((algorithm == GNUTLS_PK_RSA || algorithm == GNUTLS_PK_RSA_PSS) && bits < 2048)
      return "the RSA key of " + SubjectOf(crt) + " is shorter than 2048 bits";
    if (algorithm == GNUTLS_PK_ECDSA && bits < 256)
      return "the elliptic-curve key of " + SubjectOf(crt) + " is shorter than 256 bits";
  }
  return std::string();
}

// Whether the leaf names the host: DNS names against DNS alternative names
// only (never the common name), IP literals (Ip: their raw bytes) against
// IP-address alternative names.
bool IssuedFor(gnutls_x509_crt_t Leaf, const std::string& Host, const std::string& Ip)
{
  for (unsigned seq = 0;; ++seq) {
    char buf[1024];
    size_t size = sizeof buf;
    unsigned int critical = 0;
    const int type = GnuTls().gnutls_x509_crt_get_subject_alt_name(Leaf, seq, buf, &size, &critical);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
      return false;
    if (type < 0)
      continue;
    if (Ip.empty() && type == GNUTLS_SAN_DNSNAME && TlsDnsNameMatches(std::string(buf, size), Host))
      return true;
    if (!Ip.empty() && type == GNUTLS_SAN_IPADDRESS && std::string(buf, size) == Ip)
      return true;
  }
}

// The public suffix list: the copy built into libpsl, else the system's
// file.
const psl_ctx_t* PublicSuffixes()
{
  static const psl_ctx_t* const ctx = [] {
    const TPsl& psl = Psl();
    if (!psl.Ready)
      return static_cast<const psl_ctx_t*>(nullptr);
    return psl.psl_builtin() ? psl.psl_builtin() : psl.psl_latest(nullptr);
  }();
  return ctx;
}

} // namespace

const std::string& TlsDefaultTrustBundle()
{
  std::lock_guard<std::mutex> lock(BundleLock);
  return BundleSetting();
}

void SetTlsDefaultTrustBundle(const std::string& Path)
{
  std::lock_guard<std::mutex> lock(BundleLock);
  BundleSetting() = Path;
}

bool TlsDnsNameMatches(const std::string& Pattern, const std::string& Host)
{
  const std::string p = LowerAscii(Pattern), h = LowerAscii(Host);
  if (p.empty() || h.empty())
    return false;
  if (p.size() > 2 && p[0] == '*' && p[1] == '.') {
    const std::string rest = p.substr(1); // ".example.com"
    if (rest.find('*') != std::string::npos || rest.find('.', 1) == std::string::npos)
      return false;
    // Nothing right under a public suffix that registries hand out
    // (*.co.uk); suffixes of private registries (*.github.io) may be.
    const psl_ctx_t* psl = PublicSuffixes();
    if (psl == nullptr || Psl().psl_is_public_suffix2(psl, rest.c_str() + 1, PSL_TYPE_ICANN))
      return false;
    const size_t dot = h.find('.');
    return dot != std::string::npos && dot > 0 && h.substr(dot) == rest;
  }
  return p.find('*') == std::string::npos && p == h;
}

std::string VerifyServerCertificateChain(const std::vector<TBytes>& Chain, const std::string& ServerName,
                                         const std::string& BundleFile)
{
  if (Chain.empty())
    return "no certificate";
  if (ServerName.empty())
    return "no server name to match";
  if (!GnuTls().Ready)
    return "certificate checker unavailable: " + GnuTls().Lib.Error();
  TCerts certs;
  for (const TBytes& der : Chain) {
    gnutls_x509_crt_t crt;
    if (GnuTls().gnutls_x509_crt_init(&crt) < 0)
      return "certificate parser unavailable";
    certs.List.push_back(crt);
    gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    if (GnuTls().gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER) < 0)
      return "malformed certificate";
  }
  std::lock_guard<std::mutex> lock(TrustLock);
  gnutls_x509_trust_list_t trust = TrustFor(BundleFile);
  if (trust == nullptr)
    return "no trusted roots in " + BundleFile;
  // The program's own rules come first, so that the reason a user reads is
  // the same whatever the verifier library's version or the system's policy
  // would call the chain.
  TCerts roots;
  const std::vector<gnutls_x509_crt_t> cas = IssuerPath(trust, certs.List, roots);
  if (!roots.List.empty()) {
    std::vector<gnutls_x509_crt_t> path = {certs.List[0]};
    path.insert(path.end(), cas.begin(), cas.end());
    if (std::string weak = WeakKeyOnPath(path); !weak.empty())
      return weak;
  }
  // A certificate the user put in the bundle stands for itself, as their own
  // relay's self-signed one does; any other CA certificate is no server's.
  const bool trustedItself =
      !roots.List.empty() && cas.size() == 1 && GnuTls().gnutls_x509_crt_equals(cas[0], certs.List[0]);
  if (!trustedItself && IsCaCertificate(certs.List[0]))
    return "the server's certificate is a CA certificate";
  const std::string ip = IpBytes(ServerName);
  if (!IssuedFor(certs.List[0], ServerName, ip))
    return "certificate is not issued for " + ServerName;
  // The host asked, not only the leaf's names, must lie inside the name
  // constraints of every CA: a wildcard of the leaf may cover a host that a
  // CA excludes.
  if (!roots.List.empty())
    if (std::string outside = CheckNameConstraints(cas, ServerName, ip); !outside.empty())
      return outside;
  gnutls_typed_vdata_st purpose{};
  purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
  purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
  purpose.size = 0;
  // The medium profile holds every key of the path to 112-bit strength:
  // RSA and DH of 2048 bits, curves of 256 bits.
  unsigned int status = 0;
  const int rc = GnuTls().gnutls_x509_trust_list_verify_crt2(
      trust, certs.List.data(), static_cast<unsigned>(certs.List.size()), &purpose, 1,
      GNUTLS_PROFILE_TO_VFLAGS(GNUTLS_PROFILE_MEDIUM), &status, nullptr);
  if (rc < 0)
    return std::string("verification failed: ") + GnuTls().gnutls_strerror(rc);
  if (status != 0) {
    gnutls_datum_t text{};
    std::string reason = "untrusted chain";
    if (GnuTls().gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0 && text.data) {
      reason = reinterpret_cast<const char*>(text.data);
      (*GnuTls().Free)(text.data);
    }
    return reason;
  }
  if (roots.List.empty())
    return "no path to a trusted root";
  return std::string();
}
