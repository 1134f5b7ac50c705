// Start with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Mirevane.desktop that starts this executable.
#pragma once

#include <stdexcept>
#include <string>

// The entry could not be written or removed: the message and errno.
class EAutoRunError : public std::runtime_error {
public:
  EAutoRunError(const std::string& msg, int errorCode) : std::runtime_error(msg), ErrorCode(errorCode) {}
  int ErrorCode;
};

class TAutoRunStatus {
public:
  // exePath empty: the running executable.
  explicit TAutoRunStatus(std::string exePath = std::string());

  // True when the entry exists, is not hidden or switched off, and starts
  // this executable (an entry that starts anything else does not count).
  bool IsEnabled() const;
  // True writes the entry when it is missing or starts anything else
  // (replacing it); an entry that already starts this executable stays as
  // it is. False removes the entry. Failures raise EAutoRunError.
  void SetEnabled(bool enabled);

  const std::string& ExePath() const { return Exe; }
  // $XDG_CONFIG_HOME/autostart/Mirevane.desktop (~/.config when unset).
  static std::string EntryPath();
  // The largest entry read (a regular file only).
  static constexpr size_t MaxEntryBytes = 64 * 1024;
  // The text of an entry that starts exe.
  static std::string EntryText(const std::string& exe);
  // The program an entry's Exec key starts, unescaped and unquoted; empty
  // when the entry has none or it cannot be read.
  static std::string ExecProgram(const std::string& entryText);

private:
  std::string Exe;
};

// The process-wide autostart switch, created on first use.
TAutoRunStatus& AutoRun();
void DoneAutoRun();
