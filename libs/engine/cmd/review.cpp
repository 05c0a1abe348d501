/*
 * Builds the review rows of the command table, joining each command's title, menu, availability
 * test, kind and help text to a handler in the protection, statistics, edit ranges or comments
 * module. No review work happens here; the rows only point to it.
 */
#include "engine/cmd/review.h"

#include <string_view>

#include "engine/cmd/review/comments.h"
#include "engine/cmd/review/edit_ranges.h"
#include "engine/cmd/review/protection.h"
#include "engine/cmd/review/statistics.h"

namespace quarn_engine::cmd::review {

namespace {

using Menu = std::vector<std::string_view>;

}  // namespace

// The menus are locals that end with the call, so a row needs its own copy of the list; the names
// inside point to literals, which last.
std::vector<CommandSpec> specs() {
  // Made when the table is, not at every start.
  const Menu protect_menu{"Review", "Protect"};
  // Statistics and the accessibility check have separate menus but share the statistics module,
  // and both are queries.
  const Menu proofing_menu{"Review", "Proofing"};
  const Menu accessibility_menu{"Review", "Accessibility"};
  // The two steps test `comments::has_comments` in place of `has_doc`: they need a comment to land
  // on, and that test also covers having no workbook open.
  const Menu comments_menu{"Review", "Comments"};
  // Showing comments or notes only flips a flag in the session, so those rows are queries.
  // Converting rewrites the workbook's notes and is undoable.
  const Menu notes_menu{"Review", "Notes"};
  // `also_takes` names two sheet protection parameters that the help text doesn't list.
  return {
      also_takes(row("review.protectSheet", "Protect Sheet\u2026", protect_menu, {}, has_doc, Kind::Undoable,
          "{password?, formatCells?, formatColumns?, formatRows?, insertRows?, insertColumns?, deleteRows?, "
          "deleteColumns?, sort?, autofilter?}",
          protection::protect_sheet), {"selectLockedCells", "selectUnlockedCells"}),
      row("review.unprotectSheet", "Unprotect Sheet", protect_menu, {}, has_doc, Kind::Undoable, "{password?}",
          protection::unprotect_sheet),
      row("review.protectWorkbook", "Protect Workbook", protect_menu, {}, has_doc, Kind::Undoable,
          "{on?: bool (default: toggle), password?} (structure protection; unprotecting needs the password when one "
          "was set)",
          protection::protect_workbook),
      row("review.workbookStatistics", "Workbook Statistics", proofing_menu, {}, has_doc, Kind::Query, "{}",
          statistics::stats),
      // Unrecorded: its parameters may carry a password.
      row("review.allowEditRanges", "Allow Edit Ranges\u2026", protect_menu, {}, has_doc, Kind::Unrecorded,
          "{action?: list (default) | add | modify | delete | unlock, title?, range?, password?, newTitle?, sheet?} "
          "\u2192 ranges",
          edit_ranges::allow_edit_ranges),
      row("review.checkAccessibility", "Check Accessibility", accessibility_menu, {}, has_doc, Kind::Query,
          "{} \u2192 issues", statistics::accessibility),
      row("review.previousComment", "Previous Comment", comments_menu, {}, comments::has_comments, Kind::Recorded,
          "{} \u2192 {sheet, cell}", comments::previous_comment),
      row("review.nextComment", "Next Comment", comments_menu, {}, comments::has_comments, Kind::Recorded,
          "{} \u2192 {sheet, cell}", comments::next_comment),
      row("review.showComments", "Show Comments", comments_menu, {}, has_doc, Kind::Query,
          "{on?: bool} (toggles the Comments pane)", comments::show_comments),
      row("review.showAllNotes", "Show All Notes", notes_menu, {}, has_doc, Kind::Query, "{on?: bool}",
          comments::show_all_notes),
      row("review.convertToComments", "Convert to Comments", notes_menu, {}, has_doc, Kind::Undoable,
          "{} (every note in the workbook) \u2192 {converted}", comments::convert_notes),
  };
}

}  // namespace quarn_engine::cmd::review
