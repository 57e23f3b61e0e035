/*
 * Parses the manifest text as JSON, requires an object and copies its fields into an Update,
 * checking each one as it is read. `version` must be a text that parse_version accepts, and
 * `notes` and `pub_date` may be absent or null. The entry under `platforms` for the given key must
 * hold text members `url` and `signature`. The first failure returns, so an error names exactly
 * one member.
 */
#include "update/manifest.h"

#include "model/json/record.h"
#include "model/json/value.h"

namespace dv::update {
namespace {

// A text member, none when absent or null; `wrong` is set when the member
// holds something other than a text.
std::optional<std::string> text_member(const json::Value& object, std::string_view key,
                                       bool& wrong) {
  // Absent and explicit null read the same, so `"notes": null` leaves notes empty without an
  // error.
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    wrong = true;
    return std::nullopt;
  }
  return v->as_string();
}

}  // namespace

Result<Update> read_manifest(std::string_view text, std::string_view platform) {
  auto bad = [](std::string why) { return fail_step("invalid update manifest", why); };
  auto doc = json::parse(text);
  if (!doc) return bad(doc.error());
  if (!doc->is_object()) return bad("expected a JSON object");

  Update update;
  // One flag serves every member. It is tested straight after each read and returns when set, so
  // it never carries over to the next member.
  bool wrong = false;
  auto version = text_member(*doc, "version", wrong);
  if (wrong) return bad("`version` is not a text");
  if (!version) return bad("missing `version`");
  auto parsed = parse_version(*version);
  if (!parsed) return bad(parsed.error());
  update.version = std::move(*version);
  update.parsed_version = std::move(*parsed);
  update.notes = text_member(*doc, "notes", wrong);
  if (wrong) return bad("`notes` is not a text");
  update.pub_date = text_member(*doc, "pub_date", wrong);
  if (wrong) return bad("`pub_date` is not a text");

  const json::Value* platforms = doc->find("platforms");
  if (platforms == nullptr || !platforms->is_object()) return bad("missing `platforms`");
  const json::Value* entry = platforms->find(platform);
  const std::string where = " for platform `" + std::string(platform) + "`";
  if (entry == nullptr || !entry->is_object()) return bad("no entry" + where);
  auto url = text_member(*entry, "url", wrong);
  if (wrong) return bad("`url`" + where + " is not a text");
  if (!url) return bad("missing `url`" + where);
  auto signature = text_member(*entry, "signature", wrong);
  if (wrong) return bad("`signature`" + where + " is not a text");
  if (!signature) return bad("missing `signature`" + where);
  update.url = std::move(*url);
  update.signature = std::move(*signature);
  return update;
}

}  // namespace dv::update
