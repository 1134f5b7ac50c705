/*
 * Switches the start with the desktop session on and off by writing, reading and deleting one
 * desktop entry. That file is the only record of the setting: IsEnabled reads it again on each
 * call, and SetEnabled asks IsEnabled before it writes. ExecProgram undoes the escaping that
 * EntryText applies, so the two have to change together. AutoRun and DoneAutoRun share one
 * instance; the lock covers its creation and deletion, not its use.
 */
#include "Core/Core.AutoRun.h"

#include "Base/Base.File.h"
#include "OSUtil/OSUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Equal texts match even when no such file exists. Otherwise the files themselves are compared, so
// a symbolic link matches its target; an error counts as no match.
bool SameFile(const std::string& a, const std::string& b)
{
  if (a.empty() || b.empty())
    return false;
  if (a == b)
    return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::string Trim(const std::string& s)
{
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The keys of the [Desktop Entry] group (the first value of each key).
std::string EntryValue(const std::string& text, const std::string& key)
{
  std::istringstream in(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      // Any other group header ends the search range, so an Exec key of a later group is not taken
      // for the entry's own.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    if (inGroup && eq != std::string::npos && Trim(line.substr(0, eq)) == key)
      return Trim(line.substr(eq + 1));
  }
  return std::string();
}

[[noreturn]] void Fail(const std::string& what, const std::string& path)
{
  // Taken first, because building the message may change errno. Callers set errno to the error
  // they want reported.
  const int e = errno;
  throw EAutoRunError(what + " \"" + path + "\": " + std::strerror(e), e);
}

std::mutex Lock;
TAutoRunStatus* Instance = nullptr;

} // namespace

TAutoRunStatus::TAutoRunStatus(std::string exePath) : Exe(exePath.empty() ? ProgramPath() : std::move(exePath)) {}

std::string TAutoRunStatus::EntryPath()
{
  return XdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart/Mirevane.desktop";
}

std::string TAutoRunStatus::EntryText(const std::string& exe)
{
  // The Exec value: the path quoted, with ", `, $ and \ escaped inside the
  // quotes, then every \ doubled for the string escape, a line break as \n
  // or \r (a raw one would end the line and start another key), and % as %%.
  std::string quoted = "\"";
  // The quoting pass must come before the doubling pass, which also has to double the backslashes
  // added here. The path /a$b becomes "/a\$b" and then "/a\\$b".
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\r')
      value += "\\r";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Mirevane\n"
         "Comment=Watches the local network for devices that join it\n"
         "Exec=" +
         value +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string TAutoRunStatus::ExecProgram(const std::string& entryText)
{
  const std::string raw = EntryValue(entryText, "Exec");
  // The string escapes first.
  std::string v;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char n = raw[++i];
      v += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      v += raw[i];
    }
  }
  // Then the first argument by the quoting rule.
  std::string prog;
  size_t i = 0;
  if (!v.empty() && v[0] == '"') {
    for (i = 1; i < v.size() && v[i] != '"'; ++i) {
      // An escaped character is taken literally, so an escaped quotation mark does not end the
      // argument.
      if (v[i] == '\\' && i + 1 < v.size())
        ++i;
      prog += v[i];
    }
    if (i >= v.size())
      return std::string(); // no closing quotation mark
  } else {
    // Unquoted, the program ends at the first space; without one, find gives npos and the whole
    // text is taken.
    prog = v.substr(0, v.find(' '));
  }
  std::string out;
  for (size_t k = 0; k < prog.size(); ++k) {
    out += prog[k];
    // Only a doubled % is reduced to one; a single % stays in the path.
    if (prog[k] == '%' && k + 1 < prog.size() && prog[k + 1] == '%')
      ++k;
  }
  return out;
}

bool TAutoRunStatus::IsEnabled() const
{
  // A desktop entry is small; anything else in its place is not one.
  std::string text;
  if (!ReadRegularFile(EntryPath(), MaxEntryBytes, text))
    return false;
  // A missing key reads as empty and matches neither test, so an entry without these keys counts
  // as switched on.
  if (EntryValue(text, "Hidden") == "true" || EntryValue(text, "X-GNOME-Autostart-enabled") == "false")
    return false;
  return SameFile(ExecProgram(text), Exe);
}

void TAutoRunStatus::SetEnabled(bool enabled)
{
  const std::string path = EntryPath();
  if (!enabled) {
    std::error_code ec;
    // Removing a file that is not there returns false with no error set, so switching off twice is
    // no failure.
    if (!std::filesystem::remove(path, ec) && ec) {
      errno = ec.value();
      Fail("Cannot remove the autostart entry", path);
    }
    return;
  }
  // A hidden or switched-off entry also reads as not enabled and is replaced below.
  if (IsEnabled())
    return;
  const std::string dir = path.substr(0, path.rfind('/'));
  ForceFolders(dir);
  int error = 0;
  if (!WriteFileAtomically(path, EntryText(Exe), error)) {
    errno = error;
    Fail("Cannot write the autostart entry", path);
  }
}

TAutoRunStatus& AutoRun()
{
  std::lock_guard<std::mutex> g(Lock);
  if (!Instance)
    Instance = new TAutoRunStatus();
  return *Instance;
}

// References obtained from AutoRun() are dangling after this; a later AutoRun() call creates a new
// instance.
void DoneAutoRun()
{
  std::lock_guard<std::mutex> g(Lock);
  delete Instance;
  Instance = nullptr;
}
