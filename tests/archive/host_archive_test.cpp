// create_dataset_archive through the headless host, as the interface calls
// it: the result record on success, the argument error for a bad config.
#include <gtest/gtest.h>

#include <map>

#include "archive_support.h"
#include "model/json/record.h"

namespace dv::archive {
namespace {

TEST(HostArchiveCommand, AnswersWithTheResultOrTheArgumentError) {
  test::TempDir dir;
  const std::string archive = dir / "ds.tgz";
  // Three requests, one per line: a valid config, a config without dataset_name, and args with no
  // config at all.
  test::write_file(
      dir / "in",
      R"({"id":1,"cmd":"create_dataset_archive","args":{"config":{"dataset_name":"DS","ndjson_files":[],"archive_path":")" +
          archive + R"("}}}
{"id":2,"cmd":"create_dataset_archive","args":{"config":{"ndjson_files":[]}}}
{"id":3,"cmd":"create_dataset_archive","args":{}}
)");
  // The host reads requests on standard input and answers each with a JSON line; stderr is
  // discarded so only replies are parsed.
  const std::string out = test::run_shell(
      std::string("'") + TEST_BINARY_DIR + "/bin/davevozorar-host' --resource-dir '" +
      dir.path().string() + "' < '" + (dir / "in") + "' 2>/dev/null");
  // Replies are keyed by id, so the test does not depend on the order in which the host answers.
  std::map<std::uint64_t, std::string> replies;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    // A last line without a newline ends the loop by moving start to the end of the output.
    start = end == std::string::npos ? out.size() : end + 1;
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    replies[v->find("id")->as_u64()] = line;
  }
  EXPECT_EQ(replies[1], R"({"id":1,"ok":{"success":true,"archive_path":")" + archive +
                            R"(","error":null,"files_included":0}})");
  EXPECT_EQ(
      replies[2],
      R"({"id":2,"err":"invalid args `config` for command `create_dataset_archive`: missing field `dataset_name`"})");
  EXPECT_EQ(
      replies[3],
      R"({"id":3,"err":"invalid args `config` for command `create_dataset_archive`: command create_dataset_archive missing required key config"})");
  // The first request really wrote the archive, beyond reporting success.
  EXPECT_TRUE(std::filesystem::exists(archive));
}

}  // namespace
}  // namespace dv::archive
