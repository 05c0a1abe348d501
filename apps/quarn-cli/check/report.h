#pragma once
// The check report: the per-file records summed into run totals and written
// as the "quarn-check/1" JSON document or as a summary for people. Every
// number and text comes from the records; no workbook is looked at here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn-cli/check/records.h"

namespace quarn_cli::check::report {

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t opened = 0;
  std::uint64_t failed_to_open = 0;
  std::uint64_t formula_cells = 0;
  std::uint64_t checked = 0;
  std::uint64_t matched = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t no_oracle = 0;
  std::uint64_t volatile_cells = 0;
  std::uint64_t bool_as_number = 0;
  std::uint64_t unknown_calls = 0;
  std::uint64_t round_trip_failed = 0;
  std::uint64_t round_trip_differing = 0;
  std::map<std::string, std::uint64_t> categories_differing;
  std::map<std::string, FnStat> functions;
  std::map<std::string, std::uint64_t> signatures;
};

Totals totals(std::span<const FileReport> records);

// Function entries by primary, then mismatched (both descending), then name.
nlohmann::json functions_json(const std::map<std::string, FnStat>& functions);
// The entries with a mismatch, in that order.
std::vector<std::pair<std::string, FnStat>> ranked(const std::map<std::string, FnStat>& functions);
// The text cut to `width` characters, keeping its end after "…".
std::string fit(std::string_view text, std::size_t width);
// Line feeds, carriage returns and tabs as \n, \r and \t.
std::string escape_line(std::string_view text);

nlohmann::json report_json(std::span<const FileReport> records, const Settings& settings);

// The human summary on standard output, in four parts.
void print_human(std::span<const FileReport> records, const Settings& settings);
void print_file_reports(std::span<const FileReport> records);
void print_file_table(std::span<const FileReport> records);
void print_rankings(const Totals& totals, const Settings& settings);
void print_totals(const Totals& totals);

}  // namespace quarn_cli::check::report
