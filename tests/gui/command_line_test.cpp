// The vornel executable refuses a bad command line before any window opens. Were a
// line let through, the window would open (offscreen) and the wait would run out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // a part of standard output
  std::string err;  // all of standard error
};

class VornelCommandLine : public testing::TestWithParam<Case> {};

TEST_P(VornelCommandLine, EndsBeforeTheWindowWithItsStatus) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), VORNEL_PATH);
  test::ChildProcess vornel(args);
  EXPECT_EQ(vornel.Wait(kLimit), GetParam().status);
  EXPECT_NE(vornel.out().find(GetParam().out), std::string::npos) << vornel.out();
  EXPECT_EQ(vornel.err(), GetParam().err);
}

std::string Refused(const std::string& message) {
  return "vornel: " + message + "\nTry 'vornel --help' for more information.\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VornelCommandLine,
    testing::Values(
        Case{"UnknownSingleDashOption", {"-z"}, 2, "", Refused("unrecognized option '-z'")},
        Case{"UnknownDoubleDashOption",
             {"--bogus"},
             2,
             "",
             Refused("unrecognized option '--bogus'")},
        Case{"UnknownOptionAfterQtOnes",
             {"-platform", "offscreen", "-style", "fusion", "-reverse", "--bogus"},
             2,
             "",
             Refused("unrecognized option '--bogus'")},
        Case{"MqttCompanionWithoutMqtt",
             {"--mqtt-user", "bench"},
             2,
             "",
             Refused("--mqtt-cafile, --mqtt-user and --mqtt-password-file go with --mqtt URL")},
        Case{"VersionAfterQtOptions", {"-platform", "offscreen", "--version"}, 0, "vornel ", ""},
        Case{"HelpNamesTheMqttOptions", {"-h"}, 0, "  --mqtt URL", ""},
        Case{"HelpTellsTheRates", {"-h"}, 0, "  --baud RATE   9600, 19200 (the default) or 115200\n", ""},
        Case{"HelpTellsTheIds", {"-h"}, 0, "  --id HEX      battery ID, 60 (the default) to 7F\n", ""},
        Case{"HelpTellsTheChoosingOfAPort", {"-h"}, 0, "  --choose-port NAME", ""},
        Case{"ListsTheRatesForTheCompletion", {"--list-rates"}, 0, "9600\n19200\n115200\n", ""}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace vornel
