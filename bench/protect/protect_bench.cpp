// Protection hot path: keyed hash, value encryption and the pseudonymised
// cell, each against the naive form (one-shot HMAC; a fresh cipher context
// and a generator call per value), and the batch row transform on one thread
// and on all cores. Data comes from a fixed seed; outputs are checked
// against each other before any figure is printed.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "protect/base64.h"
#include "protect/hex.h"
#include "protect/pseudonym.h"
#include "protect/row_transform.h"
#include "protect/value_cipher.h"

namespace {

using namespace dv::protect;
using dv::ColumnConfig;
using Clock = std::chrono::steady_clock;

// Each single-value section runs all 400000 values per side per round, and each rate printed is
// this count divided by the best time.
constexpr std::size_t value_count = 400000;
// The row transform runs this many rows in total, cycling over the prepared distinct rows: 1000000
// / 100000 means each distinct row is transformed ten times per run.
constexpr std::size_t row_count = 1000000;
constexpr std::size_t distinct_rows = 100000;
// 1000000 / 20000 gives 50 batches per run; distinct_rows must be a multiple of this so that no
// batch reads past the end of rows.
constexpr std::size_t batch_rows = 20000;  // the database export's batch size

// Reports the failure on standard error and ends the process with status 1, so no figures follow a
// failed check.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "protect_bench: %s\n", why.c_str());
  std::exit(1);
}

template <class F>
double seconds_of(F&& f) {
  // Uses the steady clock, so clock adjustments cannot skew the wall time of the one call of f.
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine is shared, so each pair is run in turns a few times and the
// best time of each side counts.
constexpr int rounds = 3;
template <class A, class B>
std::pair<double, double> best_of_pair(A&& a, B&& b) {
  // The sides alternate a, b, a, b, so a burst of outside load tends to hit both; 1e300 starts
  // each minimum above any real time.
  double best_a = 1e300, best_b = 1e300;
  for (int i = 0; i < rounds; ++i) {
    best_a = std::min(best_a, seconds_of(a));
    best_b = std::min(best_b, seconds_of(b));
  }
  return {best_a, best_b};
}

// Produces the bytes first, first+1, ..., first+31, wrapping modulo 256; the starting values 0x00,
// 0x40 and 0x80 give three different 32-byte keys.
std::vector<std::uint8_t> key_from(std::uint8_t first) {
  std::vector<std::uint8_t> k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Draws ten-digit decimal strings uniformly from 4000000000 to 9999999999; the same seed always
// gives the same list, so runs are comparable.
std::vector<std::string> nhs_numbers(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint64_t> dist(4000000000ULL, 9999999999ULL);
  std::vector<std::string> out(n);
  for (auto& s : out) s = std::to_string(dist(rng));
  return out;
}

// The naive forms: what a straightforward call per value costs.
std::string naive_hmac_hex(const std::vector<std::uint8_t>& key, const std::string& v) {
  // SHA-256 gives a 32-byte MAC, so len comes back as 32 and the hex text is 64 characters.
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(v.data()), v.size(), mac, &len);
  return hex_lower({mac, len});
}

std::string naive_encrypt(const std::vector<std::uint8_t>& key, const std::string& v) {
  // The layout is a 12-byte random nonce, then the ciphertext (as long as the plain text in GCM),
  // then the 16-byte tag, and the result is this buffer in base64.
  std::vector<std::uint8_t> raw(12 + v.size() + 16);
  if (RAND_bytes(raw.data(), 12) != 1) die("RAND_bytes failed");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The chain stops at the first call that fails; the final call writes at the end of the
  // ciphertext and adds no bytes for GCM, so the tag lands right after it.
  bool good = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), raw.data()) == 1 &&
              EVP_EncryptUpdate(ctx, raw.data() + 12, &len,
                                reinterpret_cast<const unsigned char*>(v.data()),
                                static_cast<int>(v.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, raw.data() + 12 + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, raw.data() + 12 + v.size()) == 1;
  // The context is freed before the failure check, so each call both creates and frees one, which
  // is part of the naive per-value cost.
  EVP_CIPHER_CTX_free(ctx);
  if (!good) die("naive encryption failed");
  return base64_encode(raw);
}

void result(const char* figure, double value, const char* unit) {
  // Prints one figure per line as RESULT name value unit, rounded to a whole number; ratios get
  // two decimals.
  std::printf("RESULT %s %.0f %s\n", figure, value, unit);
}
void ratio(const char* comparison, double value) { std::printf("RATIO %s %.2f\n", comparison, value); }

void check_decrypts(const ValueCipher& cipher, const std::vector<std::string>& stored,
                    const std::vector<std::string>& values, const char* what) {
  // Nonces are random, so ciphertexts cannot be compared with each other; every 97th value is
  // decrypted instead, which is 4124 of the 400000.
  for (std::size_t i = 0; i < values.size(); i += 97) {
    auto plain = aes_gcm_decrypt(cipher, stored[i]);
    if (!plain || *plain != values[i]) die(std::string(what) + ": value " + std::to_string(i) + " does not decrypt");
  }
}

}  // namespace

