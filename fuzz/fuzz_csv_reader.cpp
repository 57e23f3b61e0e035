// Reads arbitrary bytes as CSV; every record read must survive being written
// by the CSV writer and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv/byte_io.h"
#include "csv/reader.h"
#include "csv/writer.h"

namespace {

std::vector<std::vector<std::string>> read_all(std::string_view text, bool* ok) {
  dv::csv::StringSource source(text);
  dv::csv::Reader reader(source, {',', false, true, false, false});
  std::vector<std::vector<std::string>> rows;
  dv::csv::Record record;
  for (int guard = 0; guard < 100000; ++guard) {
    auto more = reader.read_record(record);
    if (!more) {
      *ok = false;
      continue;  // a bad record is skipped; the reader goes on
    }
    if (!*more) break;
    std::vector<std::string> row;
    for (std::size_t i = 0; i < record.size(); ++i) row.emplace_back(record[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = true;
  auto rows = read_all(text, &ok);
  dv::csv::StringSink sink;
  {
    dv::csv::Writer writer(sink, {',', true});
    for (const auto& row : rows) {
      for (const auto& f : row) writer.write_field(f);
      if (!writer.end_record()) std::abort();
    }
    if (!writer.flush()) std::abort();
  }
  bool again_ok = true;
  if (read_all(sink.text(), &again_ok) != rows || !again_ok) std::abort();
  return 0;
}
