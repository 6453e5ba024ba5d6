/*
 * Turns a fixed-width text into a time point by checking its shape first and the range of each
 * number after, so a failure names the first rule broken.
 */
#include "base/utc_minute.h"

#include <string>

#include "base/log.h"

namespace sandbox {
namespace {

bool readNumber(std::string_view text, std::size_t pos, std::size_t len, int& out) {
  out = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

Result<std::chrono::sys_seconds> parseUTCMinute(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return fail("parsing time " + quote(text) + ": " + std::string(why));
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // The size test comes first: the fixed indexes below, and those readNumber uses without a bounds
  // check, rely on it.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      !readNumber(text, 0, 4, year) || !readNumber(text, 5, 2, month) ||
      !readNumber(text, 8, 2, day) || !readNumber(text, 11, 2, hour) ||
      !readNumber(text, 14, 2, minute)) {
    return bad("want the form YYYY-MM-DDTHH:MM");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // The last day depends on month and year: 2023-02-29 fails here, 2024-02-29 passes.
  if (!date.ok()) return bad("day out of range");
  // Hour 24 and second 60 have no form here; 23:59 is the latest minute of a day.
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute};
}

}  // namespace sandbox
