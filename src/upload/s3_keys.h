// Object keys of new direct uploads:
// "{client_id}/uploads/{dataset}_{YYYY-MM-DD}_{HH-MM-SS}.tgz", the date and
// time in UTC from one clock reading and the dataset name sanitised so
// that only letters, digits and "-" remain (every other character becomes
// one "_"; non-ASCII letters and digits stay, in UTF-8). The client id goes
// in unchanged. Pure apart from the clock; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dv::upload {

// Appends the sanitised form of `text` to `out`: one output character per
// input character (code point; an invalid UTF-8 byte counts as one).
void sanitize_s3_key_part(std::string_view text, std::string& out);

std::string build_archive_s3_key(std::string_view client_id, std::string_view dataset_name,
                                 std::chrono::system_clock::time_point now);
std::string build_archive_s3_key(std::string_view client_id, std::string_view dataset_name);

}  // namespace dv::upload
