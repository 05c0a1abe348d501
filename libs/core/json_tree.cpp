// The writer and JSON value trees: printing a tree and parsing text into one.
#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_core::json {

// ---- writer ------------------------------------------------------------------

namespace {

// Builds a JSON value tree from a stream of values: containers on the stack,
// the pending key for the innermost object.
struct TreeBuilder {
  nlohmann::json root;
  // The path from the root to the innermost open container. Only the last entry receives values,
  // so no array holding another entry grows and moves its elements while that pointer is in use.
  std::vector<nlohmann::json*> stack;
  // One string serves all nesting levels, because place() uses the key for an object member before
  // a key inside that member is read.
  std::string key;

  // Stores v and returns its address in the tree, which the caller pushes on the stack if v is a
  // container left open. With nothing open, v becomes the root, replacing an earlier one.
  nlohmann::json* place(nlohmann::json v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json* top = stack.back();
    if (top->is_object()) {
      // A repeated key finds the existing slot, so the last value wins: {"a":1,"a":2} leaves 2.
      nlohmann::json& slot = (*top)[key];
      slot = std::move(v);
      return &slot;
    }
    top->push_back(std::move(v));
    return &top->back();
  }
};

}  // namespace

struct Writer::Tree : TreeBuilder {};

Writer::Writer(Layout layout) : layout_(layout) {}
Writer Writer::tree() {
  Writer w(Layout::Compact);
  // The builder lives on the heap, so moving the writer keeps its address and the stack's pointer
  // to root stays valid.
  w.tree_ = std::make_unique<Tree>();
  return w;
}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
// The moves and the destructor are defaulted here because Tree is complete only in this file.
Writer::~Writer() = default;

// Moves the root out, which leaves null behind for a second call. A writer that makes text returns
// null as well.
nlohmann::json Writer::take_tree() {
  if (!tree_) return nlohmann::json();
  return std::move(tree_->root);
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

// Writes the separator due before a value in text mode. After a key there is none, since key() has
// already written the comma and the indent. In [1,2] the flag is false at 1, so no comma is
// written, and true at 2.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent();
}

