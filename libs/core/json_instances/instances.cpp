// The one definition of what core/json_instances.h declares, but for the
// binary formats (binary.cpp).

#include "core/json_instances.h"

NLOHMANN_JSON_NAMESPACE_BEGIN

template class basic_json<>;

namespace detail {
template class serializer<json>;
template class iter_impl<const json>;
template class json_ref<json>;
template class lexer<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<const char*>>;
template class json_sax_dom_parser<json>;
template class json_sax_dom_callback_parser<json>;
}  // namespace detail

NLOHMANN_JSON_NAMESPACE_END

template class std::vector<nlohmann::json>;
template class std::map<std::string, nlohmann::json, std::less<>>;
