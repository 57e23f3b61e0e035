/*
 * Parses semantic version texts into numeric core fields and pre-release identifiers, and orders
 * them. parse_version removes the build metadata after the first '+', then the pre-release after
 * the first '-', and then needs exactly three dot-separated numbers. Build metadata is validated
 * but not kept, so it never affects compare_versions.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace dv::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// A numeric field: digits only, no leading zero, fits 64 bits.
const char* read_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s)) return "expected a number";
  if (s.size() > 1 && s[0] == '0') return "leading zero in a number";
  // from_chars reports values above 2^64-1 as out of range, so "18446744073709551616" fails here.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return "number too large";
  return nullptr;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    // Empty parts are kept: "1..2" gives "1", "" and "2", and "" gives one empty part, which
    // callers then reject.
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail("invalid version `" + std::string(text) + "`: " + std::string(why));
  };
  std::string_view rest = text;
  // Example: "1.2.3-rc.1+exp.5" checks "exp" and "5" and keeps "1.2.3-rc.1". That then splits into
  // the pre-release "rc.1" and the core "1.2.3".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return bad("malformed build metadata");
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first '-' splits, so "1.0.0-x-y" has the single pre-release identifier "x-y". A
  // trailing "-" gives an empty identifier, which fails.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    has_pre = true;
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i)
    if (const char* why = read_number(core[i], *fields[i])) return bad(why);
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!identifier_chars(id)) return bad("malformed pre-release");
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad("leading zero in a number");
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // A release sorts after any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Identifiers are compared in pairs, so "rc.2" < "rc.10": both second identifiers are numeric
  // and "2" is shorter.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When the shared identifiers are equal, the longer list is newer, so 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return three(a.pre.size(), b.pre.size());
}

}  // namespace dv::update
