// Test helpers for the desktop window: a private Xvfb display, and what a
// user would do on it (find a window by its title, close it) plus a
// screenshot of the whole screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dv::test {

class XvfbDisplay {
 public:
  // Starts Xvfb on a free display number (1920 x 1080, 24 bits); throws
  // when it does not come up.
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

  // The first top-level window whose title is `title`, waiting up to
  // `timeout`; 0 when none shows.
  unsigned long wait_for_window(const std::string& title, std::chrono::milliseconds timeout) const;
  bool window_exists(const std::string& title) const;
  // True once a window manager announces itself on the root window.
  bool wait_for_window_manager(std::chrono::milliseconds timeout) const;
  // Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
  void close_window(unsigned long window) const;

  struct Screenshot {
    int width = 0;
    int height = 0;
    std::size_t matching = 0;  // pixels of the colour asked for
    // Distinct colours on the screen (counted up to 1024): a bare screen,
    // an empty window or a blank page hold only a few; rendered text many.
    std::size_t colours = 0;
  };
  // Grabs the screen, counts the pixels of colour `rgb` and, when `png` is
  // given, saves the picture there.
  Screenshot screenshot(std::uint32_t rgb, const std::optional<std::filesystem::path>& png) const;

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace dv::test
