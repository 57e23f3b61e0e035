#include "csv/line_count.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "csv/byte_io.h"
#include "csv/utf8_check.h"

namespace dv::csv {

Result<std::uint64_t> count_file_lines(const std::filesystem::path& path, bool has_headers) {
  // Large reads: the count is a pass over the whole input before the export.
  constexpr std::size_t buffer_bytes = 64 * 1024;
  auto file = FileSource::open(path);
  if (!file) return fail_step("Failed to open file for counting", file.error());

  std::vector<char> buffer(buffer_bytes);
  std::uint64_t lines = 0;
  Utf8Check line_check;
  bool line_open = false;  // bytes seen since the last "\n"
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail_step("Failed to read file for counting", n.error());
    if (*n == 0) break;
    std::string_view rest(buffer.data(), *n);
    while (!rest.empty()) {
      // Most text is ASCII: while no line is open in the middle of a bad or
      // unfinished sequence, every line that ends before the next non-ASCII
      // byte counts, so the line feeds of such a run are counted in bulk.
      if (line_check.valid()) {
        const std::size_t run = static_cast<std::size_t>(
            Utf8Check::skip_ascii(rest.data(), rest.data() + rest.size()) - rest.data());
        const std::string_view ascii = rest.substr(0, run);
        const std::size_t last = ascii.rfind('\n');
        if (last != std::string_view::npos) {
          lines += static_cast<std::uint64_t>(std::count(ascii.begin(), ascii.end(), '\n'));
          line_open = last + 1 < run;
        } else if (run > 0) {
          line_open = true;
        }
        rest.remove_prefix(run);
        if (rest.empty()) break;
      }
      // The line that holds the non-ASCII byte, checked as a whole.
      const void* nl = std::memchr(rest.data(), '\n', rest.size());
      std::size_t piece = nl != nullptr ? static_cast<const char*>(nl) - rest.data() : rest.size();
      line_check.feed(rest.substr(0, piece));
      if (piece > 0) line_open = true;
      if (nl == nullptr) break;
      if (line_check.valid()) ++lines;
      line_check.reset();
      line_open = false;
      rest.remove_prefix(piece + 1);
    }
  }
  if (line_open && line_check.valid()) ++lines;
  if (has_headers && lines > 0) --lines;
  return lines;
}

}  // namespace dv::csv
