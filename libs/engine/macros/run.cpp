// Starting a macro run: the macro found by name, the run parameters, the
// command policy and approval, the inputs resolved and checked, and the run
// itself as one undo group that is rolled back whole on any failure.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/base/macro_names.h"
#include "engine/base/macros.h"
#include "engine/macros/policy.h"
#include "engine/macros/run.h"
#include "engine/params.h"
#include "model/sheet.h"

namespace quarn_engine::macros::run {

namespace {

namespace uc = quarn_core::unicode;
namespace ms = quarn_model::macros;
using quarn_core::Value;

// Stands in for parameters that aren't an object. It has static lifetime, so as_object can hand
// out a reference to it.
const Json kEmpty = Json::object();

// Null, an array or a plain value reads as an empty object, so later member lookups find nothing.
// The result may refer to the argument itself, which must therefore outlive it.
const Json& as_object(const Json& params) { return params.is_object() ? params : kEmpty; }

EngineError about(const Macro& macro, std::string text) {
  return EngineError::message(fmt::format("Macro '{}': {}", macro.name, text));
}

// Names match without regard to ASCII case and the first match wins. The pointer leads into
// `macro.inputs`, so it is valid only as long as that macro is alive and its list unchanged.
const ms::NamedInput* input_named(const Macro& macro, std::string_view key) {
  for (const auto& in : macro.inputs)
    if (uc::eq_ignore_ascii_case(in.name, key)) return &in;
  return nullptr;
}

// "at least 2 data rows", or none when the count passes.
std::optional<std::string> bound_text(const std::uint32_t (&bound)[2], std::uint64_t n, std::string_view word) {
  // The plural follows the bound, not the actual count: "at least 1 data row", but "at least 2
  // data rows".
  auto text = [&](std::string_view how, std::uint32_t k) {
    return fmt::format("{} {} {}{}", how, k, word, k == 1 ? "" : "s");
  };
  const auto [least, most] = std::pair{bound[0], bound[1]};
  // An upper bound of 0 means no upper limit, so this must come before the other tests. With {2,
  // 0}, a count of 1 gives "at least 2 data rows", and 500 passes.
  if (most == 0) return n >= least ? std::nullopt : std::optional(text("at least", least));
  // Equal bounds get one wording for both directions: {1, 1} with a count of 3 gives "exactly 1
  // data row" rather than "at most 1".
  if (least == most) return n == least ? std::nullopt : std::optional(text("exactly", least));
  if (n < least) return text("at least", least);
  if (n > most) return text("at most", most);
  return std::nullopt;
}

std::string_view type_word(ms::ColType t) {
  switch (t) {
    case ms::ColType::Number: return "numbers";
    case ms::ColType::Text: return "text";
    case ms::ColType::Date: return "dates";
    case ms::ColType::Bool: return "TRUE or FALSE";
    case ms::ColType::Any: return "anything";
  }
  return "anything";
}

// Dates are stored as plain numbers, so what tells them apart is the number format of the cell's
// style.
bool date_format(const Workbook& wb, const quarn_model::cell::Cell& cell) {
  const auto& code = wb.styles.get(cell.style).num_fmt.code();
  return display::parsed(code).is_date();
}

// Words for the second half of a mismatch message. `date_column` changes the wording for numbers
// alone, since a number in a date column fails because of its format and not its type.
std::string_view holds_text(const Value& v, bool date_column) {
  if (v.is_number()) return date_column ? "a number that isn't a date" : "a number";
  if (v.is_text()) return "text";
  if (v.is_bool()) return "TRUE or FALSE";
  if (v.is_error()) return "an error";
  if (v.is_array()) return "an array";
  return "nothing";
}

// The messages of one resolved input, collected into `out`.
void check_input(const Workbook& wb, const ms::NamedInput& in, const Place& place, std::vector<std::string>& out) {
  const RangeRef& r = place.range;
  const std::uint64_t rows = r.height(), cols = r.width();
  const std::string a1 = r.a1();
  // A wrong shape ends the check here, because row, column and type messages about a range that
  // should be one cell would add nothing. A1:B2, for example, is reported as 4 cells.
  if (in.kind == ms::InputKind::Cell && rows * cols != 1) {
    out.push_back(fmt::format("{} must be a single cell; {} is {} cells.", in.name, a1, rows * cols));
    return;
  }
  // The header row doesn't count towards the row bounds: B2:D9 is 8 rows high, which makes 7 data
  // rows with a header and 8 without.
  const std::uint64_t data_rows = in.header && rows > 0 ? rows - 1 : rows;
  if (auto b = bound_text(in.rows, data_rows, "data row"))
    out.push_back(fmt::format("{} needs {}; {} has {}.", in.name, *b, a1, data_rows));
  if (auto b = bound_text(in.cols, cols, "column"))
    out.push_back(fmt::format("{} needs {}; {} has {}.", in.name, *b, a1, cols));
  // Tested before the loops below, which visit the cells one by one. The shape messages collected
  // above are kept.
  if (rows * cols > kMaxCheckedCells) {
    out.push_back(fmt::format("{} is too large to check ({} cells; at most {}).", in.name, rows * cols, kMaxCheckedCells));
    return;
  }
  const auto* sheet = wb.sheet(place.sheet);
  if (sheet == nullptr) return;
  // With a header and a height of one, this lies past the last row. The row loop then runs zero
  // times and no cell is checked.
  const std::uint32_t first_row = r.start.row + (in.header && rows > 0 ? 1 : 0);
  std::optional<CellRef> first_blank;
  std::uint64_t blanks = 0;
  // Used for positions where the sheet stores no cell, so they take the same path as stored empty
  // cells.
  const Value nothing;
  for (std::uint32_t c = r.start.col; c <= r.end.col; ++c) {
    const std::size_t k = c - r.start.col;
    // Types go by position within the range, not by sheet column. Columns beyond the end of
    // `col_types` accept anything.
    const ms::ColType type = k < in.col_types.size() ? in.col_types[k] : ms::ColType::Any;
    std::vector<std::string> bad;
    std::uint64_t bad_count = 0;
    for (std::uint32_t row = first_row; row <= r.end.row && first_row <= r.end.row; ++row) {
      const auto* cell = sheet->cells.get(row, c);
      const Value& v = cell ? cell->value : nothing;
      // A cell holding empty text, such as the result of a formula, counts as blank too.
      const bool blank = v.is_empty() || (v.is_text() && v.as_text().empty());
      if (blank) {
        // Blanks are judged by `non_empty` alone and skip the type test, so an optional gap in a
        // number column is no mismatch.
        if (in.non_empty) {
          if (!first_blank) first_blank = CellRef{row, c};
          ++blanks;
        }
        continue;
      }
      bool match = true;
      switch (type) {
        case ms::ColType::Number: match = v.is_number(); break;
        case ms::ColType::Text: match = v.is_text(); break;
        // Needs both a number and a date format; text that looks like a date fails.
        case ms::ColType::Date: match = v.is_number() && cell && date_format(wb, *cell); break;
        case ms::ColType::Bool: match = v.is_bool(); break;
        case ms::ColType::Any: break;
      }
      if (match) continue;
      // The message quotes the first three offending cells, while `bad_count` goes on counting, so
      // a long bad column still gives a short message.
      if (bad.size() < 3)
        bad.push_back(fmt::format("{} holds {}", CellRef{row, c}.a1(), holds_text(v, type == ms::ColType::Date)));
      ++bad_count;
      if (row == quarn_core::addr::kLastRow) break;
    }
    if (bad_count > 0) {
      // The number is the column's place in the range, from 1: in B2:D9, sheet column C is column
      // 2.
      std::string label = fmt::format("{} column {}", in.name, k + 1);
      if (in.header) {
        const std::string head = sheet->show_formulas ? display::cell_text(wb, *sheet, r.start.row, c)
                                                      : display::value_text(wb, *sheet, r.start.row, c);
        // The header's text is added when it isn't blank; otherwise the number alone identifies
        // the column.
        if (!uc::trim(head).empty()) label = fmt::format("{} column {} ({})", in.name, k + 1, head);
      }
      // With 5 mismatches, three are listed and this adds " and 2 more cells don't".
      const std::string more = bad_count > 3 ? fmt::format(" and {} more cells don't", bad_count - 3) : "";
      out.push_back(fmt::format("{} must hold {}; {}{}.", label, type_word(type), fmt::join(bad, ", "), more));
    }
    if (c == quarn_core::addr::kLastCol) break;
  }
  // One message covers the blanks of the whole input. The scan goes column by column, so a blank
  // in B9 is named before one in C2; with 4 blanks the text ends in "(and 3 more)".
  if (first_blank)
    out.push_back(fmt::format("{} must have no blank cells; {} is blank{}.", in.name, first_blank->a1(),
                              blanks > 1 ? fmt::format(" (and {} more)", blanks - 1) : ""));
}

// A whole-column or whole-row range cut to the sheet's used range.
Place cut_to_used(const Workbook& wb, const Place& p) { return trim(wb, p); }

}  // namespace

Json Prepared::inputs_json(const Workbook& workbook) const {
  resolve::RunScope ctx;
  ctx.workbook = &workbook;
  // Makes inputs on the active sheet come out without a sheet name, so the texts depend on which
  // sheet is active when this is called.
  ctx.current_sheet = static_cast<std::size_t>(workbook.active_sheet());
  Json j = Json::object();
  for (const auto& in : inputs) j[in.name] = resolve::a1(in.place, ctx);
  return j;
}

// Decodes the stored JSON into a separate Macro value. An unknown name and an entry that can't be
// decoded both come back as errors.
Result<Macro> find_macro(Session& session, std::string_view name) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Workbook& wb = *(*d)->workbook;
  const auto i = macros::find(wb, name);
  if (!i) return std::unexpected(EngineError::message(fmt::format("There is no macro called '{}'.", name)));
  auto m = ms::macro_from_json(wb.macros.list()[*i].tree());
  if (!m) return std::unexpected(EngineError::message(m.error()));
  return std::move(*m);
}

