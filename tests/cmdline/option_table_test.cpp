// The option parser every program shares, on a table that has each kind of row.
#include "cmdline/option_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/output_format.h"

namespace vornel::cmdline {
namespace {

// Writes each call of a handler as "name" or "name=value"; the handler of "refuse"
// refuses "no".
std::vector<Option> Table(std::vector<std::string>& calls) {
  // Makes one handler for each name. The name is captured by copy because the parameter is gone
  // when the handler runs, and calls by reference, so the caller's vector must outlive the table.
  const auto log = [&calls](std::string name) {
    return [&calls, name](std::optional<std::string_view> value) -> std::string {
      // A handler refuses by returning a message, and it logs nothing in that case.
      if (name == "refuse" && value == "no") return "refuse: not 'no'";
      // No value and an empty value are told apart: --record logs "record", while --port= logs
      // "port=".
      calls.push_back(value ? name + "=" + std::string(*value) : name);
      return {};
    };
  };
  // Tests below refer to rows by their position, so a new row belongs at the end. "fla-fla" is
  // there to share its beginning with "flag".
  std::vector<Option> rows = {
      {"flag", 'f', Arg::kNone, "", "a flag", log("flag")},
      {"port", 'p', Arg::kRequired, "PORT", "a value", log("port")},
      {"record", 0, Arg::kOptional, "PATH", "a value after '=' only", log("record")},
      {"scan", 0, Arg::kOptionalWord, "LIST", "a value after '=' or as the next word", log("scan")},
      {"refuse", 0, Arg::kRequired, "X", "", log("refuse")},
      {"style", 0, Arg::kRequired, "STYLE", "", log("style")},
      {"reverse", 0, Arg::kNone, "", "", log("reverse")},
      {"fla-fla", 0, Arg::kNone, "", "", log("fla-fla")},
  };
  // Rows 5 and 6 are style and reverse, which are then written with one dash, as in -style fusion.
  rows[5].singleDash = true;
  rows[6].singleDash = true;
  return rows;
}

// One command line and all that must come of it: the handlers' calls, the error and the words left
// over. The last two members have defaults, so that a row without words can leave them out.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> calls;  // the handlers called, in order
  std::string error;
  std::vector<std::string> words = {};
  Words takes = Words::kRefused;
};

// GoogleTest finds this by the argument's namespace and names a failing row with it; otherwise it
// would print the bytes of the struct.
void PrintTo(const Case& row, std::ostream* os) {
  *os << row.name;
}

class OptionTable : public testing::TestWithParam<Case> {};

// The calls are compared for refused lines too. Handlers run while the line is being read, so
// those before the fault have already done their work: --flag --bogus logs "flag" and then fails.
TEST_P(OptionTable, CallsTheRowsOrRefusesTheLine) {
  std::vector<std::string> calls;
  const Parsed parsed = Parse(Table(calls), GetParam().args, GetParam().takes);
  EXPECT_EQ(parsed.error, GetParam().error);
  EXPECT_EQ(calls, GetParam().calls);
  EXPECT_EQ(parsed.words, GetParam().words);
}

// Some rules only show by comparing rows. A required value is the next word whatever it looks
// like, so -style --port gives "style=--port", whereas --scan leaves a following option alone.
// --po is enough for --port, but --fla fits two rows and is refused. Messages about an unknown
// option drop what follows '=', so a mistyped password option does not reveal its value. Where
// words are taken, "-" and "-5" count as words.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionTable,
    testing::Values(
        Case{"NothingGiven", {}, {}, ""},
        Case{"ValueAsTheNextWord", {"--port", "ttyUSB0"}, {"port=ttyUSB0"}, ""},
        Case{"ValueAfterEquals", {"--port=ttyUSB0"}, {"port=ttyUSB0"}, ""},
        Case{"EmptyValueAfterEquals", {"--port="}, {"port="}, ""},
        Case{"ValueThatLooksLikeAnOption", {"--port", "-5"}, {"port=-5"}, ""},
        Case{"LetterWithValueApart", {"-p", "SIM1"}, {"port=SIM1"}, ""},
        Case{"LetterWithValueJoined", {"-pSIM1"}, {"port=SIM1"}, ""},
        Case{"LettersTogether", {"-fpSIM1"}, {"flag", "port=SIM1"}, ""},
        Case{"RepeatedOptionCallsItsRowEachTime",
             {"--port", "a", "--flag", "--port=b", "-f"},
             {"port=a", "flag", "port=b", "flag"},
             ""},
        Case{"AbbreviatedLongOption", {"--po", "x"}, {"port=x"}, ""},
        Case{"OptionalValueNotGiven", {"--record"}, {"record"}, ""},
        Case{"OptionalValueAfterEquals", {"--record=h.sqlite"}, {"record=h.sqlite"}, ""},
        Case{"OptionalValueIsNeverTheNextWord",
             {"--record", "h.sqlite"},
             {"record"},
             "unexpected argument 'h.sqlite'"},
        Case{"OptionalWordTakesTheNextWord", {"--scan", "60-62"}, {"scan=60-62"}, ""},
        Case{"OptionalWordLeavesAnOption", {"--scan", "--flag"}, {"scan", "flag"}, ""},
        Case{"SingleDashRowWithValueApart", {"-style", "fusion"}, {"style=fusion"}, ""},
        Case{"SingleDashRowWithValueAfterEquals", {"-style=fusion"}, {"style=fusion"}, ""},
        Case{"SingleDashFlagAmongOthers",
             {"-reverse", "--flag", "-style", "--port"},
             {"reverse", "flag", "style=--port"},
             ""},
        Case{"UnknownDoubleDashOption",
             {"--flag", "--bogus"},
             {"flag"},
             "unrecognized option '--bogus'"},
        Case{"UnknownSingleDashLetter", {"-z"}, {}, "unrecognized option '-z'"},
        Case{"UnknownSingleDashWord", {"-bogus"}, {}, "unrecognized option '-bogus'"},
        Case{"UnknownLetterAfterAKnownOne", {"-fz"}, {"flag"}, "unrecognized option '-z'"},
        Case{"UnknownOptionDoesNotRepeatItsValue",
             {"--password=hunter2"},
             {},
             "unrecognized option '--password'"},
        Case{"AmbiguousAbbreviation", {"--fla"}, {}, "unrecognized option '--fla'"},
        Case{"SingleDashRowWithTwoDashes", {"--style", "x"}, {}, "unrecognized option '--style'"},
        Case{"SingleDashRowIsNotAbbreviated", {"-sty", "x"}, {}, "unrecognized option '-sty'"},
        Case{"MissingValue", {"--flag", "--port"}, {"flag"}, "option --port needs a value"},
        Case{"MissingValueOfALetter", {"-p"}, {}, "option -p needs a value"},
        Case{"MissingValueOfASingleDashRow", {"-style"}, {}, "option -style needs a value"},
        Case{"ValueGivenToAFlag", {"--flag=yes"}, {}, "option --flag takes no value"},
        Case{"HandlerRefusalStopsTheLine", {"--refuse", "no", "--flag"}, {}, "refuse: not 'no'"},
        Case{"WordRefused",
             {"--flag", "SIM1", "--port", "x"},
             {"flag"},
             "unexpected argument 'SIM1'"},
        Case{"WordsTakenAmongOptions",
             {"export", "--port", "x", "2", "-", "-5"},
             {"port=x"},
             "",
             {"export", "2", "-", "-5"},
             Words::kTaken},
        Case{"DoubleDashEndsTheOptions",
             {"--flag", "--", "--port", "-z"},
             {"flag"},
             "",
             {"--port", "-z"},
             Words::kTaken},
        Case{"WordsAfterDoubleDashRefused", {"--", "--flag"}, {}, "unexpected argument '--flag'"}),
    [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(OptionTableParse, StartsAfreshAfterALineThatEndedWithinLetters) {
  std::vector<std::string> calls;
  const std::vector<Option> table = Table(calls);
  // Stops at z with one letter of the group still unread. A parser that remembered its place
  // within the letters would carry on there in the next line.
  EXPECT_EQ(Parse(table, std::vector<std::string>{"-fzf"}).error, "unrecognized option '-z'");
  // Removes the "flag" logged before the refusal.
  calls.clear();
  const Parsed parsed = Parse(table, std::vector<std::string>{"-pSIM1"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(calls, std::vector<std::string>{"port=SIM1"});
}

// An older spelling does what its option does, by its own name only.
TEST(OptionTableParse, AnAliasTakesItsValueAsItsOptionDoes) {
  std::vector<std::string> calls;
  std::vector<Option> table = Table(calls);
  // The alias shares the handler of port, so its calls are logged under "port", not under the name
  // typed.
  table.push_back(Alias("old-port", table[1]));
  const Parsed parsed =
      Parse(table, std::vector<std::string>{"--old-port", "SIM1", "--old-port=SIM2", "-pSIM3"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(calls, (std::vector<std::string>{"port=SIM1", "port=SIM2", "port=SIM3"}));
  // The error, in contrast, names the spelling the user typed.
  EXPECT_EQ(Parse(table, std::vector<std::string>{"--old-port"}).error,
            "option --old-port needs a value");
}

TEST(OptionTableHelp, ListsTheRowsWithTextsInAColumn) {
  std::vector<std::string> calls;
  std::vector<Option> table = Table(calls);
  // The heading goes in at position 1 and moves port to position 2, which is why the lines below
  // use table[2].
  table.insert(table.begin() + 1, HelpLine("Heading:"));
  table[2].help = "first line\nsecond line";
  // Help only reads the texts, so this row and the next need no handler.
  table.push_back({"a-very-long-name", 0, Arg::kNone, "", "after two spaces", nullptr});
  // A flag whose value after '=' is an older spelling, and that spelling's own row.
  table.push_back({"keep", 0, Arg::kOptional, "", "a flag told as one", nullptr});
  table.push_back(Alias("old-port", table[2]));
  // Texts start at column 20 with at least two spaces before them. "  -p, --port PORT" has 17
  // characters and gets three spaces; "      --scan [LIST]" has 19 and still gets two, so its text
  // starts at 21. Rows without a help text are left out, and so is the alias. A second line of
  // help is indented to the column.
  EXPECT_EQ(Help(table, {.column = 20, .letterColumn = true}),
            "  -f, --flag        a flag\n"
            "Heading:\n"
            "  -p, --port PORT   first line\n"
            "                    second line\n"
            "      --record[=PATH]  a value after '=' only\n"
            "      --scan [LIST]  a value after '=' or as the next word\n"
            "      --a-very-long-name  after two spaces\n"
            "      --keep        a flag told as one\n");
  table.resize(1);
  // The entry is 12 characters long, already past column 10, so only the two spaces remain.
  EXPECT_EQ(Help(table, {.column = 10, .letterColumn = false}), "  -f, --flag  a flag\n");
}

TEST(OptionTableUsage, NamesTheProgramAndPointsAtItsHelp) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // The exit status is returned, so a caller can print the refusal and pass the status on in one
  // step.
  EXPECT_EQ(RefuseUsage(err, "vornel-x", "unrecognized option '-z'"), kExitUsage);
  // A stream that was written to must be repositioned before it is read.
  std::rewind(err);
  char text[200] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(text, n),
            "vornel-x: unrecognized option '-z'\nTry 'vornel-x --help' for more information.\n");
}

// Names must match exactly: another case, a shortened name or a trailing blank is refused.
TEST(OutputFormatOption, KnowsTheThreeFormatsByName) {
  const struct {
    const char* text;
    OutputFormat format;
  } known[] = {
      {"text", OutputFormat::kText}, {"csv", OutputFormat::kCsv}, {"jsonl", OutputFormat::kJsonl}};
  for (const auto& row : known) {
    OutputFormat format = OutputFormat::kText;
    EXPECT_EQ(ParseOutputFormat(row.text, format), "") << row.text;
    EXPECT_EQ(format, row.format) << row.text;
  }
  for (const char* text : {"", "CSV", "json", "csv "}) {
    // Starts from a value other than the first format, so that the last check can show that a
    // refused name leaves the caller's format as it was.
    OutputFormat format = OutputFormat::kJsonl;
    EXPECT_EQ(ParseOutputFormat(text, format),
              "unknown format '" + std::string(text) + "' (text, csv or jsonl)");
    EXPECT_EQ(format, OutputFormat::kJsonl) << text;
  }
}

}  // namespace
}  // namespace vornel::cmdline
