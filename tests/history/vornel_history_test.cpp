// vornel-history run as a child process on history files recorded by the recorder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/recorder.h"
#include "history/sample_block.h"
#include "history/sqlite_db.h"
#include "history/sample_values.h"
#include "protocol/record_format.h"
#include "tests/history/history_fixture.h"
#include "tests/support/child_process.h"

namespace vornel::history {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::kT0;
using test::Status;

// Bounds both the recorder's Flush and the wait for the child, so a hang becomes a failed test.
constexpr auto kLimit = 20s;

// Session 1 is dated from the real clock because prune takes an age in days. The LL in its 40-day
// offset matters: the product is 3,456,000,000 ms, more than a 32-bit int holds.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps what was handed to the recorder, so that Expected can format the same samples again.
struct Sampled {
  int64_t timeMs;
  BatteryStatus status;
};

// The code is optional because Wait's result is; an empty one equals no number, so the comparisons
// with an exit code fail then.
struct Result {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// Each test gets its own folder and a newly recorded history of two sessions, so a test may prune
// or damage the file without touching the others. Session 1 belongs to pack 0x61 and session 2 to
// pack 0x60; many expected texts below depend on these numbers.
class VornelHistory : public testing::Test {
 protected:
  void SetUp() override {
    Recorder recorder(Path());
    // Session 1: long ago, for prune.
    const int64_t old = NowMs() - 40 * 24 * 3'600'000LL;
    recorder.BeginSession({old, "/dev/ttyUSB0", "9600", 0x61, "vornel"});
    recorder.Sample(old + 500, Status(4000));
    recorder.EndSession(old + 1000, SessionEnd::kClosed);
    // Session 2: a few samples with an alarm and a silence.
    recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "vornel-cli"});
    // Gives samples at 0.5 s to 3 s after kT0 with voltages 4961 to 4966 and currents -1231 to
    // -1236. From the third one, at 1.5 s, the alarm word is 0x45, which has three bits set: hence
    // the three alarms in the listings. samples_[0] is the sample of k = 1.
    for (int k = 1; k <= 6; ++k) {
      samples_.push_back(
          {kT0 + k * 500, Status(static_cast<uint16_t>(4960 + k), k >= 3 ? 0x0045 : 0x0000,
                                 static_cast<int16_t>(-1230 - k), -55)});
    }
    for (const Sampled& s : samples_) recorder.Sample(s.timeMs, s.status);
    recorder.SilenceBegan(kT0 + 5000);
    // Rejections are counted by the minute: this one, at 5.1 s, is listed under 01:00:00.000 and
    // so comes before the alarms.
    recorder.Rejected(kT0 + 5100, ReplyVerdict::kBadChecksum);
    recorder.EndSession(kT0 + 6000, SessionEnd::kLost);
    // The child is another process and sees only what has reached the file, so the recorder must
    // be flushed before a test body starts. A failed assertion here keeps the body from running.
    ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  }

  std::string Path() const { return dir_ / "history.sqlite"; }

  Result Run(std::vector<std::string> args, bool withDb = true) {
    // Both insertions go to the front, so the later one comes first: the program, --history and
    // its path, then the arguments of the test. Tests that name their own file, or none, pass
    // false.
    if (withDb) args.insert(args.begin(), {"--history", Path()});
    args.insert(args.begin(), VORNEL_HISTORY_PATH);
    ChildProcess child(args);
    Result r;
    // Wait comes before the output is read, so that out and err hold all the child wrote.
    r.code = child.Wait(kLimit);
    r.out = child.out();
    r.err = child.err();
    return r;
  }

  // Builds the text from FormatHeader and FormatRecord, so an export is held to those functions
  // and not to a copy of their output. Both ends are included and count from 0: first 1 and last 4
  // give the samples at 1 s to 2.5 s.
  std::string Expected(OutputFormat format, std::size_t first, std::size_t last) const {
    std::string text = FormatHeader(format);
    for (std::size_t k = first; k <= last; ++k) {
      text += FormatRecord(format, {std::chrono::system_clock::time_point{} +
                                        std::chrono::milliseconds(samples_[k].timeMs),
                                    samples_[k].status, false});
    }
    return text;
  }

