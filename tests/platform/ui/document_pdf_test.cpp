#include "platform/ui/document_pdf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/pdf_tools.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A document of many chapters of uneven length, some opening with a section
// heading right after the chapter's: over its pages headings fall at every
// height, the foot of a page among them. No heading may end a page, and
// keeping them with their text loses nothing and leaves no page empty.
TEST(DocumentPdf, AHeadingIsNeverTheLastThingOnAPage) {
  testing_support::TempFolder folder;
  std::string html = "<html><head><title>Headings</title></head><body><h1>Headings and their text</h1>";
  std::set<std::string> headings = {"Headings and their text"};
  std::vector<std::string> lasts;  // the last line of each chapter's text
  for (int chapter = 1; chapter <= 48; ++chapter) {
    const std::string title = "Chapter " + std::to_string(chapter);
    html += "<h2>" + title + "</h2>";
    headings.insert(title);
    if (chapter % 3 == 0) {
      html += "<h3>Section " + std::to_string(chapter) + ".1</h3>";
      headings.insert("Section " + std::to_string(chapter) + ".1");
    }
    const int paragraphs = chapter % 5 + 1;
    for (int p = 0; p < paragraphs; ++p) {
      html += "<p>";
      const int words = (chapter * 37 + p * 11) % 60 + 4;
      for (int w = 0; w < words; ++w) html += "text ";
      html += p + 1 == paragraphs ? "end" + std::to_string(chapter) + "</p>" : "</p>";
    }
    lasts.push_back("end" + std::to_string(chapter));
  }
  html += "</body></html>";
  const fs::path source = fs::path(folder.path()) / "headings.html", pdf = fs::path(folder.path()) / "headings.pdf";
  testing_support::writeFileBytes(source.string(), html);
  std::string reason;
  ASSERT_TRUE(platform::ui::writeHtmlAsPdf(source.string(), pdf.string(), reason)) << reason;

  const std::vector<std::vector<std::string>> pages = testing_support::pdfPageLines(pdf);
  ASSERT_GE(pages.size(), 8u);
  std::multiset<std::string> seen;
  for (size_t p = 0; p < pages.size(); ++p) {
    ASSERT_FALSE(pages[p].empty()) << "page " << p + 1;
    EXPECT_EQ(headings.count(pages[p].back()), 0u) << "page " << p + 1 << " ends in " << pages[p].back();
    for (const std::string& line : pages[p]) seen.insert(line);
  }
  for (const std::string& heading : headings) EXPECT_EQ(seen.count(heading), 1u) << heading;
  for (const std::string& last : lasts) {
    bool found = false;
    for (const std::string& line : seen) found = found || line == last || line.ends_with(" " + last);
    EXPECT_TRUE(found) << last;
  }
}

}  // namespace
