// Binary workbooks (.xlsb): the package of an Office Open XML workbook whose
// parts are records (a 1-2 byte type and a 1-4 byte size, seven bits a
// byte) instead of XML: sheet list and 1904 setting in the workbook part,
// number formats and cell formats in the styles, the shared strings, and
// per sheet its row headers and cell records.
#include <algorithm>
#include <cstring>
#include <map>

#include "xlsx/binary_fields.h"
#include "xlsx/number_formats.h"
#include "xlsx/serial_date.h"
#include "xlsx/workbook_parts.h"

namespace dv::xlsx {
namespace {

// Size of each zip_fread into RecordStream's buffer; the buffer is resized to what was actually
// read, so it holds at most this many bytes.
constexpr std::size_t chunk_bytes = 64 * 1024;

// Record types.
constexpr std::uint32_t brt_row_hdr = 0;
// Cell record types run from 1 to 11, plus 62 for rich strings; read_record relies on this
// numbering to skip every other record with one comparison.
constexpr std::uint32_t brt_cell_blank = 1;
constexpr std::uint32_t brt_cell_rk = 2;
constexpr std::uint32_t brt_cell_error = 3;
constexpr std::uint32_t brt_cell_bool = 4;
constexpr std::uint32_t brt_cell_real = 5;
constexpr std::uint32_t brt_cell_st = 6;
constexpr std::uint32_t brt_cell_isst = 7;
constexpr std::uint32_t brt_fmla_string = 8;
constexpr std::uint32_t brt_fmla_num = 9;
constexpr std::uint32_t brt_fmla_bool = 10;
constexpr std::uint32_t brt_fmla_error = 11;
constexpr std::uint32_t brt_sst_item = 19;
constexpr std::uint32_t brt_fmt = 44;
constexpr std::uint32_t brt_xf = 47;
constexpr std::uint32_t brt_cell_rstring = 62;
constexpr std::uint32_t brt_begin_sheet_data = 145;
constexpr std::uint32_t brt_end_sheet_data = 146;
constexpr std::uint32_t brt_wb_prop = 153;
constexpr std::uint32_t brt_bundle_sh = 156;
constexpr std::uint32_t brt_begin_cell_xfs = 617;
constexpr std::uint32_t brt_end_cell_xfs = 618;

// An XLWideString at `at` (a 32-bit character count, then UTF-16LE); moves
// `at` past it. A count of 0xFFFFFFFF is a null string (the nullable form).
bool wide_string(std::string_view b, std::size_t& at, std::string& out) {
  // The count itself needs 4 bytes; with fewer left, the string cannot be read.
  if (at + 4 > b.size()) return false;
  const std::uint32_t count = u32_at(b, at);
  at += 4;
  // A null string appends nothing and still succeeds, leaving `at` just past the count.
  if (count == 0xFFFFFFFF) return true;
  // Dividing the bytes left avoids overflowing count * 2; e.g. 10 bytes left after the count
  // allows at most 5 characters, so a count of 6 fails.
  if (count > (b.size() - at) / 2) return false;
  Utf16Decoder decoder;
  for (std::uint32_t i = 0; i < count; ++i, at += 2) decoder.put(out, u16_at(b, at));
  decoder.finish(out);
  return true;
}

// The records of one part, read through a 64 KiB buffer.
class RecordStream {
 public:
  // The buffer starts empty, so the first byte() call triggers the first fill().
  static Result<RecordStream> open(zip_t* zip, const std::string& entry) {
    RecordStream s;
    s.entry_ = entry;
    s.file_.reset(zip_fopen(zip, entry.c_str(), 0));
    if (!s.file_) return fail(entry + ": " + zip_strerror(zip));
    return s;
  }

