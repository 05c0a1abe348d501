#pragma once
// A saved package read back by openpyxl: a script of tests/data loads it
// and prints one "key=value" line per fact; the facts by key.

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "xlsx/tests/test_data.h"

namespace quarn_xlsx::openpyxl_support {

// The facts `script` prints for a package of these bytes (its output lines
// without "=" as keys of empty facts); none when the package cannot be
// written to a scratch folder.
inline std::map<std::string, std::string> facts(std::string_view script, const std::string& bytes) {
  std::map<std::string, std::string> out;
  char dir[] = "/tmp/quarn-openpyxl-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return out;
  const std::string path = std::string(dir) + "/book.xlsx";
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command =
      "/usr/bin/python3 " + quarn_xlsx::testing::test_data_dir() + "/" + std::string(script) + " " + path + " 2>&1";
  std::string all;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) all += buf;
  }
  std::remove(path.c_str());
  ::rmdir(dir);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    const auto eq = line.find('=');
    out[eq == std::string::npos ? line : line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace quarn_xlsx::openpyxl_support
