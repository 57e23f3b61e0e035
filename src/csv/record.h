// Record: the fields of one CSV record.
//
// All fields live back to back in one byte buffer with their end offsets
// beside it, so reading a record into a reused Record allocates nothing once
// its buffers have grown. Views returned by operator[] stay valid until the
// record is changed. A plain value type; not thread-safe for writes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dv::csv {

class Record {
 public:
  Record() = default;
  Record(std::initializer_list<std::string_view> fields) {
    for (std::string_view f : fields) push_field(f);
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }

  // All fields back to back, and where each one ends in it: for callers
  // that go through every field of many records.
  std::string_view bytes() const { return data_; }
  std::span<const std::size_t> ends() const { return ends_; }

  void clear() {
    data_.clear();
    ends_.clear();
  }
  void push_field(std::string_view field) {
    data_.append(field);
    ends_.push_back(data_.size());
  }

  bool operator==(const Record& other) const {
    return data_ == other.data_ && ends_ == other.ends_;
  }

 private:
  friend class Reader;
  friend void split_record(std::string_view raw, char delimiter, Record& record);
  // The reader appends the current field's bytes piece by piece.
  void append_bytes(std::string_view bytes) { data_.append(bytes); }
  void append_byte(char c) { data_.push_back(c); }
  void end_field() { ends_.push_back(data_.size()); }

  std::string data_;
  std::vector<std::size_t> ends_;
};

}  // namespace dv::csv
