#include "xlsx/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xlsx/workbook_parts.h"

namespace dv::xlsx {
namespace {

constexpr std::string_view xlsx_prefix = "Xlsx error: ";
constexpr std::string_view ods_prefix = "Ods error: ";

std::string_view prefix_of(Format format) {
  return format == Format::ods ? ods_prefix : xlsx_prefix;
}

Error io_error(int code) {
  return fail("I/O error: " + std::string(std::strerror(code)) + " (os error " +
              std::to_string(code) + ")");
}

std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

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
  Status read = format == Format::ods ? read_ods_package(*parts) : read_ooxml_package(*parts);
  if (!read) return fail(std::string(prefix_of(format)) + read.error());
  return parts;
}

}  // namespace

struct SheetReader::State {
  std::unique_ptr<RowHandler> handler;
  std::optional<XmlPartReader> reader;
  std::string_view prefix;
  bool done = false;
};

SheetReader::SheetReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
SheetReader::SheetReader(SheetReader&&) noexcept = default;
SheetReader& SheetReader::operator=(SheetReader&&) noexcept = default;
SheetReader::~SheetReader() = default;

Result<bool> SheetReader::next_run(SheetRow& row, std::uint64_t& count) {
  auto& ready = state_->handler->ready;
  while (ready.empty() && !state_->done) {
    auto more = state_->reader->step();
    if (!more) return fail(std::string(state_->prefix) + more.error());
    if (!*more) state_->done = true;
  }
  if (ready.empty()) return false;
  count = ready.front().count;
  row = std::move(ready.front().row);
  ready.pop_front();
  return true;
}

Result<bool> SheetReader::next(SheetRow& row) {
  auto& ready = state_->handler->ready;
  while (ready.empty() && !state_->done) {
    auto more = state_->reader->step();
    if (!more) return fail(std::string(state_->prefix) + more.error());
    if (!*more) state_->done = true;
  }
  if (ready.empty()) return false;
  RepeatedRow& front = ready.front();
  if (front.count > 1) {
    row = front.row;
    --front.count;
    ++front.row.row;
    return true;
  }
  row = std::move(front.row);
  ready.pop_front();
  return true;
}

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  ::close(fd);

  const std::string ext = extension_of(path);
  if (ext == "xls" || ext == "xla")
    return fail("Xls error: Excel 97-2003 workbooks are not read; save the workbook as .xlsx");
  if (ext == "xlsb")
    return fail("Xlsb error: binary workbooks are not read; save the workbook as .xlsx");
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam" || ext == "ods") {
    auto parts = open_package(path, ext == "ods" ? Format::ods : Format::ooxml);
    if (!parts) return parts.take_error();
    return Workbook(std::move(*parts));
  }
  // Of the formats tried in turn (Excel 97-2003, Office Open XML, binary,
  // OpenDocument) this reader opens the second and the last.
  for (Format format : {Format::ooxml, Format::ods}) {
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
  if (sheet->part.empty() || !has_entry(parts_->zip.get(), sheet->part))
    return fail(prefix + "the part of sheet '" + std::string(name) + "' is missing");
  auto state = std::make_unique<SheetReader::State>();
  state->prefix = prefix_of(parts_->format);
  state->handler = parts_->format == Format::ods ? ods_table_handler(sheet->ordinal)
                                                 : ooxml_sheet_handler(*parts_);
  auto reader = XmlPartReader::open(parts_->zip.get(), sheet->part, *state->handler);
  if (!reader) return fail(prefix + reader.error());
  state->reader.emplace(std::move(*reader));
  return SheetReader(std::move(state));
}

Result<SheetBounds> Workbook::sheet_bounds(std::string_view name) const {
  auto reader = open_sheet(name);
  if (!reader) return reader.take_error();
  SheetBounds bounds;
  SheetRow row;
  std::uint64_t count = 1;
  for (;;) {
    auto got = reader->next_run(row, count);
    if (!got) return got.take_error();
    if (!*got) return bounds;
    bounds.take(row, count);
  }
}

}  // namespace dv::xlsx
