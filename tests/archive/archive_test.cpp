// The dataset archive end to end on real files, each archive read back by
// Python's tarfile: members and their raw headers, schema.json bytes, the
// clean-up of the export files, and failures that leave no archive behind.
#include "model/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>

#include "archive/dataset_archive.h"
#include "archive_support.h"
#include "model/json/record.h"

namespace dv::archive {
namespace {

using test::hex;
using test::TempDir;

// Reads the request with the library's JSON record reader and turns a parse failure into an
// exception that stops the test.
DatasetArchiveConfig config_from(const std::string& text) {
  auto config = json::from_text<DatasetArchiveConfig>(text);
  if (!config) throw std::runtime_error(config.error());
  return *config;
}

std::string file_entry(const std::string& path, const std::string& entry,
                       const std::string& columns = "[]") {
  // Values are spliced in without JSON escaping, so a name holding a backslash must arrive already
  // escaped, as in the backslash case below.
  return R"({"file_path":")" + path + R"(","entry_name":")" + entry +
         R"(","source_name":"src","columns":)" + columns + "}";
}

std::string archive_request(const std::string& dataset, const std::vector<std::string>& entries,
                            const std::string& archive) {
  std::string list;
  // The first entry gets no leading comma because list is still empty.
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"dataset_name":")" + dataset + R"(","ndjson_files":[)" + list +
         R"(],"archive_path":")" + archive + R"("})";
}

// Whole seconds since the epoch, truncated, used to bracket the schema entry's mtime.
std::uint64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Replaces the exportedAt value by "<T>" after checking its form.
std::string without_timestamp(const std::string& schema) {
  // Accepts an optional fraction of exactly 3, 6 or 9 digits, requires the +00:00 offset, and
  // expects the space that pretty printing puts after the colon.
  static const std::regex stamp(
      R"re("exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")re");
  std::smatch m;
  // EXPECT rather than ASSERT, so a missing stamp is reported while the replacement still runs and
  // the caller's comparison prints the text.
  EXPECT_TRUE(std::regex_search(schema, m, stamp)) << schema;
  return std::regex_replace(schema, stamp, R"("exportedAt": "<T>")");
}

