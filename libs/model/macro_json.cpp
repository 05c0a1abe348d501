// The JSON form of macros and their steps. Reading is strict about the
// types of the keys it knows and ignores the others; its messages name what
// was found and what was expected.

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "model/macro_record.h"

namespace quarn_model::macros {

namespace {

using Json = nlohmann::json;
// The outcome of each reader: the value, or a message for the caller. The code after a QUARN_TRY
// dereferences the result at once, so it relies on the macro having left the function with the
// error.
template <class T>
using Read = std::expected<T, std::string>;

// The position in this table is the case number in `read_kind`, so the two must stay in step:
// "command" is 0 and "stop" is 3. A file may also give the position itself as the type.
constexpr std::array<std::string_view, 4> kKinds = {"command", "repeat", "if", "stop"};
// In this table and the next four a name's position is the value of its enumerator. `read_enum`
// casts the position to the enum and the writers index by the enum, so reordering one side alone
// changes the meaning of saved macros.
constexpr std::array<std::string_view, 2> kRepeatOf = {"rows", "columns"};
constexpr std::array<std::string_view, 9> kOps = {"eq", "ne", "gt", "ge", "lt", "le", "empty", "notEmpty", "contains"};
constexpr std::array<std::string_view, 2> kInputKinds = {"cell", "range"};
constexpr std::array<std::string_view, 5> kColTypes = {"number", "text", "date", "bool", "any"};
constexpr std::array<std::string_view, 5> kConflicts = {"ask", "fail", "overwrite", "shiftDown", "shiftRight"};

// What a value is, as the reader's messages name it.
std::string found(const Json& v) {
  // Signed and unsigned integers are separate types in nlohmann::json, and each is fetched at its
  // own type so that large unsigned values don't print as negative. Null falls to the default and
  // is named "unit value".
  switch (v.type()) {
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

// For a value of the wrong JSON type; `invalid_value` is for the right type with content that
// can't be used. `"a"` where a number belongs gives the first, -1 for a u32 the second.
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found(v), expected);
}
std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Two names read "`rows` or `columns`"; longer tables read "one of `cell`, ..." with commas
// throughout.
std::string one_of(std::span<const std::string_view> names) {
  auto q = [](std::string_view n) { return fmt::format("`{}`", n); };
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return fmt::format("{} or {}", q(names[0]), q(names[1]));
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + q(names[i]);
  return out;
}

// An enumerated value: its exact name, or an object whose one key is the
// name and whose value is null (or, for step enums, an empty object).
template <class E>
Read<E> read_enum(const Json& v, std::span<const std::string_view> names, bool empty_object_ok) {
  // Points into `v` and copies nothing. In the object form it points at the key stored in the
  // object itself, which outlives the temporary iterator used to reach it.
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    const auto& inner = v.begin().value();
    if (!inner.is_null() && !(empty_object_ok && inner.is_object() && inner.empty()))
      return std::unexpected(invalid_type(inner, "unit"));
    text = &v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  // The match is exact, case included. The index becomes the result: "ge" in `kOps` is found at 3
  // and returned as the enumerator with value 3. `read_kind` passes std::size_t as `E` to get the
  // bare index.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *text) return static_cast<E>(i);
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", *text, one_of(names)));
}

// The type is tested first because `get` throws on a mismatch, while these readers report errors
// as values.
Read<std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}
Read<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
// Accepts whole numbers from 0 to 4294967295. 4294967296 and -1 are invalid values; 1.0 is stored
// as floating point and so is an invalid type, even though it is whole.
Read<std::uint32_t> read_u32(const Json& v) {
  if (auto n = as_unsigned(v)) {
    if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(*n);
  }
  // Only negative integers get this far, since `as_unsigned` has taken the others.
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}
// Null reads as no value, unlike `read_string`, which rejects it. An absent key never gets here:
// callers test for it with `member`.
Read<std::optional<std::string>> read_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  QUARN_TRY(s);
  return std::optional<std::string>{std::move(*s)};
}

