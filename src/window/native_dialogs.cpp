#include "window/native_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dv::window {

using dialogs::DialogAnswer;
using dialogs::DialogCallback;
using dialogs::DialogKind;
using dialogs::DialogRequest;

// Posts waiting for the main loop; shut_down() destroys their sources.
struct NativeDialogs::State {
  std::mutex m;
  bool open = true;
  std::set<GSource*> pending;
};

namespace {

struct Post {
  std::shared_ptr<NativeDialogs::State> owner;
  GSource* source = nullptr;
  DialogKind kind;
  DialogRequest request;
  DialogCallback callback;
};

// What an open dialog needs when it answers.
struct Shown {
  DialogKind kind;
  std::optional<std::string> default_extension;
  DialogCallback callback;
};

// GTK matches patterns case-sensitively; the extension's letters become
// classes so that "DATA.CSV" is offered under "csv" too.
std::string pattern_for(const std::string& extension) {
  // "*.*" would hide names without a dot; every name is meant.
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      out += c;
    } else {
      out.append({'[', lower, upper, ']'});
    }
  }
  return out;
}

DialogAnswer chosen_path(GtkFileChooser* chooser, const Shown& shown) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  DialogAnswer answer;
  if (char* path = g_file_get_path(file)) {
    answer = std::filesystem::path(path);
    g_free(path);
  } else if (char* uri = g_file_get_uri(file)) {
    // A location without a local path (a remote mount): its URL.
    answer = std::filesystem::path(uri);
    g_free(uri);
  }
  g_object_unref(file);
  if (answer && shown.kind == DialogKind::save_file)
    answer = dialogs::with_default_extension(*answer, shown.default_extension);
  return answer;
}

void on_response(GtkNativeDialog* native, int response, gpointer) {
  auto* shown = static_cast<Shown*>(g_object_get_data(G_OBJECT(native), "dv-shown"));
  if (shown != nullptr) {
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) answer = chosen_path(GTK_FILE_CHOOSER(native), *shown);
    shown->callback(std::move(answer));
  }
  // The reference taken when the dialog was made; GTK keeps the object
  // alive until this handler has returned.
  g_object_unref(native);
}

GtkFileChooserAction action_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::pick_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::pick_file:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void show(DialogKind kind, DialogRequest request, DialogCallback callback) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, nullptr, action_of(kind), nullptr, nullptr);
  if (native == nullptr) {
    callback(std::nullopt);
    return;
  }
  auto* chooser = GTK_FILE_CHOOSER(native);
  if (kind != DialogKind::pick_folder) {
    for (const auto& f : dialogs::offered_filters(request)) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  if (kind == DialogKind::save_file) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  }
  if (request.starting_folder && !request.starting_folder->empty()) {
    std::error_code ec;
    auto folder = std::filesystem::absolute(*request.starting_folder, ec);
    if (!ec && std::filesystem::is_directory(folder, ec))
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }
  auto shown = std::make_unique<Shown>(
      Shown{kind, dialogs::default_extension(request), std::move(callback)});
  g_object_set_data_full(G_OBJECT(native), "dv-shown", shown.release(),
                         [](gpointer p) { delete static_cast<Shown*>(p); });
  g_signal_connect(native, "response", G_CALLBACK(&on_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

gboolean on_posted(gpointer data) {
  auto* post = static_cast<Post*>(data);
  show(post->kind, std::move(post->request), std::move(post->callback));
  return G_SOURCE_REMOVE;
}

// Runs when the source goes, shown or dropped; a callback still here was
// never handed to a dialog and is destroyed unsent with the post.
void forget_post(gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  std::lock_guard lock(post->owner->m);
  post->owner->pending.erase(post->source);
}

}  // namespace

NativeDialogs::NativeDialogs() : state_(std::make_shared<State>()) {}

NativeDialogs::~NativeDialogs() { shut_down(); }

void NativeDialogs::start(DialogKind kind, DialogRequest request, DialogCallback callback) {
  std::lock_guard lock(state_->m);
  if (!state_->open) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto post =
      std::make_unique<Post>(Post{state_, source, kind, std::move(request), std::move(callback)});
  g_source_set_callback(source, &on_posted, post.release(), &forget_post);
  state_->pending.insert(source);
  // An idle source on the default context: always run later by the main
  // loop, even when start() is called on the main thread itself.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void NativeDialogs::shut_down() {
  std::vector<GSource*> dropped;
  {
    std::lock_guard lock(state_->m);
    state_->open = false;
    for (GSource* s : state_->pending) dropped.push_back(g_source_ref(s));
  }
  for (GSource* s : dropped) {
    g_source_destroy(s);
    g_source_unref(s);
  }
}

}  // namespace dv::window
