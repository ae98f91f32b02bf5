#include "platform/calendar.h"

#include <ctime>

namespace talvoren {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 1 January 1900 counted from 1 January 1970.
constexpr std::int64_t kBbsDayZero = -25567;
// More digits than any moment a date of this calendar can hold.
constexpr std::size_t kMostEpochDigits = 15;

// Years from 1 March: the leap day comes last, so a year of 400 years has
// the same days as every other (146,097).
constexpr std::int64_t kDaysPer400Years = 146097;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t daysSinceEpoch(const CivilDate& date) {
  // Counted in years that begin on 1 March, from 1 March of year 0.
  const std::int64_t year = date.month <= 2 ? date.year - 1 : date.year;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;                               // 0..399
  const std::int64_t monthFromMarch = (date.month + 9) % 12;                     // March 0
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;  // 0..365
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719,468 days lie between 1 March of year 0 and 1 January 1970.
  return era * kDaysPer400Years + dayOfEra - 719468;
}

CivilDate dateOfDay(std::int64_t days) {
  const std::int64_t fromMarch0 = days + 719468;
  const std::int64_t era = floorDiv(fromMarch0, kDaysPer400Years);
  const std::int64_t dayOfEra = fromMarch0 - era * kDaysPer400Years;  // 0..146096
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  date.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

std::int64_t bbsDayNumber(const CivilDate& date) { return daysSinceEpoch(date) - kBbsDayZero; }

std::optional<std::int64_t> epochSecondsOf(std::string_view text) {
  if (text.empty() || text.size() > kMostEpochDigits) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

CivilDate utcDateOf(std::int64_t epochSeconds) {
  return dateOfDay(floorDiv(epochSeconds, kSecondsPerDay));
}

CivilDate today(std::optional<std::string_view> sourceDateEpoch, const CivilDate& localToday) {
  if (sourceDateEpoch) {
    if (const std::optional<std::int64_t> seconds = epochSecondsOf(*sourceDateEpoch)) {
      return utcDateOf(*seconds);
    }
  }
  return localToday;
}

std::string localTimeText(std::int64_t epochSeconds) {
  const auto moment = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return "";
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) return "";
  return text;
}

}  // namespace talvoren
