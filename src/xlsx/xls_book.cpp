// Excel 97-2003 workbooks: a compound file (sectors, a FAT, a directory)
// whose "Workbook" stream holds BIFF8 records: the globals (sheet list,
// shared strings, number formats, cell formats, the 1904 setting), then one
// substream per sheet with its cell records.
#include "xlsx/xls_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "xlsx/binary_fields.h"
#include "xlsx/number_formats.h"
#include "xlsx/serial_date.h"
#include "xlsx/workbook_parts.h"

namespace dv::xlsx {

// The XlsBook owns the file descriptor that open_xls_book opened, so it is closed here once the
// last shared owner, the workbook or a sheet source, lets go; a negative fd means nothing was
// opened.
XlsBook::~XlsBook() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Values a FAT entry can hold instead of a next sector id: the end of a chain, and a sector in no
// chain.
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t free_sector = 0xFFFFFFFF;
// Caps how much RecordReader::fill reads with one pread over consecutive sectors.
constexpr std::size_t buffer_bytes = 64 * 1024;

// BIFF8 record types.
constexpr std::uint16_t rec_bof = 0x0809;
constexpr std::uint16_t rec_eof = 0x000A;
constexpr std::uint16_t rec_continue = 0x003C;
constexpr std::uint16_t rec_boundsheet = 0x0085;
constexpr std::uint16_t rec_sst = 0x00FC;
constexpr std::uint16_t rec_format = 0x041E;
constexpr std::uint16_t rec_xf = 0x00E0;
constexpr std::uint16_t rec_datemode = 0x0022;
constexpr std::uint16_t rec_filepass = 0x002F;
constexpr std::uint16_t rec_number = 0x0203;
constexpr std::uint16_t rec_rk = 0x027E;
constexpr std::uint16_t rec_mulrk = 0x00BD;
constexpr std::uint16_t rec_labelsst = 0x00FD;
constexpr std::uint16_t rec_label = 0x0204;
constexpr std::uint16_t rec_boolerr = 0x0205;
constexpr std::uint16_t rec_formula = 0x0006;
constexpr std::uint16_t rec_string = 0x0207;

// UTF-16LE code units (or Latin-1 bytes) to UTF-8; a character split
// between two records carries its decoder over.
void append_chars(std::string& out, std::string_view bytes, bool wide, Utf16Decoder& decoder) {
  // A narrow string is one byte per character, each taken as a Latin-1 code point and written as
  // UTF-8.
  if (!wide) {
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return;
  }
  // Code units are taken two bytes at a time, so an odd trailing byte is dropped; the decoder is
  // passed in so a surrogate pair split across calls still joins.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) decoder.put(out, u16_at(bytes, i));
}

// ---- compound file ----------------------------------------------------------

Status read_at(int fd, std::uint64_t offset, char* out, std::size_t n) {
  // pread may return fewer bytes than asked, so this loops until all n bytes are in; EINTR
  // retries, and a zero return means the file ended first.
  while (n > 0) {
    ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    }
    if (got == 0) return fail("the file ends inside a sector");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return ok();
}

// Reads the compound file's header and its whole FAT into memory on open(); after that, chain()
// follows sector ids through the FAT, read_chain() reads them, directory() lists the entries, and
// read_small() reads streams held in the mini stream.
class CompoundFile {
 public:
  CompoundFile(int fd, std::uint64_t file_bytes) : fd_(fd), file_bytes_(file_bytes) {}