// Looks at shapes and names only; no reference is resolved here, which is left to prepare. A null
// parameter is treated like a missing one.
Result<void> check_params(const Json& raw, const Macro& macro) {
  const Json& params = as_object(raw);
  if (const Json* inputs = params::member(params, "inputs")) {
    if (inputs->is_object()) {
      for (auto it = inputs->begin(); it != inputs->end(); ++it) {
        // Checked inside the loop, so an empty `inputs` object is accepted for a macro without
        // inputs.
        if (macro.inputs.empty())
          return std::unexpected(about(macro, fmt::format("it has no input called '{}'; it takes no inputs.", it.key())));
        if (input_named(macro, it.key()) == nullptr) {
          std::vector<std::string> names;
          for (const auto& in : macro.inputs) names.push_back(in.name);
          return std::unexpected(about(
              macro, fmt::format("it has no input called '{}' (its inputs: {}).", it.key(), fmt::join(names, ", "))));
        }
        if (!it.value().is_string())
          return std::unexpected(
              about(macro, fmt::format("give the input {} as reference text, such as \"B2:D9\".", it.key())));
      }
    } else if (inputs->is_string()) {
      // Bare text is meant for the first input, so there must be at least one.
      if (macro.inputs.empty()) return std::unexpected(about(macro, "it takes no inputs."));
    } else if (!inputs->is_null()) {
      return std::unexpected(
          about(macro, "give `inputs` as reference text, such as \"B2:D9\", or as {\"Input\": \"B2:D9\"}."));
    }
  }
  // Only the type is tested at this point. The word itself is not compared with the list in the
  // message.
  if (const Json* v = params::member(params, "onConflict"); v && !v->is_null() && !v->is_string())
    return std::unexpected(about(macro, "`onConflict` must be ask, fail, overwrite, shiftDown or shiftRight."));
  for (std::string_view key : {"overwrite", "approve"})
    if (const Json* v = params::member(params, key); v && !v->is_null() && !v->is_boolean())
      return std::unexpected(about(macro, fmt::format("`{}` must be true or false.", key)));
  // 0 and negative numbers are refused here, so time_limit doesn't have to report them.
  if (const Json* v = params::member(params, "timeLimit"); v && !v->is_null() && !(v->is_number() && v->get<double>() > 0))
    return std::unexpected(about(macro, "`timeLimit` must be a number of seconds above 0."));
  return {};
}

