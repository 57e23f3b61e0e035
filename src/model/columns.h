// Column rules: ColumnConfig with its ColumnType, the protection pattern
// AnonPattern, its settings AnonOptions and the tagged extraction
// AnonExtract (Range or Strip, named by the member `mode`).
//
// Only read, always from a parsed value (the `columns` of every export
// request and archive file entry); the values are judged by their JSON types
// alone, so an empty name or an unknown granularity word reads fine and is
// given its meaning by the transforms. The enumerations also accept the
// one-member object form {"word": null}. Failures are single texts in the
// record-rule wording; nothing partly read survives. Stateless.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "model/extra_codecs.h"
#include "model/json/record.h"

namespace dv {

enum class ColumnType {
  string,
  integer,
  decimal,
  boolean,
  date,
  datetime,
  time,
  uuid,
  email,
  phone,
  url
};

enum class AnonPattern { token, date, postcode, generic };
enum class StripSide { prefix, suffix };
enum class StripPatternType { literal, mask };

DV_JSON_ENUM(ColumnType, {"string", ColumnType::string}, {"integer", ColumnType::integer},
             {"decimal", ColumnType::decimal}, {"boolean", ColumnType::boolean},
             {"date", ColumnType::date}, {"datetime", ColumnType::datetime},
             {"time", ColumnType::time}, {"uuid", ColumnType::uuid}, {"email", ColumnType::email},
             {"phone", ColumnType::phone}, {"url", ColumnType::url})
DV_JSON_ENUM(AnonPattern, {"token", AnonPattern::token}, {"date", AnonPattern::date},
             {"postcode", AnonPattern::postcode}, {"generic", AnonPattern::generic})
DV_JSON_ENUM(StripSide, {"prefix", StripSide::prefix}, {"suffix", StripSide::suffix})
DV_JSON_ENUM(StripPatternType, {"literal", StripPatternType::literal},
             {"mask", StripPatternType::mask})

template <>
struct json::Codec<ColumnType> : json::UnitEnumCodec<ColumnType> {};
template <>
struct json::Codec<AnonPattern> : json::UnitEnumCodec<AnonPattern> {};
// Nested in the tagged AnonExtract, where an empty object also stands for
// the variant's missing value.
template <>
struct json::Codec<StripSide> : json::UnitEnumCodec<StripSide, true> {};
template <>
struct json::Codec<StripPatternType> : json::UnitEnumCodec<StripPatternType, true> {};

// The hashed part of a value: `length` characters (none: to the end) from
// character `start`.
struct AnonExtractRange {
  Usize start;
  std::optional<Usize> length;
  friend bool operator==(const AnonExtractRange&, const AnonExtractRange&) = default;
};

// The hashed part of a value: the value less `pattern` matched at `side`.
struct AnonExtractStrip {
  StripSide side = StripSide::prefix;
  StripPatternType pattern_type = StripPatternType::literal;
  std::string pattern;
  friend bool operator==(const AnonExtractStrip&, const AnonExtractStrip&) = default;
};

using AnonExtract = std::variant<AnonExtractRange, AnonExtractStrip>;

struct AnonOptions {
  std::optional<std::string> date_granularity;  // "year-month"; else year
  std::optional<std::string> postcode_level;    // "area", "sector"; else district
  std::optional<Usize> keep;                    // none: 3
  std::optional<AnonExtract> extract;           // none: the whole value
};

struct ColumnConfig {
  std::string name;
  bool should_import = false;
  bool should_pseudonymize = false;
  bool should_anonymize = false;
  std::optional<AnonPattern> anon_pattern;
  std::optional<AnonOptions> anon_options;
  ColumnType column_type = ColumnType::string;
  bool nullable = true;
  std::optional<std::string> output_name;  // none: `name`
};

// The tag is examined first; the variant then reads the other members (an
// object) or the elements after the tag (an array).
template <>
struct json::Codec<AnonExtract> {
  static AnonExtract read(const Value& v);
  static AnonExtract read(TextReader& r) {
    Value v = r.parse_value();
    return positioned(r, [&] { return read(v); });
  }
};

namespace json::detail {
// Variant contents: an object (other keys skipped) or the elements after the tag.
AnonExtractRange read_anon_extract_range(const Value& content);
AnonExtractRange read_anon_extract_range(std::span<const Value> elements);
AnonExtractStrip read_anon_extract_strip(const Value& content);
AnonExtractStrip read_anon_extract_strip(std::span<const Value> elements);
}  // namespace json::detail

DV_JSON_RECORD(AnonOptions,
               json::field::defaulted("dateGranularity", &AnonOptions::date_granularity),
               json::field::defaulted("postcodeLevel", &AnonOptions::postcode_level),
               json::field::defaulted("keep", &AnonOptions::keep),
               json::field::defaulted("extract", &AnonOptions::extract))
DV_JSON_RECORD(ColumnConfig, json::field::required("name", &ColumnConfig::name),
               json::field::required("should_import", &ColumnConfig::should_import),
               json::field::required("should_pseudonymize", &ColumnConfig::should_pseudonymize),
               json::field::defaulted("should_anonymize", &ColumnConfig::should_anonymize, false),
               json::field::defaulted("anon_pattern", &ColumnConfig::anon_pattern),
               json::field::defaulted("anon_options", &ColumnConfig::anon_options),
               json::field::defaulted("column_type", &ColumnConfig::column_type,
                                      ColumnType::string),
               json::field::defaulted("nullable", &ColumnConfig::nullable, true),
               json::field::defaulted("output_name", &ColumnConfig::output_name))

// "String", "Integer", ..., "DateTime", ..., "Url": where a type is printed.
std::string_view column_type_display_name(ColumnType t);
// The JSON word: "string", "integer", ..., "url".
inline std::string_view column_type_word(ColumnType t) { return json::Codec<ColumnType>::word(t); }

inline Result<ColumnConfig> deserialize_column_config(const json::Value& v) {
  return json::from_value<ColumnConfig>(v);
}
inline Result<std::vector<ColumnConfig>> deserialize_column_config_list(const json::Value& v) {
  return json::from_value<std::vector<ColumnConfig>>(v);
}
inline Result<ColumnType> deserialize_column_type(const json::Value& v) {
  return json::from_value<ColumnType>(v);
}
inline Result<AnonPattern> deserialize_anon_pattern(const json::Value& v) {
  return json::from_value<AnonPattern>(v);
}
inline Result<AnonOptions> deserialize_anon_options(const json::Value& v) {
  return json::from_value<AnonOptions>(v);
}
inline Result<AnonExtract> deserialize_anon_extract(const json::Value& v) {
  return json::from_value<AnonExtract>(v);
}
inline Result<StripSide> deserialize_strip_side(const json::Value& v) {
  return json::from_value<StripSide>(v);
}
inline Result<StripPatternType> deserialize_strip_pattern_type(const json::Value& v) {
  return json::from_value<StripPatternType>(v);
}
// The variants' contents: an object of members, or an array of the elements
// that follow the tag.
Result<AnonExtractRange> deserialize_anon_extract_range(const json::Value& content);
Result<AnonExtractStrip> deserialize_anon_extract_strip(const json::Value& content);

}  // namespace dv