  // false at the end of the part.
  Result<bool> next(std::uint32_t& type, std::string& data) {
    // Header: a type of 1 or 2 bytes and a size of 1 to 4 bytes, each carrying 7 bits low group
    // first, where a set high bit means another byte follows.
    std::uint8_t b;
    auto got = byte(b);
    if (!got) return got.take_error();
    // Running out of input before a record's first byte is the normal end of the part; running out
    // anywhere later is an error, through need().
    if (!*got) return false;
    type = b & 0x7F;
    if ((b & 0x80) != 0) {
      if (auto more = need(b); !more) return more.take_error();
      // Bytes 0x81 0x01 give type 1 | (1 << 7) = 129; the second type byte's high bit is not
      // looked at.
      type |= static_cast<std::uint32_t>(b & 0x7F) << 7;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      if (auto more = need(b); !more) return more.take_error();
      // Bytes 0x94 0x01 give size 20 + (1 << 7) = 148; the loop stops after four bytes even if the
      // fourth has its high bit set.
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    // `data` is reused from record to record, so its capacity carries over; a size of 0 leaves it
    // empty.
    data.clear();
    // A record may straddle chunk boundaries, so the body is copied in pieces, refilling the
    // buffer whenever it is used up.
    while (data.size() < size) {
      if (at_ == buffer_.size()) {
        auto filled = fill();
        if (!filled) return filled.take_error();
        if (!*filled) return fail(entry_ + ": a record runs past the end of the part");
      }
      const std::size_t take = std::min<std::size_t>(size - data.size(), buffer_.size() - at_);
      data.append(buffer_, at_, take);
      at_ += take;
    }
    return true;
  }

 private:
  RecordStream() = default;
  // Returns false once the entry has no more bytes (a read of 0); on a read error the buffer is
  // left at full size, but the error ends reading anyway.
  Result<bool> fill() {
    buffer_.resize(chunk_bytes);
    zip_int64_t got = zip_fread(file_.get(), buffer_.data(), chunk_bytes);
    if (got < 0) return fail(entry_ + ": " + zip_file_strerror(file_.get()));
    buffer_.resize(static_cast<std::size_t>(got));
    at_ = 0;
    return got > 0;
  }
  Result<bool> byte(std::uint8_t& b) {
    if (at_ == buffer_.size()) {
      auto filled = fill();
      if (!filled) return filled.take_error();
      if (!*filled) return false;
    }
    b = static_cast<std::uint8_t>(buffer_[at_++]);
    return true;
  }
  // Turns end-of-part into an error, for bytes that a record header still needs.
  Status need(std::uint8_t& b) {
    auto got = byte(b);
    if (!got) return got.take_error();
    if (!*got) return fail(entry_ + ": a record header runs past the end of the part");
    return ok();
  }

  Handle<zip_file_t, &zip_fclose> file_;
  std::string entry_;
  std::string buffer_;
  std::size_t at_ = 0;
};

class XlsbSheetSource : public RowSource {
 public:
  XlsbSheetSource(const Workbook::Parts& parts, RecordStream stream)
      : parts_(parts), stream_(std::move(stream)) {}

  // Every row is handed out as a run of one. Records are read until finish_row has queued a row or
  // the sheet data ends.
  Result<bool> next_run(SheetRow& row, std::uint64_t& count) override {
    count = 1;
    while (!done_ && !ready_) {
      if (auto step = read_record(); !step) return step.take_error();
    }
    // The last row has no following row header to finish it, so it is flushed here once the stream
    // is done.
    if (done_ && !ready_ && !current_.cells.empty()) finish_row();
    if (!ready_) return false;
    row = std::move(*ready_);
    ready_.reset();
    return true;
  }

