/*
 * Runs the command line tool with different arguments and compares its exit code, standard output
 * and standard error. Help and version answers go to standard output with code 0; usage mistakes
 * give code 1 and a message on standard error that starts with the tool's name. Two tests give it
 * a standard output that is closed or full. The last test starts no process: it calls the argument
 * parser directly and looks at the positional words, options and flags it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn-cli/cli.h"
#include "binary.h"

namespace cli_test {

namespace {

using quarn_cli::testing::Outcome;
using quarn_cli::testing::run_cli;

TEST(Cli, VersionWords) {
  for (const char* w : {"version", "-V", "--version"}) {
    Outcome r = run_cli({w, "ignored"});
    EXPECT_EQ(r.code, 0) << w;
    EXPECT_EQ(r.out, "quarn-cli 0.16.0\n") << w;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, HelpPrintsUsage) {
  Outcome r = run_cli({"help", "extra", "words"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(quarn_cli::kUsage) + "\n");
  // Pins the length of the usage text, so a line added to it or taken away means changing this
  // number too.
  EXPECT_EQ(std::count(quarn_cli::kUsage.begin(), quarn_cli::kUsage.end(), '\n'), 15);
  // Every output kind convert writes is named.
  EXPECT_NE(quarn_cli::kUsage.find("[--sheet NAME]         xlsx/csv/tsv/json/html/pdf by extension\n"),
            std::string_view::npos);
}

// Each sub-command answers --help and -h, wherever they stand, with its own
// lines of the usage text, before it looks at any other argument: a case
// per sub-command, as each starts the binary four times.
class EverySubcommand : public ::testing::TestWithParam<const char*> {};

TEST_P(EverySubcommand, TakesHelp) {
  const std::string sub = GetParam();
  for (const char* flag : {"--help", "-h"}) {
    Outcome r = run_cli({sub, flag});
    EXPECT_EQ(r.code, 0) << sub << " " << flag << ": " << r.err;
    EXPECT_EQ(r.err, "") << sub << " " << flag;
    // The sub-command's own line has to come first, right after the heading, and the line for
    // "version" must be absent, which shows that the text was cut down and not printed whole.
    EXPECT_TRUE(r.out.starts_with("usage:\n  quarn-cli " + sub + " ")) << sub << ": " << r.out;
    EXPECT_EQ(r.out.find("quarn-cli version"), std::string::npos) << sub;
    // The file doesn't exist, so equal output shows that help is answered before a file is opened.
    EXPECT_EQ(run_cli({sub, "no-such-file.xlsx", flag}).out, r.out) << sub;
  }
}

// The last argument names each case after its sub-command. Google Test takes only letters, digits
// and underscores there, so a sub-command with a hyphen would need its name changed.
INSTANTIATE_TEST_SUITE_P(Cli, EverySubcommand,
                         ::testing::Values("info", "convert", "eval", "cat", "check", "run", "commands", "mcp", "send"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

TEST(Cli, SubcommandHelpHoldsItsOwnLines) {
  // The lines that go on from a sub-command's line are its own.
  const Outcome run = run_cli({"run", "-h"});
  for (const char* option : {"--sheet S", "--csv", "--formulas", "--print RANGE", "blank lines"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  EXPECT_EQ(run_cli({"check", "--help"}).out.find("quarn-cli commands"), std::string::npos);
  EXPECT_NE(run_cli({"check", "--help"}).out.find("cached-value calc oracle"), std::string::npos);
  // This help has its text on the same line as "usage:", so it wouldn't pass the check in
  // TakesHelp and is tested here instead.
  EXPECT_TRUE(run_cli({"functions", "-h"}).out.starts_with("usage: quarn-cli functions"));
}

TEST(Cli, NoArgumentsIsUsageError) {
  Outcome r = run_cli({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarn-cli: " + std::string(quarn_cli::kUsage) + "\n");
}

TEST(Cli, UnknownSubcommand) {
  Outcome r = run_cli({"frobnicate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quarn-cli: unknown subcommand `frobnicate`\n" + std::string(quarn_cli::kUsage) + "\n");
}

TEST(Cli, ClosedStdoutIsQuiet) {
  // With stdout closed by the reader, help must still end cleanly.
  EXPECT_EQ(quarn_cli::testing::run_closed_stdout({"help"}), 0);
}

TEST(Cli, FullStdoutIsAnError) {
  for (const char* w : {"version", "commands"}) {
    // On Linux each write to /dev/full fails for lack of space. Output this short may fail only
    // when it is flushed, so the error has to be noticed there and turned into code 1.
    Outcome r = quarn_cli::testing::run_cli_into("/dev/full", {w});
    EXPECT_EQ(r.code, 1) << w;
    EXPECT_EQ(r.err, "quarn-cli: can't write to stdout: No space left on device\n") << w;
  }
}

TEST(Args, ParseTable) {
  // Names stand without their dashes: the first list takes a value, the second doesn't.
  std::vector<std::string_view> vals = {"in", "cmd"};
  std::vector<std::string_view> flags = {"json"};
  auto parse = [&](std::vector<std::string> a) { return quarn_cli::Args::parse(a, vals, flags); };

  // --in takes the next word even though it looks like an option, so only the later --json counts
  // as a flag. --cmd=a=b is split at its first equals sign. A lone dash, a double dash and an
  // empty word stay positional.
  auto ok = parse({"x", "--in", "--json", "--cmd=a=b", "--json", "-", "--", ""});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->positional, (std::vector<std::string>{"x", "-", "--", ""}));
  ASSERT_EQ(ok->options.size(), 2u);
  EXPECT_EQ(ok->options[0], (std::pair<std::string, std::string>{"in", "--json"}));
  EXPECT_EQ(ok->options[1], (std::pair<std::string, std::string>{"cmd", "a=b"}));
  EXPECT_EQ(ok->flags, (std::vector<std::string>{"json"}));
  EXPECT_EQ(ok->opt("cmd"), "a=b");
  EXPECT_TRUE(ok->has("json"));

  EXPECT_EQ(parse({"--in"}).error(), "--in needs a value");
  EXPECT_EQ(parse({"--nope"}).error(), "unknown option --nope");
  // A flag can't be given a value, and the message names it without the part after the equals
  // sign.
  EXPECT_EQ(parse({"--json=1"}).error(), "unknown option --json");
  // An empty value after the equals sign is a value, unlike a missing one.
  EXPECT_EQ(parse({"--in="})->opt("in"), "");
  EXPECT_EQ(parse({"--in=a=b"})->opt("in"), "a=b");
  auto twice = parse({"--in", "first", "--in=second"});
  ASSERT_TRUE(twice);
  // Both values are kept in order, and opt() returns the last.
  EXPECT_EQ(twice->opt("in"), "second");
  EXPECT_EQ(twice->options.size(), 2u);
  EXPECT_EQ(twice->opt("cmd"), std::nullopt);
  EXPECT_EQ(parse({"--json", "--json"})->flags.size(), 2u);
}

}  // namespace
}  // namespace cli_test
