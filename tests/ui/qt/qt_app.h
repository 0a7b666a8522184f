#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QWidget>

namespace tlvr::testing {

// The QApplication of a widget test program, created before the first test
// when an X display is there, and destroyed after the last. Null without
// one.
QApplication* TestApp();

// Fixture base for tests that show windows: skips with a message when there
// is no X display to show them on.
class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestApp() == nullptr) GTEST_SKIP() << "no DISPLAY: widget tests need an X server";
  }
};

// Lets events run until `done` holds or `ms` milliseconds passed; whether
// it holds.
bool WaitFor(const std::function<bool()>& done, int ms = 2000);

// A window without a frame in one colour, neither black nor any colour of
// ours, to lie behind our windows: every pixel of a copy of the screen
// around them is theirs or its.
class Backdrop : public QWidget {
 public:
  // Its colour, as copies of the screen have it.
  static constexpr QRgb kRgb = 0xff00ff;

  Backdrop();
  // Shows it over the whole primary screen; whether it was exposed.
  bool ShowOverScreen();
};

}  // namespace tlvr::testing
