/*
 * Copies a CSV file with chosen columns decrypted. decrypt_csv checks the input and counts its
 * rows for progress. setup_decryption builds the cipher from a local development key or a key
 * unwrapped by the key service, combined with the optional password hash. Records then stream from
 * csv::Reader to a csv::Writer on a temporary output file. Header names select the column
 * positions. Each selected field is opened with AES-GCM and written plain, or copied unchanged
 * when it cannot be opened.
 */
#include "keys/decrypt_csv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "appconfig/endpoints.h"
#include "command/json_text.h"
#include "csv/byte_io.h"
#include "csv/line_count.h"
#include "csv/output_file.h"
#include "csv/reader.h"
#include "csv/writer.h"
#include "keys/client_id.h"
#include "keys/console.h"
#include "keys/export_encryption.h"
#include "keys/kms_client.h"
#include "protect/value_cipher.h"

namespace dv::keys {
namespace {

namespace fs = std::filesystem;

// Any other text, including a multi-character delimiter, falls back to a comma; the output is
// always written with commas.
char input_delimiter(const std::string& delimiter) {
  if (delimiter.size() == 1 &&
      (delimiter == "," || delimiter == ";" || delimiter == "\t" || delimiter == "|"))
    return delimiter[0];
  return ',';
}

// A list in bracketed, comma-separated form, texts quoted and escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out.push_back('"');
    for (unsigned char c : items[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char code[12];
            std::snprintf(code, sizeof code, "\\u{%x}", c);
            out += code;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    out.push_back('"');
  }
  return out + "]";
}

std::string index_list(const std::vector<std::size_t>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

// Reports the failure as a successful Result carrying success false, zero rows and the cause. An
// empty step gives the cause alone as the message.
DecryptResult failed(const DecryptCsvConfig& config, const std::string& step,
                     const std::string& cause) {
  return DecryptResult{false, step.empty() ? cause : step + ": " + cause, 0,
                       config.output_file_path, cause};
}

void emit_progress(EventSink& events, std::uint64_t current, std::uint64_t total,
                   std::string status, double percentage) {
  events.emit("decrypt-progress",
              JsonText::of(ExportProgress{current, total, std::move(status), percentage}));
}

Result<protect::ValueCipher> setup_decryption(const config::AppPaths& paths,
                                              const DecryptCsvConfig& config) {
  print_out("🔑 Setting up decryption...");
  // A local development export reports an empty wrapped key: there is
  // nothing for the key service to unwrap.
  if (config.encrypted_data_key.empty() && local_dev_encryption_allowed()) {
    print_out("⚠️ Using local dev key for decryption (WARNING: for development only!)");
    auto local = load_local_dev_key();
    if (!local) return local.take_error();
    if (config.password_hash) print_out("🔑 Applying password to decryption key");
    auto key = run_key(local->data_key, config.password_hash);
    if (!key) return key.take_error();
    print_out("✅ Decryption setup complete");
    return protect::aes_gcm_cipher(key->span());
  }
  if (!config.id_token) return fail("KMS id_token required for decryption");
  auto endpoint = config::kms_endpoint(paths);
  if (!endpoint) return endpoint.take_error();
  print_out("🔐 Using KMS proxy for decryption");
  KmsClient client{KmsCredentials{*config.id_token, *endpoint,
                                  resolve_client_id(config.client_id, config.id_token->reveal())}};
  auto data_key = decrypt_data_key(client, config.encrypted_data_key);
  if (!data_key) return data_key.take_error();
  if (config.password_hash) print_out("🔑 Applying password to decryption key");
  auto key = run_key(*data_key, config.password_hash);
  if (!key) return key.take_error();
  print_out("✅ Decryption setup complete");
  return protect::aes_gcm_cipher(key->span());
}

// Same device and inode means one file, even under different path spellings or hard links.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<DecryptResult> decrypt_csv(const config::AppPaths& paths, EventSink& events,
                                  const DecryptCsvConfig& config) {
  print_out("🔓 Starting CSV decryption");
  print_out("📁 Input: " + config.input_file_path);
  print_out("📁 Output: " + config.output_file_path);
  print_out("📊 Columns to decrypt: " + quoted_list(config.columns_to_decrypt));

  const fs::path input_path(config.input_file_path);
  const fs::path output_path(config.output_file_path);
  struct stat input_stat {};
  // Failures before any output exists go through failed(), so the caller gets a result record
  // rather than an error.
  if (::stat(input_path.c_str(), &input_stat) != 0)
    return failed(config, "", "Input file not found");

  print_out("🔑 Using encrypted data key from dataset");
  const char delimiter = input_delimiter(config.delimiter);

  std::uint64_t written = 0;
  emit_progress(events, 0, 0, "Starting decryption...", 0.0);

  // Counting runs before the key service is contacted. The total only drives the progress interval
  // and percentage, not the read loop.
  auto counted = csv::count_file_lines(input_path, config.has_headers);
  if (!counted) return failed(config, "Failed to count rows", counted.error());
  const std::uint64_t total = *counted;
  print_out("📊 Total rows to process: " + std::to_string(total));

  auto cipher = setup_decryption(paths, config);
  if (!cipher) return failed(config, "Failed to setup decryption", cipher.error());

  auto source = csv::FileSource::open(input_path);
  if (!source) return failed(config, "Failed to open input file", source.error());
  csv::Reader reader(*source, {.delimiter = delimiter, .has_headers = config.has_headers});

  fs::path parent = output_path.parent_path();
  struct stat parent_stat {};
  // Folders are created only when the parent cannot be stat'ed; create_directories leaves existing
  // ones alone.
  if (!parent.empty() && ::stat(parent.c_str(), &parent_stat) != 0) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return failed(config, "Failed to create output directory",
                    csv::system_error_text(ec.value()));
    }
  }
  // Writing over the input would destroy it before it is read (and the
  // rename would replace it with a half copy).
  struct stat output_stat {};
  if (::stat(output_path.c_str(), &output_stat) == 0 && same_file(input_stat, output_stat))
    return failed(config, "Failed to create output file", "the output file is the input file");
  auto output = csv::OutputFile::create(output_path);
  if (!output) return failed(config, "Failed to create output file", output.error());
  csv::Writer writer(output->sink(), {.delimiter = ','});

