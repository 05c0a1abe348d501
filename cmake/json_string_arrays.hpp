
// Added by the build (see cmake/json_header.cmake): string literals and
// other char arrays become JSON strings through one conversion from
// `const char*`. Without it each array length instantiates its own
// string-creation code (some sixty functions), and tests and command code
// name hundreds of literals of different lengths.
NLOHMANN_JSON_NAMESPACE_BEGIN
template<std::size_t N>
struct adl_serializer<char[N], void>
{
    template<typename BasicJsonType>
    static void to_json(BasicJsonType& j, const char* text)
    {
        using string_t = typename BasicJsonType::string_t;
        adl_serializer<string_t>::to_json(j, string_t(text));
    }
};
NLOHMANN_JSON_NAMESPACE_END