// Visits command steps in stored order, going down into nested steps. `visit` can't stop the walk;
// a caller that has seen enough must ignore the remaining calls, as gate does.
void walk_enabled(const Steps& steps, std::string_view prefix,
                  const std::function<void(const ms::CommandStep&, const std::string&)>& visit) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // A disabled Repeat or If hides its whole body as well. `i` still counts disabled steps, so
    // paths keep matching positions in the stored list.
    if (!s.enabled) continue;
    const std::string path = child_path(prefix, i);
    if (const auto* c = std::get_if<ms::CommandStep>(&s.kind)) visit(*c, path);
    else if (const auto* r = std::get_if<ms::RepeatStep>(&s.kind)) walk_enabled(r->body, path, visit);
    else if (const auto* f = std::get_if<ms::IfStep>(&s.kind)) {
      // Both branches are visited, since which one will run isn't known before the run.
      walk_enabled(f->then_steps, path + ".then", visit);
      walk_enabled(f->else_steps, path + ".else", visit);
    }
  }
}

// Judges every enabled command before anything runs. The outcome is either the first refusal in
// step order or the list of reasons that need approval, which is empty when all commands are
// allowed.
Result<std::vector<std::string>> gate(const Macro& macro, Trust trust) {
  using PK = policy::Policy::Kind;
  // A set, so several steps with the same reason put it into the approval question once, and the
  // order is stable.
  std::set<std::string> notes;
  std::optional<std::string> refusal;
  walk_enabled(macro.steps, "", [&](const ms::CommandStep& c, const std::string& path) {
    // Keeps the first refusal: later steps would otherwise overwrite it.
    if (refusal) return;
    const auto p = policy::macro_policy(c.id, c.params, trust == Trust::FromFile);
    switch (p.kind) {
      case PK::Allowed: break;
      case PK::NeedsApproval: notes.insert(p.reason); break;
      // Being listed in the macro's permissions doesn't let the command through silently. It turns
      // a refusal into a note that still needs approval.
      case PK::NeedsPermission:
        if (std::find(macro.permissions.begin(), macro.permissions.end(), c.id) != macro.permissions.end())
          notes.insert(fmt::format("runs {}, which {}", c.id, p.reason));
        else
          refusal = fmt::format("Step {} ({}) {}. Add {} to the macro's permissions to allow it.", path, c.id,
                                p.reason, c.id);
        break;
      // The permissions list isn't consulted here, so adding the command to it changes nothing.
      case PK::Refused: refusal = fmt::format("Step {} ({}) can't run in a macro: {}.", path, c.id, p.reason); break;
    }
  });
  if (refusal) return std::unexpected(EngineError::message(fmt::format("Macro '{}' can't run. {}", macro.name, *refusal)));
  return std::vector<std::string>(notes.begin(), notes.end());
}

