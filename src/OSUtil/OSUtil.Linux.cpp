/*
 * Answers the program's questions about a Linux desktop from environment variables, small settings
 * files, /proc, system calls and short-lived helper programs. Desktop settings go through
 * RunCommand, whose text answers are picked apart by the small parsers in the unnamed namespace;
 * the first source with a usable answer wins and the rest are not asked. Programs started without
 * waiting are recorded in one process-wide list, which later calls clear of finished children.
 * Sound runs on its own thread, and the dark-theme question can too, so both threads must be
 * joined before their owner goes away.
 */
#include "OSUtil/OSUtil.Linux.h"

#include "Base/Base.Fd.h"
#include "Base/Base.File.h"
#include "Base/Base.Library.h"
#include "Base/Base.Text.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string HomeFolder()
{
  // Relative values of HOME are ignored and the password database is asked instead, so the result
  // is always an absolute path.
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h == '/') {
    home = h;
  } else {
    // The strings in pw point into buf, so the folder has to be copied into home before this block
    // ends.
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/')
      home = res->pw_dir;
    else
      home = "/";
  }
  // Callers append "/name" themselves, so "/home/user/" becomes "/home/user"; a lone "/" is kept.
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  return home;
}

std::string XdgFolder(const char* variable, const char* fallback)
{
  // A relative or empty value counts as unset, and the fallback below the home folder is used.
  if (const char* v = std::getenv(variable); v && *v == '/') {
    std::string s = v;
    while (s.size() > 1 && s.back() == '/')
      s.pop_back();
    return s;
  }
  const std::string home = HomeFolder();
  // The root folder already ends in a slash; adding another would give "//.config".
  return (home == "/" ? home : home + "/") + fallback;
}

bool ForceFolders(const std::string& path)
{
  // Creates one level at a time: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
  // slash. The results of mkdir are ignored because levels that exist already fail too; the stat
  // afterwards decides.
  for (size_t p = 1; p <= path.size(); ++p)
    if (p == path.size() || path[p] == '/')
      ::mkdir(path.substr(0, p).c_str(), 0700);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramPath()
{
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  // readlink adds no terminating zero, so the string is built from the returned length.
  if (n <= 0)
    return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old text or the whole new one. Being in the same folder keeps both names on one file
// system, which rename needs. On success error is 0.
bool WriteFileAtomically(const std::string& path, const std::string& text, int& error)
{
  const std::string tmp = path + ".tmp";
  TUniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    error = errno;
    return false;
  }
  bool ok = true;
  size_t done = 0;
  // write may take only part of the text; done marks where the next call goes on. An interrupted
  // call is repeated without counting as a failure.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  ok = ok && ::fsync(fd.Get()) == 0;
  // Close comes first in the expression so that the descriptor is closed even when an earlier step
  // failed.
  ok = fd.Close() && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(tmp.c_str());
    return false;
  }
  error = 0;
  return true;
}

