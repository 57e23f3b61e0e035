/*
 * Reads the tagged AnonExtract from a parsed JSON value and gives column types their display
 * names. The tag "mode" picks Range or Strip. In the object form it is one member among the
 * variant's fields. In the array form it is the first element and the rest are the fields in
 * order. Each variant reader accepts both forms and throws json::DeError texts on bad input, which
 * the deserialize functions at the end turn into failed Results through catching.
 */
#include "model/columns.h"

namespace dv {

namespace json {
namespace {

// Index 0 names Range and index 1 names Strip; read_is_range depends on that order, and the list
// with its count 2 goes into the unknown-variant text.
constexpr std::string_view modes[] = {"range", "strip"};

bool read_is_range(const Value& tag) {
  // Only a string names a variant; a number is no variant index here.
  if (!tag.is_string()) throw invalid_type(describe(tag), "variant identifier");
  const std::string& s = tag.as_string();
  if (s == modes[0]) return true;
  if (s == modes[1]) return false;
  throw unknown_variant(s, modes, 2);
}

// "invalid length {n}, expected {count} elements in sequence": the variant's
// fields were all read and elements are left over.
DeError too_many(std::size_t n, std::size_t count) {
  // For example ["range", 1, 2, 3] leaves three elements after the tag, giving too_many(3, 2) once
  // start and length are read.
  return invalid_length(n, std::to_string(count) + " elements in sequence");
}

}  // namespace

namespace detail {

AnonExtractRange read_anon_extract_range(const Value& content) {
  if (content.is_array()) return read_anon_extract_range(std::span(content.as_array()));
  if (!content.is_object())
    throw invalid_type(describe(content), "struct variant AnonExtract::Range");
  AnonExtractRange out;
  bool has_start = false;
  // Members in ascending key order, as the value holds them.
  for (const auto& [key, member] : content.as_object()) {
    // Any other key, "mode" included, is skipped; without "length" the length stays none.
    if (key == "start") {
      out.start = Codec<Usize>::read(member);
      has_start = true;
    } else if (key == "length") {
      out.length = Codec<std::optional<Usize>>::read(member);
    }
  }
  if (!has_start) throw missing_field("start");
  return out;
}

AnonExtractRange read_anon_extract_range(std::span<const Value> elements) {
  // [5] reads start 5 with length none; [5, 3] also sets length 3.
  if (elements.empty())
    throw invalid_length(0, "struct variant AnonExtract::Range with 2 elements");
  AnonExtractRange out;
  out.start = Codec<Usize>::read(elements[0]);
  if (elements.size() > 1) out.length = Codec<std::optional<Usize>>::read(elements[1]);
  if (elements.size() > 2) throw too_many(elements.size(), 2);
  return out;
}

AnonExtractStrip read_anon_extract_strip(const Value& content) {
  if (content.is_array()) return read_anon_extract_strip(std::span(content.as_array()));
  if (!content.is_object())
    throw invalid_type(describe(content), "struct variant AnonExtract::Strip");
  AnonExtractStrip out;
  // All three fields are required; the checks below report the first missing one in side,
  // patternType, pattern order.
  bool side = false, type = false, pattern = false;
  for (const auto& [key, member] : content.as_object()) {
    if (key == "side") {
      out.side = Codec<StripSide>::read(member);
      side = true;
    } else if (key == "patternType") {
      out.pattern_type = Codec<StripPatternType>::read(member);
      type = true;
    } else if (key == "pattern") {
      out.pattern = Codec<std::string>::read(member);
      pattern = true;
    }
  }
  if (!side) throw missing_field("side");
  if (!type) throw missing_field("patternType");
  if (!pattern) throw missing_field("pattern");
  return out;
}

AnonExtractStrip read_anon_extract_strip(std::span<const Value> elements) {
  auto need = [&](std::size_t i) {
    // With two elements, need(2) throws invalid_length(2, ...), naming the sought index as the
    // length.
    if (elements.size() <= i)
      throw invalid_length(i, "struct variant AnonExtract::Strip with 3 elements");
    return elements[i];
  };
  AnonExtractStrip out;
  out.side = Codec<StripSide>::read(need(0));
  out.pattern_type = Codec<StripPatternType>::read(need(1));
  out.pattern = Codec<std::string>::read(need(2));
  // This is checked only after all three reads, so a bad element is reported before surplus
  // elements are.
  if (elements.size() > 3) throw too_many(elements.size(), 3);
  return out;
}

}  // namespace detail

AnonExtract Codec<AnonExtract>::read(const Value& v) {
  if (v.is_object()) {
    // The tag is found by key, wherever it sits among the members.
    const Value* tag = v.find("mode");
    if (tag == nullptr) throw missing_field("mode");
    // The other members are the variant's; "mode" is no field of either.
    if (read_is_range(*tag)) return detail::read_anon_extract_range(v);
    return detail::read_anon_extract_strip(v);
  }
  if (v.is_array()) {
    const auto& arr = v.as_array();
    // An empty array has no tag, which is reported as the missing field mode.
    if (arr.empty()) throw missing_field("mode");
    // For ["strip", "prefix", "literal", "ab"] the span holds the last three elements.
    std::span<const Value> rest(arr.data() + 1, arr.size() - 1);
    if (read_is_range(arr[0])) return detail::read_anon_extract_range(rest);
    return detail::read_anon_extract_strip(rest);
  }
  throw invalid_type(describe(v), "internally tagged enum AnonExtract");
}

}  // namespace json

std::string_view column_type_display_name(ColumnType t) {
  switch (t) {
    case ColumnType::string:
      return "String";
    case ColumnType::integer:
      return "Integer";
    case ColumnType::decimal:
      return "Decimal";
    case ColumnType::boolean:
      return "Boolean";
    case ColumnType::date:
      return "Date";
    case ColumnType::datetime:
      return "DateTime";
    case ColumnType::time:
      return "Time";
    case ColumnType::uuid:
      return "Uuid";
    case ColumnType::email:
      return "Email";
    case ColumnType::phone:
      return "Phone";
    case ColumnType::url:
      return "Url";
  }
  // Reached only for a value outside the listed enumerators.
  return "String";
}

namespace {
template <class T, class F>
Result<T> catching(F&& f) {
  try {
    return f();
  } catch (json::DeError& e) {
    return fail(e.message);
  }
}
}  // namespace

Result<AnonExtractRange> deserialize_anon_extract_range(const json::Value& content) {
  return catching<AnonExtractRange>([&] { return json::detail::read_anon_extract_range(content); });
}
Result<AnonExtractStrip> deserialize_anon_extract_strip(const json::Value& content) {
  return catching<AnonExtractStrip>([&] { return json::detail::read_anon_extract_strip(content); });
}

}  // namespace dv