// True means a fresh approval that the caller still has to record; false means there is nothing to
// record, because none was needed or one is already stored.
Result<bool> approve(Session& session, const Macro& macro, std::uint64_t doc, const std::vector<std::string>& notes,
                     bool approve_flag) {
  if (notes.empty()) return false;
  // Stored approvals are looked up by document and macro fingerprint together, so an approval
  // given in one document doesn't count in another.
  if (session.macros.approved(doc, macros::fingerprint(macro))) return false;
  // Only the person running the command approves: the command itself is
  // the outermost one, not a step of a script, a macro or a stored list.
  if (!approve_flag || session.nested_call())
    return std::unexpected(EngineError::approve(fmt::format("Run macro '{}'? It {}.", macro.name, join_and(notes))));
  return true;
}

// Turns seconds into milliseconds, with one minute when no number is given.
double time_limit(const Json& raw) {
  const Json& params = as_object(raw);
  const Json* v = params::member(params, "timeLimit");
  if (v == nullptr || !v->is_number()) return 60'000.0;
  // Held between 1 ms and 10 minutes: 2.5 becomes 2500, and 900 becomes 600000 rather than 900000.
  return std::min(std::max(1.0, v->get<double>() * 1000.0), 600'000.0);
}

// Resolves the inputs in declared order and gathers the messages of all of them, so the caller
// sees every input problem at once. The output anchor comes last because it may refer to the
// inputs.
Result<Prepared> prepare(Session& session, const Macro& macro, const Json* inputs) {
  auto d = session.doc();
  QUARN_TRY(d);
  const DocState& doc = **d;
  const Workbook& wb = *doc.workbook;
  const std::size_t active = static_cast<std::size_t>(doc.active_sheet);
  Prepared out;
  out.macro = macro;
  out.doc = doc.id;
  out.trust = doc.trust;
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < macro.inputs.size(); ++i) {
    const auto& in = macro.inputs[i];
    std::optional<std::string> ref;
    if (inputs != nullptr && inputs->is_object()) {
      for (auto it = inputs->begin(); it != inputs->end(); ++it)
        if (uc::eq_ignore_ascii_case(it.key(), in.name)) {
          if (it.value().is_string()) ref = it.value().get<std::string>();
          break;
        }
    } else if (inputs != nullptr && inputs->is_string() && i == 0) {
      // Bare text fills the first input; the others fall back to their defaults.
      ref = inputs->get<std::string>();
    }
    // The order of sources is the caller's text, then the macro's default, then, for the first
    // input alone, the selection.
    if (!ref) ref = in.default_ref;
    Place place;
    if (!ref && i == 0) {
      const Selection& sel = doc.selection;
      // With several selected ranges the last one is taken; with none, the active cell.
      place = cut_to_used(wb, Place{sel.ranges.empty() ? RangeRef::cell(sel.active) : sel.ranges.back(), active});
    } else if (!ref) {
      messages.push_back(fmt::format("{0} needs a range: pass inputs: {{\"{0}\": \"A1:B5\"}}.", in.name));
      continue;
    } else {
      resolve::RunScope ctx;
      ctx.workbook = &wb;
      // Points at the inputs resolved so far, so a reference can build on an earlier input but not
      // on a later one.
      ctx.inputs = &out.inputs;
      ctx.current_sheet = active;
      auto r = resolve::resolve_ref(*ref, ctx);
      if (!r) {
        messages.push_back(in.name + ": " + r.error().message);
        continue;
      }
      place = cut_to_used(wb, *r);
    }
    // Problems go into `messages` without leaving the loop. The place is still added below, so
    // later inputs that refer to it don't fail for that reason too.
    check_input(wb, in, place, messages);
    out.inputs.push_back(InputPlace{in.name, place, in.header});
  }
  if (!messages.empty()) {
    return std::unexpected(EngineError::message(
        fmt::format("Macro '{}' can't run on these inputs. {}", macro.name, fmt::join(messages, " "))));
  }
  // An anchor of nothing but spaces counts as none, which leaves `out.output` unset.
  if (macro.output.anchor && !uc::trim(*macro.output.anchor).empty()) {
    resolve::RunScope ctx;
    ctx.workbook = &wb;
    ctx.inputs = &out.inputs;
    ctx.current_sheet = active;
    auto r = resolve::resolve_ref(*macro.output.anchor, ctx);
    if (!r) {
      std::string m = r.error().message;
      // The message continues a sentence here, so its first letter is lowered after "its output
      // anchor".
      if (!m.empty() && uc::is_ascii_alpha(m.front())) m.front() = uc::ascii_lower(m.front());
      return std::unexpected(EngineError::message(fmt::format("Macro '{}': its output anchor {}", macro.name, m)));
    }
    out.output = cut_to_used(wb, *r);
  }
  return out;
}

