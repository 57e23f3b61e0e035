/*
 * Opens a spreadsheet file and hands out its sheets as row streams. Workbook::open picks a format
 * from the extension, or else by trying each reader in turn, and keeps the Parts that reader
 * fills. open_sheet builds the format's RowSource for one sheet and wraps it in a SheetReader,
 * which returns either runs of equal rows or single rows. Failures carry the format's prefix,
 * except the I/O and detection ones from open.
 */
#include "xlsx/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "xlsx/workbook_parts.h"

namespace dv::xlsx {
namespace {

constexpr std::string_view xlsx_prefix = "Xlsx error: ";
constexpr std::string_view ods_prefix = "Ods error: ";
constexpr std::string_view xls_prefix = "Xls error: ";
constexpr std::string_view xlsb_prefix = "Xlsb error: ";

// Format::ooxml shares the Xlsx prefix with any value the switch does not name.
std::string_view prefix_of(Format format) {
  switch (format) {
    case Format::ods:
      return ods_prefix;
    case Format::xls:
      return xls_prefix;
    case Format::xlsb:
      return xlsb_prefix;
    case Format::ooxml:
      break;
  }
  return xlsx_prefix;
}

Error io_error(int code) {
  return fail("I/O error: " + std::string(std::strerror(code)) + " (os error " +
              std::to_string(code) + ")");
}

// The extension is returned as written: "Book.XLSX" gives "XLSX", which the exact comparisons in
// open do not match, so such a file goes through detection.
std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

// A zip that will not open gives libzip's message for its error code. Otherwise the format's
// package reader fills Parts, which now owns the zip handle, and every error gets the prefix.
Result<std::unique_ptr<Workbook::Parts>> open_package(const std::filesystem::path& path,
                                                      Format format) {
  int code = 0;
  ZipHandle zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::string(prefix_of(format)) + text);
  }
  auto parts = std::make_unique<Workbook::Parts>();
  parts->format = format;
  parts->zip = std::move(zip);
  Status read = format == Format::ods    ? read_ods_package(*parts)
                : format == Format::xlsb ? read_xlsb_package(*parts)
                                         : read_ooxml_package(*parts);
  if (!read) return fail(std::string(prefix_of(format)) + read.error());
  return parts;
}

Result<std::unique_ptr<Workbook::Parts>> open_xls(const std::filesystem::path& path) {
  auto parts = std::make_unique<Workbook::Parts>();
  parts->format = Format::xls;
  auto book = open_xls_book(path, *parts);
  if (!book) return fail(std::string(xls_prefix) + book.error());
  parts->xls = std::move(*book);
  return parts;
}

}  // namespace

namespace {

// The rows of one sheet part of a zip package, through its XML handler.
class XmlRowSource : public RowSource {
 public:
  explicit XmlRowSource(std::unique_ptr<RowHandler> handler) : handler_(std::move(handler)) {}

  // Must succeed before next_run, which steps reader_ without checking that it is set.
  Status open(zip_t* zip, const std::string& part) {
    auto reader = XmlPartReader::open(zip, part, *handler_);
    if (!reader) return reader.take_error();
    reader_.emplace(std::move(*reader));
    return ok();
  }

  // Steps the XML parser until the handler has queued a row or the part ends, and done_ keeps a
  // finished reader from being stepped again. Rows still queued at the end are handed out one run
  // per call.
  Result<bool> next_run(SheetRow& row, std::uint64_t& count) override {
    auto& ready = handler_->ready;
    while (ready.empty() && !done_) {
      auto more = reader_->step();
      if (!more) return more.take_error();
      if (!*more) done_ = true;
    }
    if (ready.empty()) return false;
    count = ready.front().count;
    row = std::move(ready.front().row);
    ready.pop_front();
    return true;
  }

 private:
  std::unique_ptr<RowHandler> handler_;
  std::optional<XmlPartReader> reader_;
  bool done_ = false;
};

}  // namespace

struct SheetReader::State {
  std::unique_ptr<RowSource> source;
  std::string_view prefix;  // of the format, before every failure
  SheetRow pending;         // the rest of a run that next() hands out row by row
  std::uint64_t pending_count = 0;
};

SheetReader::SheetReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
SheetReader::SheetReader(SheetReader&&) noexcept = default;
SheetReader& SheetReader::operator=(SheetReader&&) noexcept = default;
SheetReader::~SheetReader() = default;

// Whatever next() left of a run is handed out first with its remaining count, so mixing next and
// next_run loses no row.
Result<bool> SheetReader::next_run(SheetRow& row, std::uint64_t& count) {
  if (state_->pending_count > 0) {
    row = std::move(state_->pending);
    count = std::exchange(state_->pending_count, 0);
    return true;
  }
  auto got = state_->source->next_run(row, count);
  if (!got) return fail(std::string(state_->prefix) + got.error());
  return got;
}

