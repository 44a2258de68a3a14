/*
 * Carries out one command on a history file: it parses the arguments, checks them, opens the file
 * and writes the result to the given stream. Control runs from RunHistoryCommand() through Run()
 * and RunCommand() to the code of the command. Problems travel up as exceptions, which
 * RunHistoryCommand() turns into messages and exit statuses. Options are first collected unjudged,
 * then claimed by name; CheckAllUsed() refuses the leftovers, so it has to follow a command's last
 * Flag() or Value() call.
 */
#include "tools/vornel-history/history_command.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "cmdline/option_table.h"
#include "cmdline/output_format.h"
#include "energy/session_report.h"
#include "history/history_file.h"
#include "history/history_reader.h"
#include "protocol/frame.h"
#include "protocol/record_format.h"
#include "protocol/status_values.h"
#include "tools/vornel-history/time_text.h"
#include "vornel_version.h"


namespace vornel::history {

namespace {

using cmdline::kExitFailure;
using cmdline::kExitOk;

constexpr const char* kProgram = "vornel-history";

// Thrown for a command line that cannot be carried out as typed; it ends in RefuseUsage() and that
// function's exit status.
struct UsageError {
  std::string text;
};

// Thrown when a well-formed command cannot be completed. An empty text still gives the failure
// status but prints nothing.
struct Failure {
  std::string text;
};

// ms counts from the Unix epoch, which is also the epoch of system_clock, so adding it to a
// default time_point gives the instant.
std::string Iso(int64_t ms) {
  return IsoTimeUtc(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(ms));
}

// One option as it was typed. An option that takes no value has an empty one, and a repeated
// option has an entry for each time it was given. used is set once a command has asked for the
// name.
struct Given {
  std::string name;
  std::string value;
  bool used = false;
};

// The options; given collects them as they come, and each command asks for its own by
// name. --help lists here only the options of every command: the others are told with
// their commands.
std::vector<cmdline::Option> Table(std::vector<Given>& given) {
  // The handlers keep a reference to given, so the table must not outlive that vector. They return
  // an empty string, meaning no error, whatever the value is: judging it is left to the command
  // that reads it.
  const auto collect = [&given](const char* name) {
    return [&given, name](std::optional<std::string_view> value) {
      given.push_back({name, std::string(value.value_or("")), false});
      return std::string();
    };
  };
  using cmdline::Arg;
  const cmdline::Option history =
      cmdline::HistoryFileOption("the history file to read", collect("history"));
  return {
      history,
      cmdline::Alias("db", history),
      {"from", 0, Arg::kRequired, "", "", collect("from")},
      {"to", 0, Arg::kRequired, "", "", collect("to")},
      {"format", 0, Arg::kRequired, "", "", collect("format")},
      {"older-than", 0, Arg::kRequired, "", "", collect("older-than")},
      {"id", 0, Arg::kRequired, "", "", collect("id")},
      {"last", 0, Arg::kNone, "", "", collect("last")},
      {"nominal-ah", 0, Arg::kRequired, "", "", collect("nominal-ah")},
      {"help", 'h', Arg::kNone, "", "this text", collect("help")},
      {"version", 0, Arg::kNone, "", "the program's version", collect("version")},
  };
}

std::string OptionHelp() {
  // Only there because Table() needs a vector to refer to; nothing is parsed here.
  std::vector<Given> none;
  return cmdline::Help(Table(none), {.column = 17, .letterColumn = false});
}

// The command line after the program name: the options given and the words that are
// not options, in order.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& args) {
    // The handlers fill given_ while Parse() runs, so after this line both the options and the
    // words are complete.
    cmdline::Parsed parsed = cmdline::Parse(Table(given_), args, cmdline::Words::kTaken);
    if (!parsed.error.empty()) throw UsageError{parsed.error};
    words_ = std::move(parsed.words);
  }

  bool Flag(const std::string& name) {
    bool given = false;
    for (Given& o : given_) {
      // Every occurrence is marked, so a flag given twice does not fail CheckAllUsed() later.
      if (o.name == name) given = o.used = true;
    }
    return given;
  }

  // The last value given, if any.
  std::optional<std::string> Value(const std::string& name) {
    std::optional<std::string> value;
    for (Given& o : given_) {
      if (o.name == name) {
        // A later occurrence replaces an earlier one, but both count as used: --from A --from B
        // yields B and leaves nothing over.
        value = o.value;
        o.used = true;
      }
    }
    return value;
  }