namespace {

// The value of key in [group] of an INI-style file; empty when absent.
std::string IniValue(const std::string& path, const std::string& group, const std::string& key)
{
  // A settings file of the desktop: a regular file of at most 1 MiB.
  std::string text;
  // An unreadable file gives the same empty result as a missing key, so callers simply go on to
  // their next source.
  if (!ReadRegularFile(path, 1 << 20, text))
    return std::string();
  std::istringstream f(text);
  std::string line, cur;
  while (std::getline(f, line)) {
    line = TrimAscii(line);
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      cur = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    // The first match wins, and names are compared with case. Only the first "=" separates, so a
    // value may itself contain "=".
    if (cur == group && eq != std::string::npos && TrimAscii(line.substr(0, eq)) == key)
      return TrimAscii(line.substr(eq + 1));
  }
  return std::string();
}

// A whole unsigned decimal of at most three digits, 0 to 255.
bool ParseByte(const std::string& t, int& v)
{
  const std::string s = TrimAscii(t);
  // Checking for one to three digits first means stoi cannot throw: "007" gives 7, while "-1",
  // "1.5" and "1000" are refused here and "256" by the range test below.
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::stoi(s);
  return v <= 255;
}

// "r,g,b" or "r,g,b,a" (0 to 255 each) or "#rrggbb".
bool ParseColorText(const std::string& text, TColorRGB& c)
{
  const std::string t = TrimAscii(text);
  // The length and digit checks come before stoul, which would otherwise throw on text that is no
  // number or stop early at a stray character.
  if (t.size() == 7 && t[0] == '#' && t.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
    c = static_cast<TColorRGB>(std::stoul(t.substr(1), nullptr, 16));
    return true;
  }
  std::vector<std::string> parts;
  std::stringstream ss(t);
  std::string item;
  while (std::getline(ss, item, ','))
    parts.push_back(item);
  // Empty text has no parts and ends here, which is how an absent setting is turned down.
  if (parts.size() != 3 && parts.size() != 4)
    return false;
  int ch[4];
  for (size_t i = 0; i < parts.size(); ++i)
    if (!ParseByte(parts[i], ch[i]))
      return false;
  // "61,174,233" becomes 0x3DAEE9, red in the highest byte. A fourth part must be a valid byte
  // too, but is then dropped.
  c = static_cast<TColorRGB>(ch[0] << 16 | ch[1] << 8 | ch[2]);
  return true;
}

struct TNamedAccent {
  const char* name;
  TColorRGB color;
};
// The accent colours the GNOME settings name.
const TNamedAccent GnomeAccents[] = {{"blue", 0x3584E4},   {"teal", 0x2190A4},   {"green", 0x3A944A},
                                     {"yellow", 0xC88800}, {"orange", 0xED5B00}, {"red", 0xE62D42},
                                     {"pink", 0xD56199},   {"purple", 0x9141AC}, {"slate", 0x6F8396}};

// The uint32 in a gdbus answer such as "(<<uint32 1>>,)".
bool PortalUint(const std::string& answer, uint32_t& v)
{
  size_t p = answer.find("uint32");
  if (p == std::string::npos)
    return false;
  // Skips the word "uint32" itself. In "(<<uint32 1>>,)" it starts at 3, so p moves to 9, then
  // past the space to the digit at 10.
  p += 6;
  while (p < answer.size() && answer[p] == ' ')
    ++p;
  const size_t e = answer.find_first_not_of("0123456789", p);
  const std::string digits = answer.substr(p, e == std::string::npos ? std::string::npos : e - p);
  // Nine digits are at most 999999999, which fits 32 bits, so neither stoul nor the cast can
  // overflow.
  if (digits.empty() || digits.size() > 9)
    return false;
  v = static_cast<uint32_t>(std::stoul(digits));
  return true;
}

// The colour in a gdbus answer such as "(<<(0.2, 0.4, 0.8)>>,)"; channels
// outside 0 to 1 mean the desktop sets none.
bool PortalColor(const std::string& answer, TColorRGB& c)
{
  // Tries each opening bracket until one is followed by three numbers. In "(<<(0.2, 0.4, 0.8)>>,)"
  // the first is followed by "<" and fails; the second gives 51, 102 and 204, which is 0x3366CC.
  for (size_t open = answer.find('('); open != std::string::npos; open = answer.find('(', open + 1)) {
    const char* p = answer.c_str() + open + 1;
    double ch[3];
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      char* end = nullptr;
      ch[i] = std::strtod(p, &end);
      // strtod leaves end at the start when it found no number.
      ok = end != p;
      p = end;
      while (ok && *p == ' ')
        ++p;
      ok = ok && *p == (i < 2 ? ',' : ')');
      ++p;
    }
    if (!ok)
      continue;
    c = 0;
    for (int i = 0; i < 3; ++i) {
      // Written as a negated range so that a NaN, for which both comparisons are false, is refused
      // as well.
      if (!(ch[i] >= 0 && ch[i] <= 1))
        return false;
      c = (c << 8) | static_cast<TColorRGB>(std::lround(ch[i] * 255));
    }
    return true;
  }
  return false;
}

// gsettings prints strings in single quotes and other values bare: 'prefer-dark' loses its quotes,
// true stays as it is.
std::string Unquote(const std::string& s)
{
  std::string t = TrimAscii(s);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
    return t.substr(1, t.size() - 2);
  return t;
}

void Log(std::vector<std::string>* log, const std::string& name, const std::string& value)
{
  if (log)
    log->push_back(name + ": " + value);
}

// Guards Children, the process-wide list of programs started by SpawnDetached and not yet reaped.
std::mutex ChildLock;
std::vector<pid_t> Children;