// Null means that the key is absent. A key whose value is JSON null gives a pointer to that null,
// so `"name": null` is an error where leaving out "name" keeps the default. The pointer leads into
// `obj` and is good only while `obj` lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A record given as an object or as the array of its values in declared
// order: the array is turned into the object of those keys.
Read<Json> as_object(const Json& v, std::span<const std::string_view> keys, std::string_view record) {
  // An object is copied as it is, unknown keys included; the readers simply never look those up.
  if (v.is_object()) return v;
  if (!v.is_array()) return std::unexpected(invalid_type(v, record));
  // A shorter array is fine: the keys it doesn't reach stay absent and keep their defaults. A
  // longer one has values without a key and is refused.
  if (v.size() > keys.size())
    return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, keys.size()));
  Json out = Json::object();
  // For an input, `["a", "range"]` becomes name "a" and kind "range". A null element still makes
  // its key present, so it can't be used to skip a field whose reader refuses null.
  for (std::size_t i = 0; i < v.size(); ++i) out[std::string(keys[i])] = v[i];
  return out;
}

// Recursive by way of `step_from_json` and `read_kind`, which calls back here for the lists inside
// repeat and if steps. The first bad step ends the whole read, and the steps gathered so far are
// dropped.
Read<Steps> read_steps(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  Steps out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto step = step_from_json(e);
    QUARN_TRY(step);
    out.push_back(std::move(*step));
  }
  return out;
}

// Reads the part of a step that depends on its "type"; `step_from_json` reads the keys that all
// kinds share from the same object.
Read<StepKind> read_kind(const Json& obj) {
  const Json* type = member(obj, "type");
  if (!type) return std::unexpected(missing("type"));
  std::size_t kind = 0;
  // Only a string goes to `read_enum`, so the single-key object form it accepts elsewhere is
  // refused for "type".
  if (type->is_string()) {
    auto k = read_enum<std::size_t>(*type, kKinds, false);
    QUARN_TRY(k);
    kind = *k;
  } else if (auto n = as_unsigned(*type)) {
    // Keeps `kind` within the table, which the switch below counts on. The 4 in the message is
    // written out and has to follow the size of `kKinds`.
    if (*n >= kKinds.size()) return std::unexpected(invalid_value(*type, "variant index 0 <= i < 4"));
    kind = static_cast<std::size_t>(*n);
  } else {
    return std::unexpected(invalid_type(*type, "variant identifier"));
  }
  auto required_string = [&](std::string_view key) -> Read<std::string> {
    const Json* m = member(obj, key);
    if (!m) return std::unexpected(missing(key));
    return read_string(*m);
  };
  // An absent list is an empty one, but a list given as null is an error from `read_steps`.
  auto steps_of = [&](std::string_view key) -> Read<Steps> {
    const Json* m = member(obj, key);
    return m ? read_steps(*m) : Read<Steps>{};
  };
  switch (kind) {
    case 0: {
      auto id = required_string("id");
      QUARN_TRY(id);
      // The parameters are kept as whatever JSON they are, without a check here. When absent they
      // become null, not an empty object, and `to_json` then writes that null.
      const Json* params = member(obj, "params");
      return CommandStep{std::move(*id), params ? *params : Json()};
    }
    case 1: {
      RepeatStep r;
      auto over = required_string("over");
      QUARN_TRY(over);
      r.over = std::move(*over);
      // An absent "of" or "max" leaves the default of `RepeatStep`; only "over" is required.
      if (const Json* m = member(obj, "of")) {
        auto of = read_enum<RepeatOf>(*m, kRepeatOf, true);
        QUARN_TRY(of);
        r.of = *of;
      }
      if (const Json* m = member(obj, "max")) {
        auto max = read_u32(*m);
        QUARN_TRY(max);
        r.max = *max;
      }
      auto body = steps_of("body");
      QUARN_TRY(body);
      r.body = std::move(*body);
      return r;
    }
    case 2: {
      IfStep s;
      auto cell = required_string("cell");
      QUARN_TRY(cell);
      s.cell = std::move(*cell);
      const Json* op = member(obj, "op");
      if (!op) return std::unexpected(missing("op"));
      auto o = read_enum<CompareOp>(*op, kOps, true);
      QUARN_TRY(o);
      s.op = *o;
      // Any JSON type is accepted as the value to compare with, so it is stored without a reader.
      if (const Json* m = member(obj, "value")) s.value = *m;
      auto then_steps = steps_of("then");
      QUARN_TRY(then_steps);
      auto else_steps = steps_of("else");
      QUARN_TRY(else_steps);
      s.then_steps = std::move(*then_steps);
      s.else_steps = std::move(*else_steps);
      return s;
    }
    // Reached only for 3, "stop", as `kind` was held to 0..3 above. A kind added to `kKinds`
    // without a case of its own would be read as a stop step.
    default: {
      StopStep s;
      if (const Json* m = member(obj, "message")) {
        auto msg = read_string(*m);
        QUARN_TRY(msg);
        s.message = std::move(*msg);
      }
      if (const Json* m = member(obj, "rollback")) {
        auto rb = read_bool(*m);
        QUARN_TRY(rb);
        s.rollback = *rb;
      }
      return s;
    }
  }
}

