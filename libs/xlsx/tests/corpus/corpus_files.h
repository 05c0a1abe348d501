#pragma once
// Where the corpus of real files lies ($QUARN_CORPUS, else the folder the
// build found) and reading one of its files whole.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn_xlsx::corpus_files {

inline std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("QUARN_CORPUS")) return env;
  return QUARN_CORPUS_DIR;
}

inline std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quarn_xlsx::corpus_files
