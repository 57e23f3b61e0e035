/*
 * Turns one record's fields into one compact JSON object. The constructor gives each usable rule a
 * kind, a source field and a slot among the distinct output names, which are sorted once by byte.
 * build() fills the slots producer by producer, then writes the filled ones in slot order. Most
 * strings skip the JSON writer after a word-at-a-time escape check.
 */
#include "export/ndjson_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "model/json/writer.h"
#include "protect/anonymise.h"
#include "protect/pseudonym.h"
#include "protect/row_transform.h"
#include "protect/typed_value.h"

namespace dv::exports {
namespace {

// Values of these types are written as JSON strings exactly as the field reads, never typed.
bool is_text_type(ColumnType type) {
  return type == ColumnType::string || type == ColumnType::uuid || type == ColumnType::email ||
         type == ColumnType::phone || type == ColumnType::url;
}

// True when some byte must be escaped in a JSON string: a control
// character, '"' or '\\'. Eight bytes per step: most cells need nothing.
bool needs_escape(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const char* p = text.data();
  const char* end = p + text.size();
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // XOR zeroes each byte that equals '"'. Then "minus one, and not itself" sets bit 7 only in a
    // byte that was zero.
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t slash = w ^ (ones * '\\');
    // A byte below 0x20 is one whose value minus 0x20 borrows into bit 7
    // while bit 7 was clear.
    std::uint64_t hits =
        ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
    // Example: byte 0x0A minus 0x20 borrows to 0xEA, and ~0x0A has bit 7 set, so it hits. Byte
    // 0x41 gives 0x21 and does not hit. A byte at 0x80 or above is masked by ~w. A borrow only
    // leaves a byte that hits, so the word's answer holds.
    if ((hits & highs) != 0) return true;
    p += 8;
  }
  // The last 0 to 7 bytes are checked one at a time.
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

void append_string(std::string& out, std::string_view text) {
  // Only text that needs escaping goes through the JSON writer; other text is wrapped in quotes as
  // it is.
  if (needs_escape(text)) {
    json::append_quoted(out, text);
    return;
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

// The typed value's JSON text; numbers and normalised dates go straight
// out, other values through the JSON writer.
void append_typed(std::string& out, ColumnType type, std::string_view field,
                  std::optional<std::string_view> locale) {
  if (is_text_type(type)) {
    append_string(out, field);
    return;
  }
  // String results still go through the escape check. f64 values go through append_f64, and every
  // other kind through the general writer.
  json::Value typed = protect::typed_json_value(type, field, locale);
  switch (typed.kind()) {
    case json::Value::Kind::string:
      append_string(out, typed.as_string());
      return;
    case json::Value::Kind::f64:
      json::append_f64(out, typed.as_f64());
      return;
    default:
      json::Writer(out).value(typed);
  }
}

// Token, encrypted value and hash are written without an escape check:
// their alphabets (Crockford base32 and "-", base64, hex) need none.
void append_protected(std::string& out, std::string_view hash,
                      std::optional<std::string_view> encrypted, std::string& token) {
  // The token comes from the hash, written into the reused `token` buffer.
  protect::pseudonym_token_into(hash, token);
  out.append("{\"anonymized\":\"");
  out.append(token);
  // Only the pseudonymised kind passes a value, so an anonymised object has just "anonymized" and
  // "hash". Keys appear in ascending order either way.
  if (encrypted) {
    out.append("\",\"encrypted\":\"");
    out.append(*encrypted);
  }
  out.append("\",\"hash\":\"");
  out.append(hash);
  out.append("\"}");
}

}  // namespace

NdjsonRowBuilder::NdjsonRowBuilder(const ColumnLists& lists,
                                   std::span<const InjectedColumn> injected,
                                   const SourceColumnIndex& index,
                                   std::optional<std::string> date_locale)
    : date_locale_(std::move(date_locale)) {
  struct Pending {
    Kind kind;
    const protect::PreparedColumn* column;
    std::size_t source;
    std::string name;
  };
  std::vector<Pending> pending;
  auto add = [&](Kind kind, const protect::PreparedColumn& p) {
    auto it = index.find(p.column().name);
    if (it == index.end()) return;  // never a value, so never a key
    pending.push_back({kind, &p, it->second, protect::output_name(p.column())});
  };
  for (const auto& p : lists.imported) {
    // Only imported columns that are_plain give plain values.
    if (is_plain(p.column())) add(Kind::plain, p);
  }
  for (const auto& p : lists.pseudonymised) {
    // Pseudonymised columns count only when imported. Hashing patterns give objects, and other
    // patterns give reduced text.
    if (p.column().should_import) add(is_hashing(p.column()) ? Kind::pseudonym : Kind::reduced, p);
  }
  for (const auto& p : lists.anonymised) {
    add(is_hashing(p.column()) ? Kind::anon_token : Kind::reduced, p);
  }
  for (const InjectedColumn& c : injected) {
    // For an injected column, `source` indexes injected_texts_. Each text is quoted once here, not
    // once per record.
    pending.push_back({Kind::injected, nullptr, injected_texts_.size(), c.name});
    std::string text;
    json::append_quoted(text, c.value);
    injected_texts_.push_back(std::move(text));
  }

  // std::string orders by unsigned bytes, the order keys are written in.
  std::map<std::string, std::size_t> positions;
  // emplace keeps one entry per name, so rules that share an output name share one key slot.
  for (const Pending& p : pending) positions.emplace(p.name, 0);
  // Slots are numbered in map order, so keys_ comes out sorted. Example: names "b", "a", "b" give
  // keys_ {"a": , "b": }, and both "b" producers write slot 1.
  for (auto& [name, position] : positions) {
    position = keys_.size();
    std::string key;
    json::append_quoted(key, name);
    key.push_back(':');
    keys_.push_back(std::move(key));
  }
  values_.resize(keys_.size());
  // present_ marks which slots the current record filled; values_ only ever holds stale views
  // behind a cleared flag.
  present_.assign(keys_.size(), 0);
  for (const Pending& p : pending) {
    // Producers keep list order, so for a shared slot the last producer with a value wins: plain,
    // then pseudonymised, then anonymised, then injected.
    producers_.push_back({p.kind, p.column, p.source, positions.at(p.name)});
  }
}

std::optional<std::string> NdjsonRowBuilder::build(std::span<const std::string_view> source,
                                                   const protect::HashKeys& keys,
                                                   const protect::ValueCipher* cipher,
                                                   std::string& line) {
  std::fill(present_.begin(), present_.end(), 0);
  const std::optional<std::string_view> locale =
      date_locale_ ? std::optional<std::string_view>(*date_locale_) : std::nullopt;
  for (const Producer& p : producers_) {
    Value& value = values_[p.key];
    // Injected values are set for every record, short or not.
    if (p.kind == Kind::injected) {
      value.json = injected_texts_[p.source];
      value.quote = false;
      present_[p.key] = 1;
      continue;
    }
    // A missing or empty field sets nothing, so the slot keeps any earlier producer's value for
    // this record.
    if (p.source >= source.size()) continue;
    const std::string_view field = source[p.source];
    if (field.empty()) continue;
    const ColumnConfig& rule = p.column->column();
    // Reset here so that only the plain text branch leaves a record field to be quoted later.
    value.quote = false;
    switch (p.kind) {
      case Kind::plain:
        if (is_text_type(rule.column_type)) {
          // Written straight from the record when the line is put together.
          value.json = field;
          value.quote = true;
          break;
        }
        // `owned` is cleared rather than replaced, so its capacity carries over from record to
        // record.
        value.owned.clear();
        append_typed(value.owned, rule.column_type, field, locale);
        value.json = value.owned;
        break;
      case Kind::reduced:
        value.owned.clear();
        // The reduced text is written even when it is empty.
        append_string(value.owned, protect::anonymise_value(rule, field, locale));
        value.json = value.owned;
        break;
      case Kind::pseudonym:
      case Kind::anon_token: {
        // Failures return before anything of this record is added to `line`.
        if (auto hashed = protect::pseudonymise_value_into(*p.column, field, keys, hash_); !hashed)
          return std::move(hashed).error();
        std::optional<std::string_view> encrypted;
        if (p.kind == Kind::pseudonym) {
          if (auto sealed = protect::encrypt_value_into(field, cipher, encrypted_); !sealed)
            return std::move(sealed).error();
          encrypted = encrypted_;
        }
        value.owned.clear();
        append_protected(value.owned, hash_, encrypted, token_);
        value.json = value.owned;
        break;
      }
      case Kind::injected:
        break;
    }
    present_[p.key] = 1;
  }

  // Only filled slots are written, with commas between them. Example: slots 0 and 2 filled give
  // {"a":1,"c":"x"}.
  line.push_back('{');
  bool first = true;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (!present_[k]) continue;
    if (!first) line.push_back(',');
    first = false;
    line.append(keys_[k]);
    // Raw record fields get the escape check here, when the line is put together.
    if (values_[k].quote) {
      append_string(line, values_[k].json);
    } else {
      line.append(values_[k].json);
    }
  }
  line.push_back('}');
  return std::nullopt;
}

}  // namespace dv::exports
