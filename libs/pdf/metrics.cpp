/*
 * Maps a character outside ASCII to a printable ASCII one whose width stands in for its own, so
 * that the width tables need only cover ASCII. The result serves measuring, not drawing.
 */
#include "pdf/metrics.h"

namespace quarn_pdf::metrics {

// Each result must lie in 0x20 to 0x7E, since standard_width subtracts 0x20 and indexes its table
// unchecked. ASCII input gives none; the caller handles it earlier.
std::optional<char> fold(char32_t c) {
  if (c >= 0xC0 && c <= 0xC5) return 'A';
  if (c >= 0xC8 && c <= 0xCB) return 'E';
  if (c >= 0xCC && c <= 0xCF) return 'I';
  if ((c >= 0xD2 && c <= 0xD6) || c == 0xD8) return 'O';
  if (c >= 0xD9 && c <= 0xDC) return 'U';
  if (c >= 0xE0 && c <= 0xE5) return 'a';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF0 || (c >= 0xF2 && c <= 0xF6) || c == 0xF8) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c >= 0xA2 && c <= 0xA5) return '0';
  // Likeness here is of width, not meaning: 0x00C6 counts as 'W' and the en dash as '0'. Gaps in
  // the ranges above, such as 0x00D7 and 0x00F1, are filled here.
  switch (c) {
    case 0x00A0: return ' ';
    case 0x00A1: return '!';
    case 0x201C: case 0x201D: case 0x201E: return '"';
    case 0x2018: case 0x2019: case 0x201A: return '\'';
    case 0x00AA: case 0x00B0: case 0x00B2: case 0x00B3: case 0x00B9: case 0x00BA: return '*';
    case 0x00D7: case 0x00F7: return '+';
    case 0x00B7: case 0x2022: return '.';
    case 0x2013: case 0x20AC: return '0';
    case 0x00AB: case 0x00BB: case 0x2039: case 0x203A: return '<';
    case 0x00BF: return '?';
    case 0x00C7: return 'C';
    case 0x00D0: return 'D';
    case 0x00D1: return 'N';
    case 0x00DE: return 'P';
    case 0x0160: return 'S';
    case 0x00C6: case 0x0152: return 'W';
    case 0x00DD: case 0x0178: return 'Y';
    case 0x017D: return 'Z';
    case 0x00DF: return 'b';
    case 0x00E7: return 'c';
    case 0x00E6: case 0x0153: return 'm';
    case 0x00F1: return 'n';
    case 0x00FE: return 'p';
    case 0x0161: return 's';
    case 0x00FD: case 0x00FF: return 'y';
    case 0x017E: return 'z';
    case 0x00A6: return '|';
    default: return std::nullopt;
  }
}

}  // namespace quarn_pdf::metrics
