/*
 * Runs count_file_lines and OutputFile against real files in a temporary folder for each test. The
 * fixture names the folder after the process id and the test name, and empties it before and after
 * the test. Its entries count lets the OutputFile test see a temporary file appear and vanish. The
 * line counter is checked on hand-made cases at its 64 KiB read edges, and on random text against
 * a count made by splitting at line feeds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "csv/line_count.h"
#include "csv/output_file.h"
#include "csv/utf8_check.h"

namespace dv::csv {
namespace {

namespace fs = std::filesystem;

class CsvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("csv_files_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(CsvFiles, CountsLines) {
  std::string long_line(20000, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    bool has_headers;
    std::uint64_t expected;
  };
  // With has_headers the header line is not counted, so "h\n1\n2" holds three lines and gives 2. A
  // last line without its line feed still counts.
  const Case cases[] = {
      {"empty file", "", true, 0},
      {"last line without a line feed", "h\n1\n2", true, 2},
      {"empty lines count, CR alone does not end a line", "h\r\n\n1\r2\n", false, 3},
      {"a line that is not UTF-8 is left out", "h\n\xFF\xFE\n2\n", true, 1},
      {"long lines across buffers", "h\n" + long_line + "\xC3\xA9" + long_line + "\n", true, 1},
      {"split multi-byte sequence stays valid", std::string(8191, 'a') + "\xE2\x82\xAC\n", false,
       1},
      // The count reads 64 KiB at a time; the rows below put a line's fault
      // in one read and its end in an all-ASCII one.
      {"a bad line ending in an ASCII read is left out",
       std::string(65530, 'a') + "\xFF" + std::string(10, 'a') + "\nok\n", false, 1},
      {"a sequence cut short by an ASCII read is left out",
       std::string(65535, 'a') + "\xE2" + "b\nc\n", false, 1},
      {"a sequence split across reads stays valid", std::string(65535, 'a') + "\xE2\x82\xAC\nc",
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same file name, replacing the previous bytes.
    auto n = count_file_lines(write("count.csv", c.bytes), c.has_headers);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, c.expected);
  }
  // A missing file gives an error, not a count of zero. Its text ends with the system message and
  // the error number.
  auto missing = count_file_lines(dir_ / "missing.csv", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to open file for counting: No such file or directory (os error 2)");
}

// Counted against splitting the text at its line feeds, on files of a few
// reads whose bad and multi-byte sequences fall anywhere.
TEST_F(CsvFiles, CountsLinesAsTheirTextSays) {
  // "\xE2\x82" followed by "\xAC" forms a valid sequence only when the two land side by side, and
  // "\xFF" is never valid. Whether a line counts therefore depends on where the pieces meet.
  const std::vector<std::string> pieces = {"abc,def ", "\n",   "\r\n", "\xC3\xA9",
                                           "\xE2\x82", "\xAC", "\xFF", std::string(3000, 'x')};
  std::mt19937 rng(5);
  for (int n = 0; n < 40; ++n) {
    std::string text;
    while (text.size() < 200000) text += pieces[rng() % pieces.size()];
    std::uint64_t expected = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t nl = text.find('\n', begin);
      std::size_t end = nl == std::string::npos ? text.size() : nl;
      // A final segment without a line feed counts like a full line. The CR from "\r\n" stays
      // inside its line, which matches the counter not ending lines at CR.
      if (is_utf8(std::string_view(text).substr(begin, end - begin))) ++expected;
      begin = end + 1;
    }
    SCOPED_TRACE(n);
    auto counted = count_file_lines(write("random.csv", text), false);
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, expected);
  }
}

TEST_F(CsvFiles, OutputFileAppearsOnlyOnCommit) {
  fs::path target = write("out.csv", "earlier content");
  {
    auto out = OutputFile::create(target);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->sink().write("half"));
    // While the file is open, the folder holds the target and one more entry.
    EXPECT_EQ(entries(), 2u);
  }
  // Dropping the OutputFile without commit leaves the target's bytes as they were and removes the
  // extra entry.
  EXPECT_EQ(slurp(target), "earlier content");
  EXPECT_EQ(entries(), 1u);

  auto out = OutputFile::create(target);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->sink().write("new content"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(entries(), 1u);

  auto no_folder = OutputFile::create(dir_ / "absent" / "out.csv");
  ASSERT_FALSE(no_folder);
  // A missing parent folder fails at create, with the bare system message.
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dv::csv
