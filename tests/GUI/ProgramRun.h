// The program itself, started in the lab's scanner namespace on a virtual X
// server of its own, with its data, settings and runtime folders under one
// test folder; what it shows on that server is read with xwininfo, and a
// window is closed the way a title bar's close button asks (python3-xlib).
#pragma once

#include "Core/Core.Database.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Asks Done every 50 ms until it holds, for at most Ms; whether it held.
inline bool WaitFor(const std::function<bool()>& Done, int Ms)
{
  for (int waited = 0; waited <= Ms; waited += 50) {
    if (Done())
      return true;
    usleep(50000);
  }
  return false;
}

// The number a query of the sqlite3 program gives, or -1. The program may be
// writing the file meanwhile: the query waits for its lock as the program
// waits for the query's.
inline int QueryCount(const std::string& Db, const std::string& Sql)
{
  std::string out;
  if (mrvtest::Run({"sqlite3", "-readonly", "-cmd", ".timeout 10000", Db, Sql}, &out) != 0 || out.empty())
    return -1;
  return std::atoi(out.c_str());
}

// A fresh test folder with a private runtime folder, and a lab as the
// program should meet it: the DHCP client host has no address unless a test
// gave it one, and the scanner remembers no neighbour an earlier test met.
inline std::string PrepareLabRun()
{
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("scan"), "neigh", "flush", "all"});
  const std::string dir = mrvtest::TempDir();
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  return dir;
}

// The settings a user gave for the lab, in the database of Dir: the lab's
// adapter, one attempt, no online recognition, no update check; Extra
// writes more while the database is open. Returns the database's path.
inline std::string WriteLabSettings(const std::string& Dir, const std::function<void(TDatabase&)>& Extra = {})
{
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (Dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (Dir + "/data").c_str());
  TDatabase& db = Database();
  db.WriteConfig("GenIfName", "eth0");
  db.WriteConfig("GenRetryAttempts", 1);
  db.WriteConfig("OnlineRecognition", false);
  db.WriteConfig("AutoUpdateEnabled", false);
  if (Extra)
    Extra(db);
  const std::string path = DatabaseFilePath();
  DoneDatabase();
  return path;
}

class TProgramRun {
public:
  // The folders the program is given, as "NAME=value" entries.
  static std::vector<std::string> Folders(const std::string& Dir)
  {
    return {"XDG_RUNTIME_DIR=" + Dir + "/run", "XDG_DATA_HOME=" + Dir + "/data", "XDG_CONFIG_HOME=" + Dir + "/config"};
  }

  // Env: more "NAME=value" entries for the program. Prefix: a command line
  // that starts the rest (it runs before the program enters the scanner's
  // namespace). The wrapper writes the program's pid, its X display and
  // authority file, and at its end its exit code, beside each other.
  TProgramRun(const std::string& Dir, const std::vector<std::string>& Params, const std::vector<std::string>& Env = {},
              const std::vector<std::string>& Prefix = {})
      : LogPath(Dir + "/program.log")
  {
    std::vector<std::string> argv = Prefix;
    argv.insert(argv.end(), {"ip", "netns", "exec", mrvtest::LabNs("scan"), "env"});
    for (const auto& e : Folders(Dir))
      argv.push_back(e);
    argv.insert(argv.end(), Env.begin(), Env.end());
    const std::vector<std::string> tail = {
        mrvtest::SourceDir() + "/tests/support/gui-session",
        "--display-only",
        "sh",
        "-c",
        "\"$@\" & echo $! > \"$0\"; echo \"$DISPLAY $XAUTHORITY\" > \"$0.x\"; wait $!; echo $? > \"$0.rc\"",
        PidFile,
        mrvtest::BinaryDir() + "/Mirevane"};
    argv.insert(argv.end(), tail.begin(), tail.end());
    argv.insert(argv.end(), Params.begin(), Params.end());
    Process = std::make_unique<prototest::TPeerProcess>(argv, LogPath);
  }

  // The program's pid, waited for up to 5 s; 0 when it never started.
  pid_t Pid()
  {
    for (int i = 0; i < 100; ++i) {
      if (const pid_t pid = std::atoi(mrvtest::ReadFile(PidFile).c_str()); pid > 0)
        return pid;
      usleep(50000);
    }
    return 0;
  }

  // Waits up to Ms for the program to end; its exit code, or -1.
  int WaitExit(int Ms)
  {
    for (int waited = 0; waited <= Ms; waited += 50) {
      const std::string rc = mrvtest::ReadFile(PidFile + ".rc");
      if (!rc.empty())
        return std::atoi(rc.c_str());
      usleep(50000);
    }
    return -1;
  }

