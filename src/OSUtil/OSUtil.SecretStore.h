// Where secrets such as the mail password are kept: the desktop's Secret
// Service when one runs, else a file readable only by the user under the
// program's data folder. Never in the clear in the database: the settings
// keep a marker, and a clear value an older version wrote there is moved
// into the store the first time it is read.
#pragma once

#include <memory>
#include <string>

class TSecretStore {
public:
  virtual ~TSecretStore() = default;
  // Keys are short names of letters, digits and "-".
  virtual bool Save(const std::string& Key, const std::string& Secret, std::string& Error) = 0;
  // Found is false (and the result true) when nothing is stored.
  virtual bool Load(const std::string& Key, std::string& Secret, bool& Found, std::string& Error) = 0;
  virtual bool Remove(const std::string& Key, std::string& Error) = 0;
  // "secret service" or "file".
  virtual std::string Kind() const = 0;
};

// Letters, digits and "-", at most 64.
bool IsValidSecretKey(const std::string& Key);

// Files named after the keys in Folder (created 0700), each 0600.
std::unique_ptr<TSecretStore> CreateFileSecretStore(const std::string& Folder);
// The Secret Service over D-Bus; nullptr when there is none, or when it
// did not answer within a few seconds (NoAnswer then set). Every call to it
// is given up after those seconds too.
std::unique_ptr<TSecretStore> CreateSystemSecretStore(bool* NoAnswer = nullptr);
// The Secret Service when one runs, else files under the data folder; made
// on first use (no earlier: the program asks only when it needs a secret).
// A service that is there but does not answer gives a store whose every
// call fails with that reason, and is asked again next time.
TSecretStore& SecretStore();
void DoneSecretStore();

// Why a call to a Secret Service that did not answer in time failed.
extern const char* const SecretServiceNoAnswerText;
// What the settings hold in place of a moved password.
extern const char* const StoredSecretMarker;
// Reads the mail password for the settings value Stored (the marker, empty,
// or an old clear value). A clear value is moved into the store and Stored
// becomes the marker; Changed then tells the caller to write it back.
bool ReadMailPassword(TSecretStore& Store, std::string& Stored, std::string& Password, bool& Changed,
                      std::string& Error);
// Saves the password and gives the value the settings keep (the marker, or
// empty for an empty password, which removes the stored one).
bool WriteMailPassword(TSecretStore& Store, const std::string& Password, std::string& Stored, std::string& Error);
