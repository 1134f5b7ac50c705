// The main window's status line: what the program does (idle, waiting for
// an address, scanning with its progress, stopping), the known and unknown
// devices of the list, when the next scan is due and which adapter is
// watched, as six HTML parts in one line.
#pragma once

#include "Base/Base.DateTime.h"
#include "GUI/GUI.SharedStyle.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TScanCycle;

enum TStatusSlot : uint8_t { ssState, ssKnown, ssUnknown, ssGrow, ssNext, ssAdapter };

struct TStatusLine {
  std::array<TStatusPart, 6> Parts;
  std::string Hint;
};

// The SVG markup of a picture resource by name (SvgByName in the window).
using TSvgSource = std::function<std::string(const std::string& Name)>;

// The style sheet given with the line.
extern const char* const StatusLineCss;

// The text of the minutes until Next: "%dm", "%dh" or "%dh %dm", at least
// one minute, rounded up.
std::string NextScanDelayText(TDateTime Next, TDateTime NowValue);
// The command that gives the program the rights it lacks, for its path.
std::string RightsCommand(const std::string& ProgramPath);
// The line for the cycle's state now; IfName is the watched adapter's name.
// A pending note fills the free middle of the line as a link
// "mrv:note", its whole text in the line's hint.
TStatusLine BuildStatusLine(const TScanCycle& Cycle, const TSvgSource& Svg, TDateTime NowValue);
// The body of the line: a div of class "line" holding one element per part.
std::string StatusLineBody(const TStatusLine& Line);
