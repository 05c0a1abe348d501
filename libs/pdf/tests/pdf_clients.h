#pragma once
// The PDF clients the tests check written files with, run as black boxes:
// `qpdf --check`, `pdftotext`, `pdfinfo` and `pdftoppm`. Where one is missing a test skips locally
// and fails on CI, where scripts/setup installs it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quarn_pdf::testing {

// Standard output (and error) of a shell command.
inline std::string shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  std::string all;
  if (!pipe) return all;
  // Read as bytes: a page's pixels hold NUL bytes wherever they are black.
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) all.append(buf, n);
  return all;
}

// How often `needle` occurs in `text` (counting overlaps).
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

inline bool have_client(const std::string& program) {
  if (!shell("command -v " + program).empty()) return true;
  if (std::getenv("CI")) ADD_FAILURE() << program << " is missing (scripts/setup installs it)";
  return false;
}

// Expects qpdf to find the file sound (nothing when qpdf is missing).
inline void expect_sound(const std::string& path) {
  if (!have_client("qpdf")) return;
  const std::string out = shell("qpdf --check '" + path + "'; echo rc=$?");
  EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

// The text pdftotext reads from the file; none when it is missing.
inline std::optional<std::string> text_of(const std::string& path) {
  if (!have_client("pdftotext")) return std::nullopt;
  return shell("pdftotext -layout -enc UTF-8 '" + path + "' -");
}

// The page count pdfinfo reports; none when it is missing or fails.
inline std::optional<int> page_count(const std::string& path) {
  if (!have_client("pdfinfo")) return std::nullopt;
  const std::string info = shell("pdfinfo '" + path + "'");
  const std::size_t at = info.find("\nPages:");
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(info.c_str() + at + 7);
}

// The first page as gray pixels at `dpi` dots per inch (36: half a pixel
// per point), rows from the top; none when pdftoppm is missing or fails.
struct GrayPage {
  int width = 0, height = 0;
  std::string pixels;
  unsigned char at(int x, int y) const { return static_cast<unsigned char>(pixels[y * width + x]); }
  // Pixels of the box x0..x1 × y0..y1 (ends excluded, cut to the page) darker than `below`.
  int dark(int x0, int y0, int x1, int y1, unsigned char below) const {
    int n = 0;
    for (int y = y0; y < y1 && y < height; ++y)
      for (int x = x0; x < x1 && x < width; ++x) n += at(x, y) < below;
    return n;
  }
};
inline std::optional<GrayPage> gray_page(const std::string& path, int dpi = 36) {
  if (!have_client("pdftoppm")) return std::nullopt;
  const std::string pgm = shell("pdftoppm -gray -r " + std::to_string(dpi) + " -f 1 -l 1 '" + path + "'");
  GrayPage page;
  int max = 0, used = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &page.width, &page.height, &max, &used) != 3 || max != 255)
    return std::nullopt;
  page.pixels = pgm.substr(static_cast<std::size_t>(used) + 1);
  if (page.pixels.size() < static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height)) return std::nullopt;
  return page;
}

}  // namespace quarn_pdf::testing
