// The sheet's copy: compiled once here, as it instantiates the copy of
// every record a sheet holds.
#include "model/sheet.h"

#include <utility>

namespace quarn_model::sheet {

Sheet::Sheet(const Sheet&) = default;

// Copy, then move in: the member-wise copy assignment of every record type
// would be compiled a second time for the same result.
Sheet& Sheet::operator=(const Sheet& other) {
  if (this != &other) {
    Sheet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace quarn_model::sheet
