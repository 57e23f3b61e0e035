// Streams one part (zip entry) of an open package through expat.
//
// XmlHandler receives elements by their local name (any namespace prefix
// dropped) and the text between them; a handler stops the parse by setting
// `failure`. XmlPartReader parses one chunk of 64 KiB per step(), so a
// caller can pull a large part a piece at a time; parse_part runs it to the
// end. Failures read "{part}: {cause}" (libzip's or expat's text with line
// and column). Internal to the reader; one reader per thread.
#pragma once

#include <expat.h>
#include <zip.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.h"
#include "core/result.h"

namespace dv::xlsx {

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `attrs` alternates names and values, ending with a null pointer.
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}

  std::optional<std::string> failure;
};

// The value of the attribute with this local name, or none.
std::optional<std::string_view> attribute(const char** attrs, std::string_view local_name);

using ZipHandle = Handle<zip_t, &zip_discard>;

// Whether the package holds an entry of this name.
bool has_entry(zip_t* zip, const std::string& entry);

class XmlPartReader {
 public:
  static Result<XmlPartReader> open(zip_t* zip, const std::string& entry, XmlHandler& handler);

  XmlPartReader(XmlPartReader&&) noexcept = default;
  XmlPartReader& operator=(XmlPartReader&&) noexcept = default;

  // Parses the next chunk; false once the whole part is parsed.
  Result<bool> step();

 private:
  XmlPartReader() = default;
  Error failure(std::string_view cause) const;

  Handle<zip_file_t, &zip_fclose> file_;
  Handle<XML_ParserStruct, &XML_ParserFree> parser_;
  std::string entry_;
  XmlHandler* handler_ = nullptr;
  bool done_ = false;
};

Status parse_part(zip_t* zip, const std::string& entry, XmlHandler& handler);

}  // namespace dv::xlsx
