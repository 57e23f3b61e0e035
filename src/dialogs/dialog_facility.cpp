#include "dialogs/dialog_facility.h"

namespace dv::dialogs {

std::vector<DialogFilter> offered_filters(const DialogRequest& request) {
  if (!request.filters.empty()) return request.filters;
  return {DialogFilter{"All Files", {"*"}}};
}

std::optional<std::string> default_extension(const DialogRequest& request) {
  if (request.filters.empty() || request.filters.front().extensions.empty()) return std::nullopt;
  const std::string& first = request.filters.front().extensions.front();
  // A name saved under "All Files" keeps the name typed; "name.*" would be
  // no file type at all.
  if (first.empty() || first == "*") return std::nullopt;
  return first;
}

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const std::optional<std::string>& extension) {
  if (!extension) return chosen;
  std::string name = chosen.filename().native();
  if (name.empty() || name.find('.') != std::string::npos) return chosen;
  std::filesystem::path out = chosen;
  out.replace_filename(name + "." + *extension);
  return out;
}

}  // namespace dv::dialogs