// Collects finished children without blocking and returns how many still run. It asks for each
// recorded pid rather than for any child, so it cannot take the exit status that RunCommandOutput
// is waiting for.
int ReapSpawned()
{
  std::lock_guard<std::mutex> g(ChildLock);
  for (auto it = Children.begin(); it != Children.end();) {
    int st;
    // Zero means the child still runs. Both its pid (now reaped) and -1 (nothing left to wait for)
    // take it off the list.
    if (waitpid(*it, &st, WNOHANG) != 0)
      it = Children.erase(it);
    else
      ++it;
  }
  return static_cast<int>(Children.size());
}

// The pointers borrow the strings of argv, which must outlive the result and stay unchanged. The
// closing null is what the exec family takes as the end of the list.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv)
{
  std::vector<char*> a;
  for (const auto& s : argv)
    a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  return a;
}

} // namespace

// Collects the child's output through a pipe until end of file or the deadline, then reaps the
// child. Success needs a normal exit with status 0; on failure out may still hold what was read so
// far.
bool RunCommandOutput(const std::vector<std::string>& argv, std::string& out, int timeoutMs)
{
  out.clear();
  if (argv.empty())
    return false;
  int fds[2];
  // Close-on-exec keeps both pipe ends from leaking into the child, or into one that another
  // thread starts meanwhile. The copy made as descriptor 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  TUniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, writeEnd.Get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto args = ArgvOf(argv);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before reading: while it is open, the pipe never reports
  // end of file and each call would last until the time-out.
  writeEnd.Reset();
  if (rc != 0)
    return false;
  // One deadline covers the whole run, and the time left is worked out anew in each round, so a
  // program that prints a little at a time cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{readEnd.Get(), POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // Only a poll result of 0 is a time-out; a negative one is an error and ends the loop
      // without killing the child.
      timedOut = n == 0;
      break;
    }
    const ssize_t r = read(readEnd.Get(), buf, sizeof buf);
    if (r <= 0)
      break;
    // Past 1 MiB the output is still read but thrown away, so the child does not block on a full
    // pipe. The last block kept may go over the limit by up to 4095 bytes.
    if (out.size() < (1u << 20))
      out.append(buf, static_cast<size_t>(r));
  }
  readEnd.Reset();
  // Killing comes before waitpid, which would otherwise block for as long as the overdue child
  // runs.
  if (timedOut)
    kill(pid, SIGKILL);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return !timedOut && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool SpawnDetached(const std::vector<std::string>& argv)
{
  // Each new start clears away children that have finished since, so zombies do not pile up.
  ReapSpawned();
  if (argv.empty())
    return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto args = ArgvOf(argv);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return false;
  std::lock_guard<std::mutex> g(ChildLock);
  // Recording the pid is what lets ReapSpawned collect the child later. The result true says only
  // that the program started, not that it succeeded.
  Children.push_back(pid);
  return true;
}

// ---- TPlatformOSUtil ----------------------------------------------------------------

