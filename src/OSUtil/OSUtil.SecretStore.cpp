#include "OSUtil/OSUtil.SecretStore.h"

#include "Base/Base.File.h"
#include "Base/Base.Types.h"
#include "OSUtil/OSUtil.h"

#include <cstdio>
#include <cstring>

// Compared by text with values already in users' settings. If it changed, ReadMailPassword would
// take an old marker for a clear password and save the marker itself as the password.
const char* const StoredSecretMarker = "*stored-in-secret-store*";

namespace {

constexpr const char* MailPasswordKey = "mail-password";

} // namespace

bool IsValidSecretKey(const std::string& Key)
{
  if (Key.empty() || Key.size() > 64)
    return false;
  // Without "/" and "." a key cannot lead out of the store's folder, nor name the ".tmp" file that
  // WriteFileAtomically uses beside another key.
  for (const char c : Key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

namespace {

class TFileSecretStore : public TSecretStore {
public:
  explicit TFileSecretStore(std::string folder) : Folder(std::move(folder)) {}

  bool Save(const std::string& Key, const std::string& Secret, std::string& Error) override
  {
    if (!IsValidSecretKey(Key))
      return Fail(Error, "invalid secret name");
    // The folder is made on saving, not in the constructor, so looking for a secret creates
    // nothing.
    if (!ForceFolders(Folder))
      return Fail(Error, "cannot create the folder " + Folder);
    int code = 0;
    if (!WriteFileAtomically(Path(Key), Secret, code))
      return Fail(Error, "cannot write the secret file: " + std::string(std::strerror(code)));
    return true;
  }

  bool Load(const std::string& Key, std::string& Secret, bool& Found, std::string& Error) override
  {
    Found = false;
    Secret.clear();
    if (!IsValidSecretKey(Key))
      return Fail(Error, "invalid secret name");
    if (std::FILE* f = std::fopen(Path(Key).c_str(), "rb")) {
      std::fclose(f);
    } else {
      return true; // nothing stored
    }
    std::string why;
    if (!ReadRegularFile(Path(Key), 65536, Secret, &why))
      return Fail(Error, "cannot read the secret file: " + why);
    Found = true;
    return true;
  }

  bool Remove(const std::string& Key, std::string& Error) override
  {
    if (!IsValidSecretKey(Key))
      return Fail(Error, "invalid secret name");
    std::remove(Path(Key).c_str());
    return true;
  }

  std::string Kind() const override { return "file"; }

private:
  // Callers check the key with IsValidSecretKey first; the path is joined here without a further
  // check.
  std::string Path(const std::string& Key) const { return Folder + "/" + Key; }
  static bool Fail(std::string& Error, const std::string& Text)
  {
    Error = Text;
    return false;
  }
  std::string Folder;
};

std::unique_ptr<TSecretStore> TheStore;

} // namespace

std::unique_ptr<TSecretStore> CreateFileSecretStore(const std::string& Folder)
{
  return std::make_unique<TFileSecretStore>(Folder);
}

// The limit is spelled out in this text, so it has to change together with AnswerLimitMs in the
// Linux store.
const char* const SecretServiceNoAnswerText = "Secret Service: no answer within 3 seconds";

namespace {

// The Secret Service that is there but gave no answer: nothing is read or
// written (the secret stays where it is), and the caller learns why.
class TUnansweredSecretStore : public TSecretStore {
public:
  bool Save(const std::string&, const std::string&, std::string& Error) override { return Fail(Error); }
  bool Load(const std::string&, std::string&, bool& Found, std::string& Error) override
  {
    Found = false;
    return Fail(Error);
  }
  bool Remove(const std::string&, std::string& Error) override { return Fail(Error); }
  std::string Kind() const override { return "secret service"; }

private:
  static bool Fail(std::string& Error)
  {
    Error = SecretServiceNoAnswerText;
    return false;
  }
};

} // namespace

TSecretStore& SecretStore()
{
  if (!TheStore) {
    bool noAnswer = false;
    TheStore = CreateSystemSecretStore(&noAnswer);
    // TheStore is still null here, so the next call asks the service again. Falling back to files
    // would hide a secret that the service already holds.
    if (noAnswer) {
      static TUnansweredSecretStore unanswered;
      return unanswered;
    }
    if (!TheStore)
      TheStore = CreateFileSecretStore(XdgFolder("XDG_DATA_HOME", ".local/share") + "/Corvanel/Mirevane/secrets");
  }
  return *TheStore;
}

// References handed out by SecretStore() are invalid after this; a later SecretStore() chooses a
// store afresh.
void DoneSecretStore()
{
  TheStore.reset();
}

bool ReadMailPassword(TSecretStore& Store, std::string& Stored, std::string& Password, bool& Changed,
                      std::string& Error)
{
  Changed = false;
  Password.clear();
  if (Stored.empty())
    return true;
  if (Stored != StoredSecretMarker) {
    // Written in the clear by an older version: move it.
    std::string clear = Stored;
    // Saving comes before any change to Stored: when it fails, the settings still hold the only
    // copy of the password.
    if (!Store.Save(MailPasswordKey, clear, Error)) {
      secure_zero(clear);
      return false;
    }
    Password = std::move(clear);
    secure_zero(Stored);
    Stored = StoredSecretMarker;
    Changed = true;
    return true;
  }
  // found is not passed on, so a marker with nothing behind it gives true and an empty password.
  bool found = false;
  return Store.Load(MailPasswordKey, Password, found, Error);
}

bool WriteMailPassword(TSecretStore& Store, const std::string& Password, std::string& Stored, std::string& Error)
{
  if (Password.empty()) {
    Stored.clear();
    return Store.Remove(MailPasswordKey, Error);
  }
  if (!Store.Save(MailPasswordKey, Password, Error))
    return false;
  Stored = StoredSecretMarker;
  return true;
}