 private:
  Status read_record() {
    std::uint32_t type;
    auto got = stream_.next(type, data_);
    if (!got) return got.take_error();
    // Either the end of the part or the end-of-sheet-data record ends the sheet; records after it
    // are never read.
    if (!*got || type == brt_end_sheet_data) {
      done_ = true;
      return ok();
    }
    const std::string_view d = data_;
    if (type == brt_begin_sheet_data) {
      in_data_ = true;
      return ok();
    }
    // Records before the sheet data begins are ignored.
    if (!in_data_) return ok();
    if (type == brt_row_hdr) {
      if (d.size() < 4) return fail("a row header is cut short");
      const std::uint32_t row = u32_at(d, 0);
      if (row >= max_rows) return fail("a row beyond row " + std::to_string(max_rows));
      // A row is only complete once the next row header arrives, so the pending row is queued
      // here. Rows without cells are never queued and never update last_row_, so the order check
      // compares only against rows that held cells.
      if (!current_.cells.empty()) finish_row();
      // Row numbers of rows with cells must strictly increase; a repeated row header fails here
      // too.
      if (any_row_ && row <= last_row_)
        return fail("row " + std::to_string(row + 1) + " comes after row " +
                    std::to_string(last_row_ + 1));
      current_.row = row;
      return ok();
    }
    // Skips every type above 11 except the rich-string cell; type 0, the row header, was handled
    // above.
    if (type > brt_fmla_error && type != brt_cell_rstring) return ok();
    // Blank cells carry only a style, so no cell is recorded for them.
    if (type == brt_cell_blank) return ok();
    if (d.size() < 8) return fail("a cell record is cut short");
    const std::uint32_t column = u32_at(d, 0);
    // The style (XF index) is the low 24 bits of the second 32-bit field.
    const std::uint32_t style = u32_at(d, 4) & 0xFFFFFF;
    if (column >= max_columns) return fail("a cell beyond column XFD");
    Cell cell;
    std::size_t at = 8;
    switch (type) {
      case brt_cell_rk:
        if (d.size() < 12) return fail("a cell record is cut short");
        cell = number(style, rk_value(u32_at(d, 8)));
        break;
      case brt_cell_real:
      case brt_fmla_num:
        if (d.size() < 16) return fail("a cell record is cut short");
        cell = number(style, f64_at(d, 8));
        break;
      // Only the kind is kept; the error code in the record is not read.
      case brt_cell_error:
      case brt_fmla_error:
        cell.kind = CellKind::error;
        break;
      case brt_cell_bool:
      case brt_fmla_bool:
        if (d.size() < 9) return fail("a cell record is cut short");
        cell.kind = CellKind::boolean;
        cell.boolean = d[8] != 0;
        break;
      case brt_cell_st:
      case brt_fmla_string:
        cell.kind = CellKind::text;
        if (!wide_string(d, at, cell.text)) return fail("a text cell does not read");
        break;
      case brt_cell_rstring:
        cell.kind = CellKind::text;
        // Skips the 1-byte flags that precede the text.
        ++at;  // the rich text flags; the runs after the text are not read
        if (!wide_string(d, at, cell.text)) return fail("a text cell does not read");
        break;
      case brt_cell_isst: {
        if (d.size() < 12) return fail("a cell record is cut short");
        const std::uint32_t index = u32_at(d, 8);
        // Shared strings are indexed in the order their records appeared in the strings part.
        if (index >= parts_.shared_strings.size())
          return fail("a cell names shared string " + std::to_string(index) +
                      ", which the workbook lacks");
        cell.kind = CellKind::text;
        cell.text = parts_.shared_strings[index];
        break;
      }
      default:
        return ok();
    }
    // Cells are appended in record order; order_cells sorts them when the row is finished.
    current_.cells.push_back(PlacedCell{column, std::move(cell)});
    return ok();
  }

  // A style past the end of date_styles, or one without a date format, gives a plain number.
  Cell number(std::uint32_t style, double v) const {
    Cell cell;
    cell.number = v;
    if (style < parts_.date_styles.size() && parts_.date_styles[style]) {
      cell.kind = CellKind::date_time;
      // Under the 1904 setting, date_time serials are shifted by date1904_offset_days; plain
      // numbers are left unshifted.
      if (parts_.date1904) cell.number += date1904_offset_days;
    } else {
      cell.kind = CellKind::number;
    }
    return cell;
  }

  // ready_ holds at most one row, since next_run stops reading as soon as this sets it.
  void finish_row() {
    order_cells(current_);
    any_row_ = true;
    last_row_ = current_.row;
    ready_ = std::move(current_);
    current_ = SheetRow{};
  }

