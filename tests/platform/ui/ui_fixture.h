// Every window test runs on a real application object, offscreen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/cp932.h"
#include "platform/ui/window.h"

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::ensureApplication(); }
  void TearDown() override { platform::ui::processPendingMessages(); }
};

// A text in code page 932, as the window calls take it, from the UTF-8 the
// tests are written in.
inline std::string cp(const char* utf8) {
  std::string out;
  EXPECT_TRUE(platform::utf8ToCp932(utf8, out));
  return out;
}
