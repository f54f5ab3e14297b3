// Reading back what the PDF print target wrote, with the poppler tools:
// the text of a PDF (UTF-8, in reading order), a page as a PNG, its page
// count and its fonts.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The text of the PDF as pdftotext lays it out (UTF-8); empty when the tool fails.
inline std::string pdfText(const std::filesystem::path& pdf) {
  const std::filesystem::path out = pdf.string() + ".txt";
  const std::string command = "pdftotext -layout -enc UTF-8 '" + pdf.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return std::string();
  return readFileBytes(out);
}

// Renders the first page at the resolution given; the PNG's path, empty on failure.
inline std::filesystem::path pdfPage(const std::filesystem::path& pdf, int dotsPerInch) {
  const std::filesystem::path stem = pdf.parent_path() / pdf.stem();
  const std::string command = "pdftoppm -r " + std::to_string(dotsPerInch) + " -png -singlefile '" + pdf.string() +
                              "' '" + stem.string() + "'";
  if (std::system(command.c_str()) != 0) return std::filesystem::path();
  return stem.string() + ".png";
}

// What a command prints on its standard output; empty when it cannot run.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The number of pages pdfinfo reads (0 when it cannot), and the fonts'
// rows of pdffonts (name, type, encoding, embedded...), one a line.
inline int pdfPageCount(const std::filesystem::path& pdf) {
  const std::string info = commandOutput("pdfinfo '" + pdf.string() + "'");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}
inline std::string pdfFontRows(const std::filesystem::path& pdf) {
  const std::string fonts = commandOutput("pdffonts '" + pdf.string() + "'");
  const size_t rule = fonts.find("\n---");
  if (rule == std::string::npos) return std::string();
  const size_t first = fonts.find('\n', rule + 1);
  return first == std::string::npos ? std::string() : fonts.substr(first + 1);
}

// The lines each page shows in its text area, top to bottom, a line's words
// joined by single spaces (UTF-8). The area is the page less its top margin
// at the top and at the foot: the top margin is where the first page's
// text begins (for a document that opens with a heading set flush). Left
// out: what a page draws beyond its area and clips away (pdftotext would
// read it), and the foot's page number.
inline std::vector<std::vector<std::string>> pdfPageLines(const std::filesystem::path& pdf) {
  struct Word {
    double left, top, bottom;
    std::string text;
  };
  std::vector<std::vector<Word>> pages;
  std::vector<double> heights;
  const std::string boxes = commandOutput("pdftotext -bbox '" + pdf.string() + "' -");
  auto number = [&](size_t from, const char* name) {
    const size_t at = boxes.find(std::string(name) + "=\"", from);
    return at == std::string::npos ? 0.0 : std::atof(boxes.c_str() + at + std::string(name).size() + 2);
  };
  auto unescaped = [](std::string text) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities)
      for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::string(entity).size(), plain);
    return text;
  };
  double margin = 1e9;
  for (size_t at = 0; (at = boxes.find('<', at)) != std::string::npos; ++at) {
    if (boxes.compare(at, 6, "<page ") == 0) {
      pages.emplace_back();
      heights.push_back(number(at, "height"));
    } else if (boxes.compare(at, 6, "<word ") == 0 && !pages.empty()) {
      const size_t open = boxes.find('>', at), close = boxes.find("</word>", at);
      if (open == std::string::npos || close == std::string::npos) break;
      pages.back().push_back({number(at, "xMin"), number(at, "yMin"), number(at, "yMax"), unescaped(boxes.substr(open + 1, close - open - 1))});
      if (pages.size() == 1) margin = std::min(margin, pages.back().back().top);
    }
  }
  std::vector<std::vector<std::string>> lines(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<Word>& words = pages[p];
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.top < b.top; });
    std::vector<std::vector<Word>> rows;
    for (const Word& w : words) {
      if (w.top < margin - 1 || w.bottom > heights[p] - margin + 1) continue;
      if (rows.empty() || w.top - rows.back().front().top > 4) rows.emplace_back();
      rows.back().push_back(w);
    }
    for (std::vector<Word>& row : rows) {
      std::stable_sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.left < b.left; });
      std::string line;
      for (const Word& w : row) line += (line.empty() ? "" : " ") + w.text;
      lines[p].push_back(line);
    }
  }
  return lines;
}

}  // namespace testing_support
