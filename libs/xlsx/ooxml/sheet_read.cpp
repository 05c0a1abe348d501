/*
 * Turns one worksheet part into a Sheet in two phases. First read_sheet inflates the part piece by
 * piece into a parse whose row events fill the cell store; then walk hands the remaining top-level
 * elements of the parsed tree to their handlers. What depends on both phases, such as default
 * formats, hidden rows and near-default heights, is settled after the walk, and the comment parts
 * come last. The ImportContext carries the state handlers share, among it the ids that extension
 * rules are matched against. Damaged markup costs the tree and a warning, while the rows already
 * read stay.
 */
#include "xlsx/ooxml/sheet_read.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/profile.h"
#include "core/try.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/ooxml/sheet_read/parts.h"
#include "xlsx/ooxml/sheet_read/row_blocks.h"
#include "xlsx/ooxml/sheet_read/rules.h"
#include "xlsx/ooxml/sheet_read/slicers.h"
#include "xlsx/ooxml/sheet_write.h"

namespace quarn_xlsx::sheet_read {

using quarn_model::features::CfDataBar;

namespace {

// The elements the parse hands to the RowReader as events; the others end up in the tree that
// parse.finish() returns and walk goes through.
constexpr std::string_view kRowWatch[] = {"row"};

// The first relationship with this id, or null. The pointer aims into the caller's list and is
// good only as long as that list is.
const Rel* find_id(std::span<const Rel> rels, std::string_view id) {
  for (const Rel& r : rels)
    if (r.id == id) return &r;
  return nullptr;
}

// One element of an extension conditional format written back: the parser
// dropped the prefixes, and in that schema the formulas and ranges are xm
// elements, a rule's differential format holds main-namespace elements and
// everything else is x14.
void push_x14(const xml::El& el, bool main_ns, std::string& out, std::vector<std::string>& formulas) {
  // The prefix follows the element's place: a cfRule becomes x14:cfRule, its f becomes xm:f, its
  // dxf becomes x14:dxf, and a font inside that dxf stays a plain font.
  const std::string_view prefix = main_ns ? "" : el.name == "f" || el.name == "sqref" ? "xm:" : "x14:";
  out += '<';
  out += prefix;
  out += el.name;
  for (const auto& [key, value] : el.attrs) {
    out += ' ';
    out += key;
    out += "=\"";
    xml::push_esc_attr(out, value);
    out += '"';
  }
  if (el.children.empty() && el.text.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  // Text is written for leaves only; an element with children loses its own text, which in these
  // elements is just white space between tags.
  if (el.children.empty()) xml::push_esc(out, el.text);
  // Formulas are also gathered unescaped, beside their escaped copy in the XML. An f below a dxf
  // is not one of the rule's formulas, hence the main_ns test.
  if (el.children.empty() && !main_ns && el.name == "f") formulas.push_back(el.text);
  for (const xml::El& c : el.children) push_x14(c, main_ns || el.name == "dxf", out, formulas);
  out += "</";
  out += prefix;
  out += el.name;
  out += '>';
}

// A rule without an id is never known, so keep_cf_extension keeps it whole.
bool known_id(const read::ImportContext& ctx, std::optional<std::string_view> id) {
  return id && std::ranges::any_of(ctx.x14_ids, [&](const auto& entry) { return entry.first == *id; });
}

// The rules of one extension conditional format that no rule read from
// `conditionalFormatting` names: kept whole, at their ranges.
bool keep_cf_extension(read::ImportContext& ctx, const xml::El& cf, Sheet& sheet) {
  // Returns false only when there is something to keep but no range to keep it at. Known rules are
  // passed over here because read_cf_extensions merges them into their base rule.
  quarn_model::features::KeptCondFormat kept;
  for (const xml::El& c : cf.children) {
    if (c.name == "sqref") {
      kept.ranges = parse_sqref(c.text);
    } else if (c.name != "cfRule" || !known_id(ctx, c.attr("id"))) {
      push_x14(c, false, kept.xml, kept.formulas);
    }
  }
  // The checks wait until all children are seen, since sqref may follow the rules. Nothing
  // gathered means every rule was known, which is a success even without ranges.
  if (kept.xml.empty()) return true;
  if (kept.ranges.empty()) return false;
  sheet.kept_cond_formats.push_back(std::move(kept));
  return true;
}

// Keeps an extension rule whole together with a copy of the rule it extends. The copy is taken
// after the caller has set the gradient, so it matches the rule as the sheet now holds it.
bool keep_linked(const xml::El& cf, const xml::El& rule, const quarn_model::features::CondFormat& base,
                 Sheet& sheet) {
  const xml::El* sq = cf.child("sqref");
  quarn_model::features::KeptCondFormat kept;
  kept.ranges = parse_sqref(sq ? std::optional<std::string_view>(sq->text) : std::nullopt);
  // Without a readable range nothing is stored, and the caller counts the rule as skipped.
  if (kept.ranges.empty()) return false;
  push_x14(rule, false, kept.xml, kept.formulas);
  kept.base = base;
  sheet.kept_cond_formats.push_back(std::move(kept));
  return true;
}

// The data-bar settings of the 2010 extension rules, matched by id to the
// rules read from `conditionalFormatting`; the rules of that list alone are
// kept as they are.
void read_cf_extensions(read::ImportContext& ctx, const xml::El& el, Sheet& sheet) {
  // Gathers every loss into one flag, so a sheet with many unsupported rules gives a single
  // warning.
  bool skipped = false;
  for (const xml::El& cf : el.kids("conditionalFormatting")) {
    if (!keep_cf_extension(ctx, cf, sheet)) skipped = true;
    for (const xml::El& rule : cf.kids("cfRule")) {
      auto id = rule.attr("id");
      // Rules of this list alone were dealt with by keep_cf_extension above; handling them here
      // too would count them as skipped.
      if (!known_id(ctx, id)) continue;
      bool supported = false;
      const xml::El* bar = rule.child("dataBar");
      if (bar) {
        for (const auto& [x14, index] : ctx.x14_ids) {
          if (x14 != *id) continue;
          // The index points into this sheet's cond_formats, and the rule there must itself be a
          // data bar; otherwise the extension counts as skipped.
          if (index < sheet.cond_formats.size()) {
            if (auto* base = std::get_if<CfDataBar>(&sheet.cond_formats[index].rule.v)) {
              // A gradient is the default: a missing attribute compares unequal to false and gives
              // true, and only an explicit false turns it off.
              base->gradient = bar->attr_bool("gradient") != std::optional<bool>(false);
              supported = true;
              // Only a bar whose sole attribute is gradient and whose children are all cfvo is
              // covered by the model. One further attribute, or a child such as a colour, sends
              // the whole rule to keep_linked.
              for (const auto& attr : bar->attrs)
                if (attr.first != "gradient") supported = false;
              for (const xml::El& c : bar->children)
                if (c.name != "cfvo") supported = false;
              // Settings the model lacks (borders, negative colours): the
              // extension is kept whole beside the rule it belongs to.
              if (!supported) supported = keep_linked(cf, rule, sheet.cond_formats[index], sheet);
            }
          }
          // The first entry with the id decides, whether or not its rule could take the settings.
          break;
        }
      }
      if (!supported) skipped = true;
    }
  }
  if (skipped) ctx.warn("some 2010 conditional format extensions were skipped");
}

// Of the extensions read here only a slicer list can fail the sheet. Conditional formats look up
// ids gathered earlier in the same walk, so extLst has to come after the conditionalFormatting
// elements, as it does in the schema. Validations join the same list as those of the main schema.
std::expected<void, IoError> read_ext_list(read::ImportContext& ctx, const xml::El& el, Sheet& sheet, std::span<const Rel> rels) {
  for (const xml::El& ext : el.kids("ext")) {
    for (const xml::El& child : ext.children) {
      if (child.name == "conditionalFormattings") {
        read_cf_extensions(ctx, child, sheet);
      } else if (child.name == "dataValidations") {
        for (const xml::El& dv : child.kids("dataValidation"))
          if (auto v = rules::read_validation(dv)) sheet.validations.push_back(std::move(*v));
      } else if (child.name == "sparklineGroups") {
        read_sparklines(ctx, child, sheet);
      } else if (child.name == "slicerList") {
        if (auto r = slicers::read_slicer_list(ctx, child, sheet, rels); !r) return r;
      } else if (child.name == "PLV") {
        read_layout_view(ext, child, sheet);
      }
    }
  }
  return {};
}

// The last sort's settings, with the fingerprint of the cells it sorted;
// none when a range does not read.
void read_sort_state(const xml::El& el, Sheet& sheet) {
  const auto ref = el.attr("ref");
  const auto range = ref ? RangeRef::parse(*ref) : std::nullopt;
  if (!range) return;
  quarn_model::sheet::KeptSortState kept;
  kept.ref = *range;
  kept.attrs = xml::named_attrs(el, {"columnSort", "caseSensitive", "sortMethod"});
  for (const xml::El& c : el.children) {
    const auto cref = c.attr("ref");
    const auto crange = cref ? RangeRef::parse(*cref) : std::nullopt;
    // Keys of another kind (an extension's) are not kept; a key without a
    // range voids the state.
    if (c.name != "sortCondition") continue;
    if (!crange) return;
    kept.conditions.emplace_back(
        *crange, xml::named_attrs(c, {"descending", "sortBy", "customList", "dxfId", "iconSet", "iconId"}));
  }
  // The cells are already in the sheet, since read_sheet calls finish_rows before the walk. The
  // state is stored only here, so each early return above leaves no partial sort state behind.
  kept.fingerprint = sheet.fingerprint(kept.ref);
  sheet.kept.sort = std::move(kept);
}

// The elements after sheetData, in document order; only `cols`, table
// parts, the drawing and slicer parts can fail the sheet.
std::expected<void, IoError> walk(read::ImportContext& ctx, const xml::El& root, Sheet& sheet, std::span<const Rel> rels) {
  // Passed by reference to each read_cols call, so several cols elements share one limit instead
  // of getting a fresh one each.
  std::uint64_t allowance = kColumnAllowance;
  // The fit-to-page flag counts wherever sheetPr stands.
  bool fit_to_page = false;
  if (const xml::El* pr = root.child("sheetPr"))
    if (const xml::El* setup = pr->child("pageSetUpPr")) fit_to_page = setup->attr_bool("fitToPage").value_or(false);

  for (const xml::El& el : root.children) {
    const std::string& n = el.name;
    if (n == "sheetPr") {
      read_sheet_pr(ctx, el, sheet);
    } else if (n == "sheetViews") {
      read_sheet_views(el, sheet, rels);
    } else if (n == "sheetFormatPr") {
      read_sheet_format(el, sheet);
    } else if (n == "cols") {
      if (auto r = read_cols(ctx, el, sheet, allowance); !r) return r;
    } else if (n == "mergeCells") {
      read_merges(el, sheet);
    } else if (n == "hyperlinks") {
      read_hyperlinks(ctx, el, sheet, rels);
    } else if (n == "sheetProtection") {
      read_sheet_protection(el, sheet);
    } else if (n == "protectedRanges") {
      read_protected_ranges(el, sheet);
    } else if (n == "autoFilter") {
      sheet.autofilter = parts::read_autofilter(ctx, el);
    } else if (n == "conditionalFormatting") {
      rules::read_cf(ctx, el, sheet);
    } else if (n == "dataValidations") {
      for (const xml::El& dv : el.kids("dataValidation"))
        if (auto v = rules::read_validation(dv)) sheet.validations.push_back(std::move(*v));
    } else if (n == "printOptions") {
      read_print_options(el, sheet);
    } else if (n == "pageMargins") {
      read_page_margins(el, sheet);
    } else if (n == "pageSetup") {
      read_page_setup(el, fit_to_page, sheet);
    } else if (n == "headerFooter") {
      read_header_footer(el, sheet);
    } else if (n == "rowBreaks") {
      read_breaks(el, true, sheet);
    } else if (n == "colBreaks") {
      read_breaks(el, false, sheet);
    } else if (n == "sortState") {
      read_sort_state(el, sheet);
    } else if (n == "sheetCalcPr") {
      sheet.kept.calc_pr = xml::empty_element(el);
    } else if (n == "phoneticPr") {
      sheet.kept.phonetic_pr = xml::empty_element(el);
    } else if (n == "ignoredErrors") {
      read_ignored_errors(el, sheet);
    } else if (n == "drawing") {
      // A drawing without an id, or with an id no relationship has, is passed over; only an error
      // from read_drawing itself ends the walk.
      if (auto id = el.attr("id"))
        if (const Rel* rel = find_id(rels, *id))
          if (auto r = drawing::read_drawing(ctx, rel->target, sheet); !r) return r;
    } else if (n == "tableParts") {
      if (auto r = parts::read_tables(ctx, el, sheet, rels); !r) return r;
    } else if (n == "extLst") {
      if (auto r = read_ext_list(ctx, el, sheet, rels); !r) return r;
    }
  }
  return {};
}

// Reads the sheet's comments in three passes over the relationships, so their order in the file
// does not matter: plain comments first, then threads, then the shapes and fills of the notes,
// each working on the list the passes before it left.
std::expected<void, IoError> read_comment_parts(read::ImportContext& ctx, Sheet& sheet, std::span<const Rel> rels) {
  for (const Rel& r : rels) {
    if (r.kind != "comments") continue;
    auto root = ctx.optional_xml(r.target);
    QUARN_TRY(root);
    if (*root) parts::read_comments(**root, sheet.comments);
  }
  for (const Rel& r : rels) {
    if (r.kind != "threadedComment") continue;
    auto root = ctx.optional_xml(r.target);
    QUARN_TRY(root);
    if (*root) parts::read_threaded(ctx, **root, sheet.comments);
  }
  // The VML parts only add to comments already read, so without comments they need not be opened.
  if (sheet.comments.empty()) return {};
  for (const Rel& r : rels) {
    if (r.kind != "vmlDrawing") continue;
    // The part is read twice, as a tree for the shapes and as raw text for the fills. Either read
    // may fail without failing the sheet, unlike the comment parts above, whose errors are
    // returned.
    auto root = ctx.package.read_xml(r.target);
    if (root && *root) parts::read_note_shapes(**root, sheet.comments, 0);
    if (auto text = ctx.package.read(r.target); text && *text) parts::read_note_fills(ctx, **text, r.target, sheet.comments);
  }
  return {};
}

// Rows hidden by default: every row the part does not list is hidden.
void hide_unlisted_rows(Sheet& sheet, std::vector<std::pair<std::uint32_t, std::uint32_t>> listed) {
  // The runs come in the order met, and the sweep below finds the gaps only when they ascend. An
  // empty list hides the whole sheet.
  std::ranges::sort(listed);
  const auto hide = [&](std::uint32_t first, std::uint32_t last) {
    sheet.rows.update(first, last, [](quarn_model::LineInfo& info) { info.hidden = true; });
  };
  // The first row not yet accounted for. With runs 5-9 and 0-2, sorting puts 0-2 first and from
  // becomes 3; the run 5-9 then hides 3-4 and moves from to 10, and the tail from 10 to the last
  // row is hidden after the loop.
  std::uint64_t from = 0;
  for (const auto& [first, last] : listed) {
    if (first > from) hide(static_cast<std::uint32_t>(from), first - 1);
    // The maximum keeps a run inside an earlier one from moving back: after 0-9, the run 2-3
    // leaves from at 10. The sum is 64 bits wide so that it cannot wrap.
    from = std::max<std::uint64_t>(from, std::uint64_t{last} + 1);
  }
  if (from < quarn_model::sheet::kRowCount) hide(static_cast<std::uint32_t>(from), quarn_model::sheet::kRowCount - 1);
}

// The empty cells of format 0 in a row or column of another format hold
// the default format, which the line's would replace.
void hold_default_formats(read::ImportContext& ctx, Sheet& sheet, const std::vector<CellRef>& bare) {
  for (const CellRef p : bare) {
    // Nothing needs holding where the line's own format is 0, or where the store has a cell at
    // that address after all.
    if (sheet.line_style(p.row, p.col) == 0 || sheet.cells.get(p.row, p.col) != nullptr) continue;
    // The held format is asked for at the first cell that needs it, 0 meaning not yet, and then
    // reused through ctx.
    if (ctx.held_default == 0) ctx.held_default = ctx.styles.held_default();
    sheet.cells.set(p.row, p.col, quarn_model::Cell(quarn_core::Value(), ctx.held_default));
  }
}

}  // namespace

// Fails when the part is missing, the package cannot be read, or a handler returns an error.
// Damaged markup does not fail it.
std::expected<Sheet, IoError> read_sheet(read::ImportContext& ctx, std::string_view part, std::string_view name) {
  Sheet sheet{std::string(name)};
  xml::El root;
  std::vector<Rel> rels;
  std::vector<std::pair<std::uint32_t, float>> near_default;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
  std::vector<CellRef> bare;
  {
    // This scope ends the parse, the feed and the row state before the walk; what later steps need
    // is moved out of the state first.
    RowState state;
    RowReader rows(ctx, sheet, state);
    // The part is parsed as it is inflated, so its text is never held
    // whole; the rows of a long one are gathered on helper threads.
    const auto t_start = std::chrono::steady_clock::now();
    xml::ChunkedParse parse(kRowWatch, rows);
    RowFeed feed(parse, rows);
    std::optional<IoError> damage;
    // A parse error is put aside in damage and stops the reading, apart from found, whose error
    // means the package itself failed. The first fails no sheet, the second does.
    auto found = ctx.package.read_pieces(part, kSheetPartCap, [&](std::string_view piece) {
      if (auto fed = feed.feed(piece); !fed) damage = std::move(fed.error());
      return !damage;
    });
    QUARN_TRY(found);
    if (!*found) return std::unexpected(IoError::invalid(fmt::format("missing part {}", part)));
    auto read_rels = ctx.package.rels(part);
    QUARN_TRY(read_rels);
    rels = std::move(*read_rels);
    if (!damage)
      if (auto fed = feed.finish(); !fed) damage = std::move(fed.error());
    // The parse is finished only when no piece failed; otherwise the stored damage stands in for
    // its result.
    auto parsed = damage ? std::expected<xml::El, IoError>(std::unexpected(std::move(*damage))) : parse.finish();
    // Runs for damaged parts too, so the rows read before the break reach the store. It must come
    // before the walk, whose sort state takes a fingerprint of the cells.
    finish_rows(sheet, state);
    if (quarn_core::profile::enabled())
      quarn_core::profile::line(fmt::format(
          "sheet \"{}\": {} rows, {} blocks of them gathered on helper threads, read in {:.1f} ms", sheet.name,
          state.rows_seen, feed.blocks_read(),
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_start).count()));
    // These heights wait for the file's default, which the walk sets. At the end, a 20 pixel row
    // under a default of 30 gets its own size, while under a default of 20.3 it is within half a
    // pixel and left alone.
    near_default = std::move(state.near_default);
    listed = std::move(state.listed);
    bare = std::move(state.bare);
    // On damage root stays an empty element, so the walk finds nothing to read and the sheet keeps
    // its rows alone.
    if (parsed) {
      root = std::move(*parsed);
    } else {
      ctx.warn(fmt::format("sheet \"{}\" is damaged ({}); kept {} rows", sheet.name, parsed.error().message(),
                           state.rows_seen));
    }
    if (state.dropped != 0)
      ctx.warn(fmt::format("sheet \"{}\": {} cells or rows outside the 1,048,576 \u00d7 16,384 grid were dropped",
                           sheet.name, state.dropped));
  }

