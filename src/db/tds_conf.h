// The private FreeTDS configuration file of this process.
//
// FreeTDS takes the CA file and the demand for encryption only from a
// configuration file, found through FREETDSCONF and read again by every
// dbopen. Before main runs (while the process has a single thread),
// FREETDSCONF is pointed at a file in a folder of this process's own
// (0700, random name, under XDG_RUNTIME_DIR or the temporary folder).
// Each connection leases the section named after its server (the name its
// login sends) for the time of its dbopen; the file is rewritten whole
// under a lock and swapped in by rename, so a dbopen always reads every
// section in use. The folder exists only while a lease is held. Leases of
// one name share the section when their settings agree; a lease with other
// settings gets a section of its own, named "{name}~2", "~3", ..., so that
// no connection waits for another. Values that could break the file's
// syntax are refused. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::db {

struct TdsSection {
  std::string name;  // the server name the login sends; also the lookup key
  std::string host;
  std::uint16_t port = 0;
  // The roots to validate the server certificate against; none: any
  // certificate is accepted.
  std::optional<std::string> ca_file;
};

// Holds one section in the file; gives it back when destroyed.
class TdsSectionLease {
 public:
  TdsSectionLease(std::string key, std::string name)
      : key_(std::move(key)), name_(std::move(name)) {}
  TdsSectionLease(TdsSectionLease&& o) noexcept
      : key_(std::move(o.key_)), name_(std::move(o.name_)) {
    o.key_.reset();
  }
  TdsSectionLease& operator=(TdsSectionLease&&) = delete;
  TdsSectionLease(const TdsSectionLease&) = delete;
  ~TdsSectionLease();

  // The section's name, for dbopen.
  const std::string& name() const { return name_; }

 private:
  std::optional<std::string> key_;
  std::string name_;
};

// True when the text can stand as a value in the file (no line breaks,
// comment or section characters, no surrounding spaces).
bool is_safe_tds_conf_value(std::string_view value);

// Adds the section for the caller's connection. Fails on a value the file
// cannot hold or on a file that cannot be written.
Result<TdsSectionLease> lease_tds_section(const TdsSection& section);

// Where FREETDSCONF points.
const std::string& tds_conf_path();

}  // namespace dv::db
