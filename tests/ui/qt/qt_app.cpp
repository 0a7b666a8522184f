#include "qt_app.h"

#include <cstdlib>
#include <memory>

namespace tlvr::testing {
namespace {

std::unique_ptr<QApplication> app;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    // Always the X11 platform: the window's shape and the screen copies the
    // tests compare against are X11's.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "tlvr_ui_test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication* TestApp() {
  return app.get();
}

}  // namespace tlvr::testing