  test::TempDir dir_;
  std::vector<Sampled> samples_;
};

TEST_F(VornelHistory, SessionsListsEachSessionWithItsSamplesAndAlarms) {
  const Result r = Run({"sessions"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = test::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3U) << r.out;
  EXPECT_EQ(lines[0],
            "   id  start                     end                       port             ID  "
            "samples  alarms");
  // The ID column is hexadecimal without a prefix: 0x60 shows as 60. The 3 counts alarms raised,
  // not the four samples that carry them.
  EXPECT_EQ(lines[2],
            "    2  2026-12-17T01:00:00.000Z  2026-12-17T01:00:06.000Z  SIM1             60  "
            "      6       3");
  // Session 1 starts at a time taken from the clock, so only the part of its line after the times
  // can be compared.
  EXPECT_NE(lines[1].find("/dev/ttyUSB0     61        1       0"), std::string::npos) << lines[1];
  EXPECT_EQ(r.err, "");
}

struct ExportCase {
  const char* name;
  std::vector<std::string> args;
  OutputFormat format;
  // Indices into samples_, both included.
  std::size_t first, last;  // the samples expected
};

// VornelHistory is a testing::Test already, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Exports : public VornelHistory, public testing::WithParamInterface<ExportCase> {};

TEST_P(Exports, WriteTheRecordsOfVornelCli) {
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Expected(GetParam().format, GetParam().first, GetParam().last));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Exports,
    testing::Values(ExportCase{"CsvByDefault", {"2"}, OutputFormat::kCsv, 0, 5},
                    ExportCase{"JsonLines", {"2", "--format", "jsonl"}, OutputFormat::kJsonl, 0, 5},
                    ExportCase{"TextLines", {"--format=text", "2"}, OutputFormat::kText, 0, 5},
                    ExportCase{"TheLastSession", {"--last"}, OutputFormat::kCsv, 0, 5},
                    ExportCase{
                        "FromAndToInclusive",
                        {"--last", "--from", "2026-12-17T01:00:01Z", "--to", "1797469202500"},
                        OutputFormat::kCsv,
                        1,
                        4},
                    ExportCase{"FromWithAnOffset",
                               {"2", "--from", "2026-12-17T10:00:02.5+09:00", "--format", "jsonl"},
                               OutputFormat::kJsonl,
                               4,
                               5}),
    [](const auto& row) { return std::string(row.param.name); });

// An alarm is listed once, when it is raised, although four samples in a row carry it. The three
// raised at one moment keep a fixed order, as the whole text is compared.
TEST_F(VornelHistory, EventsListsWhatHappenedInTimeOrder) {
  for (const char* session : {"2", "--last"}) {
    const Result r = Run({"events", session});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "2026-12-17T01:00:00.000Z  port opened\n"
              "2026-12-17T01:00:00.000Z  rejected checksum x1 in the minute\n"
              "2026-12-17T01:00:01.500Z  alarm raised overVoltage\n"
              "2026-12-17T01:00:01.500Z  alarm raised chargeOverCurrent\n"
              "2026-12-17T01:00:01.500Z  alarm raised bmuError\n"
              "2026-12-17T01:00:05.000Z  silence began\n"
              "2026-12-17T01:00:06.000Z  port lost\n")
        << session;
  }
}

