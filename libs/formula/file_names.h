#pragma once
// How files spell the names of worksheet functions. Functions newer than the
// older binary format's set are stored with the prefix "_xlfn." (two with
// "_xlfn._xlws."); the older set, its add-ins and the few that came with the
// newer format itself are stored by plain name. The parser, the printer and
// the XLSX reader and writer all need this, and none of them can reach the
// function registry. Names are compared in ASCII upper case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn_formula::file_names {

// "_xlfn." or "_xlfn._xlws." before the upper-cased name; none for a name
// that takes no prefix (or already has one).
std::optional<std::string> file_function_name(std::string_view name);
// Whether reading "_xlfn." (or "_xlfn._xlws.") before `name` (upper case)
// names a function stored under that prefix, one stored by plain name
// besides the older format's set, or one of the operators files write as
// calls (SINGLE, ANCHORARRAY, _TRO_ALL, ...): the prefix then goes.
// Any other prefixed name keeps its spelling, so that a function this
// system does not know is written back as the file had it.
bool drops_prefix(std::string_view upper);
// The add-ins of the older format and the functions that came with the
// newer format and are stored by plain name (AVERAGEIF, IFERROR, EDATE):
// the plain names besides the older format's numbered set.
bool plain_newer(std::string_view name);
std::span<const std::string_view> plain_newer_names();

// A row of the older binary format's function table, which stores a
// function by its number: its name and, for functions that always take the
// same number of arguments, that number.
struct Function {
  std::uint16_t number = 0;
  std::string_view name;
  std::optional<std::uint8_t> args;
};
// None for a number without a row.
std::optional<Function> function(std::uint16_t number);
// Whether that table numbers a function of that name (upper case).
bool numbered(std::string_view name);

}  // namespace quarn_formula::file_names