  // These lists belong to one sheet. An id left from the sheet before would pair an extension rule
  // with an index into another sheet's conditional formats.
  ctx.x14_ids.clear();
  ctx.slicer_frames.clear();
  ctx.drawing_alternates.clear();
  // Has to exist before the paper is copied into it after the walk.
  sheet.print.source.emplace();
  if (auto uid = root.attr("uid")) sheet.kept.uid = std::string(*uid);
  if (auto r = walk(ctx, root, sheet, rels); !r) return std::unexpected(std::move(r.error()));
  // Follows the walk because the column formats it compares against come from cols.
  hold_default_formats(ctx, sheet, bare);
  sheet.print.source->paper = sheet.print.paper;
  // Reads zeroHeight from the tree, so it must precede the release of root below. A sheet without
  // sheetFormatPr instead keeps the text the writer gives for it at this point.
  if (const xml::El* format = root.child("sheetFormatPr"); format && format->flag("zeroHeight", false))
    hide_unlisted_rows(sheet, std::move(listed));
  else if (!format)
    sheet.kept.absent_format_pr = sheet_write::format_pr_xml(sheet);
  // A height the file gave, though not its own default, stays the row's.
  for (const auto& [row, px] : near_default)
    if (std::fabs(px - sheet.default_row_height) > 0.5f)
      sheet.rows.update(row, [px](quarn_model::LineInfo& info) { info.size = px; });
  // Frees the tree before the comment parts are loaded, so the two are not in memory together.
  root = xml::El();
  if (auto r = read_comment_parts(ctx, sheet, rels); !r) return std::unexpected(std::move(r.error()));
  return sheet;
}

}  // namespace quarn_xlsx::sheet_read
