// The password-protected packages of the corpus of real files: each
// decrypts or is refused with a DecryptError, under the sanitizers, tried
// with the passwords the corpus uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/crypto.h"
#include "xlsx/read.h"
#include "xlsx/sniff.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace legacy_corpus_test {

namespace fs = std::filesystem;
using corpus_files::slurp_file;

std::vector<fs::path> files_sniffed_as(const fs::path& dir, std::initializer_list<SniffedKind> kinds) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    // Only the kinds that can hold a compound file: everything else is read
    // by the other corpus tests.
    if (ext != ".xls" && ext != ".xlsx" && ext != ".xlsb" && ext != ".xlsm" && ext != ".doc") continue;
    const std::string bytes = slurp_file(e.path());
    if (std::find(kinds.begin(), kinds.end(), sniff(bytes)) != kinds.end()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LegacyCorpus, EveryEncryptedPackageOpensOrIsRefused) {
  QUARN_NEED_CORPUS(dir);
  std::size_t decrypted = 0, refused = 0;
  for (const fs::path& p : files_sniffed_as(dir, {SniffedKind::Encrypted})) {
    const std::string bytes = slurp_file(p);
    if (auto failure = crypto::check_encryption(bytes)) {
      ++refused;
      EXPECT_FALSE(failure->text().empty()) << p;
      continue;
    }
    bool found = false;
    for (std::string_view password : {"password", "pass", "tika"}) {
      auto plain = crypto::decrypt(bytes, password);
      if (!plain) {
        EXPECT_EQ(plain.error().kind(), crypto::DecryptError::Kind::WrongPassword) << p << ": " << plain.error().text();
        continue;
      }
      found = true;
      // What is inside is a package again; an OOXML one opens here.
      const SniffedKind inner = sniff(*plain);
      EXPECT_TRUE(inner == SniffedKind::Xlsx || inner == SniffedKind::Xlsb) << p;
      if (inner == SniffedKind::Xlsx) {
        auto read = read::read_xlsx(*plain, nullptr);
        EXPECT_TRUE(read) << p << ": " << (read ? "" : read.error().message());
      }
      break;
    }
    if (found) ++decrypted;
    else ++refused;
  }
  std::printf("legacy corpus: %zu encrypted packages decrypted, %zu refused\n", decrypted, refused);
  EXPECT_GE(decrypted, 2u);
}

}  // namespace legacy_corpus_test
}  // namespace quarn_xlsx
