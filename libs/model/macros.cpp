#include "model/macros.h"

#include <nlohmann/json.hpp>

namespace quarn_model::macros {

const EntryList& entries_of(const SharedEntries& list) {
  static const EntryList kNone;
  return list ? *list : kNone;
}

EntryList& entries_mut(SharedEntries& list) {
  if (!list) list = SharedEntries::make();
  return list.make_mut();
}

bool Macros::empty() const { return entries_of(list_).empty(); }
std::size_t Macros::size() const { return entries_of(list_).size(); }

}  // namespace quarn_model::macros