// Example: a run for row 4 with count 3 returns row 4 and keeps row 5 with count 2, then returns
// row 5 and finally moves out row 6. Every row but the last of a run is a copy.
Result<bool> SheetReader::next(SheetRow& row) {
  State& s = *state_;
  if (s.pending_count == 0) {
    auto got = s.source->next_run(s.pending, s.pending_count);
    if (!got) return fail(std::string(s.prefix) + got.error());
    if (!*got) return false;
  }
  if (s.pending_count == 1) {
    row = std::move(s.pending);
    s.pending_count = 0;
    return true;
  }
  row = s.pending;
  --s.pending_count;
  ++s.pending.row;
  return true;
}

// The first and last cells are taken as the leftmost and rightmost columns, so the cells must be
// in column order. A run reaches row + count - 1, so row 9 with count 3 ends at row 11.
void SheetBounds::take(const SheetRow& row, std::uint64_t count) {
  if (row.cells.empty() || count == 0) return;
  std::uint32_t left = row.cells.front().column;
  std::uint32_t right = row.cells.back().column;
  const auto last = static_cast<std::uint32_t>(row.row + count - 1);
  if (empty) {
    empty = false;
    first_row = row.row;
    last_row = last;
    first_column = left;
    last_column = right;
    return;
  }
  first_row = std::min(first_row, row.row);
  last_row = std::max(last_row, last);
  first_column = std::min(first_column, left);
  last_column = std::max(last_column, right);
}

Workbook::Workbook(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Result<Workbook> Workbook::open(const std::filesystem::path& path) {
  // Opening and closing the file first turns a missing or unreadable path into an I/O error before
  // any format is tried.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  ::close(fd);

  const std::string ext = extension_of(path);
  if (ext == "xls" || ext == "xla") {
    auto parts = open_xls(path);
    if (!parts) return parts.take_error();
    return Workbook(std::move(*parts));
  }
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam" || ext == "xlsb" || ext == "ods") {
    auto parts = open_package(path, ext == "ods"    ? Format::ods
                                    : ext == "xlsb" ? Format::xlsb
                                                    : Format::ooxml);
    if (!parts) return parts.take_error();
    return Workbook(std::move(*parts));
  }
  // The formats in turn: Excel 97-2003, Office Open XML, binary,
  // OpenDocument.
  if (auto parts = open_xls(path)) return Workbook(std::move(*parts));
  for (Format format : {Format::ooxml, Format::xlsb, Format::ods}) {
    if (auto parts = open_package(path, format)) return Workbook(std::move(*parts));
  }
  return fail("Cannot detect file format");
}

const std::vector<std::string>& Workbook::sheet_names() const { return parts_->sheet_names; }

Result<SheetReader> Workbook::open_sheet(std::string_view name) const {
  const std::string prefix(prefix_of(parts_->format));
  auto sheet = std::find_if(parts_->sheets.begin(), parts_->sheets.end(),
                            [&](const SheetEntry& s) { return s.name == name; });
  if (sheet == parts_->sheets.end())
    return fail(prefix + "the workbook has no sheet named '" + std::string(name) + "'");
  // Xls sheets are read by ordinal from the book itself, so only the zip-based formats need their
  // part to exist.
  if (parts_->format != Format::xls &&
      (sheet->part.empty() || !has_entry(parts_->zip.get(), sheet->part)))
    return fail(prefix + "the part of sheet '" + std::string(name) + "' is missing");
  auto state = std::make_unique<SheetReader::State>();
  state->prefix = prefix_of(parts_->format);
  // A placeholder that every case of the switch replaces.
  Result<std::unique_ptr<RowSource>> source = fail("");
  switch (parts_->format) {
    case Format::xls:
      source = xls_sheet_source(parts_->xls, sheet->ordinal);
      break;
    case Format::xlsb:
      source = xlsb_sheet_source(*parts_, sheet->part);
      break;
    case Format::ods:
    case Format::ooxml: {
      // ODS and OOXML sheets share XmlRowSource and differ only in their handler; the OOXML one
      // uses the shared strings and date styles of this Parts.
      auto xml = std::make_unique<XmlRowSource>(parts_->format == Format::ods
                                                    ? ods_table_handler(sheet->ordinal)
                                                    : ooxml_sheet_handler(*parts_));
      if (auto opened = xml->open(parts_->zip.get(), sheet->part); !opened) {
        source = opened.take_error();
      } else {
        source = std::unique_ptr<RowSource>(std::move(xml));
      }
      break;
    }
  }
  if (!source) return fail(prefix + source.error());
  state->source = std::move(*source);
  return SheetReader(std::move(state));
}

Result<SheetBounds> Workbook::sheet_bounds(std::string_view name) const {
  auto reader = open_sheet(name);
  if (!reader) return reader.take_error();
  SheetBounds bounds;
  SheetRow row;
  // Each next_run sets count; a sheet without cells returns bounds that take never touched.
  std::uint64_t count = 1;
  for (;;) {
    auto got = reader->next_run(row, count);
    if (!got) return got.take_error();
    if (!*got) return bounds;
    bounds.take(row, count);
  }
}

}  // namespace dv::xlsx