void Writer::key(std::string_view k) {
  if (tree_) {
    tree_->key.assign(k);
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
  if (layout_ == Layout::Pretty) newline_indent();
  append_escaped(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

// The separator belongs to the parent, so before_value() runs before the new container's flag is
// pushed. From then on has_items_.size() is the depth that newline_indent() uses.
void Writer::open_container(char bracket) {
  if (tree_) {
    tree_->stack.push_back(tree_->place(bracket == '{' ? nlohmann::json::object() : nlohmann::json::array()));
    return;
  }
  before_value();
  out_ += bracket;
  has_items_.push_back(false);
}

void Writer::close_container(char bracket) {
  if (tree_) {
    if (!tree_->stack.empty()) tree_->stack.pop_back();
    return;
  }
  // The flag is read before the pop, and the pop comes before the newline, so the bracket lines up
  // with the line that opened the container. An empty container gets no newline and stays "[]" or
  // "{}".
  const bool had = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (had && layout_ == Layout::Pretty) newline_indent();
  out_ += bracket;
}

void Writer::begin_object() { open_container('{'); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container('['); }
void Writer::end_array() { close_container(']'); }

void Writer::string(std::string_view s) {
  if (tree_) {
    // Bytes that are not valid UTF-8 go through to_valid_utf8 first, as nlohmann's dump() throws
    // on them by default.
    tree_->place(unicode::valid_utf8(s) ? std::string(s) : unicode::to_valid_utf8(s));
    return;
  }
  before_value();
  append_escaped(out_, s);
}

void Writer::boolean(bool b) {
  if (tree_) {
    tree_->place(b);
    return;
  }
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  if (tree_) {
    tree_->place(nullptr);
    return;
  }
  before_value();
  out_ += "null";
}

void Writer::u64(uint64_t v) {
  if (tree_) {
    tree_->place(v);
    return;
  }
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::i64(int64_t v) {
  if (tree_) {
    tree_->place(v);
    return;
  }
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::f64(double v) {
  if (tree_) {
    // The tree gets null for infinities and NaN, matching the "null" that json_f64 writes in text.
    if (std::isfinite(v)) tree_->place(v);
    else tree_->place(nullptr);
    return;
  }
  before_value();
  out_ += numtext::json_f64(v);
}

void Writer::f32(float v) {
  if (tree_) {
    // A tree holds doubles: a single-precision number is widened, so 0.7f
    // reads 0.699999988079071 there, while document text keeps 0.7.
    if (!std::isfinite(v)) {
      tree_->place(nullptr);
      return;
    }
    tree_->place(static_cast<double>(v));
    return;
  }
  before_value();
  out_ += numtext::json_f32(v);
}

namespace {

// Appends j to out, calling itself for each nested value. The indent is the level of the line j
// starts on: members go one level deeper, and the closing bracket returns to it.
void print(std::string& out, const nlohmann::json& j, bool pretty, std::size_t indent) {
  auto nl = [&](std::size_t level) {
    out += '\n';
    out.append(2 * level, ' ');
  };
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += j.get_ref<const bool&>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", j.get_ref<const int64_t&>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", j.get_ref<const uint64_t&>());
      return;
    case nlohmann::json::value_t::number_float: out += numtext::json_f64(j.get_ref<const double&>()); return;
    case nlohmann::json::value_t::string: append_escaped(out, j.get_ref<const std::string&>()); return;
    // JSON has no binary type, so the bytes become an array of numbers kept on one line even when
    // pretty: bytes 1 and 2 give "[1, 2]".
    case nlohmann::json::value_t::binary: {
      const auto& bin = j.get_ref<const nlohmann::json::binary_t&>();
      out += '[';
      for (std::size_t i = 0; i < bin.size(); ++i) {
        if (i) out += pretty ? ", " : ",";
        fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(bin[i]));
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        if (pretty) nl(indent + 1);
        print(out, e, pretty, indent + 1);
      }
      if (pretty) nl(indent);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Members come out in key order, not insertion order, because the object type is a std::map.
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) nl(indent + 1);
        append_escaped(out, it.key());
        out += pretty ? ": " : ":";
        print(out, it.value(), pretty, indent + 1);
      }
      if (pretty) nl(indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

void Writer::value(const nlohmann::json& j) {
  if (tree_) {
    tree_->place(j);
    return;
  }
  before_value();
  // The open containers give the starting level. Inside one open array it is 1, so an object's
  // members are indented by four spaces and its closing brace by two.
  print(out_, j, layout_ == Layout::Pretty, has_items_.size());
}

std::string pretty(const nlohmann::json& j) {
  std::string out;
  print(out, j, true, 0);
  return out;
}

std::string compact(const nlohmann::json& j) {
  std::string out;
  print(out, j, false, 0);
  return out;
}

namespace {

// The parse, with containers below `keep` levels checked but left empty.
Result<nlohmann::json> parse_to(std::string_view text, std::size_t keep) {
  Reader r(text);
  TreeBuilder tree;
  nlohmann::json& root = tree.root;
  std::vector<nlohmann::json*>& stack = tree.stack;
  std::string& key = tree.key;
  // Every open container, whether built or only checked.
  std::vector<bool> open_objects;
  // True while the innermost open container is being built. A container that is only checked is in
  // open_objects but not in stack, so the sizes differ until it closes.
  auto building = [&] { return open_objects.size() == stack.size(); };
  auto place = [&](nlohmann::json v) -> nlohmann::json* { return building() ? tree.place(std::move(v)) : nullptr; };
  auto open = [&](nlohmann::json empty, bool object) {
    // With keep 1, {"a":[1],"b":2} gives {"a":[],"b":2}: the array is placed but not pushed, 1 is
    // read and dropped, and building resumes at b.
    const bool inside = building() && stack.size() < keep;
    nlohmann::json* at = place(std::move(empty));
    if (inside) stack.push_back(at);
    // Pushed last, since building() and place() above must still see the parent's state.
    open_objects.push_back(object);
  };
  auto close = [&] {
    // Tested before open_objects shrinks; otherwise closing an unbuilt container would pop its
    // parent from the stack.
    if (building()) stack.pop_back();
    open_objects.pop_back();
  };
  // Each pass reads one value, then closes containers until another value follows. Nesting is held
  // in the two vectors, not in recursive calls.
  for (;;) {
    auto k = r.peek();
    QUARN_TRY(k);
    switch (*k) {
      case Kind::Null:
        if (auto s = r.null(); !s) return std::unexpected(std::move(s.error()));
        place(nullptr);
        break;
      case Kind::Bool: {
        auto b = r.boolean();
        QUARN_TRY(b);
        place(*b);
        break;
      }
      case Kind::Number: {
        auto n = r.number();
        QUARN_TRY(n);
        // The number has been read by now, so a malformed one fails even where nothing is built.
        if (!building()) break;
        switch (n->form) {
          case Number::Form::Unsigned: place(n->u); break;
          case Number::Form::Signed: place(n->i); break;
          case Number::Form::Float: place(n->f); break;
        }
        break;
      }
      case Kind::String: {
        auto s = r.string();
        QUARN_TRY(s);
        if (building()) place(std::string(*s));
        break;
      }
      case Kind::Array:
        if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
        open(nlohmann::json::array(), false);
        break;
      case Kind::Object:
        if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
        open(nlohmann::json::object(), true);
        break;
    }
    bool next_value = false;
    // One value may end several containers: after the 1 in [[1]] this loop closes both.
    while (!open_objects.empty() && !next_value) {
      if (open_objects.back()) {
        auto kk = r.next_key();
        QUARN_TRY(kk);
        if (*kk) {
          if (building()) key.assign(**kk);
          next_value = true;
        } else {
          close();
        }
      } else {
        auto more = r.next_element();
        QUARN_TRY(more);
        if (*more) next_value = true;
        else close();
      }
    }
    // No container is left open here, so the top-level value is complete; a lone scalar gets here
    // on the first pass.
    if (!next_value) break;
  }
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  // root is a reference into the builder, so without the move the whole tree would be copied.
  return std::move(root);
}

}  // namespace

// SIZE_MAX exceeds any stack size, so every container is built.
Result<nlohmann::json> parse(std::string_view text) { return parse_to(text, SIZE_MAX); }

// At depth 0 even a top-level container comes back empty, while a top-level scalar is still
// returned.
Result<nlohmann::json> parse_outline(std::string_view text, std::size_t depth) { return parse_to(text, depth); }

}  // namespace quarn_core::json
