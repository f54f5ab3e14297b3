// Reading back what the PDF print target wrote, with the poppler tools:
// the text of a PDF (UTF-8, in reading order), a page as a PNG, its page
// count and its fonts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>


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

}  // namespace testing_support
