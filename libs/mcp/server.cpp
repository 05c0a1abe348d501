/*
 * Serves MCP as JSON-RPC over a stream with one message per line. serve cuts the input into lines
 * and feeds them in pieces to LineAssembler, which checks and trims them; handle_line parses the
 * text, handle checks a message's shape, and request picks the method, which may call the backend
 * or a tool. The reply returns the same way, and append_reply puts the id back as the client wrote
 * it. Lines are handled one at a time, so replies leave in the order of their requests.
 */
#include "mcp/server.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "mcp/calls.h"
#include "mcp/tools.h"

namespace quarn_mcp::server {

namespace {

namespace unicode = quarn_core::unicode;

// Whether arrays and objects nest deeper than a message may: the reader's
// own limit is one level higher, so a tree it built is walked once more.
bool nests_too_deep(const Json& root) {
  // An explicit list of open nodes replaces recursion, so deep input does not use up the call
  // stack. The root is level 1 and plain values do not count: in [[1]] the inner array is level 2
  // and the 1 is skipped.
  std::vector<std::pair<const Json*, std::size_t>> open{{&root, 1}};
  while (!open.empty()) {
    const auto [v, level] = open.back();
    open.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    if (level > kMaxNesting) return true;
    for (const auto& child : *v) open.emplace_back(&child, level + 1);
  }
  return false;
}

constexpr std::string_view kGuidance =
    "Quarn is a spreadsheet application. Cells and ranges are written in A1 notation (B2, A1:D10, "
    "Sheet2!A1:B3). Every action is a command: find command ids and their parameters with the tool "
    "list_commands and run them with execute_command. Convenience tools cover the common flow: write_range "
    "and set_cell enter values and formulas (text starting with = is a formula), read_range and get_cell read "
    "the computed values back, and format_range, create_table, insert_chart, sort_range, filter, "
    "evaluate_formula (try a formula without changing the sheet), undo and redo, open_workbook and "
    "save_workbook do what their names say. inspect_workbook summarises the sheets, used ranges, tables, "
    "charts and names; list_functions lists the worksheet functions.";

struct Resource {
  std::string_view uri;
  std::string_view name;
  std::string_view title;
  std::string_view description;
};

// read_resource refers to these entries by index, so their order has to match its branches.
constexpr std::array<Resource, 3> kResources = {{
    {"quarn://workbook", "workbook", "Active workbook",
     "Sheets, used ranges, tables, charts, names, selection and undo history of the active workbook "
     "(document.inspect)"},
    {"quarn://commands", "commands", "Commands",
     "Every command: id, label, ribbon path, shortcut, params, enabled (engine.commands)"},
    {"quarn://functions", "functions", "Worksheet functions",
     "Every worksheet function: name, category, signature, description (formulas.functions)"},
}};

// The first entry is the answer to a client that names no version or an unknown one.
constexpr std::array<std::string_view, 3> kVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};

std::unexpected<RpcError> rpc_fail(std::int32_t code, std::string message) {
  return std::unexpected(RpcError{code, std::move(message)});
}

// A version the list knows is echoed back; the default stands otherwise, without an error, and
// leaves it to the client whether to go on.
Json initialize(const Json& params, const Backend& backend) {
  std::string_view version = kVersions[0];
  if (params.is_object())
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string())
      for (auto known : kVersions)
        if (v->get_ref<const std::string&>() == known) version = known;
  return Json{
      {"protocolVersion", version},
      {"capabilities",
       {{"prompts", {{"listChanged", false}}},
        {"resources", {{"listChanged", false}, {"subscribe", false}}},
        {"tools", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", "quarn"}, {"title", "Quarn"}, {"version", "0.16.0"}}},
      {"instructions", fmt::format("{} Backend: {}.", kGuidance, backend.describe())},
  };
}

Json resource_list() {
  Json list = Json::array();
  for (const auto& r : kResources)
    list.push_back(Json{{"uri", r.uri},
                        {"name", r.name},
                        {"title", r.title},
                        {"description", r.description},
                        {"mimeType", "application/json"}});
  return Json{{"resources", std::move(list)}};
}

std::expected<Json, RpcError> read_resource(Backend& backend, const Json& params) {
  auto uri = params.is_object() ? params.find("uri") : params.end();
  if (!params.is_object() || uri == params.end() || !uri->is_string())
    return rpc_fail(kInvalidParams, "missing `uri`");
  const auto& text = uri->get_ref<const std::string&>();
  CallResult value;
  if (text == kResources[0].uri)
    value = backend.call("document.inspect", Json::object());
  else if (text == kResources[1].uri)
    value = backend.call("engine.commands", Json::object());
  else if (text == kResources[2].uri)
    value = backend.call("engine.execute", Json{{"command", "formulas.functions"}, {"params", Json::object()}});
  else
    return rpc_fail(kResourceNotFound, fmt::format("resource not found: {}", text));
  // A backend failure becomes a JSON-RPC error here, whereas a failing tool is reported inside its
  // result.
  if (!value) return rpc_fail(kInternalError, std::move(value.error()));
  Json item{{"uri", text}, {"mimeType", "application/json"}, {"text", quarn_core::json::compact(*value)}};
  return Json{{"contents", Json::array({std::move(item)})}};
}

// Malformed requests and arguments that check_arguments refuses become JSON-RPC errors before the
// tool runs. Once it runs, a failure is an ordinary result with the error flag, which the client
// can show to the model.
std::expected<Json, RpcError> call_tool(Backend& backend, const Json& params) {
  auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string())
    return rpc_fail(kInvalidParams, "missing tool `name`");
  static const Json kNone = Json::object();
  const Json* arguments = &kNone;
  // Missing and null arguments both leave the empty object in place.
  if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
    if (!a->is_object()) return rpc_fail(kInvalidParams, "tool `arguments` must be an object");
    arguments = &*a;
  }
  const auto& tool = name->get_ref<const std::string&>();
  if (auto refused = tools::check_arguments(tool, *arguments)) return rpc_fail(kInvalidParams, std::move(*refused));
  return calls::call_tool(backend, tool, *arguments).to_value();
}

// One input line as it streams in: checked as UTF-8 and stripped of
// White_Space at both ends on the way, keeping at most kMaxLine bytes, so an
// over-long line is answered without being held whole.
class LineAssembler {
 public:
  // finish sets its text argument for Text alone; with the other outcomes it stays untouched.
  enum class Outcome { Empty, Text, NotUtf8, TooLarge };

