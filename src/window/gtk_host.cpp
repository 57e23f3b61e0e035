// The Linux window host: a GTK 3 window with a WebKitGTK web view.
//
// The page is served from https://127.0.0.1:<port> by a libsoup server
// with a certificate made at start and trusted for that host alone. A
// loopback https origin is the one form on which the web view keeps
// everything the interface needs: local storage that survives a restart
// (the origin includes the port, so the port is fixed), the identity
// client's Secure cookies (stored in an SQLite file), a secure context for
// crypto.subtle, and the security policy sent as a response header. A
// custom URI scheme loses every cookie, and plain http loopback silently
// drops Secure cookies.
//
// Calls from the page arrive through a script message handler with
// replies. The bridge script goes only into top-level documents of the
// page origin, and carries a token made at start; a post without that
// token (another frame, another origin) or while the window shows another
// origin counts as not coming from the application's page.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <array>
#include <map>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <memory>
#include <thread>

#include "appconfig/app_paths.h"
#include "core/handle.h"
#include "model/json/record.h"
#include "window/bridge_script.h"
#include "window/page_calls.h"
#include "window/plugins.h"
#include "window/standard_folders.h"
#include "window/tls_identity.h"
#include "window/window_host.h"

namespace dv::window {
namespace {

// Holds one GObject reference and drops it with g_object_unref.
template <class T>
using GRef = Handle<T, &g_object_unref>;

// The script message handler name; the signal detail, the handler registration and the bridge
// script all use it, so all three match.
constexpr const char* message_handler = "davevozorar";

// Makes 32 random bytes with OpenSSL and writes them as 64 lowercase hex digits, high half first;
// if no random bytes are available it throws, which the host constructor lets out.
std::string random_token() {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random bytes for the page token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Takes ownership of error: the message is copied and the GError freed, so callers must not use it
// afterwards; null gives "unknown error".
std::string gerror_text(GError* error) {
  std::string out = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return out;
}

// Hands fn to the main loop; ownership of the function passes through the
// C callback and is taken back there or by the destroy notification.
void invoke_on_main(std::function<void()> fn) {
  // Callable from worker threads, since the idle source goes to the default main context; fn runs
  // once on the loop, as the callback returns G_SOURCE_REMOVE, and the destroy function then frees
  // the box.
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Sizes are answered as a JSON object of integer width and height.
json::Value size_value(int width, int height) {
  json::Object o;
  o["width"] = json::Value(static_cast<std::int64_t>(width));
  o["height"] = json::Value(static_cast<std::int64_t>(height));
  return json::Value(std::move(o));
}

json::Value position_value(int x, int y) {
  json::Object o;
  o["x"] = json::Value(static_cast<std::int64_t>(x));
  o["y"] = json::Value(static_cast<std::int64_t>(y));
  return json::Value(std::move(o));
}

// Hosts one window with its web view and its loopback page server. The constructor records the
// creating thread as the main thread, and replies and events are routed by comparing against it,
// so the host must be built on the thread that later runs gtk_main.
class GtkHost final : public WindowHost {
 public:
  GtkHost(const app::AppContext& context, app::StandardFolders folders, HostOptions options)
      : context_(context),
        folders_(std::move(folders)),
        options_(std::move(options)),
        token_(random_token()),
        main_thread_(std::this_thread::get_id()) {}

  // Stops the server before the host goes away, since the request handler was given this as its
  // user data; the GLib objects are released by their GRef members.
  ~GtkHost() override {
    if (server_) soup_server_disconnect(server_.get());
  }

  Status serve_assets(AssetHandler handler) override {
    assets_ = std::move(handler);
    auto identity = make_loopback_tls_identity();
    if (!identity) return identity.take_error();
    // GLib reads certificate and key from one PEM text; both copies holding the key are wiped with
    // OPENSSL_cleanse right after loading, whether loading worked or not.
    std::string pem = identity->certificate_pem + identity->private_key_pem;
    GError* error = nullptr;
    cert_.reset(g_tls_certificate_new_from_pem(pem.c_str(), -1, &error));
    OPENSSL_cleanse(pem.data(), pem.size());
    OPENSSL_cleanse(identity->private_key_pem.data(), identity->private_key_pem.size());
    if (!cert_) return fail_step("load the asset server's certificate", gerror_text(error));

    // Setting server-header to null leaves the Server response header out.
    server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", cert_.get(),
                                           "server-header", nullptr, nullptr)));
    // One handler takes every path, with this as its user data.
    soup_server_add_handler(server_.get(), nullptr, &GtkHost::on_request, this, nullptr);
    // Loopback only: the server is there for this window alone.
    GRef<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GRef<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), options_.asset_port));
    // With port 0 the system picks a free port, which is read back below.
    if (!soup_server_listen(server_.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, &error))
      return fail_step("serve the interface on 127.0.0.1:" + std::to_string(options_.asset_port) +
                           " (is another window of the application open?)",
                       gerror_text(error));
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris == nullptr) return fail("serve the interface: the server has no address");
    // The port comes from the first listening URI, so a request for port 0 ends up with the port
    // actually bound.
    int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    origin_ = "https://127.0.0.1:" + std::to_string(port);
    return ok();
  }

  std::string page_origin() const override { return origin_; }

  void on_page_call(PageCallHandler handler) override { calls_ = std::move(handler); }
  void on_page_reset(std::function<void()> handler) override { page_reset_ = std::move(handler); }

  // Expects serve_assets to have succeeded. Sets up the persistent web storage, the bridge script
  // and the web view, then builds the GTK window around the view and loads the start page.
  Status create_window(const app::WindowSettings& settings, const app::WindowIcon& icon,
                       std::string_view page) override {
    settings_ = settings;
    std::string data_dir = folders_.web_storage.string();
    std::string cache_dir = web_cache_folder(context_.identity.identifier).string();
    GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
        nullptr));
    // Cookies go to an SQLite file inside the web storage folder, so they survive restarts.
    std::string cookies = (folders_.web_storage / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), cert_.get(),
                                                      "127.0.0.1");

    content_.reset(webkit_user_content_manager_new());
    // The signal detail is the handler name, so only posts to this handler reach
    // on_script_message.
    std::string signal = std::string("script-message-with-reply-received::") + message_handler;
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&GtkHost::on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                           message_handler,
                                                                           nullptr);
    // Plug-in page scripts follow the bridge in the same script text, so when they run
    // window.__DAVEVOZORAR__ is already defined.
    std::string script = bridge_script(token_, message_handler) + options_.page_scripts;
    // Patterns name no port; only the page server's own certificate is
    // trusted on this host, so an https page of 127.0.0.1 that loads at all
    // is one of ours.
    const gchar* allow[] = {"https://127.0.0.1/*", nullptr};
    // Top frame only and at document start, so the bridge exists before any page script runs and
    // subframes never receive the token.
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    webkit_user_script_unref(user_script);

    // Developer tools and windows opened by scripts are off; JavaScript follows the window
    // settings.
    WebKitSettings* view_settings = webkit_settings_new_with_settings(
        "enable-javascript", settings.scripts_enabled ? TRUE : FALSE, "enable-developer-extras",
        FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                         "user-content-manager", content_.get(), "settings",
                                         view_settings, nullptr));
    // The view keeps its own reference to the settings, so this one is dropped.
    g_object_unref(view_settings);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_gone),
                     this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    if (settings.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, settings.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, settings.decorated ? TRUE : FALSE);
    gtk_window_set_deletable(window_, settings.closable ? TRUE : FALSE);
    // The icon is RGBA with alpha, 8 bits per sample and rows of width*4 bytes; the pixbuf holds
    // its own reference to pixels, so this one is dropped.
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                     app::WindowIcon::width,
                                                     app::WindowIcon::height,
                                                     app::WindowIcon::width * 4));
    g_bytes_unref(pixels);
    gtk_window_set_icon(window_, pixbuf.get());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Closing the window ends gtk_main, which is how run returns.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);
    if (settings.maximized) gtk_window_maximize(window_);
    if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (settings.focused) gtk_window_present(window_);

    std::string uri = origin_ + "/" + std::string(page);
    webkit_web_view_load_uri(view_, uri.c_str());
    return ok();
  }

  // Callable from any thread: off the main thread it posts itself to the main loop and returns;
  // before the view exists the event is dropped.
  void emit_to_page(std::string event, std::string payload_json) override {
    if (std::this_thread::get_id() != main_thread_) {
      post_to_main([this, event = std::move(event), payload = std::move(payload_json)]() mutable {
        emit_to_page(std::move(event), std::move(payload));
      });
      return;
    }
    if (view_ == nullptr) return;
    std::string script = event_delivery_script(event, payload_json);
    // The script's result is not awaited; no callback is given.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void post_to_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }

  // Window operations are answered at once from window_query; their arguments are ignored.
  void window_operation(std::string_view op, const json::Value&, PageReply reply) override {
    reply(window_query(op));
  }

  void dialog_operation(std::string_view op, const json::Value& args, PageReply reply) override;

  // Returns 0 once the loop ends, and run_desktop uses that as the process's exit code.
  int run() override {
    gtk_main();
    return 0;
  }

 private:
  CommandResult window_query(std::string_view op);

  bool page_is_ours() const {
    const char* uri = webkit_web_view_get_uri(view_);
    std::string prefix = origin_ + "/";
    return uri != nullptr && std::string_view(uri).substr(0, prefix.size()) == prefix;
  }

  // `path` comes percent-decoded from the server.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self_ptr) {
    // Only GET and HEAD are served; any other method gets 405 with no body.
    auto* self = static_cast<GtkHost*>(self_ptr);
    const char* method = soup_server_message_get_method(msg);
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    auto response = self->assets_(path);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // A failed lookup is logged and answered as 404, with the error text as the plain-text body.
    if (!response) {
      std::fprintf(stderr, "❌ %s\n", response.error().c_str());
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY,
                                       response.error().data(), response.error().size());
      return;
    }
    // The security policy is sent as a response header, and every page answer forbids type
    // sniffing and asks for revalidation before cached use.
    if (response->policy)
      soup_message_headers_replace(headers, "Content-Security-Policy", response->policy->c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_server_message_set_response(msg, response->content_type.c_str(), SOUP_MEMORY_COPY,
                                     response->body.data(), response->body.size());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }

  // Returns TRUE on every path, telling WebKit the reply will be given, now or later.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    // The reply and the script context stay on the main thread, where
    // WebKit and JavaScriptCore objects must be released: answers from
    // workers carry only the call's number.
    std::uint64_t id = self->next_call_++;
    self->pending_.emplace(
        id, Pending{decltype(Pending::reply)(webkit_script_message_reply_ref(reply)),
                    GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
    // May be called from any thread: the result becomes reply text at once and is handed over on
    // the main thread, directly when already there.
    PageReply answer = [self, id](CommandResult result) {
      auto send = [self, id, text = reply_envelope(result)] { self->answer_call(id, text); };
      if (std::this_thread::get_id() == self->main_thread_) send();
      else invoke_on_main(std::move(send));
    };
    // Each refusal below still answers through answer, so the page's promise settles with an
    // error.
    if (!jsc_value_is_string(value)) {
      answer(fail("invalid call from the page: expected the call as JSON text"));
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    auto posted = parse_posted_call(text);
    if (!posted) {
      answer(posted.take_error());
      return TRUE;
    }
    // Compares in constant time over the whole length; a token of any other length fails before
    // any comparing.
    bool token_ok = posted->token.size() == self->token_.size() &&
                    CRYPTO_memcmp(posted->token.data(), self->token_.data(), self->token_.size()) ==
                        0;
    // A call counts as local only when the token matches and the view currently shows the page
    // origin; a call that fails this is logged and still forwarded, marked not local, for the
    // handler to refuse.
    posted->call.caller = app::PageCaller{self->settings_.label, token_ok && self->page_is_ours()};
    if (!posted->call.caller.local_origin) {
      const char* uri = webkit_web_view_get_uri(self->view_);
      std::fprintf(stderr, "❌ call %s refused: not from the application's page (window shows %s)\n",
                   posted->call.cmd.c_str(), uri != nullptr ? uri : "nothing");
    }
    // Calls arriving before on_page_call was set are answered with an error.
    if (!self->calls_) {
      answer(fail("the window takes no calls yet"));
      return TRUE;
    }
    self->calls_(std::move(posted->call), std::move(answer));
    return TRUE;
  }

  // An unknown number is ignored, so a second answer for the same call does nothing; the reply
  // string is made in the call's own script context.
  void answer_call(std::uint64_t id, const std::string& text) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    GRef<JSCValue> v(jsc_value_new_string(it->second.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(it->second.reply.get(), v.get());
    pending_.erase(it);
  }

  // A committed load means a new document, so page state is reset; pending replies are left as
  // they are.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (event == WEBKIT_LOAD_COMMITTED && self->page_reset_) self->page_reset_();
  }

  // When the web process crashes or runs out of memory, page state is reset and the page reloaded.
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    std::fprintf(stderr, "❌ the page's web process ended (%s); reloading\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    if (self->page_reset_) self->page_reset_();
    webkit_web_view_reload(view);
  }

  const app::AppContext& context_;
  app::StandardFolders folders_;
  HostOptions options_;
  std::string token_;
  std::thread::id main_thread_;
  app::WindowSettings settings_;
  AssetHandler assets_;
  PageCallHandler calls_;
  std::function<void()> page_reset_;
  GRef<GTlsCertificate> cert_;
  GRef<SoupServer> server_;
  std::string origin_;
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_;
  // The reply and its script context sit in one entry, so erasing the entry releases both
  // together.
  struct Pending {
    Handle<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply;
    GRef<JSCContext> context;
  };
  std::map<std::uint64_t, Pending> pending_;  // main thread only
  std::uint64_t next_call_ = 1;
  GtkWindow* window_ = nullptr;  // owned by GTK, alive until the loop ends
  // Added to the window, which then holds it; null until create_window runs.
  WebKitWebView* view_ = nullptr;
};


// What a dialog answers once the user has chosen: computed from the
// response id, given to the page exactly once.
using DialogAnswer = std::function<CommandResult(GtkDialog*, int response)>;

// Attached to the dialog object; it holds the reply until the first response.
struct DialogState {
  PageReply reply;
  DialogAnswer answer;
};

// Makes the dialog modal and shows it. On the first response the reply is moved out and cleared,
// so it runs at most once; the dialog is then destroyed, and its data destroy function frees the
// state.
void show_dialog(GtkWidget* dialog, PageReply reply, DialogAnswer answer) {
  auto state = std::make_unique<DialogState>(DialogState{std::move(reply), std::move(answer)});
  g_object_set_data_full(G_OBJECT(dialog), "dv-dialog", state.release(),
                         [](gpointer p) { delete static_cast<DialogState*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
                     auto* st = static_cast<DialogState*>(g_object_get_data(G_OBJECT(d), "dv-dialog"));
                     if (st != nullptr && st->reply) {
                       PageReply reply = std::move(st->reply);
                       st->reply = nullptr;
                       reply(st->answer(d, response));
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show_all(dialog);
}

// Gives the option only when options is an object and the key holds a string; anything else counts
// as absent.
std::optional<std::string> text_option(const json::Value* options, const char* key) {
  if (options == nullptr || !options->is_object()) return std::nullopt;
  const json::Value* v = options->find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Only a real boolean true counts; a missing key or a value of another type gives false.
bool flag_option(const json::Value* options, const char* key) {
  if (options == nullptr || !options->is_object()) return false;
  const json::Value* v = options->find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Each filter object becomes one GTK filter with a pattern per extension in both cases, so "csv"
// adds *.csv and *.CSV, and "*" matches every file; filters that are not objects and extensions
// that are not strings are skipped.
void add_filters(GtkFileChooser* chooser, const json::Value* options) {
  if (options == nullptr || !options->is_object()) return;
  const json::Value* filters = options->find("filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const auto& f : filters->as_array()) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    const json::Value* name = f.find("name");
    if (name != nullptr && name->is_string()) gtk_file_filter_set_name(filter, name->as_string().c_str());
    const json::Value* exts = f.find("extensions");
    if (exts != nullptr && exts->is_array()) {
      for (const auto& e : exts->as_array()) {
        if (!e.is_string()) continue;
        std::string ext = e.as_string();
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // GTK patterns are case-sensitive; "CSV" files count too.
        std::string lower = ext, upper = ext;
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A file with no local path, where g_file_get_path gives null, yields an empty string.
std::string chooser_path(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path != nullptr ? config::path_text(path) : std::string();
  g_free(path);
  return out;
}

// Every branch answers through reply: file choosers and message boxes later, from the dialog's
// response, and unknown operations at once.
void GtkHost::dialog_operation(std::string_view op, const json::Value& args, PageReply reply) {
  const json::Value* options = args.find("options");
  if (op == "open" || op == "save") {
    bool save = op == "save";
    // Folder choice and multiple choice apply only when opening; a save dialog ignores both.
    bool directory = !save && flag_option(options, "directory");
    bool multiple = !save && flag_option(options, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The title defaults by kind, so a folder choice without a title shows "Select Folder".
    std::string title = text_option(options, "title")
                            .value_or(save ? "Save File" : directory ? "Select Folder" : "Open File");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), window_, action, "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
        GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    // A defaultPath naming an existing folder opens there; otherwise its parent becomes the folder
    // and, when saving, its last part the suggested name, so /tmp/out.csv opens /tmp with out.csv
    // filled in.
    if (auto start = text_option(options, "defaultPath")) {
      std::filesystem::path p(*start);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    show_dialog(dialog, std::move(reply), [multiple](GtkDialog* d, int response) -> CommandResult {
      // Cancelling or closing answers null, as does an accept with no file.
      if (response != GTK_RESPONSE_ACCEPT) return nullptr;
      auto* c = GTK_FILE_CHOOSER(d);
      if (!multiple) {
        GRef<GFile> file(gtk_file_chooser_get_file(c));
        if (!file) return nullptr;
        return JsonText(json::Value(chooser_path(file.get())));
      }
      // With multiple choice the answer is an array of paths in the order the chooser lists them.
      json::Array paths;
      GSList* files = gtk_file_chooser_get_files(c);
      for (GSList* f = files; f != nullptr; f = f->next)
        paths.emplace_back(json::Value(chooser_path(G_FILE(f->data))));
      // The list holds a reference to each file, released here along with the list.
      g_slist_free_full(files, g_object_unref);
      return JsonText(json::Value(std::move(paths)));
    });
    return;
  }
  if (op == "message" || op == "ask" || op == "confirm") {
    // A missing or non-string message fails the call before any dialog is shown.
    auto message = json::extract_arg<std::string>(args, "plugin:dialog|" + std::string(op), "message");
    if (!message) {
      reply(message.take_error());
      return;
    }
    // Unlike the file dialogs' options, these fields are read from args directly.
    auto field = [&](const char* key) -> std::optional<std::string> {
      const json::Value* v = args.find(key);
      if (v == nullptr || !v->is_string()) return std::nullopt;
      return v->as_string();
    };
    // Unknown kinds fall back to an information box, and ask shows a question icon whatever the
    // kind.
    std::string kind = field("kind").value_or("info");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    if (op == "ask") type = GTK_MESSAGE_QUESTION;
    GtkButtonsType buttons = op == "message" ? GTK_BUTTONS_OK
                             : op == "ask"   ? GTK_BUTTONS_YES_NO
                                             : GTK_BUTTONS_OK_CANCEL;
    // The message goes through "%s", so percent signs in it are shown as text.
    GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               buttons, "%s", message->c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), field("title").value_or(settings_.title).c_str());
    bool answers = op != "message";
    // message answers null; ask and confirm answer true for Yes or OK and false for any other
    // response, closing the box included.
    show_dialog(dialog, std::move(reply), [answers](GtkDialog*, int response) -> CommandResult {
      if (!answers) return nullptr;
      return JsonText(json::Value(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
    });
    return;
  }
  reply(fail(not_available("plugin:dialog|" + std::string(op))));
}

// Answers from the window's present state; the GDK window is null until the window is shown, and
// then all state flags read as clear.
CommandResult GtkHost::window_query(std::string_view op) {
  if (window_ == nullptr) return fail("the window does not exist yet");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  // Sizes and positions are multiplied by the scale factor, so an 800 by 600 view at scale 2
  // reports 1600 by 1200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  auto flag = [](bool b) -> CommandResult { return JsonText(json::Value(b)); };
  if (op == "get_all_windows") {
    json::Array labels;
    labels.emplace_back(json::Value(settings_.label));
    return JsonText(json::Value(std::move(labels)));
  }
  if (op == "title") return JsonText(json::Value(std::string(gtk_window_get_title(window_))));
  if (op == "is_maximized") return flag(gtk_window_is_maximized(window_));
  if (op == "is_visible") return flag(gtk_widget_get_visible(GTK_WIDGET(window_)));
  if (op == "is_focused") return flag(gtk_window_is_active(window_));
  if (op == "is_decorated") return flag(gtk_window_get_decorated(window_));
  if (op == "is_resizable") return flag(gtk_window_get_resizable(window_));
  if (op == "is_closable") return flag(gtk_window_get_deletable(window_));
  if (op == "is_maximizable") return flag(settings_.maximizable);
  if (op == "is_minimizable") return flag(settings_.minimizable);
  if (op == "is_enabled") return flag(gtk_widget_get_sensitive(GTK_WIDGET(window_)));
  if (op == "is_minimized") return flag((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "is_fullscreen") return flag((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (op == "is_always_on_top") return flag((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (op == "scale_factor") return JsonText(json::Value(static_cast<double>(scale)));
  if (op == "theme") return JsonText(json::Value("light"));
  if (op == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return JsonText(size_value(a.width * scale, a.height * scale));
  }
  // These need the shown GDK window; the frame extents include decorations, while inner_position
  // is the origin of the window's client area.
  if (op == "outer_size" || op == "outer_position" || op == "inner_position") {
    if (gdk == nullptr) return fail("the window is not shown");
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    if (op == "outer_size") return JsonText(size_value(frame.width * scale, frame.height * scale));
    if (op == "outer_position") return JsonText(position_value(frame.x * scale, frame.y * scale));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return JsonText(position_value(x * scale, y * scale));
  }
  // The one operation here that changes the window; it answers null.
  if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return nullptr;
  }
  return fail(not_available("plugin:window|" + std::string(op)));
}

}  // namespace

// GTK is initialised before any host exists; without a display the error gives DISPLAY's value or
// says it is unset.
Result<std::unique_ptr<WindowHost>> make_window_host(const app::AppContext& context,
                                                     const app::StandardFolders& folders,
                                                     HostOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") +
                (display != nullptr && *display != '\0' ? std::string(" ") + display
                                                        : std::string(" (DISPLAY is not set)")));
  }
  // The constructor makes the page token, which throws if no random bytes are available.
  return std::unique_ptr<WindowHost>(std::make_unique<GtkHost>(context, folders, std::move(options)));
}

}  // namespace dv::window