  const std::vector<std::string>& words() const { return words_; }

  // Every option given must have been asked for by the command.
  void CheckAllUsed(const std::string& command) const {
    for (const Given& o : given_) {
      if (!o.used) throw UsageError{"--" + o.name + " is not an option of " + command};
    }
  }

 private:
  std::vector<Given> given_;
  std::vector<std::string> words_;
};

int64_t ReadTime(const std::string& option, const std::string& text) {
  const auto ms = ParseTimeText(text);
  if (!ms) {
    throw UsageError{"--" + option + " '" + text +
                     "' is not a time: give ISO 8601 (2026-12-17T01:42:44Z, "
                     "2026-12-17T10:42:44.5+09:00) or milliseconds since the epoch"};
  }
  return *ms;
}

int64_t ReadWhole(const std::string& what, const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed: "12" gives 12, "12x" stops before its end, an empty text has
  // no digits, and a number too large for int64_t sets ec. "-1" parses, so the sign needs its own
  // test.
  if (ec != std::errc() || ptr != end || value < 0) {
    throw UsageError{what + " '" + text + "' is not a whole number"};
  }
  return value;
}

OutputFormat ReadFormat(const std::string& text) {
  OutputFormat format = OutputFormat::kCsv;
  if (std::string error = cmdline::ParseOutputFormat(text, format); !error.empty()) {
    throw UsageError{std::move(error)};
  }
  return format;
}

// Takes the error number as a parameter, so that callers read errno straight after the call that
// failed.
[[noreturn]] void OutputFailed(int err) {
  // A reader that went away (export | head) needs no message.
  if (err == EPIPE) throw Failure{};
  throw Failure{std::string("cannot write the output: ") + std::strerror(err)};
}

// stdio buffers the text, so an error may surface only in a later Put() or in the fflush() at the
// end of Run().
void Put(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) OutputFailed(errno);
}

