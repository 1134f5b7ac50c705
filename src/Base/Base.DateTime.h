// Day-based date-times: days since 1899-12-30 as a double, the fraction the
// time of day. Local time unless a function says otherwise.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double OneHour = 1.0 / 24.0;
constexpr double OneMinute = 1.0 / 1440.0;
constexpr double OneSecond = 1.0 / 86400.0;

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

bool IsValidDate(int year, int month, int day) noexcept;
// Raises std::invalid_argument for a date or time that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(const TDateParts& p);
TDateParts DecodeDateTime(TDateTime dt) noexcept;
int DayOfWeek(TDateTime dt) noexcept; // 1 = Sunday ... 7 = Saturday
TDateTime DateOf(TDateTime dt) noexcept;

// The current local date-time. A test may fix it with SetNowForTesting.
TDateTime Now();
void SetNowForTesting(TDateTime dt); // 0 returns to the real clock

// Seconds since the Unix epoch <-> local date-time.
// As local time; a time before year 1 or after 9999 gives the range's first
// or last second.
TDateTime UnixToDateTime(int64_t unixSeconds) noexcept; // as local time
int64_t DateTimeToUnix(TDateTime dt) noexcept;          // dt read as local time
// The broken-down local time of dt (for strftime); tm_isdst is -1.
std::tm DateTimeToTm(TDateTime dt) noexcept;

// The database's fixed text forms, whatever the locale:
// "YYYY-MM-DD hh:mm:ss" and "YYYY-MM-DD".
std::string DateTimeToDbText(TDateTime dt);
std::string DateToDbText(TDateTime dt);
// Accepts either form; false for anything else or a date that does not exist.
// Without checkSeparators the characters between the pieces are not examined.
bool TryDbTextToDateTime(std::string_view text, TDateTime& out, bool checkSeparators = true);
