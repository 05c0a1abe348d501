#pragma once
// Solver report sheets: the Answer, Sensitivity and Limits reports of a
// solution. Reports are prepared from the document as it stands, changing
// nothing, and only then written as new sheets inside the command's edit,
// so a refusal leaves the workbook as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/error.h"
#include "engine/cmd/solver/model.h"
#include "engine/cmd/solver/problem.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_engine::session {
class Session;
struct DocState;
}  // namespace quarn_engine::session
namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::cmd::solver::reports {

enum class ReportKind : std::uint8_t { Answer, Sensitivity, Limits };

// "Answer", "Sensitivity", "Limits".
std::string_view display_name(ReportKind kind);

struct ReportCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  quarn_core::Value value;
  bool bold = false;
};
using Grid = std::vector<ReportCell>;

// What a report is written from; the model and problem are borrowed.
struct ReportInput {
  std::vector<double> original;  // the variable cells before solving
  std::vector<double> values;    // the values reported on
  std::string message;           // the Answer report's result line
  const Model& model;
  const Problem& problem;
  std::uint64_t max_evaluations = 0;
};

struct Prepared {
  std::string name;
  Grid grid;
};
struct PreparedReports {
  std::vector<Prepared> reports;
  nlohmann::json skipped = nlohmann::json::array();  // [{report, reason}]
};

// The kinds of `reports`, first mentions in order; nothing without the key.
Result<std::optional<std::vector<ReportKind>>> report_kinds(std::string_view command, const nlohmann::json& params);

// Every requested grid and its sheet name. `optimal` absent: a Sensitivity
// refusal refuses the call; false: Sensitivity is skipped unasked; true:
// a refused Sensitivity report is skipped with its refusal as the reason.
Result<PreparedReports> prepare_reports(const session::DocState& doc, const std::vector<ReportKind>& kinds,
                                        const ReportInput& input, std::optional<bool> optimal);

// Inserts the reports before the sheet at `index`, in order, keeping the
// sheet-scoped names and the active sheet on their sheets; gives the names.
std::vector<std::string> write_reports(tx::Ctx& ctx, std::size_t index, const std::vector<Prepared>& reports);

// A default selection for each of the `count` sheets inserted at `index`.
void insert_report_selections(session::Session& session, std::size_t index, std::size_t count);

// ---- grid helpers ----
void title(Grid& grid, ReportKind kind, std::string_view sheet_name);
// Headings in `row` from column B, bold; each data row below, from column
// B. Gives the row the next block may start at (one blank row between).
std::uint32_t table(Grid& grid, std::uint32_t row, const std::vector<std::string_view>& headings,
                    const std::vector<std::vector<quarn_core::Value>>& rows);
// The labels a cell stands under: the first text to its left and the first
// above it, joined by a space.
std::string cell_name(const quarn_model::sheet::Sheet& sheet, std::uint32_t row, std::uint32_t col);
std::string abs_ref(std::uint32_t row, std::uint32_t col);
// A number, or #VALUE! when it is not finite (negative zero as 0).
quarn_core::Value number_cell(double v);

}  // namespace quarn_engine::cmd::solver::reports

namespace quarn_engine::cmd::solver::reports {

// data.solverReport: reports for values the caller gives, on the sheet's
// saved model or one given; solves nothing.
Result<nlohmann::json> report(session::Session& session, const nlohmann::json& params);

}  // namespace quarn_engine::cmd::solver::reports
