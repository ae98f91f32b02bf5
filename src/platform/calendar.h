// Dates as the BBS counts them and as the host tells them: the day numbers
// of the file database, today's date, and a moment in local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Days from 1 January 1970 to `date` in the Gregorian calendar (negative
// before it), and back.
std::int64_t daysSinceEpoch(const CivilDate& date);
CivilDate dateOfDay(std::int64_t daysSinceEpoch);

// The file database's day number of `date`: the days since 1 January 1900,
// as the BBS stores a file's date from 1 March 1900 on.
std::int64_t bbsDayNumber(const CivilDate& date);

// The value of SOURCE_DATE_EPOCH: decimal digits only, seconds since the
// epoch; nullopt for anything else (a sign, blanks, a fraction, too many
// digits).
std::optional<std::int64_t> epochSecondsOf(std::string_view text);

// The UTC date of a moment in seconds since the epoch.
CivilDate utcDateOf(std::int64_t epochSeconds);

// Today: the UTC date of `sourceDateEpoch` when that holds a moment (the
// reproducible-builds convention), else the host's local date `localToday`.
CivilDate today(std::optional<std::string_view> sourceDateEpoch, const CivilDate& localToday);

// A moment in the host's local time with its offset from UTC, as
// "2025-01-15 02:00:00 +0100".
std::string localTimeText(std::int64_t epochSeconds);

}  // namespace talvoren