  void reset() {
    // Gives back the memory of a line that needed more than 1 MiB; a smaller buffer is reused for
    // the next line.
    if (kept_.capacity() > 1024 * 1024) kept_ = std::string();
    kept_.clear();
    pos_ = 0;
    first_.reset();
    last_end_ = 0;
    invalid_ = false;
    need_ = 0;
    pending_len_ = 0;
  }

  // Pieces may end anywhere, even inside a character, since the decoding state lives in the
  // fields. ASCII goes through in runs and other bytes singly; after the first invalid byte the
  // rest of the line is ignored.
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && !invalid_) {
      if (need_ == 0 && static_cast<unsigned char>(bytes[i]) < 0x80) {
        i = ascii_run(bytes, i);
      } else {
        step(bytes[i]);
        ++i;
      }
    }
  }

  // After the line feed or the end of input.
  Outcome finish(std::string_view& text) {
    // A nonzero need_ means the line ended in the middle of a character.
    if (invalid_ || need_ != 0) return Outcome::NotUtf8;
    if (!first_) return Outcome::Empty;
    // The length comes from positions, as kept_ may hold trailing white space and stops growing at
    // kMaxLine. For "  ab  " first_ is 2 and last_end_ is 4, so the text is the first 2 bytes of
    // the 4 kept. White space after the text therefore does not count towards the limit. The view
    // points into kept_ and is good until the next reset or feed.
    const std::size_t length = last_end_ - *first_;
    if (length > kMaxLine) return Outcome::TooLarge;
    text = std::string_view(kept_).substr(0, length);
    return Outcome::Text;
  }

 private:
  static bool ascii_space(unsigned char b) { return b == ' ' || (b >= 9 && b <= 13); }

  // The ASCII bytes from `i` on, in one pass; where they stop.
  std::size_t ascii_run(std::string_view bytes, std::size_t i) {
    const std::size_t begin = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
      if (!ascii_space(static_cast<unsigned char>(bytes[i]))) {
        const std::size_t at = pos_ + (i - begin);
        if (!first_) first_ = at;
        last_end_ = at + 1;
      }
      ++i;
    }
    if (first_) {
      // Skips leading white space if the text starts within this run: with pos_ 0 and the run "
      // {", first_ is 2 and so is from. In later runs first_ lies before pos_ and from is 0.
      const std::size_t from = std::max(*first_, pos_) - pos_;
      // kept_ does not grow beyond kMaxLine, so this cannot wrap below zero. pos_ goes on counting
      // past it, which is how finish learns the true length.
      const std::size_t room = kMaxLine - kept_.size();
      kept_.append(bytes.data() + begin + from, std::min(room, i - begin - from));
    }
    pos_ += i - begin;
    return i;
  }

  // One byte of a character beyond ASCII.
  void step(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    // Before the text has started, the bytes wait in pending_ instead, because the character may
    // turn out to be white space.
    if (first_ && kept_.size() < kMaxLine) kept_.push_back(ch);
    if (need_ == 0) {
      if (!start_sequence(b)) {
        invalid_ = true;
        return;
      }
      start_ = pos_;
      pending_[0] = ch;
      pending_len_ = 1;
    } else {
      // The range is narrowed for the second byte at most; later ones take the full 0x80 to 0xBF
      // set again below.
      if (b < lo_ || b > hi_) {
        invalid_ = true;
        return;
      }
      lo_ = 0x80;
      hi_ = 0xBF;
      // Each further byte adds six bits. For C3 A9 the first byte leaves 3, and 3 * 64 + 0x29 is
      // 233, U+00E9.
      cp_ = (cp_ << 6) | (b & 0x3F);
      pending_[pending_len_++] = ch;
      // pos_ still points at the last byte here, so the end of the character is pos_ + 1.
      if (--need_ == 0) finish_char(cp_, start_, pos_ + 1, pending_.data(), pending_len_);
    }
    ++pos_;
  }

  // Sets how many bytes follow and the range of the next one. The narrower ranges refuse overlong
  // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4). Stray
  // continuation bytes, C0, C1 and F5 upwards cannot start a character.
  bool start_sequence(unsigned char b) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
      cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      cp_ = b & 0x0F;
      if (b == 0xE0) lo_ = 0xA0;
      if (b == 0xED) hi_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      cp_ = b & 0x07;
      if (b == 0xF0) lo_ = 0x90;
      if (b == 0xF4) hi_ = 0x8F;
    } else {
      return false;
    }
    return true;
  }

  // White space leaves last_end_ alone, so it becomes part of the text only when a later character
  // moves the end past it.
  void finish_char(char32_t c, std::size_t start, std::size_t end, const char* bytes, std::size_t n) {
    if (unicode::is_white_space(c)) return;
    if (!first_) {
      // The character's bytes went by before it was known to start the text.
      first_ = start;
      kept_.append(bytes, n);
    }
    last_end_ = end;
  }

  std::string kept_;
  // Counts the bytes of the line so far, including those that are not kept; first_, last_end_ and
  // start_ are positions on the same scale.
  std::size_t pos_ = 0;
  std::optional<std::size_t> first_;
  std::size_t last_end_ = 0;
  bool invalid_ = false;
  int need_ = 0;
  char32_t cp_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
  std::size_t start_ = 0;
  std::array<char, 4> pending_{};
  std::size_t pending_len_ = 0;
};

