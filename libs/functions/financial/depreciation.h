#pragma once
// Depreciation: straight line, sum of years' digits, fixed and variable
// declining balance, and the French linear and degressive methods. Pure
// functions; failures are CellError values.

#include <cstddef>
#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::financial::depreciation {

using Args = std::span<const Arg>;
using util::Num;

// The per-period amounts of declining-balance depreciation, optionally
// switching to straight line for good once that gives more, handed out one
// period at a time so that a long schedule takes no memory.
class VdbSchedule {
 public:
  VdbSchedule(double cost, double salvage, double life, double factor, bool no_switch);
  // The amount of the next period (the first call gives period 1).
  double next();

 private:
  double salvage_, life_, factor_;
  bool no_switch_;
  double book_;
  double period_ = 0;
  bool straight_ = false;
  double straight_amount_ = 0;
};

Num sln(Args args);
Num syd(Args args);
Num db(Args args);
Num ddb(Args args);
Num vdb(Args args);
Num amorlinc(Args args, DateSystem ds);
Num amordegrc(Args args, DateSystem ds);

}  // namespace quarn_functions::financial::depreciation
