#pragma once
// A part's bytes kept in the pieces they were written in, in order: a long
// worksheet's rows are written in blocks side by side, and the package
// deflates the pieces as one text without ever joining them.

#include <cstddef>
#include <string>
#include <vector>

namespace quarn_xlsx::pieces {

using Pieces = std::vector<std::string>;

inline std::size_t size(const Pieces& p) {
  std::size_t n = 0;
  for (const std::string& s : p) n += s.size();
  return n;
}

// The pieces as one text (for readers of a part that was written whole).
inline std::string joined(const Pieces& p) {
  std::string out;
  out.reserve(size(p));
  for (const std::string& s : p) out += s;
  return out;
}

}  // namespace quarn_xlsx::pieces

namespace quarn_xlsx {
using pieces::Pieces;
}  // namespace quarn_xlsx
