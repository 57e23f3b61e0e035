/*
 * Builds the CSV export's header names and its data records from the same column lists in the same
 * order, so header field i names field i of every record. The builder's constructor flattens the
 * rules into cells, each holding a kind, the prepared column, the source position and any injected
 * value. It also precomputes the field count, the quote flags and one scratch string per field.
 * build then walks the cells once per record: it views source or injected text directly and writes
 * protected values into the scratch strings, which it reuses from record to record.
 */
#include "export/csv_layout.h"

#include "protect/anonymise.h"
#include "protect/pseudonym.h"
#include "protect/row_transform.h"

namespace dv::exports {

std::vector<std::string> csv_header_fields(const ColumnLists& lists,
                                           std::span<const InjectedColumn> injected) {
  std::vector<std::string> fields;
  for (const auto& p : lists.imported) {
    // An imported column that is not plain gets no field from this list.
    if (is_plain(p.column())) fields.push_back(protect::output_name(p.column()));
  }
  for (const auto& p : lists.pseudonymised) {
    const ColumnConfig& rule = p.column();
    // A pseudonymised rule that is not imported gets no field, while every anonymised rule below
    // gets one.
    if (!rule.should_import) continue;
    const std::string& out = protect::output_name(rule);
    if (!is_hashing(rule)) {
      fields.push_back(out);
      continue;
    }
    // Example: output name "email" gives "email_hash", "email_encrypted" and "email_anonymized".
    fields.push_back(out + "_hash");
    fields.push_back(out + "_encrypted");
    fields.push_back(out + "_anonymized");
  }
  for (const auto& p : lists.anonymised) {
    const ColumnConfig& rule = p.column();
    const std::string& out = protect::output_name(rule);
    if (!is_hashing(rule)) {
      fields.push_back(out);
      continue;
    }
    fields.push_back(out + "_hash");
    fields.push_back(out + "_anonymized");
  }
  for (const InjectedColumn& c : injected) fields.push_back(c.name);
  return fields;
}

CsvRecordBuilder::CsvRecordBuilder(const ColumnLists& lists,
                                   std::span<const InjectedColumn> injected,
                                   const SourceColumnIndex& index) {
  // Maps a rule's name to its source position; a name the source lacks gives none, which build
  // turns into empty fields.
  auto position = [&](const ColumnConfig& rule) -> std::optional<std::size_t> {
    auto it = index.find(rule.name);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& p : lists.imported) {
    // These four loops must push cells in the order csv_header_fields pushes names, or fields and
    // names would part.
    if (is_plain(p.column())) cells_.push_back({Kind::plain, &p, position(p.column()), {}});
  }
  for (const auto& p : lists.pseudonymised) {
    if (!p.column().should_import) continue;
    Kind kind = is_hashing(p.column()) ? Kind::pseudonym : Kind::reduced;
    cells_.push_back({kind, &p, position(p.column()), {}});
  }
  for (const auto& p : lists.anonymised) {
    Kind kind = is_hashing(p.column()) ? Kind::anon_token : Kind::reduced;
    cells_.push_back({kind, &p, position(p.column()), {}});
  }
  for (const InjectedColumn& c : injected) cells_.push_back({Kind::injected, nullptr, {}, c.value});

  for (const Cell& cell : cells_) {
    // Example: plain, hashing pseudonymised, hashing anonymised and injected columns give 1+3+2+1
    // = 7 fields, with quote checks 1,0,0,0,0,0,1.
    const std::size_t n = cell.kind == Kind::pseudonym ? 3 : cell.kind == Kind::anon_token ? 2 : 1;
    const bool protected_text = cell.kind == Kind::pseudonym || cell.kind == Kind::anon_token;
    quote_checks_.insert(quote_checks_.end(), n, protected_text ? 0 : 1);
    field_count_ += n;
  }
  // Slots line up with out, because every put, owned or viewed, advances the same counter.
  scratch_.resize(field_count_);
}

std::optional<std::size_t> CsvRecordBuilder::leading_source_fields() const {
  std::size_t n = 0;
  while (n < cells_.size() && cells_[n].kind == Kind::plain && cells_[n].source == n) ++n;
  // No leading plain field means there is nothing to copy.
  if (n == 0) return std::nullopt;
  for (std::size_t i = n; i < cells_.size(); ++i) {
    // Any later plain, reduced or protected cell rules out copying, even one that reads a source
    // column in place.
    if (cells_[i].kind != Kind::injected) return std::nullopt;
  }
  return n;
}

std::optional<CellFailure> CsvRecordBuilder::build(std::span<const std::string_view> source,
                                                   const protect::HashKeys& keys,
                                                   const protect::ValueCipher* cipher,
                                                   std::vector<std::string_view>& out) {
  // Only out is cleared; the scratch strings keep their contents and room until overwritten.
  out.clear();
  std::size_t slot = 0;  // index of the next field, also into scratch_
  auto put_owned = [&](std::string text) {
    scratch_[slot] = std::move(text);
    // The view points at the string stored in scratch_, which lives past this call, not at the
    // moved-from argument.
    out.push_back(scratch_[slot]);
    ++slot;
  };
  auto put_view = [&](std::string_view text) {
    out.push_back(text);
    ++slot;
  };
  for (const Cell& cell : cells_) {
    std::string_view value;
    // A position beyond this record's fields reads as an empty value, so a short record still
    // builds.
    if (cell.source && *cell.source < source.size()) value = source[*cell.source];
    switch (cell.kind) {
      case Kind::plain:
        put_view(value);
        break;
      case Kind::injected:
        put_view(cell.injected);
        break;
      case Kind::reduced:
        // A missing column gives one empty field without calling anonymise_value.
        if (!cell.source) {
          put_view({});
          break;
        }
        put_owned(protect::anonymise_value(cell.column->column(), value, std::nullopt));
        break;
      case Kind::pseudonym:
      case Kind::anon_token: {
        if (!cell.source) {
          // A missing column gives 3 or 2 empty fields, which keeps every record at field_count_
          // fields.
          for (int i = cell.kind == Kind::pseudonym ? 3 : 2; i > 0; --i) put_view({});
          break;
        }
        // Written in place: the scratch texts keep their room from row to row.
        std::string& hash = scratch_[slot];
        // The hash is written straight into this field's scratch string; put_view then records it
        // and moves the slot on.
        if (auto hashed = protect::pseudonymise_value_into(*cell.column, value, keys, hash);
            !hashed)
          return CellFailure{"Tokenisation failed", std::move(hashed).error()};
        put_view(hash);
        if (cell.kind == Kind::pseudonym) {
          // The encrypted copy is of the value as read, not of its hash.
          std::string& encrypted = scratch_[slot];
          if (auto sealed = protect::encrypt_value_into(value, cipher, encrypted); !sealed)
            return CellFailure{"Encryption failed", std::move(sealed).error()};
          put_view(encrypted);
        }
        std::string& token = scratch_[slot];
        // The token is derived from the hash just written, not from the value as read.
        protect::pseudonym_token_into(hash, token);
        put_view(token);
        break;
      }
    }
  }
  // out now holds exactly field_count_ views.
  return std::nullopt;
}

}  // namespace dv::exports
