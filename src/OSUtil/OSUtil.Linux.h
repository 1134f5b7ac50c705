// The Linux implementation of the OS services: XDG folders, the desktop's
// colour scheme and accent (settings portal, GNOME settings, KDE globals,
// GTK settings), xdg-open, ALSA sound and exec for the restart.
#pragma once

#include "OSUtil/OSUtil.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

// Runs argv (no shell) and returns its standard output; false when it could
// not start, failed or took longer than its time-out.
using TCommandRunner = std::function<bool(const std::vector<std::string>& argv, std::string& out)>;
bool RunCommandOutput(const std::vector<std::string>& argv, std::string& out, int timeoutMs = 2000);

// Whether a session bus can be reached: its address in the environment, a
// socket at $XDG_RUNTIME_DIR/bus, or a display to start one for.
bool HasSessionBus();

// Starts argv (no shell) without waiting for it; the child is reaped later.
// False when it could not start.
bool SpawnDetached(const std::vector<std::string>& argv);

class TPlatformOSUtil : public TOSUtil {
public:
  TPlatformOSUtil();
  ~TPlatformOSUtil() override;

  bool GetAccentPalette(TAccentPalette& palette, std::vector<std::string>* log) override;
  // The first call after PrepareDarkTheme() takes the answer asked ahead;
  // every other call asks afresh (the desktop's choice may change).
  bool IsDarkTheme() override;
  // Asking runs two programs (gdbus, gsettings) where the portal has no
  // answer: a helper thread asks while the caller goes on.
  void PrepareDarkTheme() override;
  bool IsAdmin() override;
  std::string GetUserName() override;
  std::string GetComputerName() override;
  std::string GetAppDataDir() override;
  std::string GetCommonAppDataDir() override;
  TSizeWH SmallIconSize() override { return {16, 16}; }
  int32_t FirstDayOfWeek() override;
  bool GetDiskFree(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) override;
  bool IsDirWritable(const std::string& dir) override;
  std::string ExpandEnvVars(const std::string& source) override;
  bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& modified, int64_t& size) override;
  bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) override;
  bool OpenDocument(const std::string& target) override;
  bool ShowInExplorer(const std::string& fileName) override;
  bool PlaySoundFile(const std::string& fileName) override;
  int ReapChildren() override;
  void Restart() override;

  // How the desktop's settings are asked (gdbus, gsettings); tests replace it.
  TCommandRunner RunCommand;
  // The player of PlaySoundFile (owned); tests install a recorder.
  void SetSoundPlayer(std::unique_ptr<TSoundPlayer> player);
  TSoundPlayer& SoundPlayer();
  // The first day of the week of a locale ("" for the environment's): 1
  // Monday to 7 Sunday; 1 when the locale cannot be read.
  static int32_t FirstDayOfWeekOf(const std::string& localeName);
  // The parameters of a restart: "/restart" and every parameter from the
  // first on that is not "/restart" (any ASCII case).
  static std::vector<std::string> RestartParams(const std::vector<std::string>& params);
  // This process's parameters (without the program name) as it was started.
  static std::vector<std::string> CommandLineParams();
  // The full path of the running executable.
  static std::string ExecutablePath();

protected:
  uint32_t WindowColor() override;

private:
  // The settings portal's value of key in org.freedesktop.appearance, as
  // gdbus prints it; empty when there is no portal.
  std::string PortalValue(const std::string& key);
  // The desktop's colour scheme, asked now.
  bool AskDarkTheme();
  std::string GSettingsValue(const std::string& schema, const std::string& key);
  std::unique_ptr<TSoundPlayer> Player;
  // The colour scheme asked ahead: the helper and what it found.
  std::mutex DarkLock;
  std::thread DarkAhead;
  bool DarkAnswer = false;
};

// A WAV file in memory: PCM, 8/16/24/32-bit samples.
struct TWaveData {
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint16_t BitsPerSample = 0;
  std::string Samples;
};
// Reads the RIFF/WAVE PCM form; false for anything else or a damaged file.
bool ParseWave(const std::string& bytes, TWaveData& wave);

// Plays WAV files through ALSA, one at a time on a thread; a new sound
// stops the one before.
class TAlsaSoundPlayer : public TSoundPlayer {
public:
  // The largest sound file read (a regular file only).
  static constexpr size_t MaxSoundFileBytes = 64u << 20;
  explicit TAlsaSoundPlayer(std::string device = "default") : Device(std::move(device)) {}
  ~TAlsaSoundPlayer() override;
  // True when the file is a playable WAV and the device opened.
  bool Play(const std::string& fileName) override;
  void Stop() override;
  // True while a sound plays.
  bool Playing() const { return Busy.load(); }

private:
  std::string Device;
  std::thread Worker;
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Busy{false};
};