  // Must run before any other method, since it fills the sector size and the FAT that the others
  // rely on.
  Status open() {
    header_.resize(512);
    // The header fills the first 512 bytes, so a shorter file cannot hold one.
    if (file_bytes_ < 512) return fail("the file is too short for an Excel 97-2003 workbook");
    if (auto r = read_at(fd_, 0, header_.data(), 512); !r) return r;
    if (header_.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
      return fail("the file is not a compound document");
    const std::uint16_t shift = u16_at(header_, 0x1E);
    const std::uint16_t mini_shift = u16_at(header_, 0x20);
    // Only sectors of 512 or 4096 bytes and mini sectors of 64 bytes are accepted; read_small
    // relies on the fixed 64.
    if ((shift != 9 && shift != 12) || mini_shift != 6)
      return fail("the compound document's sector sizes are not valid");
    sector_bytes_ = 1u << shift;
    // The DIFAT: 109 FAT sectors in the header, the rest in a chain.
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t fat_count = u32_at(header_, 0x2C);
    // At most 109 FAT sector ids sit in the header; the count field can ask for fewer.
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i)
      fat_sectors.push_back(u32_at(header_, 0x4C + 4 * i));
    std::uint32_t difat = u32_at(header_, 0x44);
    std::string sector(sector_bytes_, '\0');
    // Each DIFAT sector holds sector_bytes/4 - 1 FAT sector ids and, in its last slot, the next
    // DIFAT sector: with 512-byte sectors that is 127 ids and a link. The guard allows no more
    // hops than the file has sectors, so a looping chain fails.
    for (std::uint32_t guard = 0; fat_sectors.size() < fat_count && difat < end_of_chain; ++guard) {
      if (guard > max_sectors()) return fail("the compound document's sector table loops");
      if (auto r = read_sector(difat, sector); !r) return r;
      const std::size_t per = sector_bytes_ / 4 - 1;
      for (std::size_t i = 0; i < per && fat_sectors.size() < fat_count; ++i)
        fat_sectors.push_back(u32_at(sector, 4 * i));
      difat = u32_at(sector, 4 * per);
    }
    for (std::uint32_t sid : fat_sectors) {
      if (auto r = read_sector(sid, sector); !r) return r;
      // Each FAT sector adds sector_bytes/4 entries; fat_[sid] is the sector that follows sid in
      // its chain.
      for (std::size_t i = 0; i < sector_bytes_ / 4; ++i) fat_.push_back(u32_at(sector, 4 * i));
    }
    return ok();
  }

  std::uint32_t sector_bytes() const { return sector_bytes_; }
  std::uint32_t mini_cutoff() const { return u32_at(header_, 0x38); }

