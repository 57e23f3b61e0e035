// Table and column names of the CSV import.
//
// Every name the import writes into SQL Server comes from a file name, the
// folders between the scanned folder and the file, or a CSV header. These
// rules turn such text into names of letters, digits and "_" only (Unicode
// letters and numbers kept, case kept), with a prefix for names that start
// with a number ("table_", "col_") or that are one of the fixed reserved
// words ("tbl_", "col_"); an empty result gets "imported_table" or
// "unnamed_column". Nothing makes names unique: two headers that differ
// only in punctuation give the same column name, and the server refuses
// the table later. Invalid UTF-8 reads as U+FFFD first. Pure functions;
// none fails; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dv::sqlimport {

// Whether the Unicode lower-case form of `name` is one of the 70 reserved
// words.
bool is_reserved_name(std::string_view name);

// Each alphanumeric character copied, every other one replaced by "_".
std::string sanitize_identifier_chars(std::string_view text);

// ".csv" endings, then ".CSV" endings, removed; sanitised; "imported_table"
// when empty; "table_" in front of a numeric start.
std::string file_stem_to_table_name(std::string_view text);

// The components of a path as texts (the root as "\").
std::vector<std::string> path_component_texts(const std::filesystem::path& path);

// The table of a file found below `root`: the folders between them and the
// file's stem, joined with "_"; "tbl_" in front of a reserved name.
std::string table_name_for_csv(const std::filesystem::path& file, const std::filesystem::path& root);

// The column of a header: sanitised, "unnamed_column" when empty, "col_" in
// front of a numeric start or a reserved name.
std::string sql_column_name(std::string_view header);

}  // namespace dv::sqlimport
