// The dialog facility of the desktop window: GTK 3 file choosers
// (GtkFileChooserNative, so a desktop portal draws them where there is
// one) posted to the GTK main loop from any thread.
//
// Each filter becomes one entry of the file-type list with one pattern per
// extension, matched without regard to case as the system's dialogs on
// other platforms do; the wildcard extension matches every name, dotless
// ones included. A request without filters offers "All Files". The save
// dialog asks before it lets an existing file be chosen, and a name typed
// without an extension gets the first filter's first one. The
// starting folder is used only when it names an existing folder (relative
// to the working folder when not absolute). Dialogs get no title and no
// owner window. Callbacks are called on the main thread.
//
// shut_down() is for when the main loop has ended: dialogs posted but not
// yet shown are dropped, their callbacks destroyed unsent, and so are
// those of every later start(). Thread-safe.
#pragma once

#include <memory>

#include "dialogs/dialog_facility.h"

namespace dv::window {

class NativeDialogs final : public dialogs::DialogFacility {
 public:
  NativeDialogs();
  ~NativeDialogs() override;
  NativeDialogs(const NativeDialogs&) = delete;
  NativeDialogs& operator=(const NativeDialogs&) = delete;

  void start(dialogs::DialogKind kind, dialogs::DialogRequest request,
             dialogs::DialogCallback callback) override;
  void shut_down();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dv::window
