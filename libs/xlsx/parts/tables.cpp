/*
 * Looks up number formats and paper sizes in two constexpr tables, from id to text and from text
 * to id. Each lookup is a linear scan that gives nullopt when nothing matches, and the id-to-text
 * calls hand out views of string literals, valid for the whole run. The text-to-id calls differ: a
 * format code must match exactly, while a paper name is first reduced to a key and passed through
 * an alias table.
 */
#include "xlsx/parts/tables.h"

#include <array>
#include <utility>

#include "core/unicode.h"

namespace quarn_xlsx::tables {

namespace {

namespace uc = quarn_core::unicode;

struct Builtin {
  std::uint32_t id;
  std::string_view code;
  bool by_code;  // given back by builtin_id
};

// The length is part of the type: one row more than 36 does not compile, and a length set too high
// pads the table with empty rows of id 0.
constexpr std::array<Builtin, 36> kBuiltins = {{
    {0, "General", true},
    {1, "0", true},
    {2, "0.00", true},
    {3, "#,##0", true},
    {4, "#,##0.00", true},
    {5, R"("$"#,##0_);\("$"#,##0\))", false},
    {6, R"("$"#,##0_);[Red]\("$"#,##0\))", false},
    {7, R"("$"#,##0.00_);\("$"#,##0.00\))", false},
    {8, R"("$"#,##0.00_);[Red]\("$"#,##0.00\))", false},
    {9, "0%", true},
    {10, "0.00%", true},
    {11, "0.00E+00", true},
    {12, "# ?/?", true},
    {13, "# ?\?/??", true},
    {14, "m/d/yyyy", true},
    {15, "d-mmm-yy", true},
    {16, "d-mmm", true},
    {17, "mmm-yy", true},
    {18, "h:mm AM/PM", true},
    {19, "h:mm:ss AM/PM", true},
    {20, "h:mm", true},
    {21, "h:mm:ss", true},
    {22, "m/d/yyyy h:mm", true},
    {37, "#,##0 ;(#,##0)", true},
    {38, "#,##0 ;[Red](#,##0)", true},
    {39, "#,##0.00;(#,##0.00)", true},
    {40, "#,##0.00;[Red](#,##0.00)", true},
    {41, R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))", true},
    {42, R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))", false},
    {43, R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))", true},
    {44, R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))", false},
    {45, "mm:ss", true},
    {46, "[h]:mm:ss", true},
    {47, "mmss.0", true},
    {48, "##0.0E+0", true},
    {49, "@", true},
}};

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 23> kPapers = {{
    {1, "Letter"},
    {3, "Tabloid"},
    {4, "Ledger"},
    {5, "Legal"},
    {6, "Statement"},
    {7, "Executive"},
    {8, "A3"},
    {9, "A4"},
    {11, "A5"},
    {12, "B4"},
    {13, "B5"},
    {20, "Envelope #10"},
    {27, "Envelope DL"},
    {34, "Envelope B5"},
    {42, "B4 (ISO)"},
    {43, "Japanese Postcard"},
    {69, "Japanese Double Postcard"},
    {70, "A6"},
    {71, "Japanese Envelope Kaku #2"},
    {72, "Japanese Envelope Kaku #3"},
    {73, "Japanese Envelope #3"},
    {74, "Japanese Envelope #4"},
    {88, "B6"},
}};

// Both sides are written in the form paper_key produces, or they would never match. No target is
// an alias itself, so one pass over the table is enough.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPaperAliases = {{
    {"b4jis", "b4"},
    {"b5jis", "b5"},
    {"b6jis", "b6"},
    {"chou#3", "japaneseenvelope#3"},
    {"chou#4", "japaneseenvelope#4"},
    {"kaku#2", "japaneseenvelopekaku#2"},
    {"kaku#3", "japaneseenvelopekaku#3"},
    {"postcard", "japanesepostcard"},
    {"doublepostcard", "japanesedoublepostcard"},
}};

std::string paper_key(std::string_view name) {
  std::string key;
  for (char c : uc::trim(name)) {
    // Dropped inside the name as well, so "B5 (JIS)" and "b5-jis" both give "b5jis". The "#" and
    // the digits stay because they tell sizes apart.
    if (c == ' ' || c == '-' || c == '_' || c == '(' || c == ')') continue;
    key.push_back(uc::ascii_lower(c));
  }
  return key;
}

}  // namespace

std::optional<std::string_view> builtin_format(std::uint32_t id) {
  for (const Builtin& b : kBuiltins)
    if (b.id == id) return b.code;
  return std::nullopt;
}

std::optional<std::uint32_t> builtin_id(std::string_view code) {
  // A currency code ends the scan at its own row with nullopt, the same answer as for an unknown
  // code.
  for (const Builtin& b : kBuiltins)
    if (b.code == code) return b.by_code ? std::optional<std::uint32_t>(b.id) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string_view> paper_name(std::uint32_t code) {
  for (const auto& [c, n] : kPapers)
    if (c == code) return n;
  return std::nullopt;
}

std::optional<std::uint32_t> paper_id(std::string_view name) {
  std::string key = paper_key(name);
  // "Chou #3" arrives as "chou#3", is replaced by "japaneseenvelope#3" and then matches id 73
  // below.
  for (const auto& [alias, target] : kPaperAliases)
    if (key == alias) key = std::string(target);
  // The table's names are reduced the same way as the input, so they can keep their display
  // spelling for paper_name.
  for (const auto& [c, n] : kPapers)
    if (paper_key(n) == key) return c;
  return std::nullopt;
}

}  // namespace quarn_xlsx::tables
