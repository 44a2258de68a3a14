// The command line of every vornel program: getopt_long under a table of options, one
// table per program. Each row names an option, says whether it takes a value, what
// --help says about it and what to do with it. Unknown options, single-dash or double,
// are refused by the same words in every program.
//
// Parse uses getopt_long's global state: call it from one thread at a time.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::cmdline {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // the command line was refused

enum class Arg {
  kNone,          // --name
  kRequired,      // --name VALUE or --name=VALUE
  kOptional,      // --name or --name=VALUE
  kOptionalWord,  // as kOptional, or --name VALUE when the next word is no option
};

// Takes an option's value: nullopt for a flag, or for an optional value not given.
// Returns "" when taken, else the usage error's message.
using Handler = std::function<std::string(std::optional<std::string_view> value)>;

struct Option {
  std::string name;  // without the dashes; "" for a row that is a line of --help only
  char letter = 0;   // the short form -x; 0 for none
  Arg arg = Arg::kNone;
  std::string valueName;  // --help's name for the value: "PORT"; "" hides an optional one
  std::string help;       // --help's text, lines split by '\n'; "" leaves the row out
  Handler handle;
  // Spelled "-name" (Qt's own options): matched whole, never abbreviated, and never
  // with two dashes.
  bool singleDash = false;
};

// A line of --help between the rows ("" for an empty line).
Option HelpLine(std::string text);

// Handlers for the common rows.
Handler SetFlag(bool& flag);
// Stores a value that must not be empty; ifEmpty is the message when it is.
Handler StoreText(std::string& into, std::string ifEmpty);

// The default history file as --help tells it on this system (history/file_system_*.cpp
// finds it).
extern const char* const kDefaultHistoryHelp;

// --history PATH, the history file's option in every program. `use` is the first line(s)
// of its --help, what the program does with the file; then the default file, unless the
// program has none without the option (toldDefault false).
Option HistoryFileOption(std::string use, Handler handle, bool toldDefault = true);

// An older spelling of `of`, kept working and left out of --help (the man pages tell it).
Option Alias(std::string name, const Option& of);

enum class Words { kRefused, kTaken };

struct Parsed {
  std::string error;               // "" when the command line is good
  std::vector<std::string> words;  // the arguments that are no options, in order
};

// args: the arguments after the program name. Stops at the first error: an unknown
// option, a value missing or given to a flag, a handler's refusal, or (with
// Words::kRefused) a word. With Words::kTaken, "-5" is a word, not an option.
// "--" ends the options. Long options may be abbreviated as getopt_long allows.
Parsed Parse(std::span<const Option> table, std::span<const std::string> args,
             Words words = Words::kRefused);

struct HelpLayout {
  std::size_t column = 23;   // where the texts begin
  bool letterColumn = true;  // rows without a letter keep the room of "-x, "
};

// The rows' lines for --help, in the table's order.
std::string Help(std::span<const Option> table, HelpLayout layout);

// "PROGRAM: MESSAGE" and the hint at --help on err; returns kExitUsage.
int RefuseUsage(std::FILE* err, std::string_view program, std::string_view message);

}  // namespace vornel::cmdline
