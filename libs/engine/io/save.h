#pragma once
// The output half of the document I/O module: a workbook encoded as the
// bytes of the kind its target path names, and bytes written to disk so
// that the target is replaced only once the new content is complete.
//
//   auto bytes = io::save_file_bytes(workbook, path);   // Result<std::string>
//   if (bytes) auto written = io::write_file(path, *bytes);
//
// Every error is an EngineError of the Message kind. The encoders never
// change the workbook they are given.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/file_kinds.h"
#include "model/workbook.h"

namespace quarn_engine::io {

using quarn_model::workbook::Workbook;

// "{file name}: unknown file format. Save as {kinds}.", the kinds named as
// ".xlsx, .csv or .json".
std::string unknown_format(std::string_view path, std::string_view kinds);
// The kind from the path, then save_bytes_as; "{file name}: unknown file
// format. Save as .xlsx, .csv, .tsv, .json or .html." without one.
Result<std::string> save_bytes(const Workbook& workbook, std::string_view path);
// The bytes of one kind; the path supplies the file name and, for Xlsx, the
// package flavour. The one-sheet kinds save the active sheet.
Result<std::string> save_bytes_as(const Workbook& workbook, std::string_view path, FileKind kind);
// save_bytes (save_bytes_as with a kind) after kept links to other
// workbooks are rebased to the path's folder (on a copy).
Result<std::string> save_file_bytes(const Workbook& workbook, std::string_view path,
                                    std::optional<FileKind> kind = std::nullopt);

// save_file_bytes written by write_file, except that a CSV or TSV file is
// written as it is made, never whole in memory; gives the bytes written.
// The same errors in the same order.
Result<std::uint64_t> save_file(const Workbook& workbook, std::string_view path,
                                std::optional<FileKind> kind = std::nullopt);
// The warning of a save to the path that drops a VBA project (all but the
// macro-enabled package kinds and the JSON workbook document), and that of
// one dropping the workbook's own macros (all but the package kinds and the
// JSON document); none where the kind keeps them. The kind is the one
// written, by default the one the path names.
std::optional<std::string> vba_project_dropped(std::string_view path, std::optional<FileKind> kind = std::nullopt);
std::optional<std::string> own_macros_dropped(std::string_view path, std::optional<FileKind> kind = std::nullopt);
// Those of the two the workbook gives cause to.
std::vector<std::string> dropped_macros(const Workbook& workbook, std::string_view path,
                                        std::optional<FileKind> kind = std::nullopt);
// What a kind of one sheet (CSV, TSV, HTML, and PDF, which `pdf` marks)
// leaves out of the workbook: the sheets besides the shown one, by name,
// and for delimited text of a sheet with formulas, those formulas, written
// as the values they show, with the cells' formatting. None for a kind that
// holds it all.
std::vector<std::string> one_sheet_losses(const Workbook& workbook, std::string_view path,
                                          std::optional<FileKind> kind, bool pdf = false);

// The warnings of an XLSX save (none for the other kinds, which keep no
// chart sheets) that leaves out kept chart sheets, one naming each.
std::vector<std::string> dropped_chart_sheets(const Workbook& workbook, std::optional<FileKind> kind);

// The export of the active sheet (save_bytes; csv_values_bytes when
// `csv_values`) written as save_file writes.
Result<std::uint64_t> export_file(const Workbook& workbook, std::string_view path, bool csv_values);

// A save's target looked at before any of its bytes are made: one under
// /proc, /sys or /dev, or one that exists and is no regular file (a link is
// followed to its file), is refused with write_file's message, so that a
// large workbook spends nothing on a save that cannot happen. What else the
// write refuses (the sandbox, a name the system cannot take, a loop of
// links, a stale temporary file, a missing folder) is left to it, after the
// encoder's own errors. Every path that writes a file asks this first; the
// write asks again, since the target may change meanwhile.
Result<void> check_target(std::string_view path);

// Writes a newly created "{path}.{random}.sctmp" beside the target, locked
// while this save holds it, flushes it and moves it over the target; the
// target is untouched on any failure and the temporary file removed. Only
// the file this save created is ever removed or renamed (its inode is
// checked first), so saves running at once onto one target each put a
// whole file there; a save whose file another program took fails with
// "{path}: the temporary file of this save was removed or replaced by
// another program; the file was not saved". A killed save's leftover is
// removed by a later save of the target once it is ten minutes old and
// unlocked. Refused
// inside the script sandbox. A target that exists and is no regular file
// (a link is followed to its file) gives "{path}: only regular files can be
// replaced by a save", one under /proc, /sys or /dev "{path}: files under
// /proc, /sys and /dev can't be written" (check_target first, before the
// producer runs): every writer comes through here.
Result<void> write_file(std::string_view path, std::string_view bytes);

// Where a producer hands its bytes, in order.
using Sink = std::function<void(std::string_view bytes)>;
// Makes a file's bytes into the sink; how many, or why it cannot.
using Producer = std::function<Result<std::uint64_t>(const Sink& sink)>;
// What write_file does with the bytes the producer makes, each piece
// written as it comes. The producer's error wins over any failure of the
// write, as when the bytes are made before the file is opened (the producer
// then runs into a sink that drops them).
Result<std::uint64_t> write_file_with(std::string_view path, const Producer& produce);

// The sheet's displayed text as CSV (delimiter 0 means ","), at most 512 MiB.
Result<std::string> csv(const Workbook& workbook, std::size_t sheet, std::uint8_t delimiter);
// The active sheet's values as CSV: full-precision numbers, ISO 8601 dates
// and times, TRUE/FALSE; the remembered delimiter or ",".
Result<std::string> csv_values_bytes(const Workbook& workbook);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// Skips a "data:...," header, white space and "="; none for any character
// outside the standard alphabet.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quarn_engine::io
