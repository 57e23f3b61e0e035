// The desktop program: the window "main" on the embedded web interface.
#include "assets/embedded_web_assets.h"
#include "window/desktop_main.h"

int main() {
  dv::window::DesktopOptions options;
  options.assets = &dv::assets::embedded_web_assets();
  dv::window::run_desktop(options);
}
