// The operating system's small services behind one abstract class: theme
// and accent colour, user and computer names, folders, disk and memory
// figures, environment expansion, file times, opening documents, sounds and
// the self-restart. Also the colour arithmetic that turns one accent colour
// into a palette with readable light and dark variants.
#pragma once

#include "Base/Base.DateTime.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A failed system call: the message and the errno value.
class EOSError : public std::runtime_error {
public:
  EOSError(const std::string& msg, int errorCode) : std::runtime_error(msg), ErrorCode(errorCode) {}
  int ErrorCode;
};

// Colours are 0x00RRGGBB (red in bits 16 to 23).
using TColorRGB = uint32_t;

enum TAccentSource : uint8_t {
  asHighContrast = 0,
  asWindowsPalette = 1,
  asWindowsDwm = 2,
  asMacAccent = 3,
  asMacDefaults = 4,
  asPortal = 5,
  asGnomeSettings = 6,
  asKdeGlobals = 7,
  asGtkTheme = 8,
  asWidgetset = 9,
  asDefault = 10,
};

struct TAccentPalette {
  TColorRGB Base = 0;
  TColorRGB Dark = 0;  // reads on a light background
  TColorRGB Light = 0; // reads on a dark background
  uint8_t Source = asDefault;
};

struct THsl {
  double H = 0, S = 0; // 0 to 1
  float L = 0;         // 0 to 1
};

struct TSizeWH {
  int32_t Width = 0, Height = 0;
};

constexpr TColorRGB DefaultAccentColor = 0x0078D4;

double RelativeLuminance(TColorRGB c);
double ContrastRatio(TColorRGB a, TColorRGB b);
THsl RgbToHsl(TColorRGB c);
TColorRGB HslToRgb(const THsl& hsl);
// Walks the lightness in steps of 0.04 (at most 20) until the colour has a
// contrast of 3 against 0x2B2B2B (towardsLight) or 0xF0F0F0.
TColorRGB AdjustForContrast(TColorRGB c, bool towardsLight);
TAccentPalette MakeAccentPalette(TColorRGB c, uint8_t source);
void FitPaletteContrast(TAccentPalette& p);
// "#" and six lower-case hex digits.
std::string ColorToHtml(TColorRGB c);
std::string AccentSourceName(uint8_t source);

// Plays alert sounds. The program's player plays a WAV file on a thread of
// its own; tests install a recorder.
class TSoundPlayer {
public:
  virtual ~TSoundPlayer() = default;
  // Starts playing and returns at once; true when the sound started.
  virtual bool Play(const std::string& fileName) = 0;
  // Stops what is playing and waits for the playing thread.
  virtual void Stop() = 0;
};

class TOSUtil {
public:
  virtual ~TOSUtil() = default;
  virtual bool GetAccentPalette(TAccentPalette& palette, std::vector<std::string>* log) = 0;
  virtual bool IsDarkTheme() = 0;
  // Starts asking the desktop's colour scheme ahead, for the next
  // IsDarkTheme() to take the answer; nothing where asking is quick.
  virtual void PrepareDarkTheme() {}
  // The window colour's plain (not linearised) luminance below 0.5.
  virtual bool IsWindowColorDark();
  virtual bool IsAdmin() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  virtual std::string GetAppDataDir() = 0;
  virtual std::string GetCommonAppDataDir() = 0;
  virtual TSizeWH SmallIconSize() = 0;
  virtual int32_t FirstDayOfWeek() = 0;
  virtual bool GetDiskFree(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) = 0;
  virtual bool IsDirWritable(const std::string& dir) = 0;
  virtual std::string ExpandEnvVars(const std::string& source) = 0;
  virtual bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& modified, int64_t& size) = 0;
  virtual bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) = 0;
  virtual bool OpenDocument(const std::string& target) = 0;
  virtual bool ShowInExplorer(const std::string& fileName) = 0;
  virtual bool PlaySoundFile(const std::string& fileName) = 0;
  // Starts the program anew with "/restart" and the other parameters; does
  // not return on success, raises EOSError when the new image cannot start.
  virtual void Restart() = 0;
  // Collects the programs started to open documents that have ended (so
  // none waits as a zombie); how many still run.
  virtual int ReapChildren() { return 0; }
  // Parameters the next Restart adds once each to those it passes (the
  // window asks for "/scan" when it showed a scan's devices).
  std::vector<std::string> ExtraRestartParams;

protected:
  // The system window colour, red in the low byte.
  virtual uint32_t WindowColor() = 0;
};

// The user's folders and the program's own path. OSUtil is their only
// owner: every other library asks these.
//
// The home folder: $HOME when it is an absolute path, else the user's
// entry in the user database, else "/"; without a trailing "/".
std::string HomeFolder();
// An XDG base directory: the variable when it holds an absolute path
// (trailing "/" dropped), else fallback below the home folder. A relative
// or empty value is ignored, as the XDG base directory rules say. Creates
// nothing.
std::string XdgFolder(const char* variable, const char* fallback);
// Creates path and its missing parents, each new one readable by the user
// only (0700); true when path is a folder afterwards.
bool ForceFolders(const std::string& path);
// The program's own file, empty when the system does not say.
std::string ProgramPath();
// Replaces the file at path with text in one step: the text goes to
// path + ".tmp" (mode 0600), is flushed to the disk and renamed over path.
// False, with the system's error code, when any step fails; the temporary
// file is then removed and path is as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text, int& error);

// The process-wide OS services, created on first use.
TOSUtil& OS();
void DoneOS();

// GetAppDataDir, then "/" and maker when not empty, then "/" and product
// when not empty.
std::string GetAppDataPath(const std::string& maker, const std::string& product);
