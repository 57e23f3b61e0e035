// Our verifier against signatures made by Debian's minisign tool; every
// case is also put to `minisign -V`, so the two must agree.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "support.h"

namespace dv::update {
namespace {

using namespace test;

// The minisign tool makes one temporary folder and two key pairs, release and other, once for the
// whole suite, and every test shares them. TearDownTestSuite deletes the folder last, which also
// removes the key files inside it.
class MinisignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new KeyPair(make_key_pair(dir_->path(), "release"));
    other_ = new KeyPair(make_key_pair(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete dir_;
  }
  static TempDir* dir_;
  static KeyPair* key_;
  static KeyPair* other_;
};
TempDir* MinisignVerify::dir_ = nullptr;
KeyPair* MinisignVerify::key_ = nullptr;
KeyPair* MinisignVerify::other_ = nullptr;

// The signature file with line n (0-based) passed through edit.
std::string edit_line(const std::string& sig, int n,
                      const std::function<std::string(std::string)>& edit) {
  std::vector<std::string> lines;
  std::stringstream in(sig);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // n must be below the line count, because lines[n] is not checked. Every line is written back
  // with a newline, so text lacking a final newline gains one.
  lines[n] = edit(lines[n]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// getline splits only on newline, so a trailing carriage return stays in the returned line.
std::string line_of(const std::string& sig, int n) {
  std::stringstream in(sig);
  std::string line;
  for (int i = 0; i <= n; ++i) std::getline(in, line);
  return line;
}

// Six bits are taken per character, and a byte is emitted whenever eight bits are pending;
// decoding stops at the first '='. Four characters give three bytes, while "QQ==" gives 12 bits
// and so one byte.
std::string decode(const std::string& b64) {
  // A plain decoder of the test's own, apart from the verifier's strict one.
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned n = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    n = n << 6 | unsigned(abc.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((n >> bits) & 0xff));
    }
  }
  return out;
}

TEST_F(MinisignVerify, AgreesWithTheMinisignTool) {
  const std::string data = "installer bytes\x00\x01\xff and more\n" + std::string(100000, 'x');
  write_file(dir_->path() / "setup.exe", data);
  const fs::path hashed_sig =
      sign_file(*key_, dir_->path() / "setup.exe", false, "timestamp:1 file:setup.exe");
  const fs::path legacy_sig = sign_file(*key_, dir_->path() / "setup.exe", true);
  const fs::path other_sig = sign_file(*other_, dir_->path() / "setup.exe");
  const std::string hashed = read_file(hashed_sig);
  const std::string legacy = read_file(legacy_sig);
  const std::string release_id = key_id_text(parse_public_key(key_->pubkey_setting())->key_id);
  const std::string other_id = key_id_text(parse_public_key(other_->pubkey_setting())->key_id);
  std::string flipped = data;
  // Flipping the low bit of the middle byte changes the data but not its length.
  flipped[flipped.size() / 2] ^= 0x01;

  // A signature by the other key relabelled with the release key's id:
  // only the Ed25519 check can refuse it.
  const std::string release_sig_line = decode(line_of(hashed, 1));
  const std::string forged = edit_line(read_file(other_sig), 1, [&](std::string line) {
    std::string raw = decode(line);
    // Bytes 2 to 9 of a decoded signature line follow the two algorithm bytes and hold the key id.
    // Only the id is swapped here, so the Ed25519 signature stays the other key's.
    raw.replace(2, 8, release_sig_line.substr(2, 8));
    return base64(raw);
  });

  struct Case {
    const char* name;
    std::string signature;  // signature file text
    std::string data;
    std::string error;  // empty: verifies
  };
  // The CRLF row adds carriage returns to the signature line and the global signature line, and
  // both verifiers must still accept it.
  const Case cases[] = {
      {"prehashed", hashed, data, ""},
      {"legacy", legacy, data, ""},
      {"CRLF line ends",
       edit_line(edit_line(hashed, 1, [](std::string l) { return l + "\r"; }), 3,
                 [](std::string l) { return l + "\r"; }),
       data, ""},
      {"prehashed, flipped byte", hashed, flipped,
       "signature verification failed: the data does not match its signature"},
      {"legacy, flipped byte", legacy, flipped,
       "signature verification failed: the data does not match its signature"},
      {"another key", read_file(other_sig), data,
       "signature key id " + other_id + " does not match the public key " + release_id},
      {"another key under our key id", forged, data,
       "signature verification failed: the data does not match its signature"},
      {"trusted comment changed",
       edit_line(hashed, 2, [](std::string) { return "trusted comment: timestamp:2"; }), data,
       "signature verification failed: the trusted comment does not match its signature"},
      {"global signature flipped",
       edit_line(hashed, 3,
                 [](std::string l) {
                   std::string raw = decode(l);
                   // Flipping one bit keeps the global signature well-formed and the right length,
                   // so the failure is reported against the trusted comment rather than as
                   // malformed.
                   raw[5] ^= 0x10;
                   return base64(raw);
                 }),
       data, "signature verification failed: the trusted comment does not match its signature"},
      {"unknown algorithm",
       edit_line(hashed, 1,
                 [](std::string l) {
                   std::string raw = decode(l);
                   // Byte 1 is the second algorithm byte, and an X there names an algorithm the
                   // verifier does not support.
                   raw[1] = 'X';
                   return base64(raw);
                 }),
       data, "invalid signature: unsupported signature algorithm"},
      {"no trusted comment", edit_line(hashed, 2, [](std::string) { return "comment: x"; }), data,
       "invalid signature: expected an untrusted comment, a signature line, a trusted comment and "
       "a global "
       "signature"},
      {"short signature line", edit_line(hashed, 1, [](std::string l) { return l.substr(0, 40); }),
       data, "invalid signature: malformed signature line"},
  };
  const auto key = parse_public_key(key_->pubkey_setting());
  ASSERT_TRUE(key) << key.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The verifier takes the whole signature file base64-encoded, the same way the public key
    // setting is passed.
    auto st = verify_signature(*key, base64(c.signature), c.data);
    EXPECT_EQ(st ? std::string() : st.error(), c.error);
    // The same two case files are overwritten on every row, so minisign -V sees exactly the text
    // and data that were just verified.
    write_file(dir_->path() / "case.data", c.data);
    write_file(dir_->path() / "case.minisig", c.signature);
    EXPECT_EQ(minisign_accepts(*key_, dir_->path() / "case.data", dir_->path() / "case.minisig"),
              c.error.empty());
  }