  // Follows fat_ from start until the end mark. An id past the FAT, a free sector, or a chain
  // longer than the FAT has entries (which only a loop can make) fails.
  Result<std::vector<std::uint32_t>> chain(std::uint32_t start) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t sid = start; sid != end_of_chain;) {
      if (sid >= fat_.size() || sid == free_sector || out.size() > fat_.size())
        return fail("a sector chain of the compound document is broken");
      out.push_back(sid);
      sid = fat_[sid];
    }
    return out;
  }

  // Reads whole sectors, stopping once limit bytes are in and trimming the excess; a stream of 700
  // bytes in 512-byte sectors reads two sectors, 1024 bytes, cut to 700.
  Result<std::string> read_chain(std::uint32_t start, std::uint64_t limit) const {
    auto sids = chain(start);
    if (!sids) return sids.take_error();
    std::string out;
    std::string sector(sector_bytes_, '\0');
    for (std::uint32_t sid : *sids) {
      if (out.size() >= limit) break;
      if (auto r = read_sector(sid, sector); !r) return r.take_error();
      out += sector;
    }
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  struct Entry {
    std::string name;
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  Result<std::vector<Entry>> directory() const {
    // The directory is itself a chain starting at the sector the header names, read to its end;
    // each 128-byte slot is one entry.
    auto bytes = read_chain(u32_at(header_, 0x30), ~std::uint64_t{0});
    if (!bytes) return bytes.take_error();
    std::vector<Entry> entries;
    for (std::size_t at = 0; at + 128 <= bytes->size(); at += 128) {
      std::string_view e(bytes->data() + at, 128);
      Entry entry;
      // The name length counts bytes including the two-byte terminator, capped at the 64-byte name
      // field; the terminator is dropped before decoding.
      std::uint16_t name_bytes = std::min<std::uint16_t>(u16_at(e, 0x40), 64);
      Utf16Decoder decoder;
      if (name_bytes >= 2) append_chars(entry.name, e.substr(0, name_bytes - 2), true, decoder);
      decoder.finish(entry.name);
      entry.type = static_cast<std::uint8_t>(e[0x42]);
      entry.start = u32_at(e, 0x74);
      // With 512-byte sectors only the low 32 bits of the size are taken; with 4096-byte sectors
      // the high word is joined in.
      entry.size = sector_bytes_ == 512
                       ? u32_at(e, 0x78)
                       : (static_cast<std::uint64_t>(u32_at(e, 0x7C)) << 32) | u32_at(e, 0x78);
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  // A stream below the cutoff, from the mini stream held by the root entry.
  Result<std::string> read_small(const Entry& root, const Entry& stream) const {
    // The mini stream is the root entry's chain cut to the root's size; the mini FAT is a plain
    // chain read whole.
    auto mini = read_chain(root.start, root.size);
    if (!mini) return mini.take_error();
    auto mini_fat_bytes = read_chain(u32_at(header_, 0x3C), ~std::uint64_t{0});
    if (!mini_fat_bytes) return mini_fat_bytes.take_error();
    std::string out;
    std::size_t guard = 0;
    // Mini sector sid sits at byte sid*64 of the mini stream, and its successor is the sid-th
    // 32-bit entry of the mini FAT. Any id outside either fails, and the guard counts hops so a
    // loop cannot run forever.
    for (std::uint32_t sid = stream.start; sid != end_of_chain && out.size() < stream.size;) {
      if (static_cast<std::uint64_t>(sid) * 64 + 64 > mini->size() ||
          4 * static_cast<std::size_t>(sid) + 4 > mini_fat_bytes->size() || ++guard > mini->size())
        return fail("a mini sector chain of the compound document is broken");
      out.append(*mini, static_cast<std::size_t>(sid) * 64, 64);
      sid = u32_at(*mini_fat_bytes, 4 * static_cast<std::size_t>(sid));
    }
    if (out.size() < stream.size) return fail("the workbook stream is cut short");
    out.resize(stream.size);
    return out;
  }

 private:
  // One more than the sectors the file can hold, used as a bound on chain walks.
  std::uint64_t max_sectors() const { return file_bytes_ / sector_bytes_ + 1; }
  Status read_sector(std::uint32_t sid, std::string& out) const {
    // Sector sid starts at (sid + 1) * sector size because the first sector-sized block holds the
    // header: with 512-byte sectors, sector 0 is at byte 512.
    const std::uint64_t offset = (static_cast<std::uint64_t>(sid) + 1) * sector_bytes_;
    if (sid >= end_of_chain - 1 || offset + sector_bytes_ > file_bytes_ + sector_bytes_)
      return fail("a sector of the compound document lies beyond its end");
    // Zeroing first leaves the tail of a short last sector as zeros rather than bytes of the
    // previous sector.
    std::fill(out.begin(), out.end(), '\0');
    // The last sector may be short in files cut at their data's end.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(sector_bytes_, file_bytes_ > offset ? file_bytes_ - offset : 0));
    return read_at(fd_, offset, out.data(), n);
  }

  int fd_;
  std::uint64_t file_bytes_;
  std::uint32_t sector_bytes_ = 512;
  std::string header_;
  std::vector<std::uint32_t> fat_;
};

// ---- BIFF records -------------------------------------------------------------

// Reads the records of the workbook stream from a position, through a
// 64 KiB buffer over runs of consecutive sectors.
class RecordReader {
 public:
  // pos is a byte position in the workbook stream, not in the file; 0 reads the globals, a sheet's
  // recorded offset reads that sheet.
  RecordReader(const XlsBook& book, std::uint64_t pos) : book_(book), pos_(pos) {}

  // false at the end of the stream.
  Result<bool> next(std::uint16_t& type, std::string& data) {
    char header[4];
    // Fewer than 4 bytes left means no further record header, and that is the end rather than an
    // error.
    if (pos_ + 4 > book_.stream_bytes) return false;
    if (auto r = read(header, 4); !r) return r.take_error();
    type = u16_at(std::string_view(header, 4), 0);
    const std::uint16_t length = u16_at(std::string_view(header, 4), 2);
    // A record is a 2-byte type and a 2-byte length followed by that many data bytes, so no record
    // holds more than 65535 bytes.
    if (pos_ + length > book_.stream_bytes) return fail("a record runs past the end of the stream");
    data.resize(length);
    if (auto r = read(data.data(), length); !r) return r.take_error();
    return true;
  }

  // The type of the next record, without reading it; 0 at the end.
  Result<std::uint16_t> peek_type() {
    // Reads only the type and then restores pos_, so the following next() returns this same
    // record.
    if (pos_ + 4 > book_.stream_bytes) return std::uint16_t{0};
    char header[2];
    const std::uint64_t at = pos_;
    if (auto r = read(header, 2); !r) return r.take_error();
    pos_ = at;
    return u16_at(std::string_view(header, 2), 0);
  }

 private:
  Status read(char* out, std::size_t n) {
    while (n > 0) {
      // The buffer is refilled only when pos_ leaves the bytes it covers; a read spanning two runs
      // of sectors refills midway.
      if (pos_ < buffer_start_ || pos_ >= buffer_start_ + buffer_.size()) {
        if (auto r = fill(); !r) return r;
      }
      const std::size_t at = static_cast<std::size_t>(pos_ - buffer_start_);
      const std::size_t take = std::min(n, buffer_.size() - at);
      std::memcpy(out, buffer_.data() + at, take);
      out += take;
      n -= take;
      pos_ += take;
    }
    return ok();
  }

  Status fill() {
    // A stream read from the mini stream is already whole in memory and serves as the single
    // buffer starting at stream byte 0.
    if (!book_.small_stream.empty() || book_.sectors.empty()) {
      buffer_start_ = 0;
      buffer_ = book_.small_stream;
      if (pos_ >= buffer_.size()) return fail("the workbook stream is cut short");
      return ok();
    }
    const std::uint32_t size = book_.sector_bytes;
    // Gathers sectors from the one holding pos_ while their file ids stay consecutive, up to 64
    // KiB. With 512-byte sectors listed as 10, 11, 12, 40 and pos_ 700, the index is 1, the run is
    // sectors 11 and 12, and one read at file byte 6144 fills stream bytes 512 to 1535.
    std::size_t index = static_cast<std::size_t>(pos_ / size);
    if (index >= book_.sectors.size()) return fail("the workbook stream is cut short");
    std::size_t run = 1;
    while (index + run < book_.sectors.size() && run * size < buffer_bytes &&
           book_.sectors[index + run] == book_.sectors[index] + run)
      ++run;
    buffer_.resize(run * size);
    buffer_start_ = static_cast<std::uint64_t>(index) * size;
    const std::uint64_t offset = (static_cast<std::uint64_t>(book_.sectors[index]) + 1) * size;
    std::size_t want = buffer_.size();
    // The last sector may be short in a file cut at its data's end.
    if (offset + want > book_.file_bytes)
      want = offset < book_.file_bytes ? static_cast<std::size_t>(book_.file_bytes - offset) : 0;
    buffer_.resize(want);
    if (want == 0) return fail("the workbook stream is cut short");
    return read_at(book_.fd, offset, buffer_.data(), want);
  }

  const XlsBook& book_;
  std::uint64_t pos_;
  std::uint64_t buffer_start_ = 0;
  std::string buffer_;
};

// A record's bytes followed by those of its CONTINUE records, read across
// their boundaries; character data that crosses one starts again with a
// flags byte.
class ContinuedBytes {
 public:
  // Chunks are the first record's data and then each CONTINUE record's data, in stream order;
  // reads past one chunk go on into the next.
  void add(std::string chunk) { chunks_.push_back(std::move(chunk)); }
  bool empty() const { return chunks_.empty(); }

  // Each reader returns false once every chunk is used up, leaving the output unset.
  bool u8(std::uint8_t& v) {
    if (!advance()) return false;
    v = static_cast<std::uint8_t>(chunks_[chunk_][at_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint8_t lo, hi;
    if (!u8(lo) || !u8(hi)) return false;
    v = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t lo, hi;
    if (!u16(lo) || !u16(hi)) return false;
    v = lo | (static_cast<std::uint32_t>(hi) << 16);
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (!advance()) return false;
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, chunks_[chunk_].size() - at_));
      at_ += take;
      n -= take;
    }
    return true;
  }
  // An XLUnicodeRichExtendedString (or, without rich and extended parts, an
  // XLUnicodeString) whose character count has been read.
  bool chars(std::uint16_t count, std::string& out) {
    std::uint8_t flags;
    if (!u8(flags)) return false;
    bool wide = (flags & 0x01) != 0;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if ((flags & 0x08) != 0 && !u16(runs)) return false;
    if ((flags & 0x04) != 0 && !u32(ext)) return false;
    Utf16Decoder decoder;
    std::size_t left = count;
    bool first = true;
    while (left > 0) {
      // When the characters run into the next chunk, that chunk opens with a fresh flags byte
      // whose low bit alone resets the width. For five narrow characters with three bytes left,
      // three are read, then a flags byte of 0x01 makes the last two four bytes of UTF-16.
      if (at_ >= chunks_[chunk_].size() || (!first && at_ == 0)) {
        if (at_ >= chunks_[chunk_].size()) {
          if (chunk_ + 1 >= chunks_.size()) return false;
          ++chunk_;
          at_ = 0;
        }
        std::uint8_t again = static_cast<std::uint8_t>(chunks_[chunk_][at_++]);
        wide = (again & 0x01) != 0;
      }
      first = false;
      const std::size_t unit = wide ? 2 : 1;
      const std::size_t fits = (chunks_[chunk_].size() - at_) / unit;
      const std::size_t take = std::min(left, fits);
      // Nothing fits when a chunk ends one byte short of a whole wide unit, and the read then
      // fails instead of looping.
      if (take == 0) return false;
      append_chars(out, std::string_view(chunks_[chunk_]).substr(at_, take * unit), wide, decoder);
      at_ += take * unit;
      left -= take;
    }
    decoder.finish(out);
    // Runs take 4 bytes each; the extension is skipped by its stated size.
    return skip(4ull * runs) && skip(ext);
  }

 private:
  bool advance() {
    while (chunk_ < chunks_.size() && at_ >= chunks_[chunk_].size()) {
      ++chunk_;
      at_ = 0;
    }
    return chunk_ < chunks_.size();
  }
  std::vector<std::string> chunks_;
  std::size_t chunk_ = 0;
  std::size_t at_ = 0;
};

// A record and the CONTINUE records after it.
Result<ContinuedBytes> with_continues(RecordReader& reader, std::string first) {
  ContinuedBytes bytes;
  bytes.add(std::move(first));
  for (;;) {
    auto type = reader.peek_type();
    if (!type) return type.take_error();
    if (*type != rec_continue) return bytes;
    std::uint16_t t;
    std::string data;
    auto got = reader.next(t, data);
    if (!got) return got.take_error();
    bytes.add(std::move(data));
  }
}

// Reads the globals substream from stream position 0 up to its EOF: the date system, the cell
// formats, custom number formats, the sheet list and the shared strings into the book.
Status read_globals(XlsBook& book) {
  RecordReader reader(book, 0);
  std::uint16_t type;
  std::string data;
  auto got = reader.next(type, data);
  if (!got) return got.take_error();
  if (!*got || type != rec_bof || data.size() < 4)
    return fail("the workbook stream does not start with a BOF record");
  // The BOF's first field is the BIFF version; only 0x0600 goes on.
  if (u16_at(data, 0) != 0x0600)
    return fail("only Excel 97-2003 (BIFF8) workbooks are read, not older ones");
  // Number format ids map to whether their code shows a date, and each XF record adds its format
  // id in record order, so an XF's index is its cell format index.
  std::map<std::uint16_t, bool> custom_date;
  std::vector<std::uint16_t> xf_formats;
  for (;;) {
    got = reader.next(type, data);
    if (!got) return got.take_error();
    if (!*got || type == rec_eof) break;
    switch (type) {
      case rec_filepass:
        return fail("the workbook is protected by a password");
      case rec_datemode:
        if (data.size() >= 2) book.date1904 = u16_at(data, 0) != 0;
        break;
      case rec_xf:
        // Only the format id at byte 2 of the XF is kept.
        if (data.size() >= 4) xf_formats.push_back(u16_at(data, 2));
        break;
      case rec_format: {
        if (data.size() < 5) break;
        ContinuedBytes bytes;
        // The FORMAT record is format id, character count, then the string from byte 4 with its
        // flags byte; a code that does not read is left out of the map.
        bytes.add(data.substr(4));
        std::string code;
        if (bytes.chars(u16_at(data, 2), code))
          custom_date[u16_at(data, 0)] = is_date_format_code(code);
        break;
      }
      case rec_boundsheet: {
        if (data.size() < 8) break;
        // Byte 5 is the sheet kind, byte 6 the name's character count, and the name from byte 7;
        // bytes 0 to 3 are the sheet's BOF position in the stream.
        const std::uint8_t kind = static_cast<std::uint8_t>(data[5]);
        ContinuedBytes bytes;
        bytes.add(data.substr(7));
        std::string name;
        if (!bytes.chars(static_cast<std::uint8_t>(data[6]), name))
          return fail("a sheet name does not read");
        // Chart and macro sheets hold no cells; they are listed all the same.
        book.sheets.push_back({std::move(name), kind == 0 ? u32_at(data, 0) : 0u});
        break;
      }
      case rec_sst: {
        // The shared string table commonly spans CONTINUE records, and a string can be split
        // across them; both are handled by reading through ContinuedBytes.
        auto bytes = with_continues(reader, data);
        if (!bytes) return bytes.take_error();
        std::uint32_t total, unique;
        if (!bytes->u32(total) || !bytes->u32(unique))
          return fail("the shared strings do not read");
        // The unique count, not the total count, is how many strings follow; LABELSST cells index
        // into this vector.
        for (std::uint32_t i = 0; i < unique; ++i) {
          std::uint16_t count;
          std::string text;
          if (!bytes->u16(count) || !bytes->chars(count, text))
            return fail("shared string " + std::to_string(i) + " does not read");
          book.shared_strings.push_back(std::move(text));
        }
        break;
      }
      default:
        break;
    }
  }
  // Resolved only after the last record, so FORMAT records are taken into account whatever their
  // place relative to the XF records; ids without a custom code fall back to the built-in date
  // formats.
  for (std::uint16_t id : xf_formats) {
    auto custom = custom_date.find(id);
    book.date_styles.push_back(custom != custom_date.end() ? custom->second
                                                           : is_builtin_date_format(id));
  }
  return ok();
}

// ---- sheet cells ------------------------------------------------------------

class XlsSheetSource : public RowSource {
 public:
  // book_ is declared before reader_, so it is set before reader_ takes *book_; has_cells false
  // makes the source report the end at once.
  XlsSheetSource(std::shared_ptr<const XlsBook> book, std::uint32_t offset, bool has_cells)
      : book_(std::move(book)), reader_(*book_, offset), done_(!has_cells) {}

  // Must run before next_run: it reads the sheet's BOF so that later reads start on cell records.
  Status start() {
    if (done_) return ok();
    std::uint16_t type;
    std::string data;
    auto got = reader_.next(type, data);
    if (!got) return got.take_error();
    if (!*got || type != rec_bof) return fail("the sheet does not start with a BOF record");
    return ok();
  }

  // Excel 97-2003 rows never repeat, so count is always 1. Records are read until put completes a
  // row; after EOF the last gathered row is flushed.
  Result<bool> next_run(SheetRow& row, std::uint64_t& count) override {
    count = 1;
    while (!done_) {
      auto step = read_record();
      if (!step) return step.take_error();
      if (ready_) {
        row = std::move(*ready_);
        ready_.reset();
        return true;
      }
    }
    if (!current_.cells.empty()) {
      finish_row();
      row = std::move(*ready_);
      ready_.reset();
      return true;
    }
    return false;
  }

 private:
  // Reads one record and files any cell it holds; records that are too short or of other types are
  // passed over.
  Status read_record() {
    std::uint16_t type;
    auto got = reader_.next(type, data_);
    if (!got) return got.take_error();
    if (!*got || type == rec_eof) {
      done_ = true;
      return ok();
    }
    const std::string_view d = data_;
    switch (type) {
      case rec_number:
        // NUMBER: row, column and XF index, then an 8-byte double from byte 6.
        if (d.size() >= 14)
          return put(u16_at(d, 0), u16_at(d, 2), number(u16_at(d, 4), f64_at(d, 6)));
        break;
      case rec_rk:
        if (d.size() >= 10)
          return put(u16_at(d, 0), u16_at(d, 2), number(u16_at(d, 4), rk_value(u32_at(d, 6))));
        break;
      case rec_mulrk: {
        if (d.size() < 6) break;
        const std::uint16_t r = u16_at(d, 0);
        std::uint16_t c = u16_at(d, 2);
        // MULRK: row and first column, then 6-byte entries (XF index, RK value) on consecutive
        // columns, with the last column in the final 2 bytes. An 18-byte record holds entries at
        // bytes 4 and 10, two cells.
        for (std::size_t at = 4; at + 6 <= d.size() - 2; at += 6, ++c) {
          if (auto s = put(r, c, number(u16_at(d, at), rk_value(u32_at(d, at + 2)))); !s) return s;
        }
        break;
      }
      case rec_labelsst: {
        if (d.size() < 10) break;
        // LABELSST: row, column, XF index, then a 32-bit index into the shared strings from byte
        // 6.
        const std::uint32_t index = u32_at(d, 6);
        if (index >= book_->shared_strings.size())
          return fail("a cell names shared string " + std::to_string(index) +
                      ", which the workbook lacks");
        Cell cell;
        cell.kind = CellKind::text;
        cell.text = book_->shared_strings[index];
        return put(u16_at(d, 0), u16_at(d, 2), std::move(cell));
      }
      case rec_label: {
        if (d.size() < 9) break;
        ContinuedBytes bytes;
        // LABEL: the character count at byte 6, then the string from byte 8 with its flags byte.
        bytes.add(std::string(d.substr(8)));
        Cell cell;
        cell.kind = CellKind::text;
        if (!bytes.chars(u16_at(d, 6), cell.text)) return fail("a text cell does not read");
        return put(u16_at(d, 0), u16_at(d, 2), std::move(cell));
      }
      case rec_boolerr: {
        if (d.size() < 8) break;
        Cell cell;
        // BOOLERR: byte 6 is the value and byte 7 says whether it is an error code rather than a
        // boolean; the error's code is not kept.
        if (d[7] != 0) {
          cell.kind = CellKind::error;
        } else {
          cell.kind = CellKind::boolean;
          cell.boolean = d[6] != 0;
        }
        return put(u16_at(d, 0), u16_at(d, 2), std::move(cell));
      }
      case rec_formula:
        if (d.size() >= 20) return formula(d);
        break;
      default:
        break;
    }
    return ok();
  }

  // A formula's cached result; a text result follows in a STRING record.
  Status formula(std::string_view d) {
    const std::uint16_t r = u16_at(d, 0), c = u16_at(d, 2);
    // The result field is bytes 6 to 13; unless its last two bytes are both 0xFF it is a double,
    // shown through the formula's XF like a NUMBER.
    if (static_cast<unsigned char>(d[12]) != 0xFF || static_cast<unsigned char>(d[13]) != 0xFF)
      return put(r, c, number(u16_at(d, 4), f64_at(d, 6)));
    Cell cell;
    switch (d[6]) {
      // A text result lies in the next record if that is a STRING (character count, then the
      // string, possibly continued); when there is none, or it is too short, the cell is not
      // stored.
      case 0: {
        auto type = reader_.peek_type();
        if (!type) return type.take_error();
        if (*type != rec_string) return ok();
        std::uint16_t t;
        std::string data;
        auto got = reader_.next(t, data);
        if (!got) return got.take_error();
        if (data.size() < 3) return ok();
        auto bytes = with_continues(reader_, data.substr(2));
        if (!bytes) return bytes.take_error();
        cell.kind = CellKind::text;
        if (!bytes->chars(u16_at(data, 0), cell.text))
          return fail("a formula's text does not read");
        break;
      }
      case 1:
        cell.kind = CellKind::boolean;
        cell.boolean = d[8] != 0;
        break;
      case 2:
        cell.kind = CellKind::error;
        break;
      case 3:
        // An empty text result, stored as a text cell with no text.
        cell.kind = CellKind::text;
        break;
      // Other result types store no cell.
      default:
        return ok();
    }
    return put(r, c, std::move(cell));
  }

  // An XF whose format shows a date makes a date-time cell, moved from the 1904 to the 1900 system
  // when the workbook uses 1904; an XF index beyond the table gives a plain number.
  Cell number(std::uint16_t xf, double v) const {
    Cell cell;
    cell.number = v;
    if (xf < book_->date_styles.size() && book_->date_styles[xf]) {
      cell.kind = CellKind::date_time;
      if (book_->date1904) cell.number += date1904_offset_days;
    } else {
      cell.kind = CellKind::number;
    }
    return cell;
  }

  // Cells come grouped by row, rows ascending. A cell on a new row finishes the current one into
  // ready_, and a lower row number fails. The first cell of a sheet only sets current_.row.
  Status put(std::uint16_t row, std::uint16_t column, Cell cell) {
    if (!current_.cells.empty() && row != current_.row) {
      if (row < current_.row)
        return fail("row " + std::to_string(row + 1) + " comes after row " +
                    std::to_string(current_.row + 1));
      finish_row();
    }
    current_.row = row;
    current_.cells.push_back(PlacedCell{column, std::move(cell)});
    return ok();
  }

  void finish_row() {
    // Each row is passed through order_cells before a caller sees it.
    order_cells(current_);
    ready_ = std::move(current_);
    current_ = SheetRow{};
  }

  std::shared_ptr<const XlsBook> book_;
  RecordReader reader_;
  bool done_;
  std::string data_;
  SheetRow current_;
  std::optional<SheetRow> ready_;
};

}  // namespace

Result<std::shared_ptr<const XlsBook>> open_xls_book(const std::filesystem::path& path,
                                                     Workbook::Parts& parts) {
  auto book = std::make_shared<XlsBook>();
  // The descriptor goes into the book at once so that the book's destructor closes it on every
  // failure below.
  book->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (book->fd < 0)
    return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  struct stat info {};
  if (::fstat(book->fd, &info) != 0)
    return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  book->file_bytes = static_cast<std::uint64_t>(info.st_size);
  CompoundFile file(book->fd, book->file_bytes);
  if (auto opened = file.open(); !opened) return opened.take_error();
  auto entries = file.directory();
  if (!entries) return entries.take_error();
  // Entry 0 must be the root (type 5), whose chain holds the mini stream.
  if (entries->empty() || (*entries)[0].type != 5)
    return fail("the compound document has no root entry");
  auto named = [&](std::string_view want) {
    return std::find_if(entries->begin(), entries->end(), [&](const CompoundFile::Entry& e) {
      // Stream entries (type 2) are matched by name, ignoring case.
      return e.type == 2 &&
             std::equal(e.name.begin(), e.name.end(), want.begin(), want.end(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
  };
  auto stream = named("Workbook");
  if (stream == entries->end()) {
    // A "Book" stream without a "Workbook" one marks an older BIFF version.
    if (named("Book") != entries->end())
      return fail("only Excel 97-2003 (BIFF8) workbooks are read, not older ones");
    return fail("the compound document holds no workbook stream");
  }
  book->sector_bytes = file.sector_bytes();
  book->stream_bytes = stream->size;
  // A stream below the cutoff lives in the mini stream and is read whole into memory; a larger one
  // keeps only its sector list and is read through RecordReader's buffer as needed.
  if (stream->size < file.mini_cutoff()) {
    auto bytes = file.read_small((*entries)[0], *stream);
    if (!bytes) return bytes.take_error();
    book->small_stream = std::move(*bytes);
  } else {
    auto sids = file.chain(stream->start);
    if (!sids) return sids.take_error();
    // The chain must hold at least the stream's stated size.
    if (static_cast<std::uint64_t>(sids->size()) * file.sector_bytes() < stream->size)
      return fail("the workbook stream is cut short");
    book->sectors = std::move(*sids);
  }
  if (auto globals = read_globals(*book); !globals) return globals.take_error();
  for (std::size_t i = 0; i < book->sheets.size(); ++i) {
    parts.sheet_names.push_back(book->sheets[i].name);
    // Sheets have no zip part; the ordinal is the index into book->sheets that xls_sheet_source
    // uses.
    parts.sheets.push_back(SheetEntry{book->sheets[i].name, {}, i});
  }
  parts.date1904 = book->date1904;
  return std::shared_ptr<const XlsBook>(std::move(book));
}

Result<std::unique_ptr<RowSource>> xls_sheet_source(std::shared_ptr<const XlsBook> book,
                                                    std::size_t ordinal) {
  // An offset of 0, given to sheets that are not worksheets, makes the source start finished, with
  // no records read.
  const std::uint32_t offset = book->sheets[ordinal].offset;
  auto source = std::make_unique<XlsSheetSource>(std::move(book), offset, offset != 0);
  if (auto started = source->start(); !started) return started.take_error();
  return std::unique_ptr<RowSource>(std::move(source));
}

}  // namespace dv::xlsx
