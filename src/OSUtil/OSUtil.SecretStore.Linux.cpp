// The Secret Service through libsecret.
#include "OSUtil/OSUtil.SecretStore.h"

#include "Base/Base.Types.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// How long a call to the Secret Service may take before it is given up: a
// service that is there but does not answer (a keyring daemon waiting for
// something) would otherwise hold its caller for the bus's 25 seconds.
constexpr int AnswerLimitMs = 3000;

// Runs Call (cancellable, error) on a thread of its own and waits up to the
// limit; a call still running then is cancelled (it gives up at once) and
// joined. True when it ended by itself.
template <class TCall> bool RunWithLimit(TCall&& Call, GError*& Error)
{
  GCancellable* cancel = g_cancellable_new();
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread worker([&] {
    Call(cancel, &Error);
    std::lock_guard<std::mutex> g(lock);
    done = true;
    ended.notify_one();
  });
  bool inTime;
  {
    std::unique_lock<std::mutex> l(lock);
    inTime = ended.wait_for(l, std::chrono::milliseconds(AnswerLimitMs), [&] { return done; });
  }
  if (!inTime)
    g_cancellable_cancel(cancel);
  worker.join();
  g_object_unref(cancel);
  return inTime;
}

const SecretSchema* Schema()
{
  static const SecretSchema schema = {
      "app.mirevane.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

bool NoAnswer(GError* E, std::string& Error)
{
  if (E)
    g_error_free(E);
  Error = SecretServiceNoAnswerText;
  return false;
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
    const std::string label = "Mirevane " + Key;
    if (!RunWithLimit(
            [&](GCancellable* c, GError** err) {
              secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), Secret.c_str(), c, err,
                                         "name", Key.c_str(), nullptr);
            },
            e))
      return NoAnswer(e, Error);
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
    gchar* value = nullptr;
    if (!RunWithLimit(
            [&](GCancellable* c, GError** err) {
              value = secret_password_lookup_sync(Schema(), c, err, "name", Key.c_str(), nullptr);
            },
            e)) {
      if (value)
        secret_password_free(value);
      return NoAnswer(e, Error);
    }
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
    if (!RunWithLimit([&](GCancellable* c,
                          GError** err) { secret_password_clear_sync(Schema(), c, err, "name", Key.c_str(), nullptr); },
                      e))
      return NoAnswer(e, Error);
    return TakeError(e, Error);
  }

  std::string Kind() const override { return "secret service"; }
};

} // namespace

std::unique_ptr<TSecretStore> CreateSystemSecretStore(bool* NoAnswer)
{
  if (NoAnswer)
    *NoAnswer = false;
  GError* e = nullptr;
  bool present = false;
  const bool inTime = RunWithLimit(
      [&](GCancellable* c, GError** err) {
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, c, err);
        if (service == nullptr)
          return;
        // A bus without the service answers the probe with an error.
        gchar* probe = secret_password_lookup_sync(Schema(), c, err, "name", "probe", nullptr);
        if (probe)
          secret_password_free(probe);
        g_object_unref(service);
        present = *err == nullptr;
      },
      e);
  if (e)
    g_error_free(e);
  if (!inTime) {
    if (NoAnswer)
      *NoAnswer = true;
    return nullptr;
  }
  return present ? std::make_unique<TSystemSecretStore>() : nullptr;
}
