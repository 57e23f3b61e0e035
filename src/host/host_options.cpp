/*
 * Turns the host's argv into HostOptions by walking the arguments from argv[1] onward. An option
 * that takes a value consumes the next argument. The first malformed, valueless or unknown option
 * ends parsing with an error. Every millisecond value goes through std::from_chars and must be
 * digits only, with nothing left over and no overflow.
 */
#include "host/host_options.h"

#include <charconv>
#include <string_view>

namespace dv::host {
namespace {

Result<std::pair<std::string, std::chrono::milliseconds>> parse_delay(std::string_view text) {
  // rfind splits at the last '=', so a name may itself contain '=': "a=b=5" gives name "a=b" and 5
  // ms. A leading '=' is refused because it leaves an empty name.
  auto eq = text.rfind('=');
  if (eq == std::string_view::npos || eq == 0)
    return fail("--delay-command wants NAME=MILLISECONDS, got " + std::string(text));
  std::string_view digits = text.substr(eq + 1);
  unsigned long ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // Rejects an empty number ("name="), trailing text ("name=5ms") and overflow. Zero is accepted
  // here, unlike the other two millisecond options.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return fail("--delay-command wants NAME=MILLISECONDS, got " + std::string(text));
  return std::pair{std::string(text.substr(0, eq)), std::chrono::milliseconds(ms)};
}

Result<std::chrono::milliseconds> parse_interval(std::string_view digits) {
  unsigned long ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // Same digit rules as a delay, but zero is refused, so an interval is always at least 1 ms.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || ms == 0)
    return fail("--telemetry-interval-ms wants a positive number of milliseconds, got " +
                std::string(digits));
  return std::chrono::milliseconds(ms);
}

}  // namespace

Result<HostOptions> parse_host_options(int argc, char** argv) {
  HostOptions out;
  for (int k = 1; k < argc; ++k) {
    std::string_view opt = argv[k];
    // Advances k past the value, so the loop does not see the value again as an option; it fails
    // when the option is the last argument.
    auto value = [&]() -> Result<std::string> {
      if (k + 1 >= argc) return fail("option " + std::string(opt) + " needs a value");
      return std::string(argv[++k]);
    };
    if (opt == "--resource-dir") {
      auto dir = value();
      if (!dir) return dir.take_error();
      out.resource_dir = std::filesystem::path(*dir);
    } else if (opt == "--trace-threads") {
      out.trace_threads = true;
    } else if (opt == "--delay-command") {
      auto text = value();
      if (!text) return text.take_error();
      auto delay = parse_delay(*text);
      if (!delay) return delay.take_error();
      // A repeated --delay-command for the same name keeps the later value.
      out.command_delays[delay->first] = delay->second;
    } else if (opt == "--telemetry-interval-ms") {
      auto text = value();
      if (!text) return text.take_error();
      auto interval = parse_interval(*text);
      if (!interval) return interval.take_error();
      out.telemetry_interval = *interval;
    } else if (opt == "--kms-time-limit-ms") {
      auto text = value();
      if (!text) return text.take_error();
      unsigned long ms = 0;
      // Same rules as parse_interval: digits only, no overflow, and above zero.
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
      if (ec != std::errc() || end != text->data() + text->size() || text->empty() || ms == 0)
        return fail("--kms-time-limit-ms wants a positive number of milliseconds, got " + *text);
      out.kms_time_limit = std::chrono::milliseconds(ms);
    } else if (opt == "--update-endpoint" || opt == "--update-pubkey") {
      // Both options share one path; the conditional picks which field takes the text, and a later
      // occurrence replaces an earlier one.
      auto text = value();
      if (!text) return text.take_error();
      (opt == "--update-endpoint" ? out.update_endpoint : out.update_pubkey) = std::move(*text);
    } else {
      // Anything unrecognised is refused, including a stray value that follows a flag which takes
      // none.
      return fail("unknown option " + std::string(opt));
    }
  }
  return out;
}

}  // namespace dv::host