TEST(DatasetArchive, PacksSchemaAndFilesUnderTheDatasetFolderThenDeletesThem) {
  TempDir dir;
  const std::string a = dir / "a.ndjson", b = dir / "b.ndjson", archive = dir / "out.tgz";
  const std::string a_data = "{\"nhs_number\":1}\n{\"nhs_number\":2}\n";
  const std::string b_data(1500, 'x');
  test::write_file(a, a_data);
  test::write_file(b, b_data);
  ::chmod(b.c_str(), 0444);
  // b gets a modification time with a 999999999-nanosecond part and mode 0444; the archive must
  // report whole seconds and that mode.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 999999999}};
  ::utimensat(AT_FDCWD, b.c_str(), times, 0);
  // The entry name is 12 + 100 + 7 = 119 bytes, so with the "Study A/" prefix the member name
  // passes the 100-byte name field and needs a long-name entry.
  const std::string long_entry = "lab_results_" + std::string(100, 'r') + ".ndjson";
  // notes is not imported and drops out, dob appears under its output name birth, and ward keeps
  // its declared column type.
  const std::string columns = R"([
    {"name":"nhs_number","should_import":true,"should_pseudonymize":true,"should_anonymize":true,"nullable":false},
    {"name":"dob","should_import":true,"should_pseudonymize":false,"should_anonymize":true,"output_name":"birth"},
    {"name":"notes","should_import":false,"should_pseudonymize":false},
    {"name":"ward","should_import":true,"should_pseudonymize":false,"column_type":"date"}])";

  // The schema entry's mtime comes from the clock, not from a file, so it is bounded by the
  // seconds read before and after the call.
  const auto before = now_seconds();
  auto result = create_dataset_archive(config_from(archive_request(
      "Study A", {file_entry(a, "patients.ndjson", columns), file_entry(b, long_entry)}, archive)));
  const auto after = now_seconds();

  // files_included counts export files only, so it is 2 although the archive has three members.
  EXPECT_EQ(serialize_archive_result(result), R"({"success":true,"archive_path":")" + archive +
                                                  R"(","error":null,"files_included":2})");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  // Both export files are deleted after archiving, the read-only b included, leaving only the
  // archive.
  EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"out.tgz"});

  auto back = test::read_archive(archive);
  // The gzip header is compared byte for byte, so every field written into it must be the same
  // from run to run.
  EXPECT_EQ(back.report.find("gzip_header")->as_string(), "1f8b08000000000000ff");
  // The script reports a single gzip member whose tar stream ends with two zero blocks.
  EXPECT_TRUE(back.report.find("single_member")->as_bool());
  EXPECT_TRUE(back.report.find("ends_with_two_zero_blocks")->as_bool());
  ASSERT_EQ(back.data.size(), 3u);

  const auto& schema = back.member(0);
  const auto& schema_raw = *schema.find("raw");
  EXPECT_EQ(schema.find("name")->as_string(), "Study A/schema.json");
  // Raw fields are hex: 00 is one NUL byte here, whereas the data members below carry the
  // character 0, hex 30.
  EXPECT_EQ(schema_raw.find("type")->as_string(), "00");
  EXPECT_EQ(schema_raw.find("mode")->as_string(), hex(std::string("0000644\0", 8)));
  // In the schema header uid, gid and uname are all NUL (8, 8 and 32 bytes as 16, 16 and 64 hex
  // digits), unlike the file members, whose uid and gid hold octal zero digits.
  EXPECT_EQ(schema_raw.find("uid")->as_string(), std::string(16, '0'));
  EXPECT_EQ(schema_raw.find("gid")->as_string(), std::string(16, '0'));
  // The magic holds "ustar", two spaces and a NUL, the GNU form of the field.
  EXPECT_EQ(schema_raw.find("magic")->as_string(), hex(std::string("ustar  \0", 8)));
  EXPECT_EQ(schema_raw.find("uname")->as_string(), std::string(64, '0'));
  EXPECT_GE(schema.find("mtime")->as_u64(), before);
  EXPECT_LE(schema.find("mtime")->as_u64(), after);
  // "Study A/schema.json" fits the name field, so no long-name entry precedes it.
  EXPECT_TRUE(schema.find("extension")->is_null());
  // Each file gives one source in request order; nullable defaults to true, and reversible appears
  // only on pseudonymized properties: true for pseudonymized columns, false for anonymized ones.
  EXPECT_EQ(without_timestamp(back.data[0]), R"({
  "dataset": "Study A",
  "exportedAt": "<T>",
  "pseudonymSchemeVersion": 2,
  "sources": [
    {
      "fileName": "patients.ndjson",
      "sourceName": "src",
      "properties": [
        {
          "name": "nhs_number",
          "type": "pseudonymized",
          "nullable": false,
          "pseudonymized": true,
          "reversible": true
        },
        {
          "name": "birth",
          "type": "anonymized",
          "nullable": true,
          "pseudonymized": true,
          "reversible": false
        },
        {
          "name": "ward",
          "type": "date",
          "nullable": true,
          "pseudonymized": false
        }
      ]
    },
    {
      "fileName": ")" + long_entry + R"(",
      "sourceName": "src",
      "properties": []
    }
  ]
})");

  const auto& first = back.member(1);
  EXPECT_EQ(first.find("name")->as_string(), "Study A/patients.ndjson");
  EXPECT_EQ(first.find("raw")->find("type")->as_string(), hex("0"));
  EXPECT_EQ(first.find("raw")->find("uid")->as_string(), hex(std::string("0000000\0", 8)));
  EXPECT_EQ(first.find("raw")->find("gid")->as_string(), hex(std::string("0000000\0", 8)));
  EXPECT_EQ(first.find("mode")->as_u64(), 0644u);
  EXPECT_EQ(back.data[1], a_data);

  const auto& second = back.member(2);
  const std::string long_name = "Study A/" + long_entry;
  EXPECT_EQ(second.find("name")->as_string(), long_name);
  // The header's own name field keeps the first 100 bytes, while the full name travels in the
  // preceding ././@LongLink entry of type L.
  EXPECT_EQ(second.find("raw")->find("name")->as_string(), hex(long_name.substr(0, 100)));
  EXPECT_EQ(second.find("extension")->find("name")->as_string(), "././@LongLink");
  EXPECT_EQ(second.find("extension")->find("type")->as_string(), "L");
  // Mode 0444 and the whole-second mtime match the chmod and utimensat above, so member metadata
  // comes from each file.
  EXPECT_EQ(second.find("mode")->as_u64(), 0444u);
  EXPECT_EQ(second.find("mtime")->as_u64(), 1700000000u);
  EXPECT_EQ(second.find("size")->as_u64(), b_data.size());
  EXPECT_EQ(back.data[2], b_data);
}

