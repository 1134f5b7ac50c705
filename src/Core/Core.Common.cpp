/*
 * Builds text for the user in the current language: error messages with an HTML twin, device
 * descriptions and relative dates. A date is a count of days with the time of day as its fraction,
 * so floor gives its midnight. RelativeDayWidthSamples runs RelativeDayText itself over a spread
 * of dates, so a change of wording there reaches the column samples too.
 */
#include "Core/Core.Common.h"

#include "Base/Base.Text.h"

#include "General/General.Lang.h"
#include "Sondrik/Sondrik.Lang.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace {

std::string _(const std::string& text)
{
  return Lang().Translate(text);
}

std::string FormatCount(const std::string& singular, const std::string& plural, int64_t n)
{
  return Lang().FormatPlural(singular, plural, n);
}

// The display name of a device-type key in the current user-interface
// language; empty for a key (or language) the table does not hold.
std::string DeviceTypeDisplayName(const std::string& typeKey)
{
  const std::string* name = DeviceTypeNames().Find(Lang().CurrentLanguage(), typeKey);
  return name ? *name : std::string();
}

// Goes over the format once and never rescans what it inserts, so a "%s" inside an argument stays
// as text. A placeholder without an argument becomes empty, surplus arguments are ignored, and any
// other % is copied.
std::string FillFormat(const std::string& format, const std::vector<std::string>& args, bool escape)
{
  std::string r;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        r += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' || format[i + 1] == 'd') {
        const std::string arg = next < args.size() ? args[next] : std::string();
        ++next;
        r += escape ? HtmlEscape(arg) : arg;
        ++i;
        continue;
      }
    }
    r += format[i];
  }
  return r;
}

} // namespace

EFormattedError::EFormattedError(const std::string& format, const std::vector<std::string>& args)
    : std::runtime_error(FillFormat(format, args, false)), Html(FillFormat(format, args, true))
{
}

std::string DeviceIdDescription(const TDeviceId& id)
{
  std::string text = DeviceTypeDisplayName(id.TypeKey);
  for (const std::string* part : {&id.Brand, &id.Model}) {
    if (part->empty())
      continue;
    text += text.empty() ? *part : " → " + *part;
  }
  return text;
}

std::string RelativeDayText(TDateTime date)
{
  const TDateTime now = Now();
  const double day = std::floor(date);
  const double today = std::floor(now);
  if (day == today)
    return _("Today");
  if (day == today - 1)
    return _("Yesterday");
  // Measured from the midnight of date to the present moment: three days back, seen at noon, is
  // 3.5 and gives 3 days.
  const double span = std::fabs(now - day);
  // 30.4375 is 365.25 / 12, the average month. A span of 30.25 still reads as 30 days, 30.5 as one
  // month.
  const int64_t months = static_cast<int64_t>(span / 30.4375);
  if (months > 0)
    return FormatCount("%d month ago", "%d months ago", months);
  return FormatCount("%d day ago", "%d days ago", static_cast<int64_t>(span));
}

TDateTime IncMonth(TDateTime date, int months)
{
  const TDateParts p = DecodeDateTime(date);
  // Months are counted in one number so that the year carries by itself: January 2024 less one is
  // 24287, which splits into 2023 and December.
  int total = p.Year * 12 + (p.Month - 1) + months;
  const int year = total / 12, month = total % 12 + 1;
  int d = p.Day;
  // 31 March less one month steps down to 29 or 28 February; each month has a day 28, so the loop
  // ends there.
  while (d > 28 && !IsValidDate(year, month, d))
    --d;
  const double time = date - std::floor(date);
  return EncodeDate(year, month, d) + time;
}

std::string RelativeDayWidthSamples()
{
  auto lessNoCase = [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; };
  std::set<std::string, decltype(lessNoCase)> samples(lessNoCase);
  auto add = [&](TDateTime d) {
    std::string t = RelativeDayText(d);
    // With the digits levelled, "3 days ago" and "5 days ago" become one sample, while two-digit
    // counts remain a wider one.
    std::replace_if(
        t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }, '8');
    samples.insert(t);
  };
  const TDateTime now = Now();
  for (int i = 0; i <= 30; ++i)
    add(now - i);
  for (int i = 1; i <= 24; ++i)
    add(IncMonth(now, -i));
  add(IncMonth(now, -100));
  std::string r;
  for (const auto& s : samples)
    r += s + "\n";
  return r;
}