// Session 1 is 40 days old, beyond the limit of 30. The remaining session keeps its id 2, and
// check must still pass on the file after the deletion.
TEST_F(VornelHistory, PruneDeletesOldSessionsAndCheckPasses) {
  Result r = Run({"prune", "--older-than", "30"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pruned 1 session\n");
  r = Run({"sessions"});
  const auto lines = test::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 2U) << r.out;
  // The old session went; the recent one stays.
  EXPECT_EQ(lines[1].rfind("    2  2026-12-17T01:00:00.000Z", 0), 0U) << lines[1];
  r = Run({"check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(VornelHistory, WithoutHistoryItReadsTheDefaultFile) {
  const std::string data = dir_ / "data";
  {
    // The test creates neither data nor data/vornel, so the recorder has to make the folders
    // itself. The session is never ended here and must still be listed. The inner scope destroys
    // the recorder before the child reads the file.
    Recorder recorder(data + "/vornel/history.sqlite");
    recorder.BeginSession({kT0, "SIM9", "19200", 0x60, "vornel"});
    ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  }
  // The child finds the default file through the environment it inherits. The variable stays set
  // in this process afterwards; the other tests name their file or ask only for the help or the
  // version.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const Result r = Run({"sessions"}, false);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("SIM9"), std::string::npos) << r.out;
}

// The codes fall into two groups: 1 when the arguments are well formed but the file or the session
// cannot be had, 2 when the arguments themselves are refused.
struct BadCase {
  const char* name;
  std::vector<std::string> args;  // after --history FILE
  const char* file;               // "": the recorded file; else a name in the folder
  int code;
  const char* message;  // a part of the message
};

class BadInput : public VornelHistory, public testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, IsNamedOnStderrWithItsExitCode) {
  const BadCase& c = GetParam();
  std::vector<std::string> args = c.args;
  if (c.file[0] != '\0') {
    // Only this name gets a file, filled with bytes that are no SQLite header. A case with another
    // name finds nothing on disk, as missing.sqlite is meant to.
    if (std::string(c.file) == "noise.sqlite")
      test::WriteFile(dir_ / c.file, std::string(4096, 'x'));
    args.insert(args.begin(), {"--history", dir_ / c.file});
  }
  // Without a file of its own the case runs on the recorded history, so a wrong argument is the
  // only thing that can fail.
  const Result r = Run(args, c.file[0] == '\0');
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.out, "");
  // rfind with position 0 looks only at the start of the text, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("vornel-history: ", 0), 0U) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // SQLite can create a missing database when it opens one; a command that reads must not leave
  // such a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.sqlite"));
}

// The times 2 and 1 are plain milliseconds since the epoch, so --from is later than --to. The
// empty --history= follows the valid one that Run puts in front and must be refused all the same.
// 200000000000 days are about 1.7 x 10^19 ms, more than the 9.2 x 10^18 of a signed 64-bit count.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(
        BadCase{"ASessionThatDoesNotExist", {"export", "99"}, "", 1, "no session 99"},
        BadCase{"EventsOfASessionThatDoesNotExist", {"events", "7"}, "", 1, "no session 7"},
        BadCase{"AFileThatDoesNotExist",
                {"sessions"},
                "missing.sqlite",
                1,
                "missing.sqlite: no such file"},
        BadCase{"AFileThatIsNotADatabase", {"check"}, "noise.sqlite", 1, "not a database"},
        BadCase{"ATimeItCannotRead",
                {"export", "2", "--from", "yesterday"},
                "",
                2,
                "--from 'yesterday' is not a time"},
        BadCase{"AnImpossibleDate",
                {"export", "2", "--to", "2026-02-30T00:00:00Z"},
                "",
                2,
                "'2026-02-30T00:00:00Z' is not a time"},
        BadCase{"FromAfterTo", {"export", "2", "--from", "2", "--to", "1"}, "", 2, "later"},
        BadCase{"ASessionThatIsNoNumber", {"export", "two"}, "", 2, "'two' is not a whole"},
        BadCase{"NoSessionForExport", {"export"}, "", 2, "which session"},
        BadCase{"AReportOfASessionThatDoesNotExist", {"report", "9"}, "", 1, "no session 9"},
        BadCase{"AReportInCsv", {"report", "2", "--format", "csv"}, "", 2, "not text or json"},
        BadCase{"ANominalCapacityOfNothing", {"report", "2", "--nominal-ah", "0"}, "", 2,
                "--nominal-ah '0' is not a capacity"},
        BadCase{"ANominalCapacityThatIsNoNumber", {"report", "2", "--nominal-ah", "lots"}, "", 2,
                "'lots'"},
        BadCase{"AnUnknownFormat", {"export", "2", "--format", "xml"}, "", 2, "'xml'"},
        BadCase{"AnUnknownCommand", {"frob"}, "", 2, "unknown command 'frob'"},
        BadCase{"NoCommand", {}, "", 2, "which command"},
        BadCase{"AnEmptyHistoryPath", {"--history=", "sessions"}, "", 2, "--history needs a path"},
        BadCase{"AnUnknownOption",
                {"sessions", "--frob"},
                "",
                2,
                "vornel-history: unrecognized option '--frob'\n"
                "Try 'vornel-history --help' for more information.\n"},
        BadCase{"AnUnknownSingleDashOption",
                {"sessions", "-z"},
                "",
                2,
                "vornel-history: unrecognized option '-z'\n"
                "Try 'vornel-history --help' for more information.\n"},
        BadCase{"AnOptionOfAnotherCommand",
                {"events", "2", "--from", "1"},
                "",
                2,
                "--from is not an option of events"},
        BadCase{"ThePackHasNoSession", {"export", "--last", "--id", "62"}, "", 1,
                "no session of pack 62"},
        BadCase{"APackWithoutLast", {"events", "2", "--id", "60"}, "", 2,
                "--id goes with --last"},
        BadCase{"APackThatIsNoId", {"export", "--last", "--id", "6Z"}, "", 2,
                "'6Z' is not a battery ID"},
        BadCase{"PruneWithoutDays", {"prune"}, "", 2, "--older-than"},
        BadCase{"PruneWithBadDays", {"prune", "--older-than", "-3"}, "", 2, "'-3'"},
        BadCase{"PruneWithDaysThatOverflow", {"prune", "--older-than", "200000000000"}, "", 2,
                "'200000000000' is more days than"}),
    [](const auto& row) { return std::string(row.param.name); });

