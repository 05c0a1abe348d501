#pragma once
// Value axes: tidy bounds and ticks for a range of data, positions along an
// axis, and the texts of tick and data labels. Pure functions; nothing here
// fails.
//
//   const Scale s = axis::nice_scale(0, 100, true);   // 0..120 step 20
//   const Fmt f = Fmt::make("0%");
//   f.format(0.2, std::nullopt);                       // "20%"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numfmt/number_format.h"

namespace quarn_chart::axis {

struct Scale {
  double min = 0, max = 1, step = 0.2;
  // Above 1: a logarithmic axis of this base, min and max whole powers of
  // it; 0: linear.
  double log_base = 0;

  // (x − min) / (max − min), clamped to [−0.5, 1.5]; 0 for a value that is
  // not finite or an axis without a positive finite length. On a
  // logarithmic axis the same of the logarithms, and 0 for a value that is
  // not above 0.
  float frac(double x) const;
  // The ticks from min to max, each a whole multiple of the step (on a
  // logarithmic axis each power of the base); at most 51.
  std::vector<double> ticks() const;
  // The step labels are written at: none on a logarithmic axis, whose
  // ticks are written in full.
  std::optional<double> label_step() const;
  friend bool operator==(const Scale&, const Scale&) = default;
};

// How the numbers of one axis or one family of data labels are written.
struct Fmt {
  quarn_numfmt::NumberFormat format;
  bool general = true;

  static Fmt make(std::string_view code);
  // Tick labels pass the axis step; data labels none.
  std::string format_num(double value, std::optional<double> step) const;
};

// Not finite gives 0; the rest is clamped to ±1e300.
double clean(double x);
// The axis for data whose extremes are a and b (in either order).
Scale nice_scale(double a, double b, bool include_zero);
// What a file fixes of a value axis: its ends and the step between its
// ticks; each none where the axis finds its own.
struct Fixed {
  std::optional<double> min, max, major;
  bool any() const { return min || max || major; }
  friend bool operator==(const Fixed&, const Fixed&) = default;
};
// The automatic axis `automatic` with what the file fixes put in: an end
// the file gives stands, the other end is found for the data between
// (`a`, `b`) a whole number of steps away, and the step is the file's or a
// tidy one for the ends; a step alone widens the automatic ends to whole
// steps. Ends that cross, or a step that is not above 0 or would make more
// than 50 ticks, are left out.
Scale fixed_scale(const Scale& automatic, double a, double b, bool include_zero, const Fixed& fixed);
// A logarithmic axis of `base` for data whose extremes are a and b: the
// whole powers of the base at and around the positive ones (1 to the base
// where none is positive).
Scale log_scale(double a, double b, double base);

}  // namespace quarn_chart::axis

namespace quarn_chart {
using axis::Fmt;
using axis::Scale;
}  // namespace quarn_chart