// Goes from cheap checks to costly ones: parameter shapes, command policy, approval, then the
// inputs. A run that lacks approval is therefore reported as such before any problem with its
// ranges.
Result<Begun> begin(Session& session, std::string_view name, const Json& raw) {
  const Json& params = as_object(raw);
  auto d = session.doc();
  QUARN_TRY(d);
  auto macro = find_macro(session, name);
  QUARN_TRY(macro);
  if (auto c = check_params(params, *macro); !c) return std::unexpected(c.error());
  const DocState& doc = **session.doc();
  auto notes = gate(*macro, doc.trust);
  QUARN_TRY(notes);
  const Json* ap = params::member(params, "approve");
  // A missing or null `approve` counts as false.
  auto approval = approve(session, *macro, doc.id, *notes, ap && ap->is_boolean() && ap->get<bool>());
  QUARN_TRY(approval);
  auto prepared = prepare(session, *macro, params::member(params, "inputs"));
  QUARN_TRY(prepared);
  // Takes the macro's own `on_conflict` along with the call's parameters.
  auto rule = conflict_rule(params, macro->output.on_conflict);
  QUARN_TRY(rule);
  Begun b;
  b.time_limit_ms = time_limit(params);
  auto again = session.doc();
  QUARN_TRY(again);
  b.inputs = prepared->inputs_json(*(*again)->viewed());
  // Kept only once every check of the run has passed.
  if (*approval) session.macros.approve(prepared->doc, macros::fingerprint(*macro));
  b.prepared = std::move(*prepared);
  // Moved last, since the fingerprint above still reads it. `b.prepared` holds its own copy, made
  // in prepare.
  b.macro = std::move(*macro);
  b.rule = *rule;
  return b;
}

