/*
 * Runs an Xvfb server as a child process for window tests and inspects it through short-lived Xlib
 * connections. The constructor spawns Xvfb, reads the display number it reports and keeps the
 * process id; the destructor stops and reaps it. Each query opens its own Connection to name_, so
 * no Xlib state is held between calls. Window look-ups walk the window tree a few levels below the
 * root and match titles, trying the UTF-8 EWMH name before the legacy one.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace dv::test {
namespace {

// Holds one Xlib connection for the length of a call and closes it on scope exit; it throws rather
// than leave a null Display, so callers never test d.
struct Connection {
  explicit Connection(const std::string& name) : d(XOpenDisplay(name.c_str())) {
    if (d == nullptr) throw std::runtime_error("cannot open display " + name);
  }
  ~Connection() { XCloseDisplay(d); }
  Display* d;
};

// Reads _NET_WM_NAME as UTF8_STRING first, up to 1024 32-bit units, and falls back to WM_NAME
// through XFetchName; a window with neither yields an empty string.
std::string window_title(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    out = name;
    XFree(name);
  }
  return out;
}

// A window manager puts each top-level window inside a frame of its own,
// so the search goes a few levels below the root.
Window find_window(Display* d, Window under, const std::string& title, int depth = 3) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // A failed tree query counts as no match rather than an error.
  if (!XQueryTree(d, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  // The walk is depth-first and stops at the first hit. Unviewable windows are skipped together
  // with everything below them. With the default depth of 3, the root's children, their children
  // and their grandchildren are checked.
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (window_title(d, children[i]) == title) found = children[i];
    else if (depth > 1) found = find_window(d, children[i], title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Xlib reports errors through a process-wide handler; a window that went
// away between the look-up and the request is not a test failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XvfbDisplay::XvfbDisplay() {
  // The handler is process-wide, so every later Connection in this process uses it.
  XSetErrorHandler(ignore_x_errors);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::string fd_text = std::to_string(fds[1]);
  // -displayfd makes Xvfb pick a free display number and write it, ending in a newline, to the
  // pipe's write end. -noreset keeps the server from resetting when its last client leaves, which
  // happens after every helper call because each one closes its connection.
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   "1920x1080x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child must not keep the read end, and its standard error goes to /dev/null.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, read returns 0 if Xvfb exits without writing, so the wait
  // ends early instead of running to the deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
  }
  pid_ = pid;
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls in 200 ms slices for up to 20 s, gathering bytes until a newline arrives. A read of 0 or
  // an error ends the loop, and the missing newline then throws.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    number.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // A reported "1\n" gives the name ":1".
  name_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) {
    // SIGTERM followed by waitpid stops the server and reaps it, so no zombie outlives the
    // fixture.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool XvfbDisplay::window_exists(const std::string& title) const {
  Connection c(name_);
  return find_window(c.d, DefaultRootWindow(c.d), title) != 0;
}

// One connection serves every attempt. The search runs at least once, even with a zero timeout,
// and then every 50 ms; at the deadline the last result, 0 or a window, is returned.
unsigned long XvfbDisplay::wait_for_window(const std::string& title,
                                           std::chrono::milliseconds timeout) const {
  Connection c(name_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Window w = find_window(c.d, DefaultRootWindow(c.d), title);
    if (w != 0 || std::chrono::steady_clock::now() >= deadline) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool XvfbDisplay::wait_for_window_manager(std::chrono::milliseconds timeout) const {
  Connection c(name_);
  // An EWMH window manager sets this root property to a single window id, so count == 1 is taken
  // as the announcement. The returned data is freed on each attempt, whether it matched or not.
  Atom check = XInternAtom(c.d, "_NET_SUPPORTING_WM_CHECK", False);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(c.d, DefaultRootWindow(c.d), check, 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data != nullptr) XFree(data);
    if (found) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void XvfbDisplay::close_window(unsigned long window) const {
  Connection c(name_);
  // The event is zero-initialised. Sent with an empty event mask, it goes to the client that
  // created the window; data.l[0] names the protocol and l[1] the timestamp. XFlush pushes it out
  // before the connection closes.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.d, window, False, NoEventMask, &ev);
  XFlush(c.d);
}

XvfbDisplay::Screenshot XvfbDisplay::screenshot(std::uint32_t rgb,
                                                const std::optional<std::filesystem::path>& png) const {
  Connection c(name_);
  Window root = DefaultRootWindow(c.d);
  XWindowAttributes attrs;
  XGetWindowAttributes(c.d, root, &attrs);
  // The whole root image comes in one request; a 1920 x 1080 screen gives 2,073,600 pixels read
  // through XGetPixel.
  XImage* image = XGetImage(c.d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot grab the screen");
  Screenshot shot{attrs.width, attrs.height, 0, 0};
  std::unordered_set<std::uint32_t> colours;
  // RGB24 keeps one 32-bit word per pixel with the top byte unused, so the masked X pixel is
  // stored as it is. Rows are reached through the stride, which may exceed width times 4.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attrs.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < attrs.width; ++x) {
      // The raw 24-bit pixel value is compared with rgb. The colour set stops growing at 1024
      // entries, while matching counts every pixel.
      std::uint32_t px = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
      row[x] = px;
      if (px == rgb) ++shot.matching;
      if (colours.size() < 1024) colours.insert(px);
    }
  }
  shot.colours = colours.size();
  XDestroyImage(image);
  // Needed after writing the pixel data directly, before cairo reads it for the PNG; a failed PNG
  // write is not reported.
  cairo_surface_mark_dirty(surface);
  if (png) cairo_surface_write_to_png(surface, png->c_str());
  cairo_surface_destroy(surface);
  return shot;
}

}  // namespace dv::test