// Calls `to_json` for each step, which calls back here for nested lists, so the output nests as
// the steps do. No steps give `[]`, not null.
Json steps_json(const Steps& steps) {
  Json out = Json::array();
  for (const auto& s : steps) out.push_back(to_json(s));
  return out;
}

Json range_json(const std::uint32_t (&r)[2]) { return Json::array({r[0], r[1]}); }

// Takes exactly two elements, the form `range_json` writes. It returns a std::array because a
// built-in array can't be returned; `read_input` copies the elements over one by one.
Read<std::array<std::uint32_t, 2>> read_pair(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "an array of two integers"));
  if (v.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected an array of two integers", v.size()));
  auto a = read_u32(v[0]);
  QUARN_TRY(a);
  auto b = read_u32(v[1]);
  QUARN_TRY(b);
  return std::array<std::uint32_t, 2>{*a, *b};
}

// The order here and in the next two tables is the order of values in the array form taken by
// `as_object`. A new key belongs at the end: put in the middle, it would shift later values of
// existing arrays to the wrong keys.
constexpr std::array<std::string_view, 8> kMacroKeys = {"v",     "name",   "description", "shortcut",
                                                        "inputs", "steps", "output",      "permissions"};
constexpr std::array<std::string_view, 8> kInputKeys = {"name", "kind", "rows", "cols", "header", "colTypes", "nonEmpty", "defaultRef"};
constexpr std::array<std::string_view, 2> kOutputKeys = {"anchor", "onConflict"};

Read<NamedInput> read_input(const Json& raw) {
  // `obj` is a local copy and the `m` pointers below lead into it, so every value is copied out
  // into `in` before the return. Each key is optional and leaves the default of `NamedInput` when
  // absent.
  auto obj = as_object(raw, kInputKeys, "struct NamedInput");
  QUARN_TRY(obj);
  NamedInput in;
  if (const Json* m = member(*obj, "name")) {
    auto s = read_string(*m);
    QUARN_TRY(s);
    in.name = std::move(*s);
  }
  if (const Json* m = member(*obj, "kind")) {
    auto k = read_enum<InputKind>(*m, kInputKinds, false);
    QUARN_TRY(k);
    in.kind = *k;
  }
  // The destinations are pointers to the fields, so one loop body fills both and a bad pair in
  // either returns the same kind of error.
  for (auto [key, dst] : {std::pair{"rows", &in.rows}, std::pair{"cols", &in.cols}}) {
    if (const Json* m = member(*obj, key)) {
      auto p = read_pair(*m);
      QUARN_TRY(p);
      (*dst)[0] = (*p)[0];
      (*dst)[1] = (*p)[1];
    }
  }
  for (auto [key, dst] : {std::pair{"header", &in.header}, std::pair{"nonEmpty", &in.non_empty}}) {
    if (const Json* m = member(*obj, key)) {
      auto b = read_bool(*m);
      QUARN_TRY(b);
      *dst = *b;
    }
  }
  // Each element must be one of the `kColTypes` names; order and repeats are kept.
  if (const Json* m = member(*obj, "colTypes")) {
    if (!m->is_array()) return std::unexpected(invalid_type(*m, "a sequence"));
    for (const auto& t : *m) {
      auto ct = read_enum<ColType>(t, kColTypes, false);
      QUARN_TRY(ct);
      in.col_types.push_back(*ct);
    }
  }
  if (const Json* m = member(*obj, "defaultRef")) {
    auto d = read_opt_string(*m);
    QUARN_TRY(d);
    in.default_ref = std::move(*d);
  }
  return in;
}