TEST(DatasetArchive, EmptyFileListGivesOnlyTheSchema) {
  TempDir dir;
  const std::string archive = dir / "empty.tgz";
  // Stdout is captured so the exact progress lines, emoji included, can be compared.
  testing::internal::CaptureStdout();
  auto result = create_dataset_archive(config_from(archive_request("DS", {}, archive)));
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.files_included, 0u);
  auto back = test::read_archive(archive);
  ASSERT_EQ(back.data.size(), 1u);
  EXPECT_EQ(back.member(0).find("name")->as_string(), "DS/schema.json");
  EXPECT_EQ(without_timestamp(back.data[0]),
            "{\n  \"dataset\": \"DS\",\n  \"exportedAt\": \"<T>\",\n"
            "  \"pseudonymSchemeVersion\": 2,\n  \"sources\": []\n}");
  // The clean-up line is printed even with no files, and no deletion lines follow it.
  EXPECT_EQ(console, "📦 Creating dataset archive: " + archive +
                         "\n📁 Dataset: DS\n📄 Files to include: 0\n✅ Added schema.json to archive\n"
                         "✅ Archive created successfully: " +
                         archive +
                         " (0 files)\n🧹 Cleaning up individual files after archiving...\n");
}

// A file listed twice is archived twice; its second deletion fails, which
// is only a warning.
TEST(DatasetArchive, FailedDeletionIsAWarningOnly) {
  TempDir dir;
  const std::string a = dir / "a.ndjson", archive = dir / "out.tgz";
  test::write_file(a, "{}\n");
  testing::internal::CaptureStdout();
  // Both members read the same file before any deletion, so archiving finishes first and only the
  // second removal fails.
  auto result = create_dataset_archive(config_from(
      archive_request("DS", {file_entry(a, "one.ndjson"), file_entry(a, "two.ndjson")}, archive)));
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(serialize_archive_result(result), R"({"success":true,"archive_path":")" + archive +
                                                  R"(","error":null,"files_included":2})");
  auto back = test::read_archive(archive);
  ASSERT_EQ(back.data.size(), 3u);
  EXPECT_EQ(back.member(1).find("name")->as_string(), "DS/one.ndjson");
  EXPECT_EQ(back.member(2).find("name")->as_string(), "DS/two.ndjson");
  EXPECT_EQ(back.data[1], "{}\n");
  EXPECT_EQ(back.data[2], "{}\n");
  const std::string message = "Failed to delete " + a + ": No such file or directory (os error 2)";
  // The first deletion succeeds, the second warns, then a summary repeats every failed deletion as
  // a quoted list.
  EXPECT_NE(console.find("✅ Deleted " + a + "\n⚠️  " + message +
                         "\n⚠️  Some files could not be deleted: [\"" + message + "\"]\n"),
            std::string::npos)
      << console;
}

// Refusals that happen before anything is written: no archive, no
// temporary file, every export file still there.
TEST(DatasetArchive, RefusalsLeaveTheDiskUntouched) {
  struct Case {
    const char* name;
    std::string dataset;
    std::vector<std::string> entries;  // entry names of a.ndjson, missing.ndjson, b.ndjson ...
    bool with_missing;
    std::string archive;  // relative to the folder
    std::string error;    // "{dir}" stands for the folder
  };
  // The backslash case uses four backslashes in C++ so that the JSON text holds an escaped
  // backslash: ..\\evil in JSON parses to ..\evil, as the error shows. An empty dataset name
  // yields names starting with a slash.
  const std::vector<Case> cases = {
      {"second of three missing",
       "DS",
       {"a", "m", "b"},
       true,
       "out.tgz",
       "NDJSON file not found: {dir}/missing.ndjson"},
      {"entry climbs out",
       "DS",
       {"a", "../evil"},
       false,
       "out.tgz",
       "Unsafe name inside the archive: DS/../evil"},
      {"entry climbs out with backslashes",
       "DS",
       {"..\\\\evil"},
       false,
       "out.tgz",
       "Unsafe name inside the archive: DS/..\\evil"},
      {"empty dataset name makes absolute names",
       "",
       {"a"},
       false,
       "out.tgz",
       "Unsafe name inside the archive: /schema.json"},
      {"dataset name climbs out",
       "..",
       {"a"},
       false,
       "out.tgz",
       "Unsafe name inside the archive: ../schema.json"},
      {"empty entry name", "DS", {""}, false, "out.tgz", "Unsafe name inside the archive: DS/"},
      {"archive over an export file",
       "DS",
       {"a"},
       false,
       "a.ndjson",
       "Archive path is one of the files to include: {dir}/a.ndjson"},
      {"archive folder missing",
       "DS",
       {"a"},
       false,
       "no/such/out.tgz",
       "Failed to create archive file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = dir / "a.ndjson", b = dir / "b.ndjson";
    test::write_file(a, "a\n");
    test::write_file(b, "b\n");
    std::vector<std::string> entries;
    const std::vector<std::string> paths =
        c.with_missing ? std::vector{a, dir / "missing.ndjson", b} : std::vector{a, b};
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      entries.push_back(file_entry(paths[i], c.entries[i]));
    }
    const std::string archive = dir / c.archive;
    auto result = create_dataset_archive(config_from(archive_request(c.dataset, entries, archive)));

    std::string error = c.error;
    // Only the first {dir} is replaced, which suffices because each error text holds at most one.
    if (auto at = error.find("{dir}"); at != std::string::npos) {
      error.replace(at, 5, dir.path().string());
    }
    // A refusal always reports files_included 0; the error is embedded through json::to_text so
    // its quotes and backslashes are escaped.
    EXPECT_EQ(serialize_archive_result(result), R"({"success":false,"archive_path":")" + archive +
                                                    R"(","error":)" + json::to_text(error) +
                                                    R"(,"files_included":0})");
    // Only a and b remain, with a unchanged, even where the archive path named a.ndjson itself.
    EXPECT_EQ(test::folder_entries(dir.path()), (std::vector<std::string>{"a.ndjson", "b.ndjson"}));
    EXPECT_EQ(test::read_file(a), "a\n");
  }
}

