#include "export/ndjson_layout.h"

#include <algorithm>
#include <map>

#include "model/json/writer.h"
#include "protect/anonymise.h"
#include "protect/pseudonym.h"
#include "protect/row_transform.h"
#include "protect/typed_value.h"

namespace dv::exports {
namespace {

bool is_text_type(ColumnType type) {
  return type == ColumnType::string || type == ColumnType::uuid || type == ColumnType::email ||
         type == ColumnType::phone || type == ColumnType::url;
}

void append_protected(std::string& out, std::string_view hash,
                      std::optional<std::string_view> encrypted) {
  out.append("{\"anonymized\":");
  json::append_quoted(out, protect::pseudonym_token(hash));
  if (encrypted) {
    out.append(",\"encrypted\":");
    json::append_quoted(out, *encrypted);
  }
  out.append(",\"hash\":");
  json::append_quoted(out, hash);
  out.push_back('}');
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
    if (is_plain(p.column())) add(Kind::plain, p);
  }
  for (const auto& p : lists.pseudonymised) {
    if (p.column().should_import) add(is_hashing(p.column()) ? Kind::pseudonym : Kind::reduced, p);
  }
  for (const auto& p : lists.anonymised) {
    add(is_hashing(p.column()) ? Kind::anon_token : Kind::reduced, p);
  }
  for (const InjectedColumn& c : injected) {
    pending.push_back({Kind::injected, nullptr, injected_texts_.size(), c.name});
    std::string text;
    json::append_quoted(text, c.value);
    injected_texts_.push_back(std::move(text));
  }

  // std::string orders by unsigned bytes, the order keys are written in.
  std::map<std::string, std::size_t> positions;
  for (const Pending& p : pending) positions.emplace(p.name, 0);
  for (auto& [name, position] : positions) {
    position = keys_.size();
    std::string key;
    json::append_quoted(key, name);
    key.push_back(':');
    keys_.push_back(std::move(key));
  }
  values_.resize(keys_.size());
  present_.assign(keys_.size(), 0);
  for (const Pending& p : pending) {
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
    if (p.kind == Kind::injected) {
      values_[p.key] = injected_texts_[p.source];
      present_[p.key] = 1;
      continue;
    }
    if (p.source >= source.size()) continue;
    const std::string_view field = source[p.source];
    if (field.empty()) continue;
    std::string& value = values_[p.key];
    const ColumnConfig& rule = p.column->column();
    switch (p.kind) {
      case Kind::plain:
        value.clear();
        if (is_text_type(rule.column_type)) {
          json::append_quoted(value, field);
        } else {
          json::Writer(value).value(protect::typed_json_value(rule.column_type, field, locale));
        }
        break;
      case Kind::reduced:
        value.clear();
        json::append_quoted(value, protect::anonymise_value(rule, field, locale));
        break;
      case Kind::pseudonym:
      case Kind::anon_token: {
        auto hash = protect::pseudonymise_value(*p.column, field, keys);
        if (!hash) return std::move(hash).error();
        std::optional<std::string> encrypted;
        if (p.kind == Kind::pseudonym) {
          auto sealed = protect::encrypt_value(field, cipher);
          if (!sealed) return std::move(sealed).error();
          encrypted = std::move(*sealed);
        }
        value.clear();
        append_protected(value, *hash, encrypted);
        break;
      }
      case Kind::injected:
        break;
    }
    present_[p.key] = 1;
  }

  line.push_back('{');
  bool first = true;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (!present_[k]) continue;
    if (!first) line.push_back(',');
    first = false;
    line.append(keys_[k]);
    line.append(values_[k]);
  }
  line.push_back('}');
  return std::nullopt;
}

}  // namespace dv::exports