Read<OutputRule> read_output(const Json& raw) {
  auto obj = as_object(raw, kOutputKeys, "struct OutputRule");
  QUARN_TRY(obj);
  OutputRule out;
  if (const Json* m = member(*obj, "anchor")) {
    auto a = read_opt_string(*m);
    QUARN_TRY(a);
    out.anchor = std::move(*a);
  }
  if (const Json* m = member(*obj, "onConflict")) {
    // Takes only the exact names of `kConflicts`. The looser spellings, such as "cancel", belong
    // to `parse_on_conflict`.
    auto c = read_enum<OnConflict>(*m, kConflicts, false);
    QUARN_TRY(c);
    out.on_conflict = *c;
  }
  return out;
}

using quarn_core::saturate::sat_add;

}  // namespace

// nlohmann::json holds a parsed 5 as unsigned but one built from an int as signed, so both are
// accepted. The unsigned test comes first because `is_number_integer` is true for both, and
// reading a value above the int64 maximum as signed would turn it negative.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The view is of a string literal, so it stays good after the call. `rule` must be one of the five
// enumerators, as the index isn't checked.
std::string_view on_conflict_name(OnConflict rule) { return kConflicts[static_cast<std::size_t>(rule)]; }

// Spaces, hyphens and underscores are dropped wherever they stand and case is folded, so
// "Shift-Down", "shift_down" and "shift down" all compare as "shiftdown". Other text, the empty
// string included, gives no value.
std::optional<OnConflict> parse_on_conflict(std::string_view text) {
  std::string folded;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '_') folded += quarn_core::unicode::ascii_lower(c);
  if (folded == "ask") return OnConflict::Ask;
  if (folded == "fail" || folded == "cancel") return OnConflict::Fail;
  if (folded == "overwrite") return OnConflict::Overwrite;
  if (folded == "shiftdown") return OnConflict::ShiftDown;
  if (folded == "shiftright") return OnConflict::ShiftRight;
  return std::nullopt;
}

// Counts steps as written, not as run: a repeat holding two commands counts 3 whatever its `max`,
// and an if counts both of its branches. Disabled steps count too.
std::uint64_t step_count(const Steps& steps) {
  std::uint64_t n = 0;
  for (const auto& s : steps) {
    n = sat_add(n, 1);
    if (const auto* r = std::get_if<RepeatStep>(&s.kind)) n = sat_add(n, step_count(r->body));
    if (const auto* i = std::get_if<IfStep>(&s.kind))
      n = sat_add(n, sat_add(step_count(i->then_steps), step_count(i->else_steps)));
  }
  return n;
}

// Writes the keys that `step_from_json` and `read_kind` look up, all in one flat object.
// nlohmann::json keeps object keys sorted, so the order of the assignments doesn't show in the
// result.
Json to_json(const Step& step) {
  Json out = Json::object();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, CommandStep>) {
          out["type"] = "command";
          out["id"] = k.id;
          out["params"] = k.params;
        } else if constexpr (std::is_same_v<K, RepeatStep>) {
          out["type"] = "repeat";
          out["over"] = k.over;
          out["of"] = kRepeatOf[static_cast<std::size_t>(k.of)];
          out["max"] = k.max;
          out["body"] = steps_json(k.body);
        } else if constexpr (std::is_same_v<K, IfStep>) {
          out["type"] = "if";
          out["cell"] = k.cell;
          out["op"] = kOps[static_cast<std::size_t>(k.op)];
          out["value"] = k.value;
          out["then"] = steps_json(k.then_steps);
          out["else"] = steps_json(k.else_steps);
        } else {
          // This last branch takes whatever type is left, here `StopStep`. Another type in the
          // variant needs its own branch above, or it is written as a stop or fails to compile for
          // want of these fields.
          out["type"] = "stop";
          out["message"] = k.message;
          if (k.rollback) out["rollback"] = true;
        }
      },
      step.kind);
  // These three are written only when they say something unusual, so reading back the same step
  // depends on the defaults in `Step`: enabled, no breakpoint, an empty note.
  if (!step.enabled) out["enabled"] = false;
  if (step.breakpoint) out["breakpoint"] = true;
  if (!step.note.empty()) out["note"] = step.note;
  return out;
}