// Sets the largest file this process may write, so that a real write of
// the archive fails with EFBIG once it passes `bytes`; restored on exit.
class FileSizeLimit {
 public:
  // Only the soft limit changes and the hard limit stays as saved, so the destructor can raise the
  // soft limit back without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// Fails the archive's writes at every point from the first byte to the
// last: each run either succeeds or fails with one of the step texts, and
// a failed run leaves the earlier archive at the path, no temporary file,
// and every export file.
TEST(DatasetArchive, WriteFailureAtAnyPointLeavesNoPartialArchive) {
  TempDir dir;
  const std::string a = dir / "a.ndjson", b = dir / "b.ndjson", archive = dir / "out.tgz";
  // A fixed seed makes the noise, and with it the archive size and the failure points, the same on
  // every run.
  std::mt19937 random(7);
  std::string noise(200 * 1024, '\0');  // incompressible, so the writes reach the disk early
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string earlier = "an earlier archive";
  // Runs before each attempt: the export files are back in place and an older archive sits at the
  // destination.
  const auto reset = [&] {
    test::write_file(a, noise);
    test::write_file(b, "{\"b\":1}\n");
    test::write_file(archive, earlier);
  };
  const auto config = config_from(
      archive_request("DS", {file_entry(a, "a.ndjson"), file_entry(b, "b.ndjson")}, archive));

  reset();
  // The unlimited run gives the full size that bounds the loop; it also deletes the export files,
  // which reset restores.
  ASSERT_TRUE(create_dataset_archive(config).success);
  const auto full_size = std::filesystem::file_size(archive);

  const std::string cause = ": File too large (os error 27)";
  const std::set<std::string> allowed = {
      "Failed to create archive file" + cause,     "Failed to add schema.json to archive" + cause,
      "Failed to add a.ndjson to archive" + cause, "Failed to add b.ndjson to archive" + cause,
      "Failed to finalize tar archive" + cause,    "Failed to finalize gzip compression" + cause,
  };
  std::set<std::string> seen;
  // Ignoring SIGXFSZ turns writes past the limit into EFBIG errors instead of killing the process;
  // the old handler returns after the loop.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  // Limits rise by 4096 from 0 to just below the full size, so every run should fail somewhere; a
  // run that succeeds is reported and skipped.
  for (std::uintmax_t limit = 0; limit < full_size; limit += 4096) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    reset();
    ArchiveResult result;
    {
      // The scope ends the cap before the checks and before the next reset writes the files again.
      FileSizeLimit cap(limit);
      result = create_dataset_archive(config);
    }
    if (result.success) {
      ADD_FAILURE() << "archive completed within " << limit << " of " << full_size << " bytes";
      continue;
    }
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(allowed.count(*result.error)) << *result.error;
    seen.insert(*result.error);
    // The earlier archive's bytes are intact, so a failed run never truncates or writes into the
    // file at the path.
    EXPECT_EQ(test::read_file(archive), earlier);
    EXPECT_EQ(test::folder_entries(dir.path()),
              (std::vector<std::string>{"a.ndjson", "b.ndjson", "out.tgz"}));
    EXPECT_EQ(test::read_file(a), noise);
  }
  ::signal(SIGXFSZ, previous);
  // The loop reached the copy of the data and the end of the stream.
  EXPECT_TRUE(seen.count("Failed to add a.ndjson to archive" + cause));
  EXPECT_TRUE(seen.count("Failed to finalize gzip compression" + cause));
}

}  // namespace
}  // namespace dv::archive
