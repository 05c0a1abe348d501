#include "core/value.h"

#include <cstring>
#include <new>

namespace quarn_core::value::detail {

TextRep* make_text(std::string_view s) {
  void* mem = ::operator new(sizeof(TextRep) + s.size());
  auto* t = new (mem) TextRep{{1}, static_cast<uint32_t>(s.size())};
  if (!s.empty()) std::memcpy(t->bytes(), s.data(), s.size());
  return t;
}

void release_text(TextRep* t) noexcept {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    t->~TextRep();
    ::operator delete(t);
  }
}

ArrayRep* make_array(Array&& a) { return new ArrayRep{{1}, std::move(a)}; }

void release_array(ArrayRep* a) noexcept {
  if (a->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a;
}

}  // namespace quarn_core::value::detail
