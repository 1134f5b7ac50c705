// The error that carries a message together with its HTML form, and small
// text helpers of the lists and device cards. The base of the program's
// long-running worker threads, TWaitableThread, is Base.Thread's.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Event.h"
#include "Base/Base.Thread.h"
#include "Sondrik/Sondrik.Core.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// An error whose message is a format text filled with arguments; HtmlMessage
// is the same text with every argument HTML-escaped, for the HTML error box.
class EFormattedError : public std::runtime_error {
public:
  // "%s" takes the next argument, "%%" gives "%".
  EFormattedError(const std::string& format, const std::vector<std::string>& args);
  const std::string& HtmlMessage() const noexcept { return Html; }

private:
  std::string Html;
};

// Type name, brand and model of a recognised device joined by " → ".
std::string DeviceIdDescription(const TDeviceId& id);
// "Today", "Yesterday", "%d months ago" or "%d days ago", translated.
std::string RelativeDayText(TDateTime date);
// Sample texts of RelativeDayText with every digit as "8", one a line, for
// sizing a date column.
std::string RelativeDayWidthSamples();
// date moved by a number of calendar months (the day kept, or the last day
// of a shorter month).
TDateTime IncMonth(TDateTime date, int months);