  std::vector<std::size_t> positions;
  if (config.has_headers) {
    auto headers = reader.headers();
    if (!headers) return failed(config, "Failed to read headers", headers.error());
    const csv::Record& header = **headers;
    // Positions follow the order of columns_to_decrypt, take the first header with a matching
    // name, and skip names not found. Without headers nothing is matched, and every field is
    // copied as read.
    for (const std::string& name : config.columns_to_decrypt) {
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) {
          positions.push_back(i);
          break;
        }
      }
    }
    if (!header.empty()) {
      if (auto st = writer.write_record(header); !st) return st.take_error();
    }
  }

  print_out("🔓 Decrypting columns at indices: " + index_list(positions));
  // One progress event per hundredth of the total: 250 rows give an interval of 2, and fewer than
  // 200 rows give 1, an event for every row.
  const std::uint64_t interval = std::max<std::uint64_t>(1, total / 100);

  std::uint64_t skipped = 0;
  std::uint64_t attempted = 0;  // non-empty cells in the selected columns
  std::uint64_t decrypted = 0;
  csv::Record record;
  std::string plain;
  for (std::uint64_t i = 0;; ++i) {
    auto got = reader.read_record(record);
    // A record the reader cannot parse is counted as skipped, and reading goes on with the next
    // one. `i` counts these too, so row numbers in messages and the progress check include skipped
    // rows.
    if (!got) {
      print_out("⚠️ Warning: Skipping row " + std::to_string(i) +
                " due to error: " + got.error());
      ++skipped;
      continue;
    }
    if (!*got) break;

    for (std::size_t j = 0; j < record.size(); ++j) {
      std::string_view field = record[j];
      if (std::find(positions.begin(), positions.end(), j) == positions.end()) {
        writer.write_field(field);
        continue;
      }
      // An empty field is still passed to the cipher but counts toward neither total, so a column
      // of empty cells alone never triggers the all-failed check below.
      if (!field.empty()) ++attempted;
      auto opened = protect::aes_gcm_decrypt(*cipher, field);
      if (!opened) {
        print_out("⚠️ Warning: Failed to decrypt row " + std::to_string(i) + ", column " +
                  std::to_string(j) + " (length: " + std::to_string(field.size()) +
                  "): " + opened.error());
        // A value that cannot be opened is kept as ciphertext, so the row still has every column.
        writer.write_field(field);
        continue;
      }
      if (!field.empty()) ++decrypted;
      plain = std::move(*opened);
      writer.write_field(plain);
    }
    // A failed end_record counts the row as skipped and leaves out its progress event; the writer
    // goes on with the next row.
    if (auto st = writer.end_record(); !st) {
      print_out("⚠️ Warning: Failed to write row " + std::to_string(i) + ": " + st.error());
      ++skipped;
      continue;
    }
    ++written;
    if (i % interval == 0) {
      double percentage =
          total == 0 ? 0.0 : static_cast<double>(written) / static_cast<double>(total) * 100.0;
      emit_progress(events, written, total,
                    "Decrypting row " + std::to_string(written) + " of " + std::to_string(total),
                    percentage);
    }
  }

  // A flush failure is returned before the decrypted check. Flush, header-write and commit
  // failures come back as errors rather than failed() records.
  if (auto st = writer.flush(); !st) return st.take_error();
  // Every selected value failing means the key or password is wrong: the
  // copy would hold only ciphertext, so it is not kept.
  if (attempted > 0 && decrypted == 0) {
    return failed(config, "Failed to decrypt values",
                  "none of the " + std::to_string(attempted) +
                      " values in the selected columns could be decrypted; the dataset key or "
                      "password does not match");
  }
  if (auto st = output->commit(); !st) return st.take_error();

  emit_progress(events, written, total, "Decryption complete!", 100.0);
  print_out("✅ Decryption completed successfully");
  print_out("📊 Total rows processed: " + std::to_string(written));
  // Skipped rows still give success true, with the note placed in the error slot of the result.
  if (skipped > 0) {
    std::string note = "Skipped " + std::to_string(skipped) + " rows that could not be read";
    return DecryptResult{true,
                         "Decrypted " + std::to_string(written) + " rows; " + "skipped " +
                             std::to_string(skipped) + " rows that could not be read",
                         written, config.output_file_path, note};
  }
  return DecryptResult{true, "Successfully decrypted " + std::to_string(written) + " rows", written,
                       config.output_file_path, std::nullopt};
}

}  // namespace dv::keys