bool HasSessionBus()
{
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  // The bus's usual place, and a bus started for the display.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  // The path must be a socket; a plain file left at that place does not count.
  if (runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return true;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

TPlatformOSUtil::TPlatformOSUtil()
    : RunCommand([](const std::vector<std::string>& argv, std::string& out) {
        // gdbus asks over the session bus: without one it can only fail,
        // after a process start.
        if (!argv.empty() && argv[0] == "gdbus" && !HasSessionBus())
          return false;
        return RunCommandOutput(argv, out);
      })
{
}

TPlatformOSUtil::~TPlatformOSUtil()
{
  {
    // The helper thread uses this object's members, and destroying a joinable thread ends the
    // program, so it is joined first. The helper never takes DarkLock, so joining under the lock
    // cannot deadlock.
    std::lock_guard<std::mutex> g(DarkLock);
    if (DarkAhead.joinable())
      DarkAhead.join();
  }
  if (Player)
    Player->Stop();
  // Does not wait: children still running, such as an opened viewer, carry on after this object.
  ReapSpawned();
}

std::string TPlatformOSUtil::PortalValue(const std::string& key)
{
  std::string out;
  if (!RunCommand({"gdbus", "call", "--session", "--timeout", "2", "--dest", "org.freedesktop.portal.Desktop",
                   "--object-path", "/org/freedesktop/portal/desktop", "--method",
                   "org.freedesktop.portal.Settings.ReadOne", "org.freedesktop.appearance", key},
                  out))
    return std::string();
  return TrimAscii(out);
}

std::string TPlatformOSUtil::GSettingsValue(const std::string& schema, const std::string& key)
{
  std::string out;
  if (!RunCommand({"gsettings", "get", schema, key}, out))
    return std::string();
  return Unquote(out);
}

// Asks the portal, then GNOME, then KDE. True means the desktop named an accent; with high
// contrast or no answer the palette holds the default colour and the result is false. Each source
// tried leaves a line in log, which may be null.
bool TPlatformOSUtil::GetAccentPalette(TAccentPalette& palette, std::vector<std::string>* log)
{
  palette = MakeAccentPalette(DefaultAccentColor, asDefault);
  uint32_t contrast = 0;
  // If the portal reports contrast 1, the && and || stop there and gsettings is not started.
  const bool high = (PortalUint(PortalValue("contrast"), contrast) && contrast == 1) ||
                    GSettingsValue("org.gnome.desktop.a11y.interface", "high-contrast") == "true";
  Log(log, "high-contrast", high ? "on" : "off");
  if (high) {
    // Only the source is changed: the palette keeps the default colours, and no accent of the
    // desktop is looked up.
    palette.Source = asHighContrast;
    return false;
  }
  TColorRGB c;
  const std::string portal = PortalValue("accent-color");
  if (PortalColor(portal, c)) {
    Log(log, "portal", ColorToHtml(c));
    palette = MakeAccentPalette(c, asPortal);
    return true;
  }
  Log(log, "portal", portal.empty() ? "no settings portal" : "no accent-color");
  const std::string name = GSettingsValue("org.gnome.desktop.interface", "accent-color");
  for (const auto& a : GnomeAccents)
    if (name == a.name) {
      Log(log, "gnome-settings", name + " (" + ColorToHtml(a.color) + ")");
      palette = MakeAccentPalette(a.color, asGnomeSettings);
      return true;
    }
  Log(log, "gnome-settings", "no accent-color");
  const std::string kde = IniValue(XdgFolder("XDG_CONFIG_HOME", ".config") + "/kdeglobals", "General", "AccentColor");
  if (ParseColorText(kde, c)) {
    Log(log, "kde-globals", ColorToHtml(c));
    palette = MakeAccentPalette(c, asKdeGlobals);
    return true;
  }
  Log(log, "kde-globals", "no AccentColor");
  Log(log, "default", ColorToHtml(DefaultAccentColor));
  return false;
}

void TPlatformOSUtil::PrepareDarkTheme()
{
  std::lock_guard<std::mutex> g(DarkLock);
  // A joinable thread means an answer is under way or not yet collected, so a second call starts
  // nothing.
  if (!DarkAhead.joinable())
    DarkAhead = std::thread([this] { DarkAnswer = AskDarkTheme(); });
}

bool TPlatformOSUtil::IsDarkTheme()
{
  {
    std::lock_guard<std::mutex> g(DarkLock);
    if (DarkAhead.joinable()) {
      // join both waits for the helper and makes its write to DarkAnswer visible here. The thread
      // is then no longer joinable, which is why the next call asks afresh.
      DarkAhead.join();
      return DarkAnswer;
    }
  }
  return AskDarkTheme();
}

bool TPlatformOSUtil::AskDarkTheme()
{
  uint32_t scheme = 0;
  // 1 means dark and any other non-zero value light. 0 means no preference, so it falls through to
  // the next source just like a missing portal.
  if (PortalUint(PortalValue("color-scheme"), scheme) && scheme != 0)
    return scheme == 1;
  const std::string gnome = GSettingsValue("org.gnome.desktop.interface", "color-scheme");
  if (gnome == "prefer-dark")
    return true;
  if (gnome == "prefer-light")
    return false;
  const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
  const std::string kde = IniValue(config + "/kdeglobals", "General", "ColorScheme");
  // Any KDE scheme name settles the question: "BreezeDark" is dark, "BreezeLight" is light, and
  // GTK is not asked.
  if (!kde.empty())
    return LowerAscii(kde).find("dark") != std::string::npos;
  const std::string prefer =
      LowerAscii(IniValue(config + "/gtk-3.0/settings.ini", "Settings", "gtk-application-prefer-dark-theme"));
  if (prefer == "1" || prefer == "true")
    return true;
  const std::string theme = LowerAscii(IniValue(config + "/gtk-3.0/settings.ini", "Settings", "gtk-theme-name"));
  // Only the end of the name counts, so "Adwaita-dark" matches. A name without the ending proves
  // nothing, and the search goes on.
  if (theme.size() >= 5 && theme.compare(theme.size() - 5, 5, "-dark") == 0)
    return true;
  // GTK_THEME holds the theme and an optional variant, as in "Adwaita:dark".
  if (const char* gt = std::getenv("GTK_THEME")) {
    const std::string t = LowerAscii(gt);
    if (t.size() >= 5 && t.compare(t.size() - 5, 5, ":dark") == 0)
      return true;
  }
  return false;
}

uint32_t TPlatformOSUtil::WindowColor()
{
  return IsDarkTheme() ? 0x202020 : 0xFFFFFF;
}

bool TPlatformOSUtil::IsAdmin()
{
  return geteuid() == 0;
}

std::string TPlatformOSUtil::GetUserName()
{
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res || !res->pw_name)
    return std::string();
  return std::string(res->pw_name).substr(0, 256);
}

std::string TPlatformOSUtil::GetComputerName()
{
  // gethostname need not end a name it cuts short; the zeroed buffer and the byte held back
  // guarantee a terminator.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0)
    return std::string();
  std::string name = buf;
  // "desk.lan" becomes "desk". Without a dot, find gives npos and the whole name stays, cut to 15
  // characters below.
  name = name.substr(0, name.find('.'));
  return name.substr(0, 15);
}

std::string TPlatformOSUtil::GetAppDataDir()
{
  const std::string d = XdgFolder("XDG_DATA_HOME", ".local/share");
  ForceFolders(d);
  return d;
}

std::string TPlatformOSUtil::GetCommonAppDataDir()
{
  // Stands when XDG_DATA_DIRS is unset or has no absolute entry; otherwise the first absolute
  // entry replaces it. For "share::/opt/share/:/usr/share" that is "/opt/share", after the loop
  // below takes off the slash.
  std::string d = "/usr/local/share";
  if (const char* v = std::getenv("XDG_DATA_DIRS")) {
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ':'))
      if (!item.empty() && item[0] == '/') {
        d = item;
        break;
      }
  }
  while (d.size() > 1 && d.back() == '/')
    d.pop_back();
  ForceFolders(d);
  return d;
}

