/*
 * Console helpers for the import. say forwards each line to db's console writer. Durations are
 * shown in the largest of s, ms or µs that reaches one, with three decimals and trailing zeros
 * trimmed.
 */
#include "sqlimport/import_console.h"

#include <cmath>
#include <cstdio>

#include "db/console.h"

namespace dv::sqlimport {

void say(std::string_view line) { db::console_line(line); }

std::string format_fixed(double value, int decimals) {
  // Non-finite values are spelled out here rather than left to snprintf, whose %f output for them
  // is lowercase.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string format_duration(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  auto trimmed = [](double v, const char* unit) {
    std::string s = format_fixed(v, 3);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + unit;
  };
  if (ns >= 1e9) return trimmed(ns / 1e9, "s");
  if (ns >= 1e6) return trimmed(ns / 1e6, "ms");
  if (ns >= 1e3) return trimmed(ns / 1e3, "µs");
  // Durations under one microsecond are shown as whole nanoseconds, with no decimals.
  return std::to_string(d.count()) + "ns";
}

double seconds_of(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace dv::sqlimport
