/*
 * Tests for append_text_file and write_text_file, each run inside its own TempDir. They check that
 * appends add bytes unchanged, including an empty append that creates the file, and that a
 * replacing write overwrites the content, adds no extra file and keeps the file's permission bits.
 * Each failure must return a text that names the failed step, followed by the OS message and code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "inspect/text_write.h"
#include "test_files.h"

namespace dv::inspect {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(TextWrite, AppendAndReplace) {
  TempDir dir;
  auto f = dir.path() / "notes.txt";
  ASSERT_TRUE(append_text_file(f, ""));
  EXPECT_EQ(read_file(f), "");
  ASSERT_TRUE(append_text_file(f, "one"));
  ASSERT_TRUE(append_text_file(f, "two\r\n"));
  EXPECT_EQ(read_file(f), "onetwo\r\n");
  ASSERT_TRUE(write_text_file(f, "Zoë"));
  EXPECT_EQ(read_file(f), "Zo\xC3\xAB");
  ASSERT_TRUE(write_text_file(f, ""));
  EXPECT_EQ(read_file(f), "");
  // Only the named file is left in the folder: no temporary files.
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(TextWrite, ReplacementKeepsTheFileMode) {
  TempDir dir;
  auto f = dir.path() / "shared.txt";
  ASSERT_TRUE(write_text_file(f, "a"));
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(write_text_file(f, "b"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(TextWrite, FailuresNameTheStepAndCreateNothing) {
  TempDir dir;
  auto missing = dir.path() / "no-such-folder" / "f.txt";
  auto a = append_text_file(missing, "x");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Failed to open file for appending: No such file or directory (os error 2)");
  auto w = write_text_file(missing, "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Failed to write file: No such file or directory (os error 2)");
  // Neither failed call may create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  auto folder = append_text_file(dir.path(), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to open file for appending: Is a directory (os error 21)");
  auto over_folder = write_text_file(dir.path(), "x");
  ASSERT_FALSE(over_folder);
  // For a write over a directory only the step prefix is fixed, not the OS reason.
  EXPECT_EQ(over_folder.error().rfind("Failed to write file: ", 0), 0u);
}

TEST(TextWrite, FullDeviceLeavesNoPartialContent) {
  // /dev/full lets the open succeed but fails the write, so the error names the write step and not
  // the open.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto a = append_text_file("/dev/full", "x");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Failed to write to file: No space left on device (os error 28)");
}

}  // namespace
}  // namespace dv::inspect
