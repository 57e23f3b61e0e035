// Reads arbitrary bytes as a server's TDS reply: the reader must either
// decode tokens or refuse the stream with TdsStreamError, never crash,
// hang or read out of bounds. The first byte sets the size of the pieces
// the stream arrives in, so that token boundaries fall everywhere.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/tds_tokens.h"

namespace {

class PieceSource final : public dv::db::TdsByteSource {
 public:
  PieceSource(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  bool read_more(std::string& out) override {
    if (data_.empty()) return false;
    const std::size_t n = std::min(step_, data_.size());
    out.append(data_.substr(0, n));
    data_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view data_;
  std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PieceSource source(bytes.substr(1), 1 + static_cast<unsigned char>(bytes[0]) % 64);
  dv::db::TdsTokenReader reader(source);
  try {
    for (int guard = 0; guard < 100000; ++guard) {
      if (reader.next() == dv::db::TdsTokenReader::Event::row) {
        for (std::size_t i = 0; i < reader.row().size(); ++i) (void)reader.cell_types()[i];
      }
    }
  } catch (const dv::db::TdsStreamError&) {
    // A refused stream is the expected end of most inputs.
  }
  return 0;
}
