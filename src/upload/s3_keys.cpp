/*
 * Builds the object key of an archive upload as "{client_id}/uploads/{sanitized dataset name}_{UTC
 * date}_{UTC time}.tgz". The client id is used as given. The dataset name keeps letters, digits
 * and hyphens from any script, and each other character or ill-formed byte sequence becomes one
 * underscore.
 */
#include "upload/s3_keys.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>

namespace dv::upload {
namespace {

// In ASCII, only letters, digits and the hyphen are kept, so "." and space become "_". Beyond
// ASCII, alphabetic characters and decimal, letter and other numbers are kept.
bool kept(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  }
  if (u_isUAlphabetic(c)) return true;
  auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Appends to out. U8_NEXT moves i past one code point, or past one ill-formed sequence and sets c
// negative. Kept characters are copied as their original bytes, so "My data.csv" becomes
// "My_data_csv".
void sanitize_s3_key_part(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && kept(c)) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
}

std::string build_archive_s3_key(std::string_view client_id, std::string_view dataset_name,
                                 std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  // The pattern yields 20 characters, well within the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "_%Y-%m-%d_%H-%M-%S", &utc);
  std::string key(client_id);
  key += "/uploads/";
  sanitize_s3_key_part(dataset_name, key);
  key += stamp;
  key += ".tgz";
  return key;
}

std::string build_archive_s3_key(std::string_view client_id, std::string_view dataset_name) {
  return build_archive_s3_key(client_id, dataset_name, std::chrono::system_clock::now());
}

}  // namespace dv::upload