// The text of a message's "id" as it was sent (the last of repeated ones, as
// the parse keeps), none without one.
std::optional<std::string_view> id_text(quarn_core::json::Reader& r) {
  // The views outlive the reader but not the line, which has to stay in place until the replies
  // are written.
  std::optional<std::string_view> id;
  if (!r.begin_object()) return std::nullopt;
  for (;;) {
    auto key = r.next_key();
    if (!key || !*key) return id;
    const bool is_id = **key == "id";
    auto value = r.skip_value();
    if (!value) return std::nullopt;
    if (is_id) id = *value;
  }
}

// Per message of a parsed line (one, or each element of a batch): the text
// of its id as sent. The line is known to be valid JSON.
std::vector<std::optional<std::string_view>> id_texts(std::string_view line) {
  using quarn_core::json::Kind;
  quarn_core::json::Reader r(line);
  std::vector<std::optional<std::string_view>> ids;
  auto kind = r.peek();
  if (kind && *kind == Kind::Object) {
    ids.push_back(id_text(r));
  } else if (kind && *kind == Kind::Array && r.begin_array()) {
    for (auto more = r.next_element(); more && *more; more = r.next_element()) {
      auto element = r.peek();
      if (element && *element == Kind::Object) {
        ids.push_back(id_text(r));
      } else {
        // An element that is no object gets an empty slot, so that ids[i] still belongs to element
        // i of the batch.
        ids.emplace_back();
        if (!r.skip_value()) break;
      }
    }
  }
  return ids;
}

