#include "engine/cmd/review.h"

#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::review {

std::optional<std::string> has_comments(const Session& session) {
  const DocState* d = session.active_doc();
  if (d == nullptr) return std::string("no workbook open");
  for (const auto& sheet : d->workbook->sheets)
    if (!sheet->comments.empty()) return std::nullopt;
  return std::string("there are no comments in this workbook");
}

// Protection, allow-edit ranges, statistics, accessibility and comment
// navigation. A row whose body is not built yet refuses its command by name.
std::vector<CommandSpec> specs() {
  return {
      row("review.protectSheet", "Protect Sheet\u2026", {"Review", "Protect"}, {}, has_doc, Kind::Undoable,
          "{password?, formatCells?, formatColumns?, formatRows?, insertRows?, insertColumns?, deleteRows?, "
          "deleteColumns?, sort?, autofilter?}",
          later<"review.protectSheet">),
      row("review.unprotectSheet", "Unprotect Sheet", {"Review", "Protect"}, {}, has_doc, Kind::Undoable, "{password?}",
          later<"review.unprotectSheet">),
      row("review.protectWorkbook", "Protect Workbook", {"Review", "Protect"}, {}, has_doc, Kind::Undoable,
          "{on?: bool (default: toggle), password?} (structure protection; unprotecting needs the password when one "
          "was set)",
          later<"review.protectWorkbook">),
      row("review.workbookStatistics", "Workbook Statistics", {"Review", "Proofing"}, {}, has_doc, Kind::Query, "{}",
          later<"review.workbookStatistics">),
      row("review.allowEditRanges", "Allow Edit Ranges\u2026", {"Review", "Protect"}, {}, has_doc, Kind::Unrecorded,
          "{action?: list (default) | add | modify | delete | unlock, title?, range?, password?, newTitle?, sheet?} "
          "\u2192 ranges",
          later<"review.allowEditRanges">),
      row("review.checkAccessibility", "Check Accessibility", {"Review", "Accessibility"}, {}, has_doc, Kind::Query,
          "{} \u2192 issues", later<"review.checkAccessibility">),
      row("review.previousComment", "Previous Comment", {"Review", "Comments"}, {}, has_comments, Kind::Recorded,
          "{} \u2192 {sheet, cell}", later<"review.previousComment">),
      row("review.nextComment", "Next Comment", {"Review", "Comments"}, {}, has_comments, Kind::Recorded,
          "{} \u2192 {sheet, cell}", later<"review.nextComment">),
      row("review.showComments", "Show Comments", {"Review", "Comments"}, {}, has_doc, Kind::Query,
          "{on?: bool} (toggles the Comments pane)", later<"review.showComments">),
      row("review.showAllNotes", "Show All Notes", {"Review", "Notes"}, {}, has_doc, Kind::Query, "{on?: bool}",
          later<"review.showAllNotes">),
      row("review.convertToComments", "Convert to Comments", {"Review", "Notes"}, {}, has_doc, Kind::Undoable,
          "{} (every note in the workbook) \u2192 {converted}", later<"review.convertToComments">),
  };
}

}  // namespace quarn_engine::cmd::review
