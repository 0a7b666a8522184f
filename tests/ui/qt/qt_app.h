#pragma once

#include <gtest/gtest.h>

#include <QApplication>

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

}  // namespace tlvr::testing