// A reply as text with its id spelt as the request spelt it: a number the
// tree holds as a double (beyond 64 bits, "1e2", "-0") is not re-spelt. The
// same text as compact otherwise.
void append_reply(std::string& out, const Json& reply, std::optional<std::string_view> sent_id) {
  const auto id = reply.is_object() ? reply.find("id") : reply.end();
  // A null id in the reply stays null even when the request sent something: an id such as [1] is
  // refused with a null id and must not be echoed.
  if (!sent_id || id == reply.end() || id->is_null()) {
    out += quarn_core::json::compact(reply);
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : reply.items()) {
    if (!first) out.push_back(',');
    first = false;
    quarn_core::json::append_escaped(out, key);
    out.push_back(':');
    // An id sent as 1e2 is the double 100.0 in the tree; copying the sent text returns 1e2, which
    // the client can match with its request.
    out += key == "id" ? std::string(*sent_id) : quarn_core::json::compact(value);
  }
  out.push_back('}');
}

}  // namespace

Json error(const Json& id, std::int32_t code, std::string_view message) {
  return Json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

Json response(const Json& id, Json result) {
  return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// Reads until the input ends or a read or write fails. The bytes from at to filled are read but
// not yet used, and they carry over from one line to the next.
std::expected<void, std::error_code> Server::serve(stream::Input& in, stream::Output& out) {
  std::vector<char> buffer(64 * 1024);
  std::size_t at = 0;
  std::size_t filled = 0;
  bool ended = false;
  LineAssembler line;
  std::string reply;
  while (!ended) {
    line.reset();
    bool got_any = false;
    for (;;) {
      // Reads again only when the buffer is used up, so lines that arrived together are answered
      // before a read that might block.
      if (at == filled) {
        auto n = in.read(buffer);
        QUARN_TRY(n);
        if (*n == 0) {
          ended = true;
          break;
        }
        at = 0;
        filled = *n;
      }
      got_any = true;
      const char* begin = buffer.data() + at;
      const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', filled - at));
      // Excludes the line feed, which is stepped over separately; for an empty line this is 0.
      const std::size_t take = nl ? static_cast<std::size_t>(nl - begin) : filled - at;
      line.feed(std::string_view(begin, take));
      at += take;
      if (nl) {
        ++at;
        break;
      }
    }
    // Nothing came before the end of input, so there is no last line. A final line without a line
    // feed does get here with bytes and is answered.
    if (!got_any) break;
    std::string_view text;
    std::optional<std::string> answer;
    switch (line.finish(text)) {
      case LineAssembler::Outcome::Empty: break;
      case LineAssembler::Outcome::NotUtf8:
        answer = quarn_core::json::compact(error(nullptr, kParseError, "message is not valid UTF-8"));
        break;
      case LineAssembler::Outcome::TooLarge:
        answer = quarn_core::json::compact(error(nullptr, kInvalidRequest, "message too large (16 MB max)"));
        break;
      case LineAssembler::Outcome::Text: answer = handle_line(text); break;
    }
    if (!answer) continue;
    reply = std::move(*answer);
    reply.push_back('\n');
    if (auto written = out.write(reply); !written) return std::unexpected(written.error());
  }
  return {};
}

// Text from serve is already trimmed and within the limit; both steps matter to a caller that
// passes a raw line. No value means there is nothing to send back.
std::optional<std::string> Server::handle_line(std::string_view raw) {
  const std::string_view line = unicode::trim(raw);
  if (line.empty()) return std::nullopt;
  if (line.size() > kMaxLine)
    return quarn_core::json::compact(error(nullptr, kInvalidRequest, "message too large (16 MB max)"));
  auto parsed = quarn_core::json::parse(line);
  if (!parsed)
    return quarn_core::json::compact(error(nullptr, kParseError, "parse error: " + parsed.error().text()));
  if (nests_too_deep(*parsed))
    return quarn_core::json::compact(error(nullptr, kParseError, "parse error: recursion limit exceeded"));
  const auto ids = id_texts(line);
  // Without a recorded id text append_reply writes the id from the tree.
  const auto id_of = [&](std::size_t i) { return i < ids.size() ? ids[i] : std::nullopt; };
  std::string text;
  if (parsed->is_array()) {
    if (parsed->empty()) return quarn_core::json::compact(error(nullptr, kInvalidRequest, "empty batch"));
    std::size_t i = 0;
    for (const auto& element : *parsed) {
      if (auto r = handle(element)) {
        // The bracket is written with the first reply, so a batch of notifications leaves the text
        // empty and gets no answer instead of []. The index below advances for elements without a
        // reply too, to stay in step with the ids.
        text.push_back(text.empty() ? '[' : ',');
        append_reply(text, *r, id_of(i));
      }
      ++i;
    }
    if (text.empty()) return std::nullopt;
    text.push_back(']');
    return text;
  }
  auto reply = handle(*parsed);
  if (!reply) return std::nullopt;
  append_reply(text, *reply, id_of(0));
  return text;
}

std::optional<Json> Server::handle(const Json& message) {
  if (!message.is_object()) return error(nullptr, kInvalidRequest, "message must be an object");
  auto id = message.find("id");
  // An id of null counts as present, so such a message is no notification; it is refused further
  // down because null is neither a string nor a number.
  const bool has_id = id != message.end();
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    // A message with a result or an error but no method is a response, and answering one would be
    // wrong, so it is dropped.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    return error(has_id ? *id : Json(nullptr), kInvalidRequest, "missing `method`");
  }
  const auto& name = method->get_ref<const std::string&>();
  // A notification gets no reply whatever it asks; no log sink is installed,
  // so unknown ones pass silently as well.
  if (!has_id) return std::nullopt;
  if (!id->is_number() && !id->is_string()) return error(nullptr, kInvalidRequest, "`id` must be a string or number");
  static const Json kNull;
  auto p = message.find("params");
  const Json& params = p == message.end() ? kNull : *p;
  // Tested after the notification check, so a notification with bad params stays unanswered.
  if (!params.is_null() && !params.is_object()) return error(*id, kInvalidParams, "`params` must be an object");
  auto result = request(name, params);
  if (!result) return error(*id, result.error().code, result.error().message);
  return response(*id, std::move(*result));
}

std::expected<Json, RpcError> Server::request(std::string_view method, const Json& params) {
  if (method == "ping" || method == "logging/setLevel") return Json::object();
  if (method == "initialize") return initialize(params, *backend_);
  // The list depends on whether the backend has a window.
  if (method == "tools/list") return Json{{"tools", tools::listed_tools(backend_->has_ui())}};
  if (method == "tools/call") return call_tool(*backend_, params);
  if (method == "resources/list") return resource_list();
  // Templates, prompts and completions have nothing to offer, so their list requests succeed with
  // empty lists instead of failing as unknown methods.
  if (method == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
  if (method == "resources/read") return read_resource(*backend_, params);
  if (method == "prompts/list") return Json{{"prompts", Json::array()}};
  if (method == "prompts/get") return rpc_fail(kInvalidParams, "no prompts are defined");
  if (method == "completion/complete")
    return Json{{"completion", {{"hasMore", false}, {"values", Json::array()}}}};
  return rpc_fail(kMethodNotFound, fmt::format("method not found: {}", method));
}

}  // namespace quarn_mcp::server
