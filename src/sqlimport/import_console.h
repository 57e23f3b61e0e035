// Console helpers of the CSV import: whole lines to standard output, and
// the textual forms of durations ("1.25s", "12.5ms", "800µs", "40ns") and
// fixed-point numbers in its progress lines. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dv::sqlimport {

void say(std::string_view line);

std::string format_duration(std::chrono::nanoseconds d);
// `decimals` digits after the point; "NaN" and "inf" for non-finite values.
std::string format_fixed(double value, int decimals);
// Seconds of a duration as a double.
double seconds_of(std::chrono::nanoseconds d);

}  // namespace dv::sqlimport