Result<Json> run(Session& session, std::string_view name, const Json& params) {
  auto begun = begin(session, name, params);
  QUARN_TRY(begun);
  const std::string& macro_name = begun->macro.name;
  // Opened after begin has succeeded, so a run refused by its checks opens no undo group.
  auto group = session.group_begin(fmt::format("Run Macro: {}", macro_name));
  QUARN_TRY(group);
  const std::uint64_t gid = group->first;
  // The steps of a run that is rolled back leave no journal entries either,
  // so the journal never replays work the document no longer holds.
  const std::size_t journal = session.journal.size();
  // Used by every failure from here to the end of the try block. The group may already be closed,
  // and the journal may have become shorter than at the start, so both are tested first.
  auto roll_back = [&] {
    if (session.groups.is_open(gid)) (void)session.group_rollback(gid);
    session.journal.truncate(std::min(journal, session.journal.size()));
  };
  auto fail = [&](EngineError e) -> Result<Json> {
    roll_back();
    return std::unexpected(std::move(e));
  };
  Result<Json> reply;
  // An exception must undo the steps like an ordinary error does; it is rethrown after the
  // rollback.
  try {
    auto way = make_way(session, *begun);
    if (!way) return fail(way.error());
    Machine& m = way->machine;
    // Steps may already be counted when the machine is handed over, so "ran" reports the
    // difference, not the total.
    const std::uint64_t before = m.steps;
    while (!m.ended())
      if (auto e = m.step(session)) return fail(e->into_engine(macro_name));
    // The flag in `second` separates two kinds of stop: set, the run fails and is rolled back;
    // clear, the work is kept and the reply carries the text under "stopped".
    if (m.stopped && m.stopped->second)
      return fail(EngineError::message(
          fmt::format("Macro '{}' stopped: {} {}", macro_name, m.stopped->first, rolled_back(m.wrote_files))));
    Json out = Json::object();
    out["macro"] = macro_name;
    out["ran"] = m.steps - before;
    out["inputs"] = begun->inputs;
    if (m.stopped) out["stopped"] = m.stopped->first;
    if (way->shifted) out["shifted"] = quarn_model::macros::on_conflict_name(begun->rule);
    reply = std::move(out);
  } catch (...) {
    roll_back();
    throw;
  }
  // Steps can leave the group closed, in which case there is nothing to end.
  if (session.groups.is_open(gid)) {
    const std::uint64_t doc = begun->prepared.doc;
    auto ended = session.group_end(gid);
    // A failed end matters only while the document is still in the session; if it is gone, the
    // reply is returned as usual.
    if (!ended && session.documents.find(doc) != nullptr) return std::unexpected(ended.error());
  }
  return reply;
}

}  // namespace quarn_engine::macros::run
