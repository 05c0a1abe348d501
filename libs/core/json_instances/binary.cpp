// The one definition of the binary formats' classes core/json_instances.h
// declares.

#include <cstdint>

#include "core/json_instances.h"

NLOHMANN_JSON_NAMESPACE_BEGIN

namespace detail {
template class binary_writer<json, std::uint8_t>;
template class binary_writer<json, char>;
template class binary_reader<json, iterator_input_adapter<const char*>>;
}  // namespace detail

NLOHMANN_JSON_NAMESPACE_END
