/*
 * Builds the table that exposes the financial functions to the registry, and converts between the
 * euro and its former member currencies. Each row pairs a worksheet name, help texts and argument
 * limits with an instance of w, which calls the typed function with the context it asks for and
 * passes the outcome to util::finish. The calculations sit in the namespaces the rows refer to,
 * except EUROCONVERT, which is computed here from a fixed table. That table is constant, so calls
 * share no changing state.
 */
#include "functions/financial/financial.h"

#include <array>
#include <cmath>
#include <type_traits>

#include "core/unicode.h"
#include "functions/financial/day_count.h"
#include "functions/financial/depreciation.h"
#include "functions/financial/securities.h"
#include "functions/financial/tvm.h"

namespace quarn_functions::financial {

namespace {

namespace unicode = quarn_core::unicode;
using Args = std::span<const Arg>;
using Err = std::unexpected<CellError>;

// Each row holds a code, the units per euro and the decimals a result in that currency is rounded
// to. Codes must be upper case, since lookups are upper-cased first, and must not repeat, since
// currencies are compared by their address in this table. EUR has a rate of 1, so converting to or
// from it uses the same formula. The array size is spelled out and must grow with a new row.
constexpr std::array<Currency, 14> kCurrencies = {{
    {"BEF", 40.3399, 0},
    {"LUF", 40.3399, 0},
    {"DEM", 1.95583, 2},
    {"ESP", 166.386, 0},
    {"FRF", 6.55957, 2},
    {"IEP", 0.787564, 2},
    {"ITL", 1936.27, 0},
    {"NLG", 2.20371, 2},
    {"ATS", 13.7603, 2},
    {"PTE", 200.482, 0},
    {"FIM", 5.94573, 2},
    {"GRD", 340.75, 0},
    {"SIT", 239.64, 2},
    {"EUR", 1, 2},
}};

// One handler for every row: the row's function computes the outcome from
// the arguments (and the workbook's date system or the whole context when
// it takes one), and the outcome is finished.
template <auto F>
Value w(Args args, CallContext& ctx) {
  // The parameter list of F picks the branch at compile time, so a function changes what it
  // receives just by changing its signature. As F is a template argument, each row gets its own
  // plain function and the handler needs no captured data.
  if constexpr (std::is_invocable_v<decltype(F), Args, DateSystem>) {
    return util::finish(F(args, ctx.date_system()));
  } else if constexpr (std::is_invocable_v<decltype(F), Args, CallContext&>) {
    return util::finish(F(args, ctx));
  } else {
    (void)ctx;
    return util::finish(F(args));
  }
}

// The defaults suit a function with the single kind kLift in the Financial category. Rows with a
// kWhole argument must pass their own list of kinds, in argument order.
FnSpec row(std::string_view name, std::string_view signature, std::string_view description, std::size_t min_args,
           std::size_t max_args, Handler handler, std::vector<uint8_t> kinds = {kLift},
           Category category = Category::Financial) {
  return make_spec(name, std::move(kinds), signature, description, min_args, max_args, handler, category);
}

}  // namespace

// Reduces the payment-timing flag to exactly 0 or 1, with 0 when it is left out: 0.5 and -3 both
// become 1, so formulas can multiply by it.
util::Num type_arg(Args args, std::size_t i) {
  const util::Num t = util::opt_num(args, i, 0);
  if (!t) return t;
  return *t != 0 ? 1.0 : 0.0;
}

// On success the pointer refers to an entry of the constant table; it is not null, stays valid for
// the whole run and must not be freed.
std::expected<const Currency*, CellError> euro_currency(Args args, std::size_t i) {
  const auto name = util::text(args, i);
  if (!name) return Err(name.error());
  // Trimming and upper-casing let " dem " find DEM.
  const std::string code = unicode::ascii_upper(unicode::trim(*name));
  for (const Currency& c : kCurrencies)
    if (c.code == code) return &c;
  // An unknown code is #VALUE!, not #NUM!, as the argument is text that names no currency.
  return Err(CellError::Value);
}

util::Num euroconvert(Args args) {
  const util::Num number = util::num(args, 0);
  if (!number) return number;
  // All arguments are checked before the shortcut for equal currencies, so converting EUR to EUR
  // with a triangulation precision of 2 still fails.
  const auto source = euro_currency(args, 1);
  if (!source) return Err(source.error());
  const auto target = euro_currency(args, 2);
  if (!target) return Err(target.error());
  const auto full = util::opt_bool(args, 3, false);
  if (!full) return Err(full.error());
  // Whether the argument was given decides if the euro amount is rounded at all; leaving it out
  // means no intermediate rounding, not a default precision.
  const bool triangulate = util::given(args, 4);
  double precision = 0;
  if (triangulate) {
    const util::Num p = util::num(args, 4);
    if (!p) return p;
    precision = std::trunc(*p);
    // Checked after truncation, so 3.9 is accepted as 3 and 2.9 is refused. The negated form also
    // turns NaN away.
    if (!(precision >= 3)) return Err(CellError::Value);
    // A double is fully described by 17 significant digits, so larger requests gain nothing, and
    // the cap keeps the later cast to int64_t in range.
    precision = std::fmin(precision, 17);
  }
  // Compares table addresses. The number comes back as given, without rounding to the currency's
  // decimals even when full precision is off.
  if (*source == *target) return *number;
  double euros = *number / (*source)->per_euro;
  // Rounds the intermediate euro amount, which exists only when the source is not the euro itself.
  // 100 DEM is 51.129... euros; with precision 3 it becomes 51.1 and gives 335.19 FRF, against
  // 335.39 without the argument.
  if (triangulate && (*source)->code != "EUR") euros = util::to_sig_digits(euros, static_cast<int64_t>(precision));
  double result = euros * (*target)->per_euro;
  // Full precision skips this last rounding. Otherwise the target's decimals apply, so an amount
  // in BEF or ITL comes out whole.
  if (!*full) result = util::round_half_away(result, (*target)->decimals);
  // Multiplying a very large number by the target rate can overflow to infinity, which is reported
  // as #NUM!.
  if (!std::isfinite(result)) return Err(CellError::Num);
  return result;
}

std::vector<FnSpec> specs() {
  namespace dc = day_count;
  namespace dep = depreciation;
  namespace sec = securities;
  std::vector<FnSpec> t;
  // Room for the 56 rows below, which avoids reallocation. It is not a limit: a further row still
  // works, at the cost of one growth step.
  t.reserve(56);
  // The two numbers are the fewest and most arguments. They must agree with the brackets in the
  // signature: PMT has three required and two optional ones, hence 3 and 5.
  t.push_back(row("PMT", "PMT(rate, nper, pv, [fv], [type])",
                  "Periodic payment for a loan or annuity with constant payments and rate.", 3, 5, w<tvm::pmt>));
  t.push_back(row("IPMT", "IPMT(rate, per, nper, pv, [fv], [type])", "Interest part of a given period's payment.", 4,
                  6, w<tvm::ipmt>));
  t.push_back(row("PPMT", "PPMT(rate, per, nper, pv, [fv], [type])", "Principal part of a given period's payment.",
                  4, 6, w<tvm::ppmt>));
  t.push_back(row("PV", "PV(rate, nper, pmt, [fv], [type])", "Present value of a series of equal future payments.",
                  3, 5, w<tvm::pv>));
  t.push_back(row("FV", "FV(rate, nper, pmt, [pv], [type])",
                  "Future value of an investment with constant payments and rate.", 3, 5, w<tvm::fv>));
  t.push_back(row("NPER", "NPER(rate, pmt, pv, [fv], [type])",
                  "Number of periods needed to pay off or accumulate an amount.", 3, 5, w<tvm::nper>));
  // Unlike the other annuity rows, RATE has a sixth argument, the optional starting guess for its
  // iteration.
  t.push_back(row("RATE", "RATE(nper, pmt, pv, [fv], [type], [guess])",
                  "Interest rate per period of an annuity, found iteratively.", 3, 6, w<tvm::rate>));
  // Here the type is required, so both limits are 6; the same holds for CUMPRINC.
  t.push_back(row("CUMIPMT", "CUMIPMT(rate, nper, pv, start_period, end_period, type)",
                  "Total interest paid between two periods.", 6, 6, w<tvm::cumipmt>));
  t.push_back(row("CUMPRINC", "CUMPRINC(rate, nper, pv, start_period, end_period, type)",
                  "Total principal repaid between two periods.", 6, 6, w<tvm::cumprinc>));
  // The rate is a kLift argument and the cash flows are kWhole. There is no fixed upper limit,
  // because any number of value arguments may follow the rate.
  t.push_back(row("NPV", "NPV(rate, value1, [value2], ...)",
                  "Net present value of periodic cash flows at a discount rate.", 2, kAnyArgs, w<tvm::npv>,
                  {kLift, kWhole}));
  t.push_back(row("XNPV", "XNPV(rate, values, dates)", "Net present value of cash flows on specific dates.", 3, 3,
                  w<tvm::xnpv>, {kLift, kWhole, kWhole}));
  // The kinds follow argument order, so they are reversed compared with NPV: the values come first
  // here and the optional guess second.
  t.push_back(row("IRR", "IRR(values, [guess])", "Internal rate of return of periodic cash flows.", 1, 2,
                  w<tvm::irr>, {kWhole, kLift}));
  t.push_back(row("XIRR", "XIRR(values, dates, [guess])", "Internal rate of return of cash flows on specific dates.",
                  2, 3, w<tvm::xirr>, {kWhole, kWhole, kLift}));
  // Two kinds are listed for three arguments; the values have the first, and kLift is the last one
  // given.
  t.push_back(row("MIRR", "MIRR(values, finance_rate, reinvest_rate)",
                  "Modified internal rate of return using separate borrow and reinvest rates.", 3, 3, w<tvm::mirr>,
                  {kWhole, kLift}));
  t.push_back(row("FVSCHEDULE", "FVSCHEDULE(principal, schedule)",
                  "Future value of a principal after a series of compound rates.", 2, 2, w<tvm::fvschedule>,
                  {kLift, kWhole}));
  t.push_back(row("EFFECT", "EFFECT(nominal_rate, npery)",
                  "Effective annual rate from a nominal rate and compounding periods.", 2, 2, w<tvm::effect>));
  t.push_back(row("NOMINAL", "NOMINAL(effect_rate, npery)",
                  "Nominal annual rate from an effective rate and compounding periods.", 2, 2, w<tvm::nominal>));
  t.push_back(row("ISPMT", "ISPMT(rate, per, nper, pv)",
                  "Interest paid in a period of a loan with even principal payments.", 4, 4, w<tvm::ispmt>));
  t.push_back(row("PDURATION", "PDURATION(rate, pv, fv)",
                  "Periods needed for an investment to grow to a target value.", 3, 3, w<tvm::pduration>));
  t.push_back(row("RRI", "RRI(nper, pv, fv)", "Equivalent interest rate for the growth of an investment.", 3, 3,
                  w<tvm::rri>));
  t.push_back(row("DOLLARDE", "DOLLARDE(fractional_dollar, fraction)",
                  "Converts a fractional price notation to a decimal number.", 2, 2, w<tvm::dollarde>));
  t.push_back(row("DOLLARFR", "DOLLARFR(decimal_dollar, fraction)",
                  "Converts a decimal price to fractional notation.", 2, 2, w<tvm::dollarfr>));
  t.push_back(row("SLN", "SLN(cost, salvage, life)", "Straight-line depreciation for one period.", 3, 3,
                  w<dep::sln>));
  t.push_back(row("SYD", "SYD(cost, salvage, life, per)", "Sum-of-years'-digits depreciation for a period.", 4, 4,
                  w<dep::syd>));
  // The optional month is read by position, as index 4 with a default of 12, so reordering the
  // signature means changing dep::db as well.
  t.push_back(row("DB", "DB(cost, salvage, life, period, [month])",
                  "Fixed-declining-balance depreciation for a period.", 4, 5, w<dep::db>));
  t.push_back(row("DDB", "DDB(cost, salvage, life, period, [factor])",
                  "Double-declining-balance (or other factor) depreciation for a period.", 4, 5, w<dep::ddb>));
  // Five arguments are required; the factor at index 5 defaults to 2 and no_switch at index 6 to
  // false.
  t.push_back(row("VDB", "VDB(cost, salvage, life, start_period, end_period, [factor], [no_switch])",
                  "Declining-balance depreciation over any span of periods, switching to straight line.", 5, 7,
                  w<dep::vdb>));
  // The two French methods take a DateSystem as well, because they turn purchase dates into a year
  // fraction; the depreciation rows above them need the arguments alone.
  t.push_back(row("AMORLINC", "AMORLINC(cost, date_purchased, first_period, salvage, period, rate, [basis])",
                  "French linear depreciation prorated for the first period.", 6, 7, w<dep::amorlinc>));
  t.push_back(row("AMORDEGRC", "AMORDEGRC(cost, date_purchased, first_period, salvage, period, rate, [basis])",
                  "French degressive depreciation with a life-based coefficient.", 6, 7, w<dep::amordegrc>));
  t.push_back(row("ACCRINT",
                  "ACCRINT(issue, first_interest, settlement, rate, par, frequency, [basis], [calc_method])",
                  "Accrued interest of a security paying periodic interest.", 6, 8, w<sec::accrint>));
  // Both par and basis are optional, so the lower limit is 3 although the signature names five
  // arguments.
  t.push_back(row("ACCRINTM", "ACCRINTM(issue, settlement, rate, [par], [basis])",
                  "Accrued interest of a security paying interest at maturity.", 3, 5, w<sec::accrintm>));
  // The six COUP rows share one argument list and one set of limits, since they all read their
  // arguments through coup_args. They take the whole call context, from which they fetch the date
  // system.
  t.push_back(row("COUPDAYBS", "COUPDAYBS(settlement, maturity, frequency, [basis])",
                  "Days from the start of the coupon period to settlement.", 3, 4, w<dc::coupdaybs>));
  t.push_back(row("COUPDAYS", "COUPDAYS(settlement, maturity, frequency, [basis])",
                  "Days in the coupon period that contains settlement.", 3, 4, w<dc::coupdays>));
  t.push_back(row("COUPDAYSNC", "COUPDAYSNC(settlement, maturity, frequency, [basis])",
                  "Days from settlement to the next coupon date.", 3, 4, w<dc::coupdaysnc>));
  t.push_back(row("COUPNCD", "COUPNCD(settlement, maturity, frequency, [basis])",
                  "Next coupon date after settlement.", 3, 4, w<dc::coupncd>));
  t.push_back(row("COUPPCD", "COUPPCD(settlement, maturity, frequency, [basis])",
                  "Previous coupon date on or before settlement.", 3, 4, w<dc::couppcd>));
  t.push_back(row("COUPNUM", "COUPNUM(settlement, maturity, frequency, [basis])",
                  "Number of coupons payable between settlement and maturity.", 3, 4, w<dc::coupnum>));
  t.push_back(row("DISC", "DISC(settlement, maturity, pr, redemption, [basis])", "Discount rate of a security.", 4, 5,
                  w<sec::disc>));
  t.push_back(row("PRICEDISC", "PRICEDISC(settlement, maturity, discount, redemption, [basis])",
                  "Price per 100 face value of a discounted security.", 4, 5, w<sec::pricedisc>));
  t.push_back(row("YIELDDISC", "YIELDDISC(settlement, maturity, pr, redemption, [basis])",
                  "Annual yield of a discounted security.", 4, 5, w<sec::yielddisc>));
  t.push_back(row("INTRATE", "INTRATE(settlement, maturity, investment, redemption, [basis])",
                  "Interest rate of a fully invested security.", 4, 5, w<sec::intrate>));
  t.push_back(row("RECEIVED", "RECEIVED(settlement, maturity, investment, discount, [basis])",
                  "Amount received at maturity for a fully invested security.", 4, 5, w<sec::received>));
  // The three Treasury bill rows take exactly three arguments and, unlike the discount rows above,
  // offer no basis.
  t.push_back(row("TBILLPRICE", "TBILLPRICE(settlement, maturity, discount)",
                  "Price per 100 face value of a Treasury bill.", 3, 3, w<sec::tbillprice>));
  t.push_back(row("TBILLYIELD", "TBILLYIELD(settlement, maturity, pr)", "Yield of a Treasury bill.", 3, 3,
                  w<sec::tbillyield>));
  t.push_back(row("TBILLEQ", "TBILLEQ(settlement, maturity, discount)", "Bond-equivalent yield of a Treasury bill.",
                  3, 3, w<sec::tbilleq>));
  t.push_back(row("PRICEMAT", "PRICEMAT(settlement, maturity, issue, rate, yld, [basis])",
                  "Price per 100 face value of a security paying interest at maturity.", 5, 6, w<sec::pricemat>));
  t.push_back(row("YIELDMAT", "YIELDMAT(settlement, maturity, issue, rate, pr, [basis])",
                  "Annual yield of a security paying interest at maturity.", 5, 6, w<sec::yieldmat>));
  t.push_back(row("PRICE", "PRICE(settlement, maturity, rate, yld, redemption, frequency, [basis])",
                  "Price per 100 face value of a security paying periodic interest.", 6, 7, w<sec::price>));
  t.push_back(row("YIELD", "YIELD(settlement, maturity, rate, pr, redemption, frequency, [basis])",
                  "Yield of a security paying periodic interest.", 6, 7, w<sec::yield_>));
  t.push_back(row("DURATION", "DURATION(settlement, maturity, coupon, yld, frequency, [basis])",
                  "Macaulay duration of a security with periodic interest.", 5, 6, w<sec::duration>));
  t.push_back(row("MDURATION", "MDURATION(settlement, maturity, coupon, yld, frequency, [basis])",
                  "Modified duration of a security with periodic interest.", 5, 6, w<sec::mduration>));
  // The two ODDF rows have the longest fixed argument lists in the table: eight required arguments
  // and an optional basis.
  t.push_back(row("ODDFPRICE",
                  "ODDFPRICE(settlement, maturity, issue, first_coupon, rate, yld, redemption, frequency, [basis])",
                  "Price per 100 face value of a security with an odd first period.", 8, 9, w<sec::oddfprice>));
  t.push_back(row("ODDFYIELD",
                  "ODDFYIELD(settlement, maturity, issue, first_coupon, rate, pr, redemption, frequency, [basis])",
                  "Yield of a security with an odd first period.", 8, 9, w<sec::oddfyield>));
  // One argument shorter than the ODDF rows, because last_interest stands in place of both issue
  // and first_coupon.
  t.push_back(row("ODDLPRICE",
                  "ODDLPRICE(settlement, maturity, last_interest, rate, yld, redemption, frequency, [basis])",
                  "Price per 100 face value of a security with an odd last period.", 7, 8, w<sec::oddlprice>));
  t.push_back(row("ODDLYIELD",
                  "ODDLYIELD(settlement, maturity, last_interest, rate, pr, redemption, frequency, [basis])",
                  "Yield of a security with an odd last period.", 7, 8, w<sec::oddlyield>));
  // The kinds are written out although they equal the default, because the category comes after
  // them in the parameter list. This is the one row filed under AddIn instead of Financial.
  t.push_back(row("EUROCONVERT", "EUROCONVERT(number, source, target, [full_precision], [triangulation_precision])",
                  "Converts between the euro and the former euro member currencies at the fixed rates.", 3, 5,
                  w<euroconvert>, {kLift}, Category::AddIn));
  return t;
}

}  // namespace quarn_functions::financial
