#include "engine/param_schema.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/params.h"
#include "engine/undo.h"
#include "model/style/color.h"

namespace quarn_engine::param_schema {

namespace {

using quarn_core::unicode::is_ascii_alnum;
using quarn_core::unicode::is_ascii_alpha;

constexpr std::string_view kArrow = "\u2192";
constexpr std::string_view kSheet = "sheet";
// The target helpers read `cell` where `range` is absent, so a command that
// lists `range` takes the cell form too ({"cell":"A10001"} for a block that
// starts there).
constexpr std::string_view kRange = "range";
constexpr std::string_view kCell = "cell";

// Words that stand for a kind of value rather than being one.
constexpr std::string_view kPlaceholders[] = {"index", "name", "id", "path", "hex", "n"};

bool is_literal(std::string_view w) { return w == "null" || w == "true" || w == "false"; }

bool is_placeholder(std::string_view w) { return std::ranges::find(kPlaceholders, w) != std::end(kPlaceholders); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_ident(std::string_view s) {
  if (s.empty() || !(is_ascii_alpha(s[0]) || s[0] == '_')) return false;
  return std::ranges::all_of(s, [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool opens_group(char c) { return c == '"' || c == '`' || c == '(' || c == '[' || c == '{'; }

// The end of the quoted text or bracketed group starting at `at` (one past
// its closing character), or the text's end when it never closes.
std::size_t skip_group(std::string_view s, std::size_t at) {
  const char open = s[at];
  if (open == '"' || open == '`') {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
      if (open == '"' && s[i] == '\\') ++i;
      else if (s[i] == open) return i + 1;
    }
    return s.size();
  }
  const char close = open == '(' ? ')' : open == '[' ? ']' : '}';
  for (std::size_t i = at + 1; i < s.size();) {
    const char c = s[i];
    if (c == close) return i + 1;
    // Prose in parentheses may hold any bracket ("Ctrl+Shift+[").
    const bool nests = open == '(' ? c == '(' || c == '"' : opens_group(c);
    if (nests) i = skip_group(s, i);
    else ++i;
  }
  return s.size();
}

// The pieces of `s` between separators outside quotes and brackets.
std::vector<std::string_view> split_top(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (opens_group(s[i])) {
      i = skip_group(s, i);
    } else if (seps.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(from, i - from));
      from = ++i;
    } else {
      ++i;
    }
  }
  out.push_back(s.substr(from));
  return out;
}

// The text without its prose: parenthesised and backticked pieces outside
// quotes and brackets.
std::string without_prose(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '(' || s[i] == '`') {
      i = skip_group(s, i);
    } else if (opens_group(s[i])) {
      const std::size_t end = skip_group(s, i);
      out.append(s.substr(i, end - i));
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// `key`, `key?`, `key: value` or `key?: value`.
struct KeyForm {
  std::string_view name;
  bool marked = false;  // a "?" or ":" follows the name
  std::optional<std::string_view> value;
};

std::optional<KeyForm> key_form(std::string_view s) {
  s = trim(s);
  std::size_t n = 0;
  while (n < s.size() && (is_ascii_alnum(s[n]) || s[n] == '_')) ++n;
  KeyForm f;
  f.name = s.substr(0, n);
  if (!is_ident(f.name)) return std::nullopt;
  std::string_view rest = trim(s.substr(n));
  if (rest.starts_with('?')) {
    f.marked = true;
    rest = trim(rest.substr(1));
  }
  if (rest.starts_with(':')) {
    f.marked = true;
    f.value = trim(rest.substr(1));
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return f;
}

void merge(Key& into, const Key& from);

void merge_objects(Object& into, const Object& from) {
  for (const Key& k : from.keys) {
    if (Key* mine = into.find(k.name)) merge(*mine, k);
    else into.keys.push_back(k);
  }
}

void merge(Key& into, const Key& from) {
  for (const auto& w : from.words)
    if (std::ranges::find(into.words, w) == into.words.end()) into.words.push_back(w);
  into.boolean |= from.boolean;
  if (into.placeholder != from.placeholder) into.placeholder.clear();
  if (into.numeric != from.numeric) into.numeric = Key::Numeric::None;
  into.alternatives += from.alternatives;
  into.lenient |= from.lenient;
  into.any |= from.any || from.unconstrained() || into.unconstrained();
  into.open_words |= from.open_words;
  if (from.object) {
    if (!into.object) into.object = std::make_shared<Object>();
    merge_objects(*into.object, *from.object);
  }
  into.array |= from.array;
  if (from.items) {
    if (!into.items) into.items = std::make_shared<Object>();
    merge_objects(*into.items, *from.items);
  }
  for (const auto& w : from.item_words)
    if (std::ranges::find(into.item_words, w) == into.item_words.end()) into.item_words.push_back(w);
  for (const auto& n : from.names)
    if (std::ranges::find(into.names, n) == into.names.end()) into.names.push_back(n);
}

void parse_body(std::string_view body, Object& into);

// The object of a text that is exactly one "{..}".
std::shared_ptr<Object> object_of(std::string_view s) {
  if (!s.starts_with('{') || skip_group(s, 0) != s.size() || !s.ends_with('}')) return nullptr;
  auto o = std::make_shared<Object>();
  parse_body(s.substr(1, s.size() - 2), *o);
  return o;
}

// Words of a list such as `a|b|c`: none when any piece is not a plain word.
std::optional<std::vector<std::string>> word_list(std::string_view s) {
  std::vector<std::string> words;
  for (auto piece : split_top(s, "|")) {
    piece = trim(piece);
    if (!is_ident(piece) || is_placeholder(piece)) return std::nullopt;
    words.emplace_back(piece);
  }
  return words;
}

// A number as the text writes an example: digits with an optional sign and
// decimals ("11", "-0.25").
bool is_number_text(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  const auto digits = [](std::string_view d) {
    return std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  return !whole.empty() && digits(whole) && digits(fraction) && (point == std::string_view::npos || !fraction.empty());
}

bool is_whole_text(std::string_view s) { return is_number_text(s) && s.find('.') == std::string_view::npos; }

// A range of whole numbers: "1..6", "1-7", "1–32767".
bool is_whole_range(std::string_view s) {
  for (const std::string_view dash : {"..", "–", "-"}) {
    const std::size_t at = s.find(dash, 1);
    if (at != std::string_view::npos && is_whole_text(s.substr(0, at)) && is_whole_text(s.substr(at + dash.size())))
      return true;
  }
  return false;
}

// The number an alternative alone makes of its key. A range of whole
// numbers bounds a number: commands truncate a fraction (a zoom of 150.9).
Key::Numeric numeric_of(std::string_view alt) {
  if (alt == "number" || is_number_text(alt) || is_whole_range(alt)) return Key::Numeric::Real;
  if (alt == "n") return Key::Numeric::Whole;
  return Key::Numeric::None;
}

// Reads one alternative of a key's value into the key.
void add_alternative(Key& key, std::string_view alt) {
  alt = trim(alt);
  if (alt.empty() || alt == "null") return;
  // A placeholder or a number names the key's type only when it is the one
  // alternative.
  if (++key.alternatives == 1 && is_placeholder(alt)) key.placeholder = std::string(alt);
  else key.placeholder.clear();
  key.numeric = key.alternatives == 1 ? numeric_of(alt) : Key::Numeric::None;
  if (alt == "bool" || alt == "true" || alt == "false") {
    key.boolean = true;
  } else if (auto obj = object_of(alt); obj && obj->keys.size() == 1) {
    key.any = true;  // a map shown by one example entry ({cell: number})
  } else if (obj) {
    if (key.object) merge_objects(*key.object, *obj);
    else key.object = std::move(obj);
  } else if (alt.starts_with('[') && skip_group(alt, 0) == alt.size() && alt.ends_with(']')) {
    key.array = true;
    const std::string_view inner = trim(alt.substr(1, alt.size() - 2));
    if (auto o = object_of(inner)) key.items = std::move(o);
    else if (auto w = word_list(inner); w && w->size() > 1) key.item_words = std::move(*w);
  } else if (is_ident(alt) && !is_placeholder(alt)) {
    key.words.emplace_back(alt);
  } else {
    key.any = true;
    if (alt.size() >= 2 && alt.front() == '"' && skip_group(alt, 0) == alt.size() &&
        alt.find('\\') == std::string_view::npos)
      key.names.emplace_back(alt.substr(1, alt.size() - 2));
  }
}

Key named(std::string_view name) {
  Key k;
  k.name = std::string(name);
  return k;
}

// One entry of an object: a key with its alternatives, or keys given as
// alternatives of each other (`rows? | cols?`).
void parse_entry(std::string_view entry_text, Object& into) {
  const std::string entry = without_prose(entry_text);
  std::vector<Key> keys;
  std::vector<std::string_view> bare;  // plain words that may name keys
  bool quoted = false;                 // an alternative is an example text
  for (auto piece : split_top(entry, "|")) {
    auto form = key_form(piece);
    // A label before the key it introduces: "trendline: series?: index".
    while (form && form->value) {
      auto inner = key_form(*form->value);
      if (!inner || !inner->marked) break;
      form = inner;
    }
    if (keys.empty() || (form && form->marked)) {
      if (!form) return;  // prose, not a key
      Key k;
      k.name = std::string(form->name);
      k.has_value = form->value.has_value();
      if (form->value) add_alternative(k, *form->value);
      quoted = form->value && form->value->starts_with('"');
      keys.push_back(std::move(k));
      continue;
    }
    if (form && !form->value) {
      // Beside a key without a value, a plain word is another key
      // ("path | text"); beside an example, it may be one ("range: "A1" | cell").
      if (!keys.back().has_value) {
        keys.push_back(named(form->name));
        continue;
      }
      if (!is_literal(form->name)) bare.push_back(form->name);
    }
    quoted |= trim(piece).starts_with('"');
    add_alternative(keys.back(), piece);
  }
  for (Key& k : keys) {
    // One word alone is a placeholder ("kind: shape"), not a list.
    if (k.words.size() == 1 && !k.boolean && !k.object && !k.array) {
      k.words.clear();
      k.any = true;
    }
    if (k.any) k.words.clear();
  }
  // Next to an example, a plain word is another key ("range: "A1" | cell").
  if (quoted)
    for (auto b : bare) keys.push_back(named(b));
  for (Key& k : keys) {
    if (Key* mine = into.find(k.name)) merge(*mine, k);
    else into.keys.push_back(std::move(k));
  }
}

void parse_body(std::string_view body, Object& into) {
  for (auto entry : split_top(body, ",;")) {
    if (trim(entry).empty()) continue;
    parse_entry(entry, into);
  }
}

Key* key_at(Object& o, std::string_view path, bool add) {
  const std::size_t dot = path.find('.');
  const std::string_view head = path.substr(0, dot);
  Key* k = o.find(head);
  if (k == nullptr && add && dot == std::string_view::npos) {
    o.keys.push_back(named(head));
    return &o.keys.back();
  }
  if (k == nullptr || dot == std::string_view::npos) return k;
  std::shared_ptr<Object>& inner = k->items ? k->items : k->object;
  if (!inner) return nullptr;
  inner = std::make_shared<Object>(*inner);  // copied: rows may share it
  return key_at(*inner, path.substr(dot + 1), add);
}

// ---- the check --------------------------------------------------------------

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

std::string accepted_keys(const Object& o) {
  std::vector<std::string> names;
  for (const Key& k : o.keys) names.push_back(k.name);
  return names.empty() ? std::string("it takes no parameters") : "it accepts: " + joined(names);
}

std::string shown(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The refusal of a value at `where` that the key does not take.
std::string cannot_be(const std::string& where, const Json& v, const std::string& takes) {
  return fmt::format("`{}` cannot be {}; it takes: {}", where, shown(v), takes);
}

// Where a value stands in the parameters, as a chain up to the top; spelt
// out ("keys[0].order") only when a refusal names it, so a call that passes
// builds no text, however long its arrays.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;            // empty: an array element
  std::size_t index = 0;

  bool top() const { return parent == nullptr; }
  std::string text() const {
    if (top()) return {};
    std::string out = parent->text();
    if (key.empty()) return fmt::format("{}[{}]", out, index);
    return out.empty() ? std::string(key) : out + "." + std::string(key);
  }
};

std::optional<std::string> check_object(const Object& o, const Json& params, const Path& where);

std::optional<std::string> check_words(const Key& k, const std::vector<std::string>& words, const Json& v,
                                       const Path& path) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (k.open_words || std::ranges::any_of(words, [&](const std::string& w) {
          return k.exact_case ? w == text : quarn_core::unicode::eq_ignore_ascii_case(w, text);
        }))
      return std::nullopt;
  }
  return cannot_be(path.text(), v, joined(words));
}
// An object or an array for a key whose text lists none, which no handler
// reads. Scalars are the handler's: many keys give text, numbers and
// switches each a meaning ("true" for on, a number for a listed word).
std::optional<std::string> check_type(const Key& k, const Json& v, const Path& path) {
  if ((!v.is_object() || k.object) && (!v.is_array() || k.array)) return std::nullopt;
  std::vector<std::string> takes = k.words;
  if (k.boolean) takes.insert(takes.end(), {"true", "false"});
  if (k.object) takes.emplace_back("an object");
  if (k.array) takes.emplace_back("an array");
  return cannot_be(path.text(), v, joined(takes));
}
// A text that is one of the key's names but for its letter case, where the
// command takes names in their own case only (another text means something
// else to it, such as a code).
std::optional<std::string> check_name_case(const Key& k, const Json& v, const Path& path) {
  const std::string& text = v.get_ref<const std::string&>();
  if (std::ranges::find(k.names, text) != k.names.end()) return std::nullopt;
  for (const auto& name : k.names)
    if (quarn_core::unicode::eq_ignore_ascii_case(name, text))
      return fmt::format("`{}` cannot be {}; the name is written \"{}\"", path.text(), shown(v), name);
  return std::nullopt;
}
// A value of another type than the one the key's text names alone: a
// switch (`bool`), a colour (`hex`) or a position (`index`).
std::optional<std::string> check_scalar_type(const Key& k, const Json& v, const Path& path) {
  if (k.lenient) return std::nullopt;
  if (k.boolean && k.words.empty() && !k.object && !k.array && !k.any && k.names.empty()) {
    if (v.is_boolean()) return std::nullopt;
    return cannot_be(path.text(), v, "true, false");
  }
  if (k.placeholder == "hex") {
    if (v.is_string() && quarn_model::style::Color::from_hex(v.get_ref<const std::string&>())) return std::nullopt;
    return missing_or_invalid(path.text());
  }
  if (k.placeholder == "index") {
    if (params::whole_number(v)) return std::nullopt;
    return cannot_be(path.text(), v, "a whole number from 0");
  }
  if (k.numeric == Key::Numeric::Real && !v.is_number()) return fmt::format("`{}` must be a number", path.text());
  if (k.numeric == Key::Numeric::Whole && !v.is_number_integer()) return cannot_be(path.text(), v, "a whole number");
  return std::nullopt;
}
std::optional<std::string> check_value(const Key& k, const Json& v, const Path& path) {
  if (v.is_null()) return std::nullopt;
  if (undo::is_secret_key(k.name) && !v.is_string()) return fmt::format("`{}` must be text", path.text());
  if (k.exact_case && v.is_string() && !k.names.empty())
    if (auto bad = check_name_case(k, v, path)) return bad;
  if (auto bad = check_scalar_type(k, v, path)) return bad;
  if (k.any || k.unconstrained()) return std::nullopt;
  if (auto bad = check_type(k, v, path)) return bad;
  if (v.is_string() && !k.words.empty()) return check_words(k, k.words, v, path);
  if (v.is_object() && k.object) return check_object(*k.object, v, path);
  if (v.is_array() && k.array && (k.items || !k.item_words.empty())) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Path at{&path, {}, i};
      if (v[i].is_null()) continue;
      if (k.items && v[i].is_object()) {
        if (auto bad = check_object(*k.items, v[i], at)) return bad;
      } else if (!k.item_words.empty() && v[i].is_string()) {
        if (auto bad = check_words(k, k.item_words, v[i], at)) return bad;
      } else {
        return cannot_be(at.text(), v[i], k.items ? std::string("an object") : joined(k.item_words));
      }
    }
  }
  return std::nullopt;
}
std::optional<std::string> check_object(const Object& o, const Json& params, const Path& where) {
  std::vector<std::string> unknown;
  const auto implied = [&](const std::string& key) {
    return where.top() && (key == kSheet || (key == kCell && o.find(kRange) != nullptr));
  };
  for (auto it = params.begin(); it != params.end(); ++it)
    if (o.find(it.key()) == nullptr && !implied(it.key())) unknown.push_back("`" + it.key() + "`");
  if (!unknown.empty()) {
    const std::string in = where.top() ? std::string() : fmt::format(" in `{}`", where.text());
    return fmt::format("unknown key{} {}{}; {}", unknown.size() == 1 ? "" : "s", joined(unknown), in,
                       accepted_keys(o));
  }
  for (auto it = params.begin(); it != params.end(); ++it) {
    const Key* k = o.find(it.key());
    if (k == nullptr) continue;  // `sheet`, or `cell` for `range`
    if (auto bad = check_value(*k, it.value(), Path{&where, it.key(), 0})) return bad;
  }
  return std::nullopt;
}

// The areas a command works on, under `range` (else `cell`, which the
// target helpers read in its place), are text: another value would read as
// absent there and the command work on the selection. The text itself is
// the target helpers' to refuse, after the handler's own checks.
std::optional<Refusal> check_reference(const Object& o, const Json& params) {
  const Key* k = o.find(kRange);
  if (k == nullptr || k->lenient || !k->unconstrained()) return std::nullopt;
  const Json* v = params::member(params, kRange);
  if ((v == nullptr || v->is_null()) && o.find(kCell) == nullptr) v = params::member(params, kCell);
  if (v == nullptr || v->is_null() || v->is_string()) return std::nullopt;
  return Refusal{params::not_a_range(shown(*v)), std::string(kRange)};
}

}  // namespace

bool Key::unconstrained() const {
  return words.empty() && !boolean && !object && !array;
}

const Key* Object::find(std::string_view name) const {
  const auto it = std::ranges::find(keys, name, &Key::name);
  return it == keys.end() ? nullptr : &*it;
}

Key* Object::find(std::string_view name) {
  const auto it = std::ranges::find(keys, name, &Key::name);
  return it == keys.end() ? nullptr : &*it;
}

std::shared_ptr<const Object> parse(std::string_view text) {
  if (const auto arrow = text.find(kArrow); arrow != std::string_view::npos) text = text.substr(0, arrow);
  std::shared_ptr<Object> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const std::size_t end = skip_group(text, i);
      if (auto o = object_of(text.substr(i, end - i))) {
        if (!out) out = std::move(o);
        else merge_objects(*out, *o);
      }
      i = end;
    } else if (opens_group(text[i])) {
      i = skip_group(text, i);
    } else {
      ++i;
    }
  }
  return out;
}

