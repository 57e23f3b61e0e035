// Entry headers read back by Python's tarfile: long names, and sizes past
// the octal range of the size field.
#include "archive/tar_header.h"

#include <gtest/gtest.h>

#include "archive_support.h"

namespace dv::archive {
namespace {

TEST(TarHeader, NamesAndSizesReadBackExactly) {
  struct Case {
    const char* name;
    std::string member;
    std::uint64_t size;
    std::size_t header_bytes;
  };
  // A 100-byte name fits one 512-byte block; 101 bytes need a long-name header, its data block and
  // the real header, 3 blocks in all, and 511 bytes still fit one data block. 077777777777 is the
  // largest 11-digit octal, 8589934591, and 8 << 30 = 8589934592 is one past it, forcing the other
  // number form.
  const Case cases[] = {
      {"name fills the field", std::string(100, 'n'), 1, 512},
      {"name one byte over takes a long-name entry", std::string(101, 'n'), 1, 3 * 512},
      {"long name of a whole block of data", std::string(511, 'n'), 1, 3 * 512},
      {"largest octal size", "s", 077777777777, 512},
      {"size past the octal field", "s", 8ull << 30, 512},
  };
  // frombuf checks the checksum and decodes both number forms.
  const std::string reader =
      "import sys,tarfile\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "last=tarfile.TarInfo.frombuf(d[-512:],'utf-8','surrogateescape')\n"
      "name=last.name\n"
      "if len(d)>512:\n"
      "    ext=tarfile.TarInfo.frombuf(d[:512],'utf-8','surrogateescape')\n"
      "    assert ext.type==tarfile.GNUTYPE_LONGNAME and ext.name=='././@LongLink'\n"
      "    name=d[512:512+ext.size].rstrip(b'\\0').decode()\n"
      "print(name,last.size)\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarEntryHeader h;
    h.name = c.member;
    h.size = c.size;
    // The result holds every block ahead of the entry data, long-name blocks included, so its
    // length alone shows how many were needed.
    const std::string bytes = encode_entry_header(h);
    ASSERT_EQ(bytes.size(), c.header_bytes);
    test::TempDir dir;
    test::write_file(dir / "h", bytes);
    test::write_file(dir / "r.py", reader);
    int code = 0;
    std::string out =
        test::run_shell("/usr/bin/python3 '" + (dir / "r.py") + "' '" + (dir / "h") + "'", &code);
    ASSERT_EQ(code, 0);
    // Name and size are printed with one space between them, so both must round-trip exactly.
    EXPECT_EQ(out, c.member + " " + std::to_string(c.size) + "\n");
  }
}

}  // namespace
}  // namespace dv::archive
