/*
 * Appends CSV records to a caller's string. It sizes the string once for the case where no field
 * is quoted and copies fields and delimiters into that reserved space. Around a field that needs
 * quotes, it shrinks the string to the bytes written, appends the quoted field and reserves room
 * again for what remains.
 */
#include "csv/record_text.h"

#include <array>
#include <cstring>

namespace dv::csv {

RecordText::RecordText(char delimiter)
    : delimiter_(delimiter), needs_quotes_(std::array<char, 4>{delimiter, '"', '\r', '\n'}) {}

void RecordText::append(std::string& out, std::span<const std::string_view> fields,
                        std::span<const char> checked) const {
  // Written this way because the bare record would be just "\n", which reads back as a blank line.
  if (fields.size() == 1 && fields[0].empty()) {
    out.append("\"\"\n");
    return;
  }
  // Room for every field unquoted; a quoted field grows the string itself.
  std::size_t bound = fields.size() + 1;
  for (std::string_view f : fields) bound += f.size();
  std::size_t used = out.size();
  // For the fields "ab" and "c" the bound is 2 + 1 + 3 = 6 bytes, against the 5 of "ab,c\n"; the
  // closing resize drops the spare byte.
  out.resize(used + bound);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    if (i > 0) out[used++] = delimiter_;
    const bool look = checked.empty() || checked[i] != 0;
    if (!look || !needs_quotes_.any(field.data(), field.size())) {
      std::memcpy(out.data() + used, field.data(), field.size());
      used += field.size();
      continue;
    }
    // The string is cut to the bytes written so far, so that push_back and append continue right
    // after them instead of after the unused reserved tail.
    out.resize(used);
    out.push_back('"');
    for (;;) {
      std::size_t quote = field.find('"');
      if (quote == std::string_view::npos) break;
      out.append(field.substr(0, quote + 1));
      out.push_back('"');
      field.remove_prefix(quote + 1);
    }
    out.append(field);
    out.push_back('"');
    used = out.size();
    std::size_t rest = fields.size() - i;  // delimiters and the line end still to come
    for (std::size_t k = i + 1; k < fields.size(); ++k) rest += fields[k].size();
    out.resize(used + rest);
  }
  out[used++] = '\n';
  out.resize(used);
}

}  // namespace dv::csv