std::shared_ptr<const Object> adjusted(const Object& schema, Adjust how, const std::vector<std::string_view>& keys) {
  auto copy = std::make_shared<Object>(schema);
  for (auto path : keys) {
    // "shift=entireRow": one more word for a key.
    const std::size_t eq = path.find('=');
    if (how == Adjust::Add && eq != std::string_view::npos) {
      if (Key* k = key_at(*copy, path.substr(0, eq), false)) k->words.emplace_back(path.substr(eq + 1));
      continue;
    }
    Key* k = key_at(*copy, path, how == Adjust::Add);
    if (k == nullptr) continue;
    switch (how) {
      case Adjust::OpenWords: k->open_words = true; break;
      case Adjust::ExactCase: k->exact_case = true; break;
      case Adjust::Add:
      case Adjust::Free:
        k->any = true;
        k->lenient = true;
        break;
      case Adjust::Lenient: k->lenient = true; break;
      case Adjust::Whole: k->numeric = Key::Numeric::Whole; break;
    }
  }
  return copy;
}

std::string missing_or_invalid(std::string_view key) { return fmt::format("missing or invalid `{}`", key); }

std::optional<Refusal> check(const Object& schema, const Json& params) {
  if (!params.is_object()) return std::nullopt;
  if (auto bad = check_object(schema, params, Path{})) return Refusal{std::move(*bad), {}};
  return check_reference(schema, params);
}

}  // namespace quarn_engine::param_schema
