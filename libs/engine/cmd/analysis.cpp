/*
 * Declares one command spec that fronts a whole family of statistical tools. The spec ties the
 * command's id, label and menu path to a help text and to the function `run`, and names the
 * parameter keys in two lists: the shared ones that go with `checks_itself`, and those of
 * individual tools that go through `also_takes`. Nothing is computed here; the tools read the
 * parameters themselves, so help text, key lists and tools have to be changed together.
 */
#include "engine/cmd/analysis.h"

#include "engine/cmd/analysis/run.h"

namespace quarn_engine::cmd::analysis {

// The one row of the Analysis ToolPak. A tool may be named by its label and
// the flags take "1" and "true" as well, so those keys are checked by the
// tools; the tools' own keys are listed after the text's.
std::vector<CommandSpec> specs() {
  // Some limits and defaults in this text repeat what the tools enforce: `descriptive` counts a
  // missing `summary` as true, and the Fourier tool refuses more than `kMaxValues`, 4096, values.
  // Changing one there leaves the text wrong until it is changed here too.
  CommandSpec r = checks_itself(asking_for("`tool`", row("data.analysisToolPak", "Data Analysis\u2026", {"Data", "Analysis"}, {}, has_doc, Kind::Undoable,
      "{tool: anovaSingle|anovaTwoFactorWith|anovaTwoFactorWithout|correlation|covariance|descriptive|exponenti"
      "alSmoothing|fTest|fourierAnalysis|histogram|movingAverage|randomNumberGeneration|rankPercentile|regressi"
      "on|sampling|tTestPaired|tTestEqual|tTestUnequal|zTest (or the tool's label), output?: \"E1\" (top-left o"
      "f the report; default a new sheet), newSheet?: name, outputTo?: range|newSheet (picks between the two), "
      "overwrite?: bool (else non-empty output cells are refused), labels?: bool (first row/column holds names)"
      ", groupedBy?: columns|rows, \u2026tool params} \u2014 range tools take `range`; descriptive: summary? (d"
      "efault true), confidence?: 95, kthLargest?, kthSmallest?; histogram: bins?: range (default evenly spaced"
      "), pareto?, cumulative?; regression: inputY, inputX, constantZero?, confidence?: 95, residuals?, standar"
      "dizedResiduals?, normalProbability?; movingAverage: interval? (3), standardErrors?; exponentialSmoothing"
      ": damping? (0.3), standardErrors?; t-tests and fTest: range1, range2, alpha? (0.05), hypothesizedDiffere"
      "nce? (0); anovaSingle: alpha?; anovaTwoFactorWithout: range, labels? (the first row holds column names a"
      "nd the first column row names), alpha?; anovaTwoFactorWith: range (first row and column hold labels), ro"
      "wsPerSample, alpha?; zTest: range1, range2, variance1, variance2 (known variances), alpha?, hypothesized"
      "Difference?; fourierAnalysis: range (one row or column of 2^k numbers or complex text, at most 4096), in"
      "verse?; randomNumberGeneration: variables? (1), count (per variable; not for patterned), distribution: u"
      "niform{from, to} | normal{mean, standardDeviation} | bernoulli{p} | binomial{p, trials} | poisson{lambda"
      "} | patterned{from, to, step, repeatEach, repeatSequence} | discrete{valueRange: two columns of value an"
      "d probability}, seed? (whole number, not for patterned; the same seed repeats the numbers; the result re"
      "ports the seed used), at most 1,000,000 numbers; sampling: range, method?: periodic|random, period (peri"
      "odic), samples (random, with replacement), seed?. Writes static values. No `tool` \u2192 {tools} (the me"
      "nu opens the dialog).",
      run)), {"tool", "output", "newSheet", "outputTo", "overwrite", "labels", "groupedBy"});
  // Alternative names stand beside the documented ones: `input` is what several tools read as the
  // second name of `range`, and the text does not mention it. Settings that the text shows in
  // braces after a distribution, such as `mean` or `lambda`, are not listed; only the outer key
  // `distribution` is.
  return {also_takes(std::move(r), {"range", "input", "range1", "range2", "inputY", "y", "inputX", "x", "alpha", "seed",
                                    "summary", "confidence", "kthLargest", "kthSmallest", "bins", "binRange", "pareto",
                                    "cumulative", "constantZero", "residuals", "standardizedResiduals",
                                    "normalProbability", "interval", "damping", "standardErrors",
                                    "hypothesizedDifference", "difference", "rowsPerSample", "variance1", "variance2",
                                    "inverse", "variables", "count", "distribution", "values", "method", "period",
                                    "samples", "outputRange"})};
}

}  // namespace quarn_engine::cmd::analysis
