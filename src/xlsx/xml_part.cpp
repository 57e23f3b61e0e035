/*
 * Streams one zip entry through expat with namespace processing, so that handlers receive local
 * names only. open() opens the entry, creates the parser and registers three callbacks, each
 * forwarding to the XmlHandler held as user data. step() reads up to 64 KiB straight into expat's
 * buffer and parses it, and a read of zero bytes ends the document. A handler signals an error by
 * setting `failure`. The callback stops the parser, and step() reports that failure ahead of
 * expat's own error.
 */
#include "xlsx/xml_part.h"

#include <cstring>

namespace dv::xlsx {
namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr char namespace_separator = '|';

// With namespace processing on, expat names an element "uri|local"; anything after the last
// separator is kept, and a name without one is kept whole.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  std::size_t cut = n.rfind(namespace_separator);
  return cut == std::string_view::npos ? n : n.substr(cut + 1);
}

// The parser itself is the handlers' argument, so that a handler's failure
// can stop it at once.
XmlHandler* handler_of(void* parser) {
  return static_cast<XmlHandler*>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

void stop_on_failure(void* parser, const XmlHandler* handler) {
  // Stopping makes the running XML_ParseBuffer return an error, which step() then maps back to the
  // handler's message.
  if (handler->failure) XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

void XMLCALL on_start(void* parser, const XML_Char* name, const XML_Char** attrs) {
  XmlHandler* handler = handler_of(parser);
  // Callbacks expat had already queued before the stop are dropped once a failure is set.
  if (handler->failure) return;
  handler->start(local_name(name), attrs);
  stop_on_failure(parser, handler);
}

void XMLCALL on_end(void* parser, const XML_Char* name) {
  XmlHandler* handler = handler_of(parser);
  if (handler->failure) return;
  handler->end(local_name(name));
  stop_on_failure(parser, handler);
}

void XMLCALL on_text(void* parser, const XML_Char* s, int len) {
  XmlHandler* handler = handler_of(parser);
  if (handler->failure) return;
  handler->text(std::string_view(s, static_cast<std::size_t>(len)));
  stop_on_failure(parser, handler);
}

}  // namespace

std::optional<std::string_view> attribute(const char** attrs, std::string_view name) {
  // A null attribute array is allowed and gives no match; the first attribute whose local name
  // matches wins.
  for (const char** a = attrs; a != nullptr && *a != nullptr; a += 2) {
    if (local_name(a[0]) == name) return std::string_view(a[1]);
  }
  return std::nullopt;
}

bool has_entry(zip_t* zip, const std::string& entry) {
  return zip_name_locate(zip, entry.c_str(), 0) >= 0;
}

Result<XmlPartReader> XmlPartReader::open(zip_t* zip, const std::string& entry,
                                          XmlHandler& handler) {
  XmlPartReader reader;
  reader.entry_ = entry;
  reader.handler_ = &handler;
  reader.file_.reset(zip_fopen(zip, entry.c_str(), 0));
  if (!reader.file_) return reader.failure(zip_strerror(zip));
  // Namespace processing, so that prefixed element names ("x:row") read as
  // their local names.
  reader.parser_.reset(XML_ParserCreateNS("UTF-8", namespace_separator));
  if (!reader.parser_) return reader.failure("out of memory");
  XML_SetUserData(reader.parser_.get(), &handler);
  // Makes expat pass the parser rather than the user data to each callback, so a callback can both
  // find its handler and stop the parse.
  XML_UseParserAsHandlerArg(reader.parser_.get());
  XML_SetElementHandler(reader.parser_.get(), on_start, on_end);
  XML_SetCharacterDataHandler(reader.parser_.get(), on_text);
  return reader;
}

Error XmlPartReader::failure(std::string_view cause) const {
  return fail(entry_ + ": " + std::string(cause));
}

Result<bool> XmlPartReader::step() {
  if (done_) return false;
  XML_Parser p = parser_.get();
  void* buffer = XML_GetBuffer(p, static_cast<int>(chunk_bytes));
  if (buffer == nullptr) return failure("out of memory");
  zip_int64_t got = zip_fread(file_.get(), buffer, chunk_bytes);
  if (got < 0) return failure(zip_file_strerror(file_.get()));
  // The read after the last byte returns 0, and that call tells expat the document is complete, so
  // unclosed elements are reported then.
  const bool last = got == 0;
  if (XML_ParseBuffer(p, static_cast<int>(got), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
    // The handler's failure is checked first, because stopping the parser also yields an error
    // status.
    if (handler_->failure) return failure(*handler_->failure);
    return failure(std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
                   std::to_string(XML_GetCurrentColumnNumber(p)));
  }
  if (handler_->failure) return failure(*handler_->failure);
  // Once the final chunk is parsed, later steps return false without reading.
  if (last) done_ = true;
  return !last;
}

Status parse_part(zip_t* zip, const std::string& entry, XmlHandler& handler) {
  auto reader = XmlPartReader::open(zip, entry, handler);
  if (!reader) return reader.take_error();
  for (;;) {
    auto more = reader->step();
    if (!more) return more.take_error();
    if (!*more) return ok();
  }
}

}  // namespace dv::xlsx