// Session 2 by hand: 12.31 A to 12.36 A out, 0.5 s apart, from kT0 + 0.5 s to kT0 + 3 s; the
// alarms stand from kT0 + 1.5 s to the end at kT0 + 6 s, beyond the samples' last.
TEST_F(VornelHistory, ReportSumsUpASession) {
  // The charge is the sum over the five intervals between samples, each with the mean of its two
  // currents: 30.8375 As / 3600 = 0.008566 Ah. A full cycle is the nominal capacity out and in
  // again, so 0.008566 / (2 x 0.5) gives 0.0086 cycles. The alarms last 6 - 1.5 = 4.5 s.
  Result r = Run({"report", "2", "--format", "json", "--nominal-ah", "0.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part :
       {"\"session\":2,", "\"durationS\":6.000,", "\"unmeasuredS\":3.000,", "\"samples\":6,",
        // (5 x 12.30 + 0.175) A x 0.5 s = 30.8375 As
        "\"chargedAh\":0.000000,", "\"dischargedAh\":0.008566,",
        "\"current\":{\"min\":-12.36,\"mean\":-12.3350,\"max\":-12.31}",
        "\"startValues\":{\"soc\":53,\"remainCapacity\":51.23,\"remainEnergy\":2547.4}",
        "\"alarmsS\":{\"overVoltage\":4.500,\"chargeOverCurrent\":4.500,\"bmuError\":4.500}",
        "\"reportedDiffPct\":-100.00,", "\"impliedCapacityAh\":null,", "\"fullCycles\":0.0086"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // Without --format the report is text, with the same charge rounded to four decimals and times
  // as hours, minutes and seconds.
  r = Run({"report", "--last", "--id", "60"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part : {"discharged            0.0086 Ah", "unmeasured            0:00:03.0",
                           "  overVoltage         0:00:04.5"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("full cycles"), std::string::npos) << "only with --nominal-ah";
}

// A vornel-cli run over several packs records a session for each: --id picks one pack's.
TEST_F(VornelHistory, TheLastSessionOfAPack) {
  // The ID is read as hexadecimal, as sessions prints it. Session 1 is not the last of the file,
  // so --last without --id would export session 2 instead.
  const Result r = Run({"export", "--last", "--id", "61"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = test::SplitLines(r.out);
  ASSERT_EQ(lines.size(), 2U) << r.out;  // the header and session 1's one sample
  // The time at the start of the line depends on the clock, so only the pack and the raw voltage
  // are looked for.
  EXPECT_NE(lines[1].find(",61,4000,"), std::string::npos) << lines[1];
}

// Readers never write: an empty file stays empty and reads as a history without sessions.
// (--db, the option's first name, still names the file.)
TEST_F(VornelHistory, AnEmptyFileIsReadWithoutBeingWritten) {
  // SQLite takes a file of no bytes for a valid database without tables, so opening succeeds and
  // the reader has to cope with the missing tables.
  const std::string empty = dir_ / "empty.sqlite";
  test::WriteFile(empty, "");
  Result r = Run({"--db", empty, "sessions"}, false);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(test::SplitLines(r.out).size(), 1U) << r.out;  // the header
  // A list of no sessions is a success, but --last has nothing to pick and must fail.
  r = Run({"--db", empty, "export", "--last"}, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vornel-history: " + empty + ": no sessions recorded\n");
  EXPECT_EQ(test::FileBytes(empty), "");
}

// A query that fails after the file opened names the file, as an opening does; and a
// stored value outside its field's range (a damaged row, or a decode that lost a sign) is
// refused, never cut to 16 bits into the user's file.
TEST_F(VornelHistory, FailuresAfterOpeningNameTheFile) {
  {
    // The row is written directly, past the recorder. The inner scope closes the connection before
    // the child opens the file.
    Connection db(Path(), Connection::Mode::kReadWrite);
    SampleBlock block;
    Values v = ValuesOf(Status(4966));
    // 65536 - 1234 = 64302, more than the 32767 a signed 16-bit current can hold. Cut to 16 bits
    // it would turn into a plausible -1234, which is why the export has to refuse it.
    v[static_cast<std::size_t>(Value::kCurrent)] = 64302;  // -1234 without its sign
    block.Append(kT0 + 7000, v);
    Statement insert(db, "INSERT INTO sample_block(session, t, last_t, n, data) "
                         "VALUES(2, ?, ?, 1, ?)");
    // Parameters count from 1. The block holds one sample, so its first and last times are equal
    // and n is 1.
    insert.Bind(1, kT0 + 7000).Bind(2, kT0 + 7000).BindBlob(3, block.bytes());
    insert.Run();
  }
  // Starting at 7 s leaves out the six good samples, so the export meets just the damaged one.
  Result r = Run({"export", "2", "--from", std::to_string(kT0 + 7000)});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vornel-history: " + Path() +
                       ": the sample of 2026-12-17T01:00:07.000Z holds a value out of its range; "
                       "the file is damaged\n");
  {
    // The file remains a valid database, so opening it succeeds and the failure comes from the
    // query for events.
    Connection db(Path(), Connection::Mode::kReadWrite);
    db.Exec("DROP TABLE event");
  }
  r = Run({"events", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("vornel-history: " + Path() + ": ", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("no such table: event"), std::string::npos) << r.err;
}

TEST_F(VornelHistory, HelpAndVersionGoToStdout) {
  // No history is named: help and version must work without one.
  Result r = Run({"--help"}, false);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("Usage: vornel-history", 0), 0U);
  // Where a user reading an export looks for what its numbers mean.
  EXPECT_NE(r.out.find("raw units:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("voltage/100 V, current/100 A"), std::string::npos) << r.out;
  r = Run({"--version"}, false);
  EXPECT_EQ(r.code, 0);
  // The version itself is left open, so a new release does not break the test.
  EXPECT_EQ(r.out.rfind("vornel-history ", 0), 0U);
}

}  // namespace
}  // namespace vornel::history
