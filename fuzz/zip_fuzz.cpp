// Zip packages: the archive's entries read under the package's guards,
// then the bytes opened as a file is opened (sniffed, read, fitted).
#include <string_view>

#include "engine/io/read.h"
#include "target.h"
#include "xlsx/container/archive.h"
#include "xlsx/container/package.h"

QUARN_FUZZ_TARGET(zip) {
  if (size > 262144) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  if (auto archive = quarn_xlsx::archive::Archive::open(bytes)) {
    const std::uint64_t n = std::min<std::uint64_t>(archive->size(), 64);
    for (std::uint64_t i = 0; i < n; ++i) {
      (void)archive->name(i);
      (void)archive->declared_size(i);
      if (auto entry = archive->open_entry(i)) (void)quarn_xlsx::archive::read_up_to(*entry, 1 << 20);
    }
  }
  if (auto package = quarn_xlsx::Package::open(bytes)) {
    if (auto rels = package->rels("")) {
      for (const auto& rel : *rels)
        if (!rel.external) (void)package->read_limited(rel.target, 1 << 20);
    }
  }
  (void)quarn_engine::io::open_bytes("book.xlsx", bytes);
  return 0;
}