  // SIGTERM to the program itself, as the session's end sends it, once a
  // window of it is on the screen (the program takes the signal over while
  // it makes its window); true when it ended by itself within 10 s with exit
  // code 0.
  bool Quit()
  {
    const pid_t pid = Pid();
    for (int i = 0; i < 300 && ShownWindows().empty() && WaitExit(0) < 0; ++i)
      usleep(50000);
    const bool ended = pid > 0 && ::kill(pid, SIGTERM) == 0 && WaitExit(10000) == 0;
    Process.reset();
    return ended;
  }

  struct TShownWindow {
    std::string Id;
    int Width = 0, Height = 0;
  };
  // The top-level windows titled "Mirevane" that are on the screen now.
  std::vector<TShownWindow> ShownWindows()
  {
    std::vector<TShownWindow> shown;
    std::string tree;
    if (OnDisplay({"xwininfo", "-root", "-tree"}, tree) != 0)
      return shown;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("0x");
      if (at == std::string::npos || line.find("\"Mirevane\":") == std::string::npos)
        continue;
      const std::string id = line.substr(at, line.find(' ', at) - at);
      std::string info;
      if (OnDisplay({"xwininfo", "-id", id}, info) != 0 || info.find("Map State: IsViewable") == std::string::npos)
        continue;
      const auto number = [&](const std::string& key) {
        const size_t k = info.find(key);
        return k == std::string::npos ? 0 : std::atoi(info.c_str() + k + key.size());
      };
      shown.push_back({id, number("Width: "), number("Height: ")});
    }
    return shown;
  }
  // The main window among them (the only one as wide as 800), or none.
  std::string MainWindowShown()
  {
    for (const auto& w : ShownWindows())
      if (w.Width >= 800)
        return w.Id;
    return "";
  }
  // Asks a window to close, as the close button of its title bar does.
  bool CloseWindow(const std::string& Id)
  {
    static const char* const script = R"(
import sys
from Xlib import X, display, protocol
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1], 16))
protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
d.sync()
)";
    std::string out;
    return OnDisplay({mrvtest::Python(), "-c", script, Id}, out) == 0;
  }

  // Presses keys on the program's screen, one after the other, as a
  // keyboard does (the XTEST extension): X key names, "Alt+v" for a chord.
  bool PressKeys(const std::vector<std::string>& Keys)
  {
    static const char* const script = R"(
import sys, time
from Xlib import X, XK, display
from Xlib.ext import xtest
d = display.Display()
for chord in sys.argv[1:]:
    codes = [d.keysym_to_keycode(XK.string_to_keysym(k)) for k in chord.split('+')]
    for c in codes: xtest.fake_input(d, X.KeyPress, c)
    for c in reversed(codes): xtest.fake_input(d, X.KeyRelease, c)
    d.sync()
    time.sleep(0.3)
)";
    std::vector<std::string> args = {mrvtest::Python(), "-c", script};
    args.insert(args.end(), Keys.begin(), Keys.end());
    std::string out;
    return OnDisplay(args, out) == 0;
  }

  // How often each picture (PNG files) is drawn at its own size on the
  // program's screen; -1 each when the screen cannot be read.
  std::vector<int> PicturesShown(const std::vector<std::string>& Pngs)
  {
    std::vector<std::string> args = {mrvtest::Python(), mrvtest::SourceDir() + "/tests/GUI/oracles/find_picture.py"};
    args.insert(args.end(), Pngs.begin(), Pngs.end());
    std::string out;
    std::vector<int> counts;
    if (OnDisplay(args, out) == 0) {
      std::istringstream lines(out);
      for (int n; lines >> n;)
        counts.push_back(n);
    }
    counts.resize(Pngs.size(), -1);
    return counts;
  }

  std::string Log() const { return mrvtest::ReadFile(LogPath); }

private:
  // Runs a program on the program's X server, in its namespace.
  int OnDisplay(const std::vector<std::string>& Args, std::string& Out)
  {
    const std::string x = mrvtest::ReadFile(PidFile + ".x");
    const size_t blank = x.find(' ');
    if (blank == std::string::npos)
      return -1;
    std::string auth = x.substr(blank + 1);
    while (!auth.empty() && (auth.back() == '\n' || auth.back() == ' '))
      auth.pop_back();
    std::vector<std::string> argv = {
        "ip", "netns", "exec", mrvtest::LabNs("scan"), "env", "DISPLAY=" + x.substr(0, blank), "XAUTHORITY=" + auth};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return mrvtest::Run(argv, &Out);
  }

  std::string LogPath;
  std::string PidFile = mrvtest::TempDir() + "/pid";
  std::unique_ptr<prototest::TPeerProcess> Process;
};