  // A reference: the Parts passed in must outlive this source.
  const Workbook::Parts& parts_;
  RecordStream stream_;
  std::string data_;
  bool done_ = false;
  bool in_data_ = false;
  bool any_row_ = false;
  std::uint32_t last_row_ = 0;
  SheetRow current_;
  std::optional<SheetRow> ready_;
};

// Runs f on every record of one part. f's error gets the part name as a prefix, and RecordStream's
// own errors already carry it.
template <class F>
Status each_record(zip_t* zip, const std::string& entry, F&& f) {
  auto stream = RecordStream::open(zip, entry);
  if (!stream) return stream.take_error();
  std::uint32_t type;
  std::string data;
  for (;;) {
    auto got = stream->next(type, data);
    if (!got) return got.take_error();
    if (!*got) return ok();
    if (auto done = f(type, std::string_view(data)); !done)
      return fail(entry + ": " + done.error());
  }
}

}  // namespace

Status read_xlsb_package(Workbook::Parts& parts) {
  zip_t* z = parts.zip.get();
  // The map supplies the workbook part, the relationship targets, and the styles and strings
  // parts; either of the last two may be empty.
  auto map = read_package_map(z, "xl/workbook.bin", "sharedStrings.bin");
  if (!map) return map.take_error();
  auto read_book =
      each_record(z, map->workbook_part, [&](std::uint32_t type, std::string_view d) -> Status {
        if (type == brt_wb_prop && d.size() >= 4) {
          // Only bit 0 of the property flags is read, for the 1904 setting.
          parts.date1904 = (u32_at(d, 0) & 0x01) != 0;
        } else if (type == brt_bundle_sh) {
          // The first 8 bytes of a sheet entry are skipped; the relationship id and the name
          // follow.
          std::size_t at = 8;
          std::string rel_id;
          std::string name;
          if (!wide_string(d, at, rel_id) || !wide_string(d, at, name))
            return fail("a sheet entry does not read");
          // The third field is the sheet's position in the list. A relationship id missing from
          // the map leaves the entry's part empty rather than failing.
          SheetEntry entry{name, {}, parts.sheets.size()};
          auto target = map->targets.find(rel_id);
          if (target != map->targets.end()) entry.part = target->second;
          parts.sheet_names.push_back(std::move(name));
          parts.sheets.push_back(std::move(entry));
        }
        return ok();
      });
  if (!read_book) return read_book;
  if (!map->styles_part.empty()) {
    // Format ids collected in this pass are resolved only after the whole part is read, so format
    // records may come before or after the XFs.
    std::map<std::uint32_t, bool> custom_date;
    std::vector<std::uint32_t> formats;
    bool in_cell_xfs = false;
    auto read_styles =
        each_record(z, map->styles_part, [&](std::uint32_t type, std::string_view d) -> Status {
          if (type == brt_fmt && d.size() >= 2) {
            std::size_t at = 2;
            std::string code;
            // A format code that fails to read is skipped without error; its id then falls back to
            // the built-in check.
            if (wide_string(d, at, code)) custom_date[u16_at(d, 0)] = is_date_format_code(code);
          } else if (type == brt_begin_cell_xfs) {
            in_cell_xfs = true;
          } else if (type == brt_end_cell_xfs) {
            in_cell_xfs = false;
          } else if (type == brt_xf && in_cell_xfs && d.size() >= 4) {
            formats.push_back(u16_at(d, 2));
          }
          return ok();
        });
    if (!read_styles) return read_styles;
    for (std::uint32_t id : formats) {
      auto custom = custom_date.find(id);
      // A custom format with the same id wins over the built-in table.
      parts.date_styles.push_back(custom != custom_date.end() ? custom->second
                                                              : is_builtin_date_format(id));
    }
  }
  if (!map->strings_part.empty()) {
    auto read_strings =
        each_record(z, map->strings_part, [&](std::uint32_t type, std::string_view d) -> Status {
          if (type != brt_sst_item) return ok();
          // Skips the 1-byte flags; an empty record cannot hold even those, so it fails.
          std::size_t at = 1;  // the rich text and phonetic flags
          std::string text;
          if (d.empty() || !wide_string(d, at, text)) return fail("a shared string does not read");
          parts.shared_strings.push_back(std::move(text));
          return ok();
        });
    if (!read_strings) return read_strings;
  }
  return ok();
}

Result<std::unique_ptr<RowSource>> xlsb_sheet_source(const Workbook::Parts& parts,
                                                     const std::string& part) {
  auto stream = RecordStream::open(parts.zip.get(), part);
  if (!stream) return stream.take_error();
  // The source holds `parts` by reference; the caller keeps it alive while rows are read.
  return std::unique_ptr<RowSource>(std::make_unique<XlsbSheetSource>(parts, std::move(*stream)));
}

}  // namespace dv::xlsx