int main() {
  const auto data_key = key_from(0x80);
  const auto pseudo_key = key_from(0x00);
  const auto anon_key = key_from(0x40);
  auto cipher_r = aes_gcm_cipher(data_key);
  auto keys_r = make_hash_keys(pseudo_key, anon_key);
  if (!cipher_r || !keys_r) die("key set-up failed");
  const ValueCipher& cipher = *cipher_r;
  const HashKeys& keys = *keys_r;
  // This HMAC state is prepared once from the pseudonymisation key and reused for every value
  // below.
  const HmacSha256& mac = *keys.pseudonymisation_key;

  const std::vector<std::string> values = nhs_numbers(value_count, 42);
  std::vector<std::string> ours(value_count), naive(value_count);
  const double n = static_cast<double>(value_count);

  // Keyed hash: the prepared, reused state against a one-shot call.
  auto [t_hmac, t_hmac_naive] = best_of_pair([&] {
    // One output buffer is reused for all values, and each MAC becomes 64 lower-case hex
    // characters.
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < value_count; ++i) {
      if (!mac.mac(values[i], out)) die("hmac failed");
      ours[i] = hex_lower(out);
    }
  }, [&] {
    for (std::size_t i = 0; i < value_count; ++i) naive[i] = naive_hmac_hex(pseudo_key, values[i]);
  });
  // Equality shows that the prepared state computes, value by value, the same HMAC-SHA256 under
  // pseudo_key as the one-shot call.
  if (ours != naive) die("hmac outputs differ from the one-shot HMAC");
  // Rates are values divided by the best of three timings, e.g. 400000 values in 0.2 s print
  // 2000000 values/s.
  result("hmac_reuse_values_per_sec", n / t_hmac, "values/s");
  result("hmac_naive_values_per_sec", n / t_hmac_naive, "values/s");

  // Encryption: one keyed context per thread and nonces drawn in blocks,
  // against a context and a generator call per value.
  auto [t_aes, t_aes_naive] = best_of_pair([&] {
    for (std::size_t i = 0; i < value_count; ++i) ours[i] = *aes_gcm_encrypt(cipher, values[i]);
  }, [&] {
    for (std::size_t i = 0; i < value_count; ++i) naive[i] = naive_encrypt(data_key, values[i]);
  });
  // Both sides are decrypted with the same cipher, which also shows that the naive byte layout is
  // one the cipher reads.
  check_decrypts(cipher, ours, values, "aes-gcm");
  check_decrypts(cipher, naive, values, "naive aes-gcm");
  result("aes_gcm_values_per_sec", n / t_aes, "values/s");
  result("aes_gcm_naive_values_per_sec", n / t_aes_naive, "values/s");

  // The whole pseudonymised cell: hash, encryption, token.
  ColumnConfig nhs_rule;
  nhs_rule.name = "nhs_number";
  nhs_rule.should_import = true;
  nhs_rule.should_pseudonymize = true;
  PreparedColumn nhs(nhs_rule);
  std::vector<std::string> tokens(value_count), naive_tokens(value_count);
  auto [t_cell, t_cell_naive] = best_of_pair([&] {
    for (std::size_t i = 0; i < value_count; ++i) {
      std::string h = *pseudonymise_value(nhs, values[i], keys);
      ours[i] = *encrypt_value(values[i], &cipher);
      tokens[i] = pseudonym_token(h);
    }
  }, [&] {
    for (std::size_t i = 0; i < value_count; ++i) {
      std::string h = naive_hmac_hex(pseudo_key, values[i]);
      naive[i] = naive_encrypt(data_key, values[i]);
      naive_tokens[i] = pseudonym_token(h);
    }
  });
  // Tokens are made from the hashes, so equal tokens tie pseudonymise_value to the one-shot HMAC
  // under pseudo_key.
  if (tokens != naive_tokens) die("cell tokens differ from the naive form");
  check_decrypts(cipher, naive, values, "naive cell");
  result("pseudonymised_cell_per_sec", n / t_cell, "cells/s");
  result("pseudonymised_cell_naive_per_sec", n / t_cell_naive, "cells/s");

  // Row transform: rows of one plain and three protected columns, hashed
  // as the export does while reading, then transformed batch by batch.
  ColumnConfig mrn_rule = nhs_rule;
  mrn_rule.name = "mrn";
  ColumnConfig name_rule;
  name_rule.name = "surname";
  name_rule.should_import = true;
  name_rule.should_anonymize = true;
  PreparedColumn mrn(mrn_rule), surname(name_rule);
  // The seeds differ from the single-value data and from each other, so the two identifier columns
  // hold unrelated numbers.
  const auto nhs_values = nhs_numbers(distinct_rows, 7);
  const auto mrn_values = nhs_numbers(distinct_rows, 8);
  std::vector<std::vector<PreparedValue>> rows(distinct_rows);
  double t_prepare = seconds_of([&] {
    for (std::size_t i = 0; i < distinct_rows; ++i) {
      // Each row holds the row index as plain text, two pseudonymised identifiers (the second
      // prefixed with M) and an anonymised surname; i % 5000 repeats each surname every 5000 rows.
      rows[i] = {PreparedValue::make_text(std::to_string(i)),
                 *transform_db_value(nhs, nhs_values[i], keys, std::nullopt, true),
                 *transform_db_value(mrn, "M" + mrn_values[i], keys, std::nullopt, true),
                 *transform_db_value(surname, "Surname" + std::to_string(i % 5000), keys, std::nullopt, false)};
    }
  });
  // Preparation is timed once and reported on its own; the batch timings below exclude it.
  result("row_prepare_rows_per_sec", static_cast<double>(distinct_rows) / t_prepare, "rows/s");

  std::vector<std::vector<std::string>> one_out(batch_rows), all_out(batch_rows);
  // Batch k starts at row (k * 20000) % 100000, e.g. done 120000 gives first 20000; out is
  // overwritten by every batch, so only the last batch remains to check.
  auto run_batches = [&](std::vector<std::vector<std::string>>& out) {
    for (std::size_t done = 0; done < row_count; done += batch_rows) {
      std::size_t first = done % distinct_rows;
      // A grain size of 256 keeps each task's range to 256 rows or fewer; the same call runs in
      // either arena, so only the thread count differs between the two timings.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch_rows, 256), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          auto cells = transform_row_columns(rows[first + i], &cipher);
          if (!cells) die("row transform failed: " + cells.error());
          out[i] = std::move(*cells);
        }
      });
    }
  };
  int cores = tbb::info::default_concurrency();
  // In an arena of one thread, parallel_for runs serially; the second arena allows the default
  // concurrency.
  tbb::task_arena one(1), all(cores);
  auto [t_one, t_all] = best_of_pair([&] { one.execute([&] { run_batches(one_out); }); },
                                     [&] { all.execute([&] { run_batches(all_out); }); });
  // Both runs end on the same batch: hashes and tokens agree, and the
  // encrypted cells (fresh nonces each) decrypt to the cells.
  const std::size_t last_first = (row_count - batch_rows) % distinct_rows;
  for (std::size_t i = 0; i < batch_rows; ++i) {
    const auto& a = one_out[i];
    const auto& b = all_out[i];
    const auto& row = rows[last_first + i];
    // Every row gives nine cells; all except cells 2 and 5 are deterministic and must match across
    // thread counts.
    if (a.size() != 9 || b.size() != 9) die("row transform gave the wrong number of cells");
    for (std::size_t c : {0u, 1u, 3u, 4u, 6u, 7u, 8u})
      if (a[c] != b[c]) die("row transform outputs differ between thread counts");
    // Cell 1 must be the first identifier's prepared hash, cell 7 the surname's hash and cell 8
    // the token of that hash.
    if (a[1] != row[1].hash || a[7] != row[3].hash || a[8] != pseudonym_token(row[3].hash)) {
      die("row transform cells do not match the prepared values");
    }
    for (std::size_t c : {2u, 5u}) {
      // Cell 2 must decrypt to the first identifier's prepared cell, and cell 5 to the second's.
      const std::string& cell = row[c == 2 ? 1 : 2].cell;
      if (*aes_gcm_decrypt(cipher, a[c]) != cell || *aes_gcm_decrypt(cipher, b[c]) != cell)
        die("row transform encrypted cell does not decrypt");
    }
  }
  const double rows_n = static_cast<double>(row_count);
  result("row_transform_1_thread_rows_per_sec", rows_n / t_one, "rows/s");
  result("row_transform_all_cores_rows_per_sec", rows_n / t_all, "rows/s");
  result("row_transform_cores", cores, "threads");
  // Gives the speed-up divided by cores, e.g. 8 s on one thread and 1 s on 16 cores give 8 / 16 =
  // 0.50.
  std::printf("RESULT row_transform_scaling_per_core %.2f x\n", (t_one / t_all) / cores);

  // Each ratio is the naive or single-thread time over the faster form's time, so values above 1
  // mean the faster form won.
  ratio("hmac_reuse_vs_naive_one_shot", t_hmac_naive / t_hmac);
  ratio("aes_gcm_vs_naive_context_and_random_per_value", t_aes_naive / t_aes);
  ratio("pseudonymised_cell_vs_naive", t_cell_naive / t_cell);
  ratio("row_transform_all_cores_vs_1_thread", t_one / t_all);
  return 0;
}
