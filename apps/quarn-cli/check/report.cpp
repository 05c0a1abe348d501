/*
 * Turns the per-file records into run totals, a JSON document and a text summary. Both outputs
 * take their sums from `totals` and their function order from one comparison, so their figures and
 * rankings agree. The helpers in the unnamed namespace build the nested JSON from the inside out;
 * the print functions read the records or the totals and pass finished lines to the buffered
 * `out_line`. A file that failed to open is still listed, but adds nothing to the sums except the
 * file counts.
 */
#include "quarn-cli/check/report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/base/display.h"
#include "quarn-cli/check/fidelity.h"
#include "quarn-cli/cli.h"

namespace quarn_cli::check::report {

namespace {

using Json = nlohmann::json;
namespace unicode = quarn_core::unicode;

// The name settles what the counts leave equal. Names come from map keys and are unique, so no two
// entries tie and the unstable std::sort still gives one fixed order. An entry with primary 2 and
// mismatched 2 goes before one with primary 1 and mismatched 9.
bool function_before(const std::pair<std::string, FnStat>& a, const std::pair<std::string, FnStat>& b) {
  if (a.second.primary != b.second.primary) return a.second.primary > b.second.primary;
  if (a.second.mismatched != b.second.mismatched) return a.second.mismatched > b.second.mismatched;
  return a.first < b.first;
}

// The map is ordered by name, so its entries are copied to a vector that can be sorted by count.
// `mismatched_only` drops the functions whose checks all matched.
std::vector<std::pair<std::string, FnStat>> in_ranking_order(const std::map<std::string, FnStat>& functions,
                                                             bool mismatched_only) {
  std::vector<std::pair<std::string, FnStat>> out;
  for (const auto& [name, stat] : functions)
    if (!mismatched_only || stat.mismatched > 0) out.emplace_back(name, stat);
  std::sort(out.begin(), out.end(), function_before);
  return out;
}

Json signatures_json(const std::map<std::string, std::uint64_t>& signatures) {
  Json o = Json::object();
  for (const auto& [text, count] : signatures) o[text] = count;
  return o;
}

Json mismatch_json(const Mismatch& m) {
  using quarn_engine::display::value_json;
  // The default nlohmann object keeps its keys sorted, so the order of these assignments has no
  // effect on the written document.
  Json o = Json::object();
  o["actual"] = value_json(m.actual);
  o["cell"] = m.cell;
  o["expected"] = value_json(m.expected);
  o["formula"] = m.formula;
  o["functions"] = m.functions;
  o["kind"] = m.kind;
  o["primary"] = m.primary;
  return o;
}

Json calc_json(const CalcReport& c) {
  Json o = Json::object();
  o["boolAsNumber"] = c.bool_as_number;
  o["checked"] = c.checked;
  o["formulaCells"] = c.formula_cells;
  o["functions"] = functions_json(c.functions);
  o["matched"] = c.matched;
  o["mismatched"] = c.mismatched;
  // This list may be shorter than the `mismatched` count, because records are cut at the report
  // limit; the count stays exact.
  Json list = Json::array();
  for (const Mismatch& m : c.mismatches) list.push_back(mismatch_json(m));
  o["mismatches"] = std::move(list);
  o["noOracle"] = c.no_oracle;
  o["signatures"] = signatures_json(c.signatures);
  o["staleCache"] = c.stale_cache;
  o["unknownCalls"] = c.unknown_calls;
  o["volatile"] = c.volatile_cells;
  return o;
}

// `categories` is an object and comes out sorted by key, while the `differing` array keeps the
// order of the record's categories.
Json round_trip_json(const RoundTrip& rt) {
  Json categories = Json::object();
  for (const Category& c : rt.categories) {
    Json o = Json::object();
    o["diffs"] = c.diffs;
    o["equal"] = c.diffs == 0;
    o["examples"] = c.examples;
    categories[std::string(c.name)] = std::move(o);
  }
  Json differing = Json::array();
  for (std::string_view name : rt.differing()) differing.push_back(std::string(name));
  Json o = Json::object();
  o["categories"] = std::move(categories);
  o["differing"] = std::move(differing);
  // The key is written in both cases, with null for no error, so a reader need not test whether it
  // exists.
  o["error"] = rt.error ? Json(*rt.error) : Json(nullptr);
  return o;
}

// Files that failed to open get the same keys as the others, with `calc` and `roundTrip` showing
// whatever the record holds. A reader has to look at `opened` before taking zero counts as a
// result.
Json file_json(const FileReport& r) {
  Json o = Json::object();
  o["calc"] = calc_json(r.calc);
  o["error"] = r.error ? Json(*r.error) : Json(nullptr);
  o["opened"] = r.opened();
  o["path"] = r.path;
  o["roundTrip"] = round_trip_json(r.round_trip);
  o["warnings"] = r.warnings;
  return o;
}

// Text padded with spaces to `width` characters (never cut).
std::string pad_left_aligned(std::string_view text, std::size_t width) {
  std::string out(text);
  // Counted in characters, not bytes: "naïve" has five characters in six bytes, so at width 6 it
  // still needs one space.
  const std::size_t n = unicode::length(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Map order makes the list alphabetical: charts with 2 and values with 1 give "charts 2, values
// 1".
std::string sorted_categories(const std::map<std::string, std::uint64_t>& m) {
  std::string out;
  for (const auto& [name, count] : m) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", name, count);
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

// Sums the records in one pass. `files` equals `opened` plus `failed_to_open`, and the remaining
// counts cover opened files alone.
Totals totals(std::span<const FileReport> records) {
  Totals t;
  t.files = records.size();
  for (const FileReport& r : records) {
    if (!r.opened()) {
      ++t.failed_to_open;
      continue;
    }
    ++t.opened;
    const CalcReport& c = r.calc;
    t.formula_cells += c.formula_cells;
    t.checked += c.checked;
    t.matched += c.matched;
    t.mismatched += c.mismatched;
    t.no_oracle += c.no_oracle;
    t.volatile_cells += c.volatile_cells;
    t.bool_as_number += c.bool_as_number;
    t.unknown_calls += c.unknown_calls;
    const auto differing = r.round_trip.differing();
    // A failed round trip counts as differing too, so `round_trip_failed` is a part of
    // `round_trip_differing` and the two must not be added. Each file raises the differing count
    // by at most one, however many of its categories differ.
    if (r.round_trip.error) {
      ++t.round_trip_failed;
      ++t.round_trip_differing;
    } else if (!differing.empty()) {
      ++t.round_trip_differing;
    }
    // Counts files, not differences: a category with 40 differences in one file adds 1 here.
    for (std::string_view name : differing) ++t.categories_differing[std::string(name)];
    for (const auto& [name, stat] : c.functions) {
      // The first use of a name creates an entry with zero counts, so adding needs no separate
      // first case.
      FnStat& sum = t.functions[name];
      sum.checked += stat.checked;
      sum.mismatched += stat.mismatched;
      sum.primary += stat.primary;
    }
    for (const auto& [text, count] : c.signatures) t.signatures[text] += count;
  }
  return t;
}

// An array, because an object would sort its entries by name and lose the ranking. Functions
// without a mismatch are included, unlike in `ranked`.
Json functions_json(const std::map<std::string, FnStat>& functions) {
  Json list = Json::array();
  for (const auto& [name, stat] : in_ranking_order(functions, false)) {
    Json o = Json::object();
    o["checked"] = stat.checked;
    o["mismatched"] = stat.mismatched;
    o["name"] = name;
    o["primary"] = stat.primary;
    list.push_back(std::move(o));
  }
  return list;
}

std::vector<std::pair<std::string, FnStat>> ranked(const std::map<std::string, FnStat>& functions) {
  return in_ranking_order(functions, true);
}

// Works in characters. For "abcdefghij" and width 4, n is 10 and skip is 10 - 3 = 7, which leaves
// "hij" and gives "…hij", four characters with the ellipsis. The end is kept because that is where
// a path has its file name.
std::string fit(std::string_view text, std::size_t width) {
  const std::size_t n = unicode::length(text);
  if (n <= width) return std::string(text);
  // Must come before the subtraction below, where `width - 1` would wrap around for a width of 0.
  if (width == 0) return {};
  // Skip the first n - (width - 1) characters.
  std::size_t skip = n - (width - 1), i = 0;
  // `decode` moves `i` on by a whole character, so the cut doesn't fall inside a multi-byte
  // sequence.
  while (skip > 0 && i < text.size()) {
    unicode::decode(text, i);
    --skip;
  }
  return "\u2026" + unicode::to_valid_utf8(text.substr(i));
}

// Keeps a path, formula or message on one output line. Going byte by byte is fine for UTF-8, since
// these three ASCII values don't occur inside a multi-byte character. They are replaced before
// `escape_controls` runs, so that they get their short forms and it handles the controls that
// remain.
std::string escape_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return unicode::escape_controls(out);
}

Json report_json(std::span<const FileReport> records, const Settings& settings) {
  Json files = Json::array();
  for (const FileReport& r : records) files.push_back(file_json(r));
  // Summed from the same records as the `files` array. The function and signature sums go to the
  // top level of the document, the other sums under `totals`.
  const Totals t = totals(records);
  Json totals_obj = Json::object();
  totals_obj["boolAsNumber"] = t.bool_as_number;
  Json categories = Json::object();
  for (const auto& [name, count] : t.categories_differing) categories[name] = count;
  totals_obj["categoriesDiffering"] = std::move(categories);
  totals_obj["checked"] = t.checked;
  totals_obj["failedToOpen"] = t.failed_to_open;
  totals_obj["files"] = t.files;
  totals_obj["formulaCells"] = t.formula_cells;
  totals_obj["matched"] = t.matched;
  totals_obj["mismatched"] = t.mismatched;
  totals_obj["noOracle"] = t.no_oracle;
  totals_obj["opened"] = t.opened;
  totals_obj["roundTripDiffering"] = t.round_trip_differing;
  totals_obj["roundTripFailed"] = t.round_trip_failed;
  totals_obj["unknownCalls"] = t.unknown_calls;
  totals_obj["volatile"] = t.volatile_cells;

  Json doc = Json::object();
  doc["files"] = std::move(files);
  doc["functions"] = functions_json(t.functions);
  doc["schema"] = "quarn-check/1";
  doc["signatures"] = signatures_json(t.signatures);
  // JSON has no number for infinity or NaN, so such a tolerance is written as null.
  doc["tolerance"] = std::isfinite(settings.tolerance) ? Json(settings.tolerance) : Json(nullptr);
  doc["totals"] = std::move(totals_obj);
  return doc;
}

// Prints the full details of each file. An unopened file gets its error and nothing more, and the
// closing empty line sets off whatever is printed next.
void print_file_reports(std::span<const FileReport> records) {
  for (const FileReport& r : records) {
    out_line(fmt::format("== {}", escape_line(r.path)));
    if (!r.opened()) {
      out_line(fmt::format("  can't open: {}", escape_line(*r.error)));
      continue;
    }
    const CalcReport& c = r.calc;
    out_line(fmt::format("  formulas {}: {} checked, {} matched, {} mismatched, {} no oracle, {} volatile",
                         c.formula_cells, c.checked, c.matched, c.mismatched, c.no_oracle, c.volatile_cells));
    if (c.stale_cache)
      out_line("  (the producer asked for a full recalculation on load: its cached values aren't results)");
    if (c.bool_as_number > 0)
      out_line(fmt::format("  ({} matched TRUE/FALSE results were saved by the producer as 1/0, without t=\"b\")",
                           c.bool_as_number));
    if (c.unknown_calls > 0)
      out_line(fmt::format("  ({} formulas call functions the engine cannot compute: cached values kept, not checked)",
                           c.unknown_calls));
    for (const Mismatch& m : c.mismatches) {
      // A mismatch that isn't primary has a mismatching precedent; it is labelled downstream and
      // indented further, so that likely causes stand out from their consequences.
      out_line(fmt::format("  {} {}  {}  expected {}  got {}  [{}]", m.primary ? "mismatch" : "  (downstream)", m.cell,
                           escape_line(m.formula), fidelity::value_show(m.expected), fidelity::value_show(m.actual),
                           join(m.functions, " ")));
    }
    // With 57 mismatches and 20 records kept, this reports 37 more. The comparison also keeps the
    // unsigned subtraction from wrapping.
    if (c.mismatched > c.mismatches.size())
      out_line(fmt::format("  \u2026 {} more mismatches", c.mismatched - c.mismatches.size()));
    const RoundTrip& rt = r.round_trip;
    const auto differing = rt.differing();
    // "all equal" needs both no error and no differing category. After an error the loop below
    // still prints the differences the record holds.
    if (rt.error) out_line(fmt::format("  round trip: {}", *rt.error));
    else if (differing.empty()) out_line("  round trip: all equal");
    for (const Category& cat : rt.categories) {
      if (cat.diffs == 0) continue;
      out_line(fmt::format("  round trip {}: {} difference(s)", cat.name, cat.diffs));
      for (const std::string& e : cat.examples) out_line(fmt::format("    {}", escape_line(e)));
      if (cat.diffs > cat.examples.size()) out_line(fmt::format("    \u2026 {} more", cat.diffs - cat.examples.size()));
    }
  }
  out_line("");
}

// Prints one row per file. The round-trip column comes last and unpadded because its list of names
// has no fixed length.
void print_file_table(std::span<const FileReport> records) {
  std::size_t w = 4;
  for (const FileReport& r : records) w = std::max(w, unicode::length(r.path));
  // The path column is as wide as the longest path, but at least the 4 characters of its heading
  // and at most 50.
  w = std::min<std::size_t>(w, 50);
  out_line(fmt::format("{}  {:>8}  {:>8}  {:>8}  {:>8}  {:>9}  {:>8}  round trip", pad_left_aligned("file", w),
                       "formulas", "checked", "matched", "mismatch", "no-oracle", "volatile"));
  for (const FileReport& r : records) {
    // The order matters: cutting before escaping can't split an escape such as \t in two, and
    // padding last counts the characters actually printed.
    const std::string file = pad_left_aligned(escape_line(fit(r.path, w)), w);
    if (!r.opened()) {
      out_line(fmt::format("{}  can't open: {}", file, escape_line(fit(*r.error, 100))));
      continue;
    }
    const CalcReport& c = r.calc;
    std::string trip;
    const auto differing = r.round_trip.differing();
    // A failure takes precedence over the names of differing categories, which then appear in the
    // detailed report instead.
    if (r.round_trip.error) {
      trip = "FAILED";
    } else if (differing.empty()) {
      trip = "ok";
    } else {
      for (std::string_view name : differing) {
        if (!trip.empty()) trip += ",";
        trip += name;
      }
    }
    out_line(fmt::format("{}  {:>8}  {:>8}  {:>8}  {:>8}  {:>9}  {:>8}  {}", file, c.formula_cells, c.checked, c.matched,
                         c.mismatched, c.no_oracle, c.volatile_cells, trip));
  }
}

void print_rankings(const Totals& t, const Settings& settings) {
  // A report limit of 0 still shows one row of each ranking.
  const std::uint64_t n = std::max<std::uint64_t>(settings.max_report, 1);
  const auto top = ranked(t.functions);
  if (!top.empty()) {
    out_line("");
    out_line("top mismatching functions (primary = no mismatching precedent):");
    out_line(fmt::format("  {}  {:>8}  {:>10}  {:>8}", pad_left_aligned("function", 20), "primary", "mismatched",
                         "checked"));
    std::uint64_t shown = 0;
    for (const auto& [name, stat] : top) {
      // `shown` is compared before it is raised, so with n at 20 the rows seen at 0 to 19 are
      // printed and the next one ends the loop.
      if (shown++ >= n) break;
      out_line(fmt::format("  {}  {:>8}  {:>10}  {:>8}", pad_left_aligned(name, 20), stat.primary, stat.mismatched,
                           stat.checked));
    }
  }
  if (!t.signatures.empty()) {
    std::vector<std::pair<std::string, std::uint64_t>> sigs(t.signatures.begin(), t.signatures.end());
    // The copied entries start in text order, and the stable sort keeps that order among equal
    // counts: a 2, b 5, c 2 becomes b, a, c.
    std::stable_sort(sigs.begin(), sigs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out_line("");
    out_line("mismatch signatures (expected \u2192 Quarn):");
    std::uint64_t shown = 0;
    for (const auto& [text, count] : sigs) {
      if (shown++ >= n) break;
      out_line(fmt::format("  {:>8}  {}", count, text));
    }
  }
}

void print_totals(const Totals& t) {
  out_line("");
  out_line(fmt::format("files: {} ({} opened, {} failed to open)", t.files, t.opened, t.failed_to_open));
  out_line(fmt::format("formula cells: {} ({} checked: {} matched, {} mismatched; {} no oracle; {} volatile)",
                       t.formula_cells, t.checked, t.matched, t.mismatched, t.no_oracle, t.volatile_cells));
  if (t.bool_as_number > 0)
    out_line(fmt::format("booleans saved as 1/0 by the producer: {} (counted as matched)", t.bool_as_number));
  if (t.unknown_calls > 0)
    out_line(fmt::format("formulas calling functions the engine cannot compute: {} (cached values kept, not checked)",
                         t.unknown_calls));
  const std::string failed = t.round_trip_failed > 0 ? fmt::format(" ({} failed)", t.round_trip_failed) : "";
  const std::string cats = t.categories_differing.empty()
                               ? ""
                               : fmt::format("; categories (files): {}", sorted_categories(t.categories_differing));
  // Measured against the opened files, since the others add nothing to the round-trip counts. The
  // failed ones in brackets are already part of the first number.
  out_line(fmt::format("round trip: {} of {} files differ{}{}", t.round_trip_differing, t.opened, failed, cats));
}

// The first two parts read the records directly; the last two share one set of totals, so the sums
// are made once.
void print_human(std::span<const FileReport> records, const Settings& settings) {
  print_file_reports(records);
  print_file_table(records);
  const Totals t = totals(records);
  print_rankings(t, settings);
  print_totals(t);
}

}  // namespace quarn_cli::check::report