int32_t TPlatformOSUtil::FirstDayOfWeekOf(const std::string& localeName)
{
  locale_t loc = newlocale(LC_TIME_MASK, localeName.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    return 1;
  union {
    const char* string;
    unsigned int word;
  } w;
  // For this item glibc returns the number itself in place of a pointer, so the union reads it
  // back as an integer and the string must never be followed.
  w.string = nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc);
  const unsigned week1stday = w.word;
  const int first = static_cast<unsigned char>(nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc)[0]);
  freelocale(loc);
  if (first < 1 || first > 7)
    return 1;
  // FIRST_WEEKDAY counts from 1, relative to the day the locale's week data begins on. A value of
  // 2 counted from Sunday gives d = 1, Monday; a value of 1 gives d = 0, Sunday, reported as 7.
  // Counted from Monday, 1 gives 1.
  const int d = first - 1;
  if (week1stday == 19971201) // weeks counted from Monday
    return d + 1;
  return d == 0 ? 7 : d; // weeks counted from Sunday
}

int32_t TPlatformOSUtil::FirstDayOfWeek()
{
  return FirstDayOfWeekOf("");
}

bool TPlatformOSUtil::GetDiskFree(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes)
{
  struct statvfs s;
  if (statvfs(path.c_str(), &s) != 0)
    return false;
  // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can fill.
  // The cast comes before the product so that it is computed in 64 bits.
  freeBytes = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  totalBytes = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
  return true;
}

bool TPlatformOSUtil::IsDirWritable(const std::string& dir)
{
  std::string exe = ExecutablePath();
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  exe = exe.substr(exe.rfind('/') + 1);
  std::string tmpl = dir + "/" + (exe.empty() ? "Mirevane" : exe) + "XXXXXX";
  // Really creates a file, which also finds read-only mounts that permission bits would not show.
  // mkstemp replaces the X's in tmpl, so tmpl then names the file to delete.
  if (!TUniqueFd(mkstemp(tmpl.data())).Valid())
    return false;
  if (unlink(tmpl.c_str()) != 0) {
    // errno is saved first, since building the message may change it.
    const int e = errno;
    throw EOSError("Cannot delete \"" + tmpl + "\": " + std::strerror(e), e);
  }
  return true;
}

