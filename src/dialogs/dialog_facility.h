// The dialog facility: what the desktop shell offers for showing the
// system's file, folder and save dialogs, and what a dialog is asked to
// show.
//
// start() returns at once. The facility shows the dialog on the thread of
// its message loop and, once the dialog has closed, calls the callback
// exactly once, from a thread of its own: with the chosen path, or with no
// path when the user cancelled or the system could not create or show the
// dialog. When the dialog cannot be posted at all (the message loop has
// ended), the callback is destroyed without being called. A dialog has no
// title of the program's (the system's own for its kind) and no owner
// window, so the main window stays usable and several dialogs may be open
// at once. Implementations are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dv::dialogs {

enum class DialogKind { pick_file, pick_folder, save_file };

// One entry of the file-type list: its label and extensions without dot
// or wildcard ("csv"); "*" stands for every file.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  std::vector<DialogFilter> filters;  // in the order they were added
  // Empty counts as none; a folder the system cannot resolve is ignored.
  std::optional<std::filesystem::path> starting_folder;
  // Put into the file-name box as given (a full path is not split).
  std::optional<std::string> file_name;
};

// What a dialog answers: the chosen path (or, from a facility that answers
// with URLs, the URL's text), or none.
using DialogAnswer = std::optional<std::filesystem::path>;

// A one-shot, move-only callback: the first call hands over the answer and
// releases what the callback holds; later calls do nothing.
class DialogCallback {
 public:
  DialogCallback() = default;
  template <class F>
  explicit DialogCallback(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

  void operator()(DialogAnswer answer) {
    auto impl = std::move(impl_);
    if (impl) impl->call(std::move(answer));
  }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(DialogAnswer answer) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void call(DialogAnswer answer) override { f(std::move(answer)); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  virtual void start(DialogKind kind, DialogRequest request, DialogCallback callback) = 0;
};

// The entries a dialog offers: the request's filters, or "All Files" with
// "*" when it has none.
std::vector<DialogFilter> offered_filters(const DialogRequest& request);

// The extension added to a saved name typed without one: the first
// filter's first extension, unless that is the wildcard.
std::optional<std::string> default_extension(const DialogRequest& request);

// `chosen` with "." and `extension` appended when its last component has
// no dot.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const std::optional<std::string>& extension);

}  // namespace dv::dialogs
