#pragma once
// What a command's parameter text promises, read once when the command
// table is built, and the one check every call passes before its handler
// runs: a key the text does not list, a word outside the words it lists for
// a key, or a value of a JSON type the key cannot take is refused, naming
// it and what the command accepts. A handler therefore never mistakes a
// typo for an absent key.
//
// The text's notation: `{key, key?: a|b|c, key: bool, key: {..}, key: [{..}],
// key: [a|b]}`, several objects joined by prose (`{path} | {name, base64}`)
// accepting the keys of each; alternatives in one entry (`rows? | cols?`);
// prose in parentheses and backticks, and everything after "→" (the
// result), is not read. A value given as an example ("B2", 10), a range of
// numbers (1..6), a placeholder (index, id, hex) or a list ending in "…"
// takes any value, except for the placeholders `hex` (a text that reads as
// a hex colour), `index` (a non-negative JSON integer), `number` and `n` (a
// JSON number and a JSON integer). A key whose text is `bool` alone takes
// only true or false (or null); one whose text is `hex`, `index` or `n`
// alone only such a value; one whose text is `number`, a number written as
// an example (11, 0.5) or a range of numbers (1..6, 1-7) only a number; a
// top-level `range` (and `cell` in its place) only text. A row may mark such
// a key as read leniently, or as checked by its handler: the handler then
// gives a value of another type a meaning, or refuses it with its own text.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn_engine::param_schema {

using Json = nlohmann::json;

struct Object;

// What one key may hold; a key nothing is known of takes anything.
struct Key {
  std::string name;
  // Words the key takes as text, in the text's order.
  std::vector<std::string> words;
  bool boolean = false;
  // An alternative the notation cannot narrow down (an example, prose).
  bool any = false;
  // Listed words are examples, not the whole list.
  bool open_words = false;
  // Listed words match only in their own letter case (most commands take
  // them in any ASCII case).
  bool exact_case = false;
  // The texts quoted among the alternatives ("General"|"Number"): names a
  // key takes beside other texts, such as codes. With `exact_case`, a text
  // that is one of them but for its letter case is refused, naming it.
  std::vector<std::string> names;
  std::shared_ptr<Object> object;  // {..}
  bool array = false;              // [..]
  std::shared_ptr<Object> items;   // [{..}]
  std::vector<std::string> item_words;  // [a|b]
  // The text gives the key a value (`key: ..`), not just its name.
  bool has_value = false;
  // The placeholder that is the key's only alternative ("hex", "index").
  std::string placeholder;
  // The key's only alternative is a number: a JSON number, or a JSON
  // integer for a range of whole numbers and `n`.
  enum class Numeric { None, Real, Whole };
  Numeric numeric = Numeric::None;
  // Alternatives read from the text (null not counted).
  std::size_t alternatives = 0;
  // The handler reads a value of another type than the text's (a number
  // for a switch): only the JSON type of containers is checked.
  bool lenient = false;

  // Whether the text says nothing that narrows the value down.
  bool unconstrained() const;
};

struct Object {
  std::vector<Key> keys;

  const Key* find(std::string_view name) const;
  Key* find(std::string_view name);
};

// The keys of a row's parameter text; none when the text describes no
// object (an empty text, a row built later), so nothing is checked.
std::shared_ptr<const Object> parse(std::string_view text);

// How a row adjusts what its text says of some keys; a key is named by its
// path, nested keys after their parent's name and a point ("keys.row").
enum class Adjust {
  OpenWords,  // its words are examples: the command gives others a meaning
  ExactCase,  // its words match only in their own letter case
  Add,        // a key the text leaves out, taking anything; "key=word" adds a word
  Free,       // a key taking anything, its own checks in the command
  Lenient,    // a key whose handler reads values of other types than its text's
  Whole,      // a number key whose handler reads only JSON integers (a count, a level)
};
std::shared_ptr<const Object> adjusted(const Object& schema, Adjust how, const std::vector<std::string_view>& keys);

// Why a call's parameters do not fit: the detail, and the context the error
// names when it is not the command (`range` for a reference text, as the
// target helpers name it).
struct Refusal {
  std::string detail;
  std::string context;
};

// Nothing when the parameters fit the schema, else the refusal.
// Parameters that are not an object are left to the handler; `sheet`, which
// names the sheet a command works on everywhere, is never unknown.
std::optional<Refusal> check(const Object& schema, const Json& params);

// The detail of a refused value that a command needs of one type, such as a
// colour: "missing or invalid `color`". The one text for a `hex` key the
// check refuses and for handlers that read such a key themselves.
std::string missing_or_invalid(std::string_view key);

}  // namespace quarn_engine::param_schema
