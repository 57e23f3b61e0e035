/*
 * Exercises the CSV folder scan against real files. Each test builds a small tree under its own
 * temporary directory and runs scan_csv_folder or scan_folder_for_import over it. It keys the
 * results by relative path and checks which files are listed, the table names derived from their
 * paths, and the delimiter and confidence reported. Other cases cover a missing folder, a regular
 * file given as the folder, an empty folder, and how detect_file_delimiter samples the start of a
 * text.
 */
#include "sqlimport/folder_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace dv::sqlimport {
namespace {

namespace fs = std::filesystem;

class ScanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel test processes, and the separate tests of
    // this fixture, in different directories.
    root_ = fs::temp_directory_path() / ("dv-scan-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything a crashed earlier run with the same name left behind, so the
    // counts below see only this test's files.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Parent directories are created so nested paths such as "archive.csv/inner.csv" can be written,
  // and binary mode keeps each line ending exactly as the test wrote it.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // The tree of the scan tests: what is found and what is not.
  void write_tree() {
    write("DATA.CSV", "a;b;c\n1;2;3\n4;5;6\n");
    write("report.Csv", "x,y\n1,2\n");
    write("notes.txt", "a,b\n1,2\n");
    write("csv", "a,b\n1,2\n");
    write(".csv", "a,b\n1,2\n");
    // archive.csv is a directory, so only inner.csv inside it is listed, and its table name joins
    // the folder and file stems as archive_inner.
    write("archive.csv/inner.csv", "p|q\n1|2\n3|4\n");
    write("bad.csv", "a;b\n1;\xff\n");
    write("data.csv", "k\tv\n1\t2\n");
    // This has the same file name as data.csv one level down; the two stay apart because the table
    // name takes in the folder, here giving table_2024_data.
    write("2024/data.csv", "k\tv\n1\t2\n");
  }
  // Keys are paths relative to root_, so the checks depend neither on the temporary directory nor
  // on the order in which the scan returns files.
  std::map<std::string, CsvFileInfo> by_path(const std::vector<CsvFileInfo>& files) {
    std::map<std::string, CsvFileInfo> out;
    for (const auto& f : files) out[fs::relative(f.file_path, root_).string()] = f;
    return out;
  }
  fs::path root_;
};

TEST_F(ScanFolder, FindsCsvFilesByExtensionAndDetectsDelimiters) {
  write_tree();
  auto found = scan_csv_folder(root_.string(), std::string("|"), std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error();
  auto files = by_path(*found);
  // Six of the nine written files are listed: notes.txt, "csv" and ".csv" drop out, and the
  // extension match ignores case (DATA.CSV, report.Csv).
  ASSERT_EQ(files.size(), 6u);
  struct Expect {
    const char* path;
    const char* name;
    const char* table;
    const char* delimiter;
  };
  const Expect expected[] = {
      {"DATA.CSV", "DATA.CSV", "DATA", ";"},
      {"report.Csv", "report.Csv", "report", ","},
      {"archive.csv/inner.csv", "inner.csv", "archive_inner", "|"},
      {"bad.csv", "bad.csv", "bad", "|"},  // not UTF-8: the caller's delimiter
      {"data.csv", "data.csv", "data", "\t"},
      {"2024/data.csv", "data.csv", "table_2024_data", "\t"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(files.count(e.path));
    const auto& f = files[e.path];
    EXPECT_EQ(f.file_name, e.name);
    EXPECT_EQ(f.file_path, (root_ / e.path).string());
    EXPECT_EQ(f.table_name, e.table);
    EXPECT_EQ(f.detected_delimiter, e.delimiter);
    // Every listed file reports 0.8 here, including bad.csv, which fell back to the "|" passed in.
    EXPECT_DOUBLE_EQ(f.delimiter_confidence, 0.8);
  }
  const auto& data = files["DATA.CSV"];
  // DATA.CSV has three lines but gives 2, because the header row isn't counted.
  EXPECT_EQ(data.estimated_rows, 2u);
  ASSERT_EQ(data.columns.size(), 3u);
  EXPECT_EQ(data.columns[0].name, "a");
  EXPECT_EQ(data.columns[0].type, "integer");
}

TEST_F(ScanFolder, DetectionOffUsesTheCallersDelimiter) {
  write_tree();
  // With detection switched off, every file gets ";" with confidence 1.0, even those written with
  // ",", "|" or tabs.
  auto found = scan_csv_folder(root_.string(), std::string(";"), false, std::nullopt);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 6u);
  for (const auto& f : *found) {
    EXPECT_EQ(f.detected_delimiter, ";") << f.file_path;
    EXPECT_DOUBLE_EQ(f.delimiter_confidence, 1.0);
  }
}

TEST_F(ScanFolder, ImportScanNeverDetects) {
  write_tree();
  std::vector<CsvFileInfo> found;
  // Even with true in these options, every file comes back with "," and confidence 1.0.
  ScanOptions options{root_, std::nullopt, true, std::nullopt};
  ASSERT_TRUE(scan_folder_for_import(options, root_, found));
  ASSERT_EQ(found.size(), 6u);
  for (const auto& f : found) {
    EXPECT_EQ(f.detected_delimiter, ",") << f.file_path;
    EXPECT_DOUBLE_EQ(f.delimiter_confidence, 1.0);
  }
  // Read with ",", the semicolon file is one column.
  auto files = by_path(found);
  EXPECT_EQ(files["DATA.CSV"].columns.size(), 1u);
}

TEST_F(ScanFolder, MissingFolderFileAndEmptyFolder) {
  auto missing = scan_csv_folder((root_ / "nope").string(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Folder does not exist");

  write("plain.csv", "a\n1\n");
  const std::string file = (root_ / "plain.csv").string();
  auto not_folder = scan_csv_folder(file, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(not_folder);
  // rfind(prefix, 0) == 0 is a starts-with check; only the prefix is compared because the text
  // after ": " comes from the system's error.
  EXPECT_EQ(not_folder.error().rfind("Failed to read directory " + file + ": ", 0), 0u)
      << not_folder.error();

  fs::create_directories(root_ / "empty");
  auto empty = scan_csv_folder((root_ / "empty").string(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DelimiterSample, FirstTenLinesWithoutEndings) {
  EXPECT_EQ(detect_file_delimiter(""), ",");
  // The "\r" of CRLF endings is dropped before counting, so it never competes with ";".
  EXPECT_EQ(detect_file_delimiter("a;b\r\n1;2\r\n"), ";");
  // Only the first ten lines count: after them the file switches to "|".
  std::string text;
  for (int i = 0; i < 10; ++i) text += "a;b;c\n";
  for (int i = 0; i < 50; ++i) text += "a|b|c|d|e\n";
  EXPECT_EQ(detect_file_delimiter(text), ";");
}

}  // namespace
}  // namespace dv::sqlimport
