/*
 * Runs the database functions: records of a table are picked by a grid of criteria, then counted,
 * folded or returned. select is the shared first step; it checks the arguments, resolves the field
 * to a column, turns the criteria rows into lists of conditions and gathers the indexes of the
 * records that pass. The handlers then read the field through those indexes, and differ in what
 * they do with blanks, text and a missing field. specs binds the function names to the handlers.
 */
#include "functions/database/database.h"

#include <cmath>
#include <string>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "functions/criteria.h"
#include "functions/dynamic/grouping.h"

namespace quarn_functions::database {

namespace unicode = quarn_core::unicode;
namespace parse = quarn_core::parse;

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Numbers = std::expected<std::vector<double>, CellError>;
using Agg = dynamic::AggKind;

// One criteria cell that is not empty.
struct Condition {
  std::optional<std::size_t> column;  // none: a computed condition
  std::size_t row;                    // within the criteria range, 1 and up
  std::size_t col;
  Criterion criterion;
};
// The conditions of one criteria row, all of which must hold.
using Alternative = std::vector<Condition>;

// A logical header reads as its word, so TRUE names a TRUE or "true" column.
std::string_view logical_word(bool b) { return b ? "TRUE" : "FALSE"; }

// Maps a criteria header to a database column; with no match, the conditions below that header
// count as computed ones in holds. Numbers go by their text, so 2024 finds a header that is the
// number 2024 or that text.
std::optional<std::size_t> header_column(const Array& database, const Value& header) {
  if (header.is_text()) return find_column(database, header.as_text());
  if (header.is_number()) return find_column(database, quarn_core::numtext::number_to_text(header.as_number()));
  if (header.is_bool()) return find_column(database, logical_word(header.as_bool()));
  return std::nullopt;
}

// A plain text selects the values that begin with it; operators, numbers,
// logicals, error texts and patterns ending in "*" keep their own meaning.
Criterion text_criterion(std::string_view t, DateSystem ds) {
  // Texts with a meaning of their own go unchanged to parse_text, so =Smi takes only Smi, letter
  // case aside, whereas plain Smi becomes Smi* and takes Smith too.
  const bool literal = (!t.empty() && (t[0] == '<' || t[0] == '=' || t[0] == '>')) ||
                       parse::parse_numeric(unicode::trim(t), ds).has_value() ||
                       unicode::eq_ignore_ascii_case(t, "TRUE") || unicode::eq_ignore_ascii_case(t, "FALSE") ||
                       quarn_core::value::parse_error(t).has_value() || t.ends_with('*');
  if (literal) return Criterion::parse_text(t, ds);
  std::string prefix(t);
  prefix += '*';
  return Criterion::parse_text(prefix, ds);
}

std::vector<Alternative> conditions(const Array& database, const Array& criteria, DateSystem ds) {
  std::vector<Alternative> alts;
  // With no row below the headers the list stays empty, and selected then lets every record
  // through.
  if (criteria.rows() < 2) return alts;
  alts.reserve(criteria.rows() - 1);
  std::vector<std::optional<std::size_t>> columns(criteria.cols());
  for (std::size_t c = 0; c < criteria.cols(); ++c) {
    const Value* h = criteria.at(0, c);
    if (h != nullptr) columns[c] = header_column(database, *h);
  }
  for (std::size_t r = 1; r < criteria.rows(); ++r) {
    Alternative alt;
    for (std::size_t c = 0; c < criteria.cols(); ++c) {
      const Value* v = criteria.at(r, c);
      // An empty cell sets no condition. A row of only such cells gives an empty alternative,
      // which every record meets.
      if (v == nullptr || v->is_empty()) continue;
      if (v->is_text()) {
        alt.push_back({columns[c], r, c, text_criterion(v->as_text(), ds)});
      } else if (auto crit = Criterion::parse_arg(*v, ds)) {
        alt.push_back({columns[c], r, c, *std::move(crit)});
      }
    }
    alts.push_back(std::move(alt));
  }
  return alts;
}

bool holds(const Condition& cond, const Array& database, std::size_t record, CallContext& ctx) {
  // The comparison accepts a definite true alone; false or no answer leaves the condition unmet.
  if (!cond.column) return ctx.computed_criterion(cond.row, cond.col, database, record) == std::optional<bool>(true);
  const Value* v = database.at(record, *cond.column);
  return cond.criterion.matches(v != nullptr ? *v : Value());
}

// Joins the rows by "or" and the cells within a row by "and": A and B in one row and C in the next
// select a record that meets both A and B, or C. A row is left at its first failed condition, so
// later computed ones in it are not run.
bool selected(const std::vector<Alternative>& alts, const Array& database, std::size_t record, CallContext& ctx) {
  if (alts.empty()) return true;
  for (const Alternative& alt : alts) {
    bool all = true;
    for (const Condition& cond : alt) {
      if (!holds(cond, database, record, ctx)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// The cells an argument spans, a reference past the used range included.
std::size_t cell_count(const Arg& arg) {
  if (arg.spanned_rows != 0) return arg.spanned_rows * arg.spanned_cols;
  return arg.value.is_array() ? arg.value.as_array().data().size() : 1;
}

// The field argument: none, a column, or the failure.
std::expected<std::optional<std::size_t>, CellError> field_arg(const Arg& arg, const Array& database) {
  // A field names one column: a range of several cells names none.
  if (cell_count(arg) > 1) return Err(CellError::Value);
  const Value v = arg.value.scalar();
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::Array:
      // Not a failure: the counting functions read this as no field, the others turn it into
      // #VALUE!.
      return std::nullopt;
    case Value::Kind::Number: {
      const double t = std::trunc(v.as_number());
      // Fields count from 1 and drop their fraction: 2.9 is the second column, index 1, and 0.9 is
      // refused. NaN needs its own test because both comparisons are false for it. The upper bound
      // also has to come before the cast, which is undefined for a value too large for the type.
      if (std::isnan(t) || t < 1 || t > static_cast<double>(database.cols())) return Err(CellError::Value);
      return static_cast<std::size_t>(t) - 1;
    }
    case Value::Kind::Text: {
      const std::optional<std::size_t> c = find_column(database, v.as_text());
      if (!c) return Err(CellError::Value);
      return c;
    }
    case Value::Kind::Bool:
      return Err(CellError::Value);
    case Value::Kind::Error:
      return Err(v.as_error());
  }
  return Err(CellError::Value);
}

}  // namespace

std::optional<std::size_t> find_column(const Array& database, std::string_view name) {
  if (database.rows() == 0) return std::nullopt;
  const std::string_view want = unicode::trim(name);
  std::optional<std::string> want_lower;  // made at the first text header
  for (std::size_t c = 0; c < database.cols(); ++c) {
    const Value* h = database.at(0, c);
    if (h == nullptr) break;
    if (h->is_text() || h->is_bool()) {
      if (!want_lower) want_lower = unicode::lower(want);
      const std::string_view text = h->is_text() ? unicode::trim(h->as_text()) : logical_word(h->as_bool());
      // The first match wins, so of two headers that differ only in case or outer spaces the left
      // one is used.
      if (unicode::lower(text) == *want_lower) return c;
    } else if (h->is_number() && quarn_core::numtext::number_to_text(h->as_number()) == want) {
      return c;
    }
  }
  return std::nullopt;
}

std::expected<Selection, CellError> select(Args args, CallContext& ctx) {
  if (args.size() < 3) return Err(CellError::Value);
  // An error in the database outranks one in the criteria, and both outrank a field error, found
  // further down.
  if (args[0].value.is_error()) return Err(args[0].value.as_error());
  if (args[2].value.is_error()) return Err(args[2].value.as_error());
  Selection sel{std::nullopt, {}, util::ArrayView(args[0].value)};
  const util::ArrayView criteria(args[2].value);
  const Array& db = sel.database.array();
  // A header row alone is no database.
  if (db.rows() < 2 && args[0].spanned_rows < 2) return Err(CellError::Value);
  const auto field = field_arg(args[1], db);
  if (!field) return Err(field.error());
  sel.field = *field;
  const std::vector<Alternative> alts = conditions(db, criteria.array(), ctx.date_system());
  // Row 0 holds the headers. Records are added in ascending order as row numbers of the array, so
  // a handler can index the database with them directly.
  for (std::size_t i = 1; i < db.rows(); ++i)
    if (selected(alts, db, i, ctx)) sel.records.push_back(i);
  return sel;
}

Numbers field_numbers(Args args, CallContext& ctx) {
  const auto sel = select(args, ctx);
  if (!sel) return Err(sel.error());
  if (!sel->field) return Err(CellError::Value);
  std::vector<double> xs;
  for (std::size_t i : sel->records) {
    const Value* v = sel->database.at(i, *sel->field);
    // Text that looks like a number, logicals and blanks are left out, not converted; no numbers
    // at all gives an empty list, not an error.
    if (v != nullptr && v->is_number()) xs.push_back(v->as_number());
  }
  return xs;
}

namespace {

// --- The folds ----------------------------------------------------------------------

template <dynamic::AggKind K>
Value h_fold(Args args, CallContext& ctx) {
  const Numbers xs = field_numbers(args, ctx);
  if (!xs) return util::finish(xs.error());
  return util::finish(dynamic::aggregate(K, *xs));
}

template <bool NonBlank>
Value h_count(Args args, CallContext& ctx) {
  const auto sel = select(args, ctx);
  if (!sel) return util::finish(sel.error());
  // Without a field the matching records themselves are counted, whatever their cells hold.
  if (!sel->field) return util::finish(static_cast<double>(sel->records.size()));
  std::size_t n = 0;
  for (std::size_t i : sel->records) {
    const Value* v = sel->database.at(i, *sel->field);
    // An empty text is not Empty, so the non-blank count includes it, while h_dget below skips it.
    if (v != nullptr && (NonBlank ? !v->is_empty() : v->is_number())) ++n;
  }
  return util::finish(static_cast<double>(n));
}

Value h_dget(Args args, CallContext& ctx) {
  const auto sel = select(args, ctx);
  if (!sel) return util::finish(sel.error());
  if (!sel->field) return util::finish(CellError::Value);
  // Points into the selection's database, so the result must be made while sel is alive.
  const Value* found = nullptr;
  for (std::size_t i : sel->records) {
    const Value* v = sel->database.at(i, *sel->field);
    if (v == nullptr || v->is_empty() || (v->is_text() && v->as_text().empty())) continue;
    // A second value is an error even when it equals the first. Blank cells do not count: 7 and a
    // blank give 7, 7 and 7 give #NUM!, and no value at all gives #VALUE!.
    if (found != nullptr) return util::finish(CellError::Num);
    found = v;
  }
  if (found == nullptr) return util::finish(CellError::Value);
  return util::finish(util::Outcome(*found));
}

FnSpec row(std::string_view name, std::string_view signature, std::string_view description, Handler handler) {
  // The functions share one argument layout, and select needs all three positions, so a field is
  // left out by an empty argument and not by a shorter list.
  return make_spec(name, {kWhole}, signature, description, 3, 3, handler, Category::Database);
}

}  // namespace

std::vector<FnSpec> specs() {
  std::vector<FnSpec> t;
  t.reserve(12);
  t.push_back(row("DSUM", "DSUM(database, field, criteria)",
                  "Adds the numbers in a field of the records that meet the criteria.", h_fold<Agg::Sum>));
  t.push_back(row("DAVERAGE", "DAVERAGE(database, field, criteria)",
                  "Averages the numbers in a field of the records that meet the criteria.", h_fold<Agg::Average>));
  // DCOUNT and DCOUNTA share one handler; the flag chooses between numbers only and anything that
  // is not Empty.
  t.push_back(row("DCOUNT", "DCOUNT(database, [field], criteria)",
                  "Counts numeric cells in a field of the matching records (or the matching records).",
                  h_count<false>));
  t.push_back(row("DCOUNTA", "DCOUNTA(database, [field], criteria)",
                  "Counts non-blank cells in a field of the matching records (or the matching records).",
                  h_count<true>));
  t.push_back(row("DGET", "DGET(database, field, criteria)",
                  "Returns the field value of the single record that meets the criteria.", h_dget));
  t.push_back(row("DMAX", "DMAX(database, field, criteria)", "Largest number in a field of the matching records.",
                  h_fold<Agg::Max>));
  t.push_back(row("DMIN", "DMIN(database, field, criteria)", "Smallest number in a field of the matching records.",
                  h_fold<Agg::Min>));
  t.push_back(row("DPRODUCT", "DPRODUCT(database, field, criteria)",
                  "Multiplies the numbers in a field of the matching records.", h_fold<Agg::Product>));
  t.push_back(row("DSTDEV", "DSTDEV(database, field, criteria)",
                  "Sample standard deviation of a field over the matching records.", h_fold<Agg::StdevS>));
  t.push_back(row("DSTDEVP", "DSTDEVP(database, field, criteria)",
                  "Population standard deviation of a field over the matching records.", h_fold<Agg::StdevP>));
  t.push_back(row("DVAR", "DVAR(database, field, criteria)", "Sample variance of a field over the matching records.",
                  h_fold<Agg::VarS>));
  t.push_back(row("DVARP", "DVARP(database, field, criteria)",
                  "Population variance of a field over the matching records.", h_fold<Agg::VarP>));
  return t;
}

}  // namespace quarn_functions::database
