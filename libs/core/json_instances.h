#pragma once
// The nlohmann::json members and helper classes that JSON-heavy code uses,
// compiled once (json_instances/, the quarn_json_instances library)
// instead of in every translation unit: each test unit and each unit of the
// JSON-heavy libraries (the command handlers, the MCP server, the console
// front end) includes this first, so its own object code is only its own.
// Code that is not optimised, or only lightly, inlines few of these
// members, so without this every unit would compile all the members it
// calls again. A unit compiled without it still instantiates them itself.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

NLOHMANN_JSON_NAMESPACE_BEGIN

extern template class basic_json<>;

namespace detail {
// The binary formats (CBOR, MessagePack, UBJSON, BSON): nothing here uses
// them, but the value type's members name them, so they are defined with it, in
// a file of their own to keep each of the two files quick to compile.
extern template class binary_writer<json, std::uint8_t>;
extern template class binary_writer<json, char>;
extern template class binary_reader<json, iterator_input_adapter<const char*>>;
extern template class serializer<json>;
extern template class iter_impl<const json>;
extern template class json_ref<json>;
extern template class lexer<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class json_sax_dom_parser<json>;
extern template class json_sax_dom_callback_parser<json>;
}  // namespace detail

NLOHMANN_JSON_NAMESPACE_END

extern template class std::vector<nlohmann::json>;
extern template class std::map<std::string, nlohmann::json, std::less<>>;

static_assert(std::is_same_v<nlohmann::json::array_t, std::vector<nlohmann::json>>);
static_assert(std::is_same_v<nlohmann::json::object_t, std::map<std::string, nlohmann::json, std::less<>>>);