// Unlike a macro, an input or an output rule, a step has no array form. The shared keys are read
// before the kind, so their errors are reported first.
Read<Step> step_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Step"));
  Step step;
  if (const Json* m = member(v, "enabled")) {
    auto b = read_bool(*m);
    QUARN_TRY(b);
    step.enabled = *b;
  }
  if (const Json* m = member(v, "breakpoint")) {
    auto b = read_bool(*m);
    QUARN_TRY(b);
    step.breakpoint = *b;
  }
  if (const Json* m = member(v, "note")) {
    auto s = read_string(*m);
    QUARN_TRY(s);
    step.note = std::move(*s);
  }
  auto kind = read_kind(v);
  QUARN_TRY(kind);
  step.kind = std::move(*kind);
  return step;
}

Json to_json(const Macro& macro) {
  Json out = Json::object();
  out["v"] = macro.v;
  out["name"] = macro.name;
  out["description"] = macro.description;
  // An empty optional is left out and not written as null. The reader would accept either.
  if (macro.shortcut) out["shortcut"] = *macro.shortcut;
  Json inputs = Json::array();
  for (const auto& in : macro.inputs) {
    Json o = Json::object();
    o["name"] = in.name;
    o["kind"] = kInputKinds[static_cast<std::size_t>(in.kind)];
    o["rows"] = range_json(in.rows);
    o["cols"] = range_json(in.cols);
    o["header"] = in.header;
    Json types = Json::array();
    // Written by name from the table that `read_input` matches against, so each type reads back as
    // the same enumerator.
    for (auto t : in.col_types) types.push_back(kColTypes[static_cast<std::size_t>(t)]);
    o["colTypes"] = std::move(types);
    o["nonEmpty"] = in.non_empty;
    if (in.default_ref) o["defaultRef"] = *in.default_ref;
    inputs.push_back(std::move(o));
  }
  out["inputs"] = std::move(inputs);
  out["steps"] = steps_json(macro.steps);
  Json output = Json::object();
  if (macro.output.anchor) output["anchor"] = *macro.output.anchor;
  output["onConflict"] = on_conflict_name(macro.output.on_conflict);
  out["output"] = std::move(output);
  out["permissions"] = macro.permissions;
  return out;
}

// Every key is optional here, so `{}` and `[]` both give a default `Macro`. Any error below
// discards the whole macro; a partly filled one is never returned.
Read<Macro> macro_from_json(const Json& raw) {
  auto obj = as_object(raw, kMacroKeys, "struct Macro");
  QUARN_TRY(obj);
  Macro m;
  if (const Json* v = member(*obj, "v")) {
    auto n = read_u32(*v);
    QUARN_TRY(n);
    m.v = *n;
  }
  for (auto [key, dst] : {std::pair{"name", &m.name}, std::pair{"description", &m.description}}) {
    if (const Json* v = member(*obj, key)) {
      auto s = read_string(*v);
      QUARN_TRY(s);
      *dst = std::move(*s);
    }
  }
  if (const Json* v = member(*obj, "shortcut")) {
    auto s = read_opt_string(*v);
    QUARN_TRY(s);
    m.shortcut = std::move(*s);
  }
  if (const Json* v = member(*obj, "inputs")) {
    if (!v->is_array()) return std::unexpected(invalid_type(*v, "a sequence"));
    // Each input may be an object or an array on its own, whichever form the macro around it has.
    for (const auto& e : *v) {
      auto in = read_input(e);
      QUARN_TRY(in);
      m.inputs.push_back(std::move(*in));
    }
  }
  if (const Json* v = member(*obj, "steps")) {
    auto steps = read_steps(*v);
    QUARN_TRY(steps);
    m.steps = std::move(*steps);
  }
  if (const Json* v = member(*obj, "output")) {
    auto out = read_output(*v);
    QUARN_TRY(out);
    m.output = std::move(*out);
  }
  // Kept as plain strings in their given order, duplicates included, with no list of known names
  // to match.
  if (const Json* v = member(*obj, "permissions")) {
    if (!v->is_array()) return std::unexpected(invalid_type(*v, "a sequence"));
    for (const auto& e : *v) {
      auto s = read_string(e);
      QUARN_TRY(s);
      m.permissions.push_back(std::move(*s));
    }
  }
  return m;
}

#undef QUARN_TRY

// Goes through `to_json`, so fields left out there, such as an absent shortcut, are absent from
// the text as well.
std::string compact_text(const Macro& macro) { return quarn_core::json::compact(to_json(macro)); }

}  // namespace quarn_model::macros
