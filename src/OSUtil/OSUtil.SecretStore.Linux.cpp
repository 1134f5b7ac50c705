// The Secret Service through libsecret.
#include "OSUtil/OSUtil.SecretStore.h"

#include "Base/Base.Types.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* Schema()
{
  static const SecretSchema schema = {"app.mirevane.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

bool TakeError(GError* E, std::string& Error)
{
  if (E == nullptr)
    return true;
  Error = std::string("Secret Service: ") + (E->message ? E->message : "unknown error");
  g_error_free(E);
  return false;
}

class TSystemSecretStore : public TSecretStore {
public:
  bool Save(const std::string& Key, const std::string& Secret, std::string& Error) override
  {
    if (!IsValidSecretKey(Key)) {
      Error = "invalid secret name";
      return false;
    }
    GError* e = nullptr;
    secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, ("Mirevane " + Key).c_str(), Secret.c_str(),
                               nullptr, &e, "name", Key.c_str(), nullptr);
    return TakeError(e, Error);
  }

  bool Load(const std::string& Key, std::string& Secret, bool& Found, std::string& Error) override
  {
    Found = false;
    if (!IsValidSecretKey(Key)) {
      Error = "invalid secret name";
      return false;
    }
    GError* e = nullptr;
    gchar* value = secret_password_lookup_sync(Schema(), nullptr, &e, "name", Key.c_str(), nullptr);
    Found = value != nullptr;
    Secret = value ? value : "";
    if (value)
      secret_password_free(value);
    return TakeError(e, Error);
  }

  bool Remove(const std::string& Key, std::string& Error) override
  {
    if (!IsValidSecretKey(Key)) {
      Error = "invalid secret name";
      return false;
    }
    GError* e = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &e, "name", Key.c_str(), nullptr);
    return TakeError(e, Error);
  }

  std::string Kind() const override { return "secret service"; }
};

} // namespace

std::unique_ptr<TSecretStore> CreateSystemSecretStore()
{
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (service == nullptr) {
    if (e)
      g_error_free(e);
    return nullptr;
  }
  // A bus without the service answers the probe with an error.
  gchar* probe = secret_password_lookup_sync(Schema(), nullptr, &e, "name", "probe", nullptr);
  if (probe)
    secret_password_free(probe);
  g_object_unref(service);
  if (e) {
    g_error_free(e);
    return nullptr;
  }
  return std::make_unique<TSystemSecretStore>();
}