// Fills up with spaces on the right. A text longer than width is kept whole and pushes the rest of
// its line along, since a cut port name would mislead.
std::string Column(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Fills up on the left, so that numbers line up at their last digit: 42 in a width of 5 gets three
// spaces before it.
std::string Right(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

void Sessions(HistoryReader& reader, std::FILE* out) {
  // The heading's spacing has to agree with the widths used below: 5 for the id, 24 for each time,
  // 15 for the port, 7 for samples and 6 for alarms, with two spaces between columns.
  Put(out,
      "   id  start                     end                       port             ID  "
      "samples  alarms\n");
  for (const SessionSummary& s : reader.Sessions()) {
    // A session without a recorded end shows "-" in that column.
    std::string line = Right(std::to_string(s.id), 5) + "  " + Column(Iso(s.startMs), 24) + "  " +
                       Column(s.endMs ? Iso(*s.endMs) : "-", 24) + "  " + Column(s.port, 15) +
                       "  " + HexByte(s.batteryId) + "  " + Right(std::to_string(s.samples), 7) +
                       "  " + Right(std::to_string(s.alarmsRaised), 6) + "\n";
    Put(out, line);
  }
}

// Finds the one session that export, events and report work on, named either by --last, which --id
// can narrow to one pack, or by its id as a word. Both options are read before the first check, so
// they count as used on every path. It returns a session or throws, so callers need no test for a
// missing one.
SessionSummary FindSession(HistoryReader& reader, Arguments& args, const std::string& path,
                           const std::string& command) {
  const bool last = args.Flag("last");
  const auto pack = args.Value("id");
  const auto& words = args.words();
  if (pack && !last) throw UsageError{command + ": --id goes with --last"};
  if (last) {
    // words()[0] is the command itself, so --last allows exactly one word and a session id needs
    // exactly two.
    if (words.size() != 1) throw UsageError{command + ": a session or --last, not both"};
    std::optional<uint8_t> id;
    if (pack) {
      // The text is hexadecimal: 61 means the byte 0x61, which is 97 in decimal.
      id = ParseBatteryIdByte(*pack);
      if (!id) throw UsageError{"--id '" + *pack + "' is not a battery ID (hex, such as 61)"};
    }
    const auto s = reader.LastSession(id);
    if (!s) throw Failure{path + (id ? ": no session of pack " + HexByte(*id) : ": no sessions recorded")};
    return *s;
  }
  if (words.size() != 2) {
    throw UsageError{command + ": which session? give its id or --last"};
  }
  const int64_t id = ReadWhole("session", words[1]);
  const auto s = reader.Session(id);
  if (!s) throw Failure{path + ": no session " + words[1]};
  return *s;
}

// Options are read and checked before the header is written, so a usage error leaves no partial
// output. A failure while the samples are being read can still come after records that have
// already gone out.
void Export(HistoryReader& reader, Arguments& args, const std::string& path, std::FILE* out) {
  const auto from = args.Value("from");
  const auto to = args.Value("to");
  const auto format = args.Value("format");
  const OutputFormat f = format ? ReadFormat(*format) : OutputFormat::kCsv;
  // A missing bound becomes the extreme of int64_t, so an open end needs no case of its own in the
  // comparison or the query.
  const int64_t fromMs = from ? ReadTime("from", *from) : INT64_MIN;
  const int64_t toMs = to ? ReadTime("to", *to) : INT64_MAX;
  if (fromMs > toMs) throw UsageError{"--from is later than --to"};
  const SessionSummary s = FindSession(reader, args, path, "export");
  args.CheckAllUsed("export");

  Put(out, FormatHeader(f));
  // Records gather here, so that a long session costs neither a write for each sample nor memory
  // for the whole export.
  std::string chunk;
  reader.ForEachSample(s.id, fromMs, toMs, [&](const StoredSample& sample) {
    // StatusOf() is called only for values that pass this test. The exception leaves through
    // ForEachSample(), and the records still waiting in chunk are not written.
    if (!FitsStatus(sample.values)) {
      throw Failure{path + ": the sample of " + Iso(sample.timeMs) +
                    " holds a value out of its range; the file is damaged"};
    }
    chunk += FormatRecord(f, StatusRecord{std::chrono::system_clock::time_point{} +
                                              std::chrono::milliseconds(sample.timeMs),
                                          StatusOf(sample.values), false, s.batteryId});
    // Tested after the append, so a chunk can exceed 64 KiB by at most the record just added.
    if (chunk.size() > 64 * 1024) {
      Put(out, chunk);
      chunk.clear();
    }
  });
  // Writes what is left below the limit. With no sample in the range this is empty, and the output
  // is the header alone.
  Put(out, chunk);
}

void Events(HistoryReader& reader, Arguments& args, const std::string& path, std::FILE* out) {
  const SessionSummary s = FindSession(reader, args, path, "events");
  // This command has no options beyond the two that FindSession() reads, so --from or --format is
  // refused here.
  args.CheckAllUsed("events");
  for (const StoredEvent& e : reader.Events(s.id)) {
    Put(out, Iso(e.timeMs) + "  " + DescribeEvent(e) + "\n");
  }
}

void Report(HistoryReader& reader, Arguments& args, const std::string& path, std::FILE* out) {
  const auto format = args.Value("format");
  // A report comes as text or json, a different set from export's formats, so ReadFormat() is not
  // used. Without the option the text form is chosen at the end.
  if (format && *format != "text" && *format != "json") {
    throw UsageError{"report: --format '" + *format + "' is not text or json"};
  }
  std::optional<double> nominalAh;
  if (const auto nominal = args.Value("nominal-ah")) {
    double value = 0;
    const char* end = nominal->data() + nominal->size();
    const auto [ptr, ec] = std::from_chars(nominal->data(), end, value);
    // Written as !(value > 0) so that NaN, which from_chars accepts as "nan", is refused too;
    // value <= 0 would let it through. "100Ah" fails because parsing stops at the A.
    if (ec != std::errc() || ptr != end || !(value > 0)) {
      throw UsageError{"--nominal-ah '" + *nominal + "' is not a capacity in Ah (such as 100)"};
    }
    nominalAh = value;
  }
  const SessionSummary s = FindSession(reader, args, path, "report");
  args.CheckAllUsed("report");
  const energy::SessionReport report = energy::ReportOf(reader, s);
  Put(out, format && *format == "json" ? energy::ReportJson(report, nominalAh)
                                       : energy::ReportText(report, nominalAh));
}

// All checks come before reader.Prune(), the call that deletes, so a mistyped command line removes
// nothing.
void Prune(HistoryReader& reader, Arguments& args, std::FILE* out) {
  const auto days = args.Value("older-than");
  if (!days) throw UsageError{"prune: --older-than DAYS is needed"};
  const int64_t n = ReadWhole("--older-than", *days);
  // About 2,700 years: far beyond any recording, and no overflow in the cutoff below.
  constexpr int64_t kMaxDays = 1'000'000;
  // At the limit the product below is 1,000,000 * 86,400,000 = 8.64e13 ms, far under the roughly
  // 9.2e18 that int64_t holds.
  if (n > kMaxDays) {
    throw UsageError{"--older-than '" + *days + "' is more days than " +
                     std::to_string(kMaxDays)};
  }
  if (args.words().size() != 1) throw UsageError{"prune takes no further words"};
  args.CheckAllUsed("prune");
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The cutoff for 30 days lies 2,592,000,000 ms before now. Zero days is accepted and puts the
  // cutoff at the present moment.
  const int pruned = reader.Prune(now - n * 24 * 3'600'000);
  Put(out, "pruned " + std::to_string(pruned) + (pruned == 1 ? " session\n" : " sessions\n"));
}

void RunCommand(HistoryReader& reader, const std::string& command, Arguments& args,
                const std::string& path, std::FILE* out);

int Run(const std::vector<std::string>& argv, std::FILE* out) {
  Arguments args(argv);
  // Help and version are answered before a path or a command is looked for, so they work without
  // either. Other options given with them are not checked.
  if (args.Flag("help")) {
    Put(out, HistoryUsageText());
    return kExitOk;
  }
  if (args.Flag("version")) {
    Put(out, std::string(kProgram) + " " + kVersion + "\n");
    return kExitOk;
  }
  const auto db = args.Value("history");
  // An empty value is refused instead of being taken for a missing option, which would quietly
  // read the default file.
  if (db && db->empty()) throw UsageError{"--history needs a path"};
  const std::string path = db ? *db : DefaultHistoryPath();
  if (args.words().empty())
    throw UsageError{"which command? sessions, export, events, report, prune or check"};
  const std::string command = args.words()[0];
  // RunCommand() takes any name it does not compare as check, so an unknown word has to be stopped
  // here. A new command must be added in both places.
  if (command != "sessions" && command != "export" && command != "events" && command != "prune" &&
      command != "check" && command != "report") {
    throw UsageError{"unknown command '" + command + "'"};
  }
  // Usage errors come before the file is touched.
  if ((command == "sessions" || command == "check") && args.words().size() != 1) {
    throw UsageError{command + " takes no further words"};
  }
  // These two commands read no options of their own, so leftovers can be refused already; the
  // others call CheckAllUsed() once they have read theirs.
  if (command == "sessions" || command == "check") args.CheckAllUsed(command);

  // Only prune writes; every other command opens the file read-only.
  HistoryReader reader(path, command == "prune" ? HistoryReader::Access::kMaintain
                                                : HistoryReader::Access::kRead);
  // The reader is built outside this block, so an error in opening the file goes straight to the
  // handlers in RunHistoryCommand() and does not get the path added here.
  try {
    RunCommand(reader, command, args, path, out);
  } catch (const SqliteError& e) {
    // A query failing later names the file too.
    throw Failure{path + ": " + e.cause()};
  }
  // A short result may sit in the buffer until now, so without this flush a full disk could still
  // end in a success status.
  if (std::fflush(out) != 0) OutputFailed(errno);
  return kExitOk;
}

void RunCommand(HistoryReader& reader, const std::string& command, Arguments& args,
                const std::string& path, std::FILE* out) {
  if (command == "sessions") {
    Sessions(reader, out);
  } else if (command == "export") {
    Export(reader, args, path, out);
  } else if (command == "events") {
    Events(reader, args, path, out);
  } else if (command == "report") {
    Report(reader, args, path, out);
  } else if (command == "prune") {
    Prune(reader, args, out);
  } else {
    const std::string result = reader.IntegrityCheck();
    // The result is printed before it is judged, so the problems found reach the output even
    // though the command then fails. SQLite answers "ok" when it finds none.
    Put(out, result + "\n");
    if (result != "ok") throw Failure{path + ": the integrity check found problems"};
  }
}

// How export's values read in their units, from the value table: "voltage/100 V, ...".
std::string UnitsText() {
  std::string text;
  for (const StatusValueInfo& info : kStatusValues) {
    if (!text.empty()) text += ", ";
    text += info.key;
    // The divisor tells the reader how to get from the raw value to the unit: under "voltage/100
    // V", a raw 1234 is 12.34 V. A divisor of 1 is left out.
    if (info.Divisor() != 1) text += "/" + std::to_string(info.Divisor());
    // A value shown in hex is a set of bits and has no unit, so this test comes first. A value
    // with neither is listed by its key alone.
    if (info.form == ValueForm::kHex) {
      text += " bits";
    } else if (!info.haUnit.empty()) {
      text += " " + std::string(info.haUnit);
    }
  }
  return text;
}

// Breaks `text` into lines of at most `width` after `indent` spaces.
std::string Wrapped(const std::string& text, std::size_t indent, std::size_t width) {
  std::string out;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = text.find(' ', pos);
    if (next == std::string::npos) next = text.size();
    const std::string word = text.substr(pos, next - pos);
    // width includes the indent: with 32 and 88, 56 characters are left for words. The 1 is the
    // space before the word. An empty line takes any word, so one longer than the room stands
    // uncut on a line of its own.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // Steps over the space. After the last word pos is one past the size, which ends the loop.
    pos = next + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

}  // namespace

// The units and the option list are built from the tables the program itself uses and follow
// changes there. The commands and their own options are written out by hand, so a change in Run()
// or in a command's options needs one here as well.
std::string HistoryUsageText() {
  return "Usage: vornel-history [--history PATH] COMMAND\n"
         "Reads the history that vornel and vornel-cli --record keep.\n"
         "\n"
         "Commands:\n"
         "  sessions                      a table of the sessions: id, start, end, port,\n"
         "                                battery ID, samples, alarms raised\n"
         "  export SESSION|--last [--from TIME] [--to TIME] [--format csv|jsonl|text]\n"
         "                                the samples of a session (default csv), with the\n"
         "                                field names and values of vornel-cli's records,\n"
         "                                in the pack's raw units:\n" +
         Wrapped(UnitsText(), 32, 88) +
         "  events SESSION|--last         ports opened and closed, silences, alarms raised and\n"
         "                                cleared, rejected frames per minute\n"
         "  report SESSION|--last [--format text|json] [--nominal-ah N]\n"
         "                                start, end, duration and unmeasured time; Ah and Wh\n"
         "                                charged and discharged; min, mean and max of\n"
         "                                voltage, current and temperature; SOC and remaining\n"
         "                                capacity and energy at start and end; time with\n"
         "                                each alarm raised; the counted Ah against the pack's\n"
         "                                own change in remaining capacity and the capacity\n"
         "                                its SOC change implies; full cycles of N Ah\n"
         "  prune --older-than DAYS       deletes the sessions whose last record is older\n"
         "  check                         the database's integrity check\n"
         "\n"
         "Options:\n" +
         OptionHelp() +
         "\n"
         "--last is the session started last; --last --id HEX the last of that pack (a\n"
         "vornel-cli run over several packs records a session for each).\n"
         "TIME is ISO 8601 (2026-12-17T01:42:44Z, with or without milliseconds; an offset\n"
         "such as +09:00, none meaning UTC) or milliseconds since the epoch.\n"
         "Exit status: 0 done, 1 failure (no such file or session, not a history file),\n"
         "2 usage error.\n";
}

// The place where exceptions become exit statuses. A usage error returns from its handler, while
// the other three print their message and fall through to the failure status at the end. An
// exception of any other type passes on to the caller.
int RunHistoryCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    return Run(args, out);
  } catch (const UsageError& e) {
    return cmdline::RefuseUsage(err, kProgram, e.text);
  } catch (const Failure& e) {
    if (!e.text.empty()) std::fprintf(err, "%s: %s\n", kProgram, e.text.c_str());
  } catch (const HistoryFileError& e) {
    std::fprintf(err, "%s: %s\n", kProgram, e.what());
  } catch (const SqliteError& e) {
    std::fprintf(err, "%s: %s\n", kProgram, e.what());
  }
  return kExitFailure;
}

}  // namespace vornel::history
