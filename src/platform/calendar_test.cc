/*
 * Checks the calendar conversions against fixed day numbers, against each other and against known
 * moments. The table pins absolute values, while the walk over 800 years shows that both
 * directions agree and that no date is skipped. The last test changes the TZ variable of the whole
 * process, so it puts the old setting back before it ends.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace talvoren {
namespace {

bool operator==(const CivilDate& a, const CivilDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

TEST(Calendar, DayNumbersOfTheFileDatabase) {
  // The dates the database's day numbers stand for (from 1 March 1900 on).
  const struct {
    CivilDate date;
    std::int64_t dayNumber;
  } cases[] = {
      {{1900, 3, 1}, 59},     {{1901, 1, 1}, 365},    {{1970, 1, 1}, 25567},
      {{2000, 1, 1}, 36524},  {{2000, 2, 29}, 36583}, {{2000, 12, 31}, 36889},
      {{2001, 1, 1}, 36890},  {{2025, 1, 15}, 45670}, {{2079, 6, 5}, 65534},
      {{2024, 2, 29}, 45349}, {{2100, 3, 1}, 73108},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bbsDayNumber(c.date), c.dayNumber) << c.date.year << "-" << c.date.month;
  }
}

TEST(Calendar, EveryDayThereAndBack) {
  // From 1600 to 2400, each day's date gives the day back and follows the
  // day before it.
  CivilDate previous = dateOfDay(daysSinceEpoch({1600, 1, 1}) - 1);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_TRUE((previous == CivilDate{1599, 12, 31}));
  for (std::int64_t day = daysSinceEpoch({1600, 1, 1}); day < daysSinceEpoch({2400, 1, 1}); ++day) {
    const CivilDate date = dateOfDay(day);
    // Stops at the first mismatch, since one arithmetic error could otherwise be reported for
    // thousands of days.
    ASSERT_EQ(daysSinceEpoch(date), day);
    const bool nextDay = date.day == previous.day + 1 && date.month == previous.month;
    const bool nextMonth =
        date.day == 1 &&
        (date.month == previous.month + 1 ||
         (date.month == 1 && previous.month == 12 && date.year == previous.year + 1));
    ASSERT_TRUE(nextDay || nextMonth) << date.year << "-" << date.month << "-" << date.day;
    previous = date;
  }
}

TEST(Calendar, SourceDateEpochOrTheHostsDate) {
  const CivilDate host{2030, 7, 4};
  // 1736899200 is 20103 * 86400, the first second of 15 January 2025; the values around it test
  // both ends of that UTC day.
  const struct {
    std::optional<std::string> value;
    CivilDate today;
  } cases[] = {
      {std::nullopt, host},
      {"0", {1970, 1, 1}},
      {"1736899199", {2025, 1, 14}},
      {"1736899200", {2025, 1, 15}},
      {"1736985599", {2025, 1, 15}},
      // Not a moment: the host's date.
      {"", host},
      {"-1", host},
      {" 1736899200", host},
      {"1736899200.5", host},
      {"1e9", host},
      {"9999999999999999999999", host},
  };
  for (const auto& c : cases) {
    const CivilDate got = today(c.value, host);
    EXPECT_TRUE(got == c.today) << c.value.value_or("(unset)") << ": " << got.year << "-"
                                << got.month << "-" << got.day;
  }
}

TEST(Calendar, LocalTimeWithItsOffset) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string old = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localTimeText(1736899200), "2025-01-15 00:00:00 +0000");
  // A POSIX zone string counts hours west of UTC as positive, so EST5 gives -0500 and the evening
  // before.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(localTimeText(1736899200), "2025-01-14 19:00:00 -0500");
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace talvoren