  // Text that is not base64 gets its own message instead of a line-format error.
  auto not_base64 = verify_signature(*key, "not base64!", data);
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error(), "invalid signature: not base64 text");
}

// parse_public_key accepts base64 of either the whole key file or its key line alone, and both
// yield the same key. It rejects characters outside base64, a length that is not a multiple of
// four (such as the file's 152 characters cut to 151), input with no key line, and a key line
// whose decoded bytes are too short or start with an algorithm other than Ed.
TEST_F(MinisignVerify, ReadsThePublicKeyFile) {
  const std::string file = read_file(key_->public_file);
  auto key = parse_public_key(base64(file));
  ASSERT_TRUE(key) << key.error();
  // minisign prints the key id in the comment line of the file.
  EXPECT_NE(file.find("minisign public key " + key_id_text(key->key_id)), std::string::npos);
  EXPECT_EQ(base64(file).size(), 152u);

  // Skips the untrusted comment line, leaving the key line with its newline.
  const std::string key_line = file.substr(file.find('\n') + 1);
  struct Case {
    const char* name;
    std::string setting;
    const char* error;
  };
  const Case cases[] = {
      {"key line only", base64(key_line), nullptr},
      {"not base64", "RWT*", "invalid public key: not base64 text"},
      {"unpadded", base64(file).substr(0, 151), "invalid public key: not base64 text"},
      {"comment only", base64("untrusted comment: minisign public key 0\n"),
       "invalid public key: no key line"},
      {"short key line",
       base64("untrusted comment: x\n" + base64(std::string("Ed") + std::string(30, 'k')) + "\n"),
       "invalid public key: the key line is not a minisign Ed25519 public key"},
      {"wrong algorithm",
       base64("untrusted comment: x\n" + base64(std::string("EX") + std::string(40, 'k')) + "\n"),
       "invalid public key: the key line is not a minisign Ed25519 public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_public_key(c.setting);
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->key, key->key);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace dv::update