// Replaces each %NAME% whose variable is set and keeps all other text, including a lone "%" and
// "%%".
std::string TPlatformOSUtil::ExpandEnvVars(const std::string& source)
{
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    const size_t a = source.find('%', i);
    if (a == std::string::npos)
      break;
    const size_t b = source.find('%', a + 1);
    if (b == std::string::npos)
      break;
    out.append(source, i, a - i);
    const std::string name = source.substr(a + 1, b - a - 1);
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    if (v) {
      out += v;
      i = b + 1;
    } else {
      // Not a variable: the text stays, and the second "%" may open one.
      out += '%';
      out += name;
      // Goes on at the second "%" and not after it. In "100%a%HOME%" with no variable "a", "100%a"
      // is copied and the "%" before HOME then opens a real variable.
      i = b;
    }
  }
  out.append(source, i, std::string::npos);
  return out;
}

bool TPlatformOSUtil::GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& modified, int64_t& size)
{
  struct statx sx;
  if (statx(AT_FDCWD, fileName.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  // Dates count in days, so the nanoseconds are turned into seconds and divided by the 86400
  // seconds of a day.
  auto toDate = [](const statx_timestamp& t) { return UnixToDateTime(t.tv_sec) + t.tv_nsec / 1e9 / 86400.0; };
  modified = toDate(sx.stx_mtime);
  // Not every file system records a creation time; the mask tells whether it was filled in, and
  // the modification time stands in when it was not.
  created = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : modified;
  size = static_cast<int64_t>(sx.stx_size);
  return true;
}

bool TPlatformOSUtil::GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes)
{
  availBytes = totalBytes = 0;
  std::ifstream f("/proc/meminfo");
  std::string key;
  uint64_t value;
  std::string unit;
  bool haveAvail = false, haveTotal = false;
  while (f >> key >> value >> unit) {
    if (key == "MemTotal:") {
      // /proc/meminfo gives kibibytes.
      totalBytes = value * 1024;
      haveTotal = true;
    } else if (key == "MemAvailable:") {
      availBytes = value * 1024;
      haveAvail = true;
    }
  }
  if (!haveAvail || !haveTotal) {
    availBytes = totalBytes = 0;
    return false;
  }
  return true;
}

bool TPlatformOSUtil::OpenDocument(const std::string& target)
{
  if (target.empty())
    return false;
  return SpawnDetached({"xdg-open", target});
}

bool TPlatformOSUtil::ShowInExplorer(const std::string& fileName)
{
  struct stat st;
  std::string dir = fileName;
  if (stat(fileName.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const size_t slash = fileName.rfind('/');
    // For a file the folder holding it is opened: "a.txt" gives ".", "/a.txt" gives "/" and
    // "/d/a.txt" gives "/d". A path that does not exist is treated like a file.
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
  }
  return SpawnDetached({"xdg-open", dir});
}

void TPlatformOSUtil::SetSoundPlayer(std::unique_ptr<TSoundPlayer> player)
{
  if (Player)
    Player->Stop();
  Player = std::move(player);
}

TSoundPlayer& TPlatformOSUtil::SoundPlayer()
{
  // The ALSA player is made at first use unless SetSoundPlayer installed another. The reference
  // holds until the player is replaced.
  if (!Player)
    Player = std::make_unique<TAlsaSoundPlayer>();
  return *Player;
}

bool TPlatformOSUtil::PlaySoundFile(const std::string& fileName)
{
  return SoundPlayer().Play(fileName);
}

int TPlatformOSUtil::ReapChildren()
{
  return ReapSpawned();
}

std::vector<std::string> TPlatformOSUtil::RestartParams(const std::vector<std::string>& params)
{
  std::vector<std::string> r{"/restart"};
  for (const auto& p : params)
    if (LowerAscii(p) != "/restart")
      r.push_back(p);
  return r;
}

std::vector<std::string> TPlatformOSUtil::CommandLineParams()
{
  // The kernel keeps the arguments here, each ended by a zero byte. Empty arguments are therefore
  // kept; the first entry, the program name, is removed at the end.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> r;
  size_t i = 0;
  while (i < all.size()) {
    const size_t z = all.find('\0', i);
    r.push_back(all.substr(i, z == std::string::npos ? std::string::npos : z - i));
    if (z == std::string::npos)
      break;
    i = z + 1;
  }
  if (!r.empty())
    r.erase(r.begin());
  return r;
}

std::string TPlatformOSUtil::ExecutablePath()
{
  return ProgramPath();
}

void TPlatformOSUtil::Restart()
{
  const std::string exe = ExecutablePath();
  std::vector<std::string> argv{exe};
  for (const auto& p : RestartParams(CommandLineParams()))
    argv.push_back(p);
  for (const auto& extra : ExtraRestartParams)
    if (std::none_of(argv.begin() + 1, argv.end(),
                     [&](const std::string& p) { return LowerAscii(p) == LowerAscii(extra); }))
      argv.push_back(extra);
  // execv replaces the process without flushing stdio, so buffered output would be lost.
  std::fflush(nullptr);
  auto args = ArgvOf(argv);
  execv(exe.c_str(), args.data());
  // Reached only when execv failed, as it does not return on success.
  const int e = errno;
  throw EOSError("Cannot restart \"" + exe + "\": " + std::strerror(e), e);
}

// ---- sound ----------------------------------------------------------------------------

namespace {

// Reads four bytes, lowest first: 44 AC 00 00 gives 44100. The step through uint8_t stops bytes
// from 0x80 up being sign-extended over the others. The caller must make sure that at + 3 is
// inside b.
uint32_t Le32(const std::string& b, size_t at)
{
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t Le16(const std::string& b, size_t at)
{
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

} // namespace

// Walks the chunks after the 12-byte header, skips unknown ones and stops at "data". The format
// must come before the samples. On failure wave may be partly filled.
bool ParseWave(const std::string& b, TWaveData& wave)
{
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return false;
  bool haveFmt = false;
  uint16_t format = 0;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const uint64_t size = Le32(b, at + 4);
    const size_t body = at + 8;
    const size_t avail = b.size() - body;
    if (id == "fmt ") {
      // The fields read below reach to byte 15 of the chunk, so a shorter one is refused before it
      // is read.
      if (size < 16 || size > avail)
        return false;
      format = Le16(b, body);
      wave.Channels = Le16(b, body + 2);
      wave.SampleRate = Le32(b, body + 4);
      wave.BitsPerSample = Le16(b, body + 14);
      if (format == 0xFFFE && size >= 40)
        format = Le16(b, body + 24); // the sub-format of the extensible form
      haveFmt = true;
    } else if (id == "data") {
      if (!haveFmt)
        return false;
      // A file cut short keeps the samples it has.
      wave.Samples = b.substr(body, static_cast<size_t>(std::min<uint64_t>(size, avail)));
      break;
    }
    // Also keeps the next position within reach of the file's end, so the sum below cannot
    // overflow.
    if (size > avail)
      return false;
    // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next chunk at 26.
    at = body + static_cast<size_t>(size) + (size & 1);
  }
  if (!haveFmt || wave.Samples.empty())
    return false;
  const bool pcm = format == 1 && (wave.BitsPerSample == 8 || wave.BitsPerSample == 16 || wave.BitsPerSample == 24 ||
                                   wave.BitsPerSample == 32);
  const bool flt = format == 3 && wave.BitsPerSample == 32;
  if (!(pcm || flt) || wave.Channels < 1 || wave.Channels > 8 || wave.SampleRate < 1000 || wave.SampleRate > 384000)
    return false;
  if (flt)
    wave.BitsPerSample = 0; // marks float samples for the player
  // The checks above leave at least one channel and one byte per sample, so the division below is
  // never by zero. An incomplete last frame is cut: with 4-byte frames, 10 bytes become 8.
  const size_t frame = wave.Channels * (flt ? 4u : wave.BitsPerSample / 8u);
  wave.Samples.resize(wave.Samples.size() / frame * frame);
  return !wave.Samples.empty();
}

TAlsaSoundPlayer::~TAlsaSoundPlayer()
{
  Stop();
}

void TAlsaSoundPlayer::Stop()
{
  // The worker looks at Cancel between blocks. It is cleared only after the join; earlier, the
  // worker could miss it, and left set it would silence the next sound.
  Cancel = true;
  if (Worker.joinable())
    Worker.join();
  Cancel = false;
}

namespace {

// ALSA is loaded at the first sound played, not with the program.
#define MRV_ALSA_FUNCTIONS(X)                                                                                          \
  X(snd_pcm_open)                                                                                                      \
  X(snd_pcm_set_params)                                                                                                \
  X(snd_pcm_close)                                                                                                     \
  X(snd_pcm_writei)                                                                                                    \
  X(snd_pcm_recover)                                                                                                   \
  X(snd_pcm_drop)                                                                                                      \
  X(snd_pcm_drain)

struct TAlsa {
  MRV_ALSA_FUNCTIONS(MRV_LIBRARY_FUNCTION)
  TSharedLibrary Lib{"libasound.so.2"};
  // Members are initialised in the order they are declared, so Lib must stay above Ready. Ready is
  // true only when the library opened and the lookups succeeded.
  bool Ready = Lib.Open() MRV_ALSA_FUNCTIONS(MRV_LIBRARY_FIND);
};

#undef MRV_ALSA_FUNCTIONS

} // namespace

bool TAlsaSoundPlayer::Play(const std::string& fileName)
{
  // Ends the sound before even if the new file turns out unplayable. It also joins Worker, and
  // assigning to a thread still joinable would end the program.
  Stop();
  std::string bytes;
  if (!ReadRegularFile(fileName, MaxSoundFileBytes, bytes) || bytes.empty())
    return false;
  auto wave = std::make_shared<TWaveData>();
  if (!ParseWave(bytes, *wave))
    return false;
  // The defaults fit float samples, which ParseWave marks with 0 bits and which reach the default
  // case. 32-bit integers change only the format, since they too take 4 bytes.
  snd_pcm_format_t fmt = SND_PCM_FORMAT_FLOAT_LE;
  unsigned sampleBytes = 4;
  switch (wave->BitsPerSample) {
  case 8:
    fmt = SND_PCM_FORMAT_U8;
    sampleBytes = 1;
    break;
  case 16:
    fmt = SND_PCM_FORMAT_S16_LE;
    sampleBytes = 2;
    break;
  case 24:
    fmt = SND_PCM_FORMAT_S24_3LE;
    sampleBytes = 3;
    break;
  case 32:
    fmt = SND_PCM_FORMAT_S32_LE;
    break;
  default:
    break;
  }
  const TAlsa& alsa = LibraryFunctions<TAlsa>();
  if (!alsa.Ready)
    return false;
  snd_pcm_t* pcm = nullptr;
  if (alsa.snd_pcm_open(&pcm, Device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
    return false;
  // The last two arguments allow ALSA to resample in software and ask for a latency of 500000
  // microseconds, half a second.
  if (alsa.snd_pcm_set_params(pcm, fmt, SND_PCM_ACCESS_RW_INTERLEAVED, wave->Channels, wave->SampleRate, 1, 500000) <
      0) {
    alsa.snd_pcm_close(pcm);
    return false;
  }
  const size_t frameBytes = wave->Channels * sampleBytes;
  // Set before the thread starts; set afterwards, it could overwrite the false that a very short
  // sound has already stored.
  Busy = true;
  Worker = std::thread([this, &alsa, pcm, wave, frameBytes] {
    size_t done = 0;
    const size_t frames = wave->Samples.size() / frameBytes;
    while (done < frames && !Cancel) {
      // Small blocks let Cancel be seen soon: 1024 frames are about 23 ms at 44100 Hz.
      const size_t chunk = std::min<size_t>(frames - done, 1024);
      snd_pcm_sframes_t n = alsa.snd_pcm_writei(pcm, wave->Samples.data() + done * frameBytes, chunk);
      // After an underrun recover returns 0, so done stays put and the same block is written
      // again. A negative result means the device cannot go on.
      if (n < 0)
        n = alsa.snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0)
        break;
      done += static_cast<size_t>(n);
    }
    // A cancelled sound drops what is still buffered; one that reached its end waits until the
    // buffer has played out.
    if (Cancel)
      alsa.snd_pcm_drop(pcm);
    else
      alsa.snd_pcm_drain(pcm);
    alsa.snd_pcm_close(pcm);
    Busy = false;
  });
  return true;
}
