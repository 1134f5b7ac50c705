/*
 * Converts between day-count doubles, calendar fields, Unix seconds and database text. Calendar
 * work goes through an integer day number, which kEpoch shifts to and from the 1899-12-30 origin;
 * encoding checks the fields and adds the time as a fraction, and decoding splits the two again.
 * The Unix conversions leave the time zone to the C library. A fixed time held in an atomic takes
 * the place of the system clock in Now while it is not zero.
 */
#include "Base/Base.DateTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {
std::atomic<double> g_FixedNow{0.0};

constexpr bool IsLeap(int y)
{
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
constexpr int DaysInMonth(int y, int m)
{
  constexpr int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}
// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar.
constexpr int64_t DayNumber(int y, int m, int d)
{
  const int64_t yy = y - 1;
  // yy is the number of full years before y, and the divisions count the leap days in them. For
  // 1900: 1899 * 365 + 474 - 18 + 4 = 693595, so 1900-01-01 is day 693596 and 1899-12-30 is day
  // 693594.
  int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i)
    n += DaysInMonth(y, i);
  return n + d;
}
// Constant-initialised, so that date functions work during other files'
// static initialisation too.
constexpr int64_t kEpoch = DayNumber(1899, 12, 30);
} // namespace

bool IsValidDate(int year, int month, int day) noexcept
{
  // The month is tested before DaysInMonth is called, which indexes its table with month - 1.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day)
{
  if (!IsValidDate(year, month, day))
    throw std::invalid_argument("Invalid argument to date encode");
  return static_cast<double>(DayNumber(year, month, day) - kEpoch);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw std::invalid_argument("Invalid argument to time encode");
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
}

TDateTime EncodeDateTime(const TDateParts& p)
{
  const double d = EncodeDate(p.Year, p.Month, p.Day);
  const double t = EncodeTime(p.Hour, p.Minute, p.Second, p.MSec);
  // The fraction counts forward through the day on both sides of the epoch, so before it the time
  // is subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25. DecodeDateTime relies on this when it
  // takes the fraction's absolute value.
  return d >= 0 ? d + t : d - t;
}

TDateParts DecodeDateTime(TDateTime dt) noexcept
{
  TDateParts p;
  // Round to the millisecond first so that 0.99999999 of a day does not decode as 23:59:59.999.
  const double ms = std::round(std::fabs(dt - std::trunc(dt)) * MSecsPerDay);
  int64_t days = static_cast<int64_t>(std::trunc(dt)) + kEpoch;
  int64_t msDay = static_cast<int64_t>(ms);
  if (msDay >= static_cast<int64_t>(MSecsPerDay)) {
    msDay -= static_cast<int64_t>(MSecsPerDay);
    days += dt >= 0 ? 1 : -1;
  }
  // Civil date from the day number.
  int y = static_cast<int>((days - 1) / 365.2425) + 1;
  if (y < 1)
    y = 1;
  // The division by the mean year length is only an estimate and can miss near New Year. The two
  // loops move y until January 1 of y is not after days and January 1 of the next year is.
  while (y > 1 && DayNumber(y, 1, 1) > days)
    --y;
  while (DayNumber(y + 1, 1, 1) <= days)
    ++y;
  int m = 1;
  while (m < 12 && DayNumber(y, m + 1, 1) <= days)
    ++m;
  p.Year = y;
  p.Month = m;
  p.Day = static_cast<int>(days - DayNumber(y, m, 1) + 1);
  p.Hour = static_cast<int>(msDay / 3600000);
  p.Minute = static_cast<int>(msDay / 60000 % 60);
  p.Second = static_cast<int>(msDay / 1000 % 60);
  p.MSec = static_cast<int>(msDay % 1000);
  return p;
}

int DayOfWeek(TDateTime dt) noexcept
{
  // 1899-12-30 was a Saturday.
  int64_t d = static_cast<int64_t>(std::floor(dt));
  // Adding 7 keeps the remainder of a negative d from going below zero, and 6 puts Saturday at day
  // 0: d = 0 gives 6 and returns 7, d = -1 gives 5 and returns 6, a Friday.
  int r = static_cast<int>(((d % 7) + 7 + 6) % 7);
  return r + 1;
}

TDateTime DateOf(TDateTime dt) noexcept
{
  return std::trunc(dt);
}

TDateTime Now()
{
  // Zero stands for "not fixed", so the epoch itself cannot be set as a fixed time.
  const double fixed = g_FixedNow.load();
  if (fixed != 0.0)
    return fixed;
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Rounds down before 1970 too, so that the milliseconds left over are 0 to 999: -1 ms becomes
  // second -1 plus 999 ms.
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return UnixToDateTime(seconds) + static_cast<double>(ms - seconds * 1000) / MSecsPerDay;
}

void SetNowForTesting(TDateTime dt)
{
  g_FixedNow.store(dt);
}

TDateTime UnixToDateTime(int64_t unixSeconds) noexcept
{
  // Times outside 0001-01-01 .. 9999-12-31 (or that the C library cannot
  // convert) give the nearest end of that range.
  static const TDateTime first = EncodeDate(1, 1, 1);
  static const TDateTime last = EncodeDateTime(TDateParts{9999, 12, 31, 23, 59, 59, 0});
  // Beyond a day of slack around the range the local offset does not matter.
  constexpr int64_t firstSeconds = -62135596800 - 86400, lastSeconds = 253402300799 + 86400;
  if (unixSeconds < firstSeconds)
    return first;
  if (unixSeconds > lastSeconds)
    return last;
  time_t t = static_cast<time_t>(unixSeconds);
  tm lt{};
  if (localtime_r(&t, &lt) == nullptr)
    return unixSeconds < 0 ? first : last;
  const int64_t year = static_cast<int64_t>(lt.tm_year) + 1900;
  // Within the day of slack the local offset can still carry the time over either end of the
  // range. EncodeDate would throw for such a year, and an exception leaving this noexcept function
  // would end the program.
  if (year < 1)
    return first;
  if (year > 9999)
    return last;
  // EncodeTime accepts seconds up to 59 only.
  const int second = lt.tm_sec > 59 ? 59 : lt.tm_sec; // a leap second
  TDateParts p{static_cast<int>(year), lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, second, 0};
  return EncodeDateTime(p);
}

std::tm DateTimeToTm(TDateTime dt) noexcept
{
  const TDateParts p = DecodeDateTime(dt);
  std::tm lt{};
  lt.tm_year = p.Year - 1900;
  lt.tm_mon = p.Month - 1;
  lt.tm_mday = p.Day;
  lt.tm_hour = p.Hour;
  lt.tm_min = p.Minute;
  lt.tm_sec = p.Second;
  lt.tm_wday = DayOfWeek(dt) - 1;
  lt.tm_yday = static_cast<int>(std::floor(dt) - std::floor(EncodeDate(p.Year, 1, 1)));
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date.
  lt.tm_isdst = -1;
  return lt;
}

int64_t DateTimeToUnix(TDateTime dt) noexcept
{
  std::tm lt = DateTimeToTm(dt);
  return static_cast<int64_t>(mktime(&lt));
}

std::string DateTimeToDbText(TDateTime dt)
{
  const TDateParts p = DecodeDateTime(dt);
  char buf[32];
  // Milliseconds are cut off, not rounded: 12:00:00.999 is written as 12:00:00.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
  return buf;
}

std::string DateToDbText(TDateTime dt)
{
  const TDateParts p = DecodeDateTime(dt);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

bool TryDbTextToDateTime(std::string_view s, TDateTime& out, bool checkSeparators)
{
  // Reads exactly len decimal digits at pos; a sign or a blank makes it fail.
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size())
      return false;
    v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9')
        return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  // The time fields start at zero, so the date-only form gives midnight.
  TDateParts p;
  if (!(s.size() == 10 || s.size() == 19))
    return false;
  // Indexes s without a bounds check, which the length test above makes possible.
  auto sep = [&](size_t pos, char c) { return !checkSeparators || s[pos] == c; };
  if (!num(0, 4, p.Year) || !sep(4, '-') || !num(5, 2, p.Month) || !sep(7, '-') || !num(8, 2, p.Day))
    return false;
  if (s.size() == 19) {
    if (!sep(10, ' ') || !num(11, 2, p.Hour) || !sep(13, ':') || !num(14, 2, p.Minute) || !sep(16, ':') ||
        !num(17, 2, p.Second))
      return false;
  }
  // Digits alone cannot give a negative number, so the upper limits are enough for the time. This
  // has to come before EncodeDateTime, which throws on bad fields; out is written only once
  // everything has passed.
  if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
    return false;
  out = EncodeDateTime(p);
  return true;
}
