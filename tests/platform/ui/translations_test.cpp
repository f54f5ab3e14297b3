// The toolkit's own dialogs in the program's language: its translations load
// into the running application, and an uninstalled language is said so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "ui_fixture.h"

namespace {

using ToolkitTranslationsTest = UiTest;

TEST_F(ToolkitTranslationsTest, FileChooserSpeaksJapanese) {
  EXPECT_FALSE(platform::ui::loadToolkitTranslations("xx"));
  ASSERT_TRUE(platform::ui::loadToolkitTranslations("ja"));
  // The chooser as the program opens it: its labels come translated.
  QFileDialog chooser;
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  QLabel* lookIn = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  ASSERT_NE(lookIn, nullptr);
  EXPECT_NE(lookIn->text(), QStringLiteral("Look in:"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
}

// The dates' locale is set alone: a locale for everything (LC_ALL) would
// override it, so the other categories take its value instead.
TEST_F(ToolkitTranslationsTest, DateLocaleLeavesTheOtherCategoriesAsStarted) {
  const char* names[] = {"LC_ALL",      "LC_TIME",  "LANG",      "LC_CTYPE",     "LC_NUMERIC",     "LC_COLLATE",
                         "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
                         "LC_MEASUREMENT", "LC_IDENTIFICATION"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  platform::ui::setDateLocale("ja_JP.UTF-8");
  EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
  EXPECT_STREQ(std::getenv("LC_TIME"), "ja_JP.UTF-8");
  EXPECT_STREQ(std::getenv("LC_CTYPE"), "C.UTF-8");
  EXPECT_STREQ(std::getenv("LC_MESSAGES"), "C.UTF-8");
  EXPECT_STREQ(std::getenv("LANG"), "C.UTF-8");
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

}  // namespace
