#include "cmdline/option_table.h"

#include <getopt.h>

namespace vornel::cmdline {

namespace {

// getopt_long's code for row i is kFirstRow + i, above every letter, so that a value given
// to a flag (reported with the row's code) is told apart from an unknown letter.
constexpr int kFirstRow = 256;

int HasArg(Arg arg) {
  switch (arg) {
    case Arg::kNone:
      return no_argument;
    case Arg::kRequired:
      return required_argument;
    case Arg::kOptional:
    case Arg::kOptionalWord:
      return optional_argument;
  }
  return no_argument;
}

// The option as the user wrote it, without a value after '=': that may be a secret
// given to the wrong option.
std::string Spelled(std::string_view arg) {
  return std::string(arg.substr(0, arg.find('=')));
}

bool IsNegativeNumber(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         arg.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The single-dash row that arg spells ("-style fusion", "-style=fusion"), or nullptr.
const Option* SingleDashRow(std::span<const Option> table, std::string_view arg) {
  for (const Option& row : table) {
    if (!row.singleDash || arg.size() < row.name.size() + 1 || arg[0] != '-' ||
        arg.substr(1, row.name.size()) != row.name) {
      continue;
    }
    const std::string_view rest = arg.substr(row.name.size() + 1);
    if (rest.empty() || (rest[0] == '=' && row.arg != Arg::kNone)) return &row;
  }
  return nullptr;
}

const Option* LetterRow(std::span<const Option> table, int letter) {
  for (const Option& row : table) {
    if (row.letter != 0 && row.letter == letter && !row.singleDash) return &row;
  }
  return nullptr;
}

std::string Unknown(const std::string& spelled) {
  return "unrecognized option '" + spelled + "'";
}

// Feeds getopt_long the table and keeps its own state for what getopt cannot see: the
// words and "--" (getopt runs in order, "+"), the single-dash rows and a value in the
// next word.
class Parser {
 public:
  Parser(std::span<const Option> table, std::span<const std::string> args, Words words)
      : table_(table), words_(words), storage_{"-"} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (std::string& arg : storage_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(storage_.size());
    // Only "+:" and the letters: ':' makes a missing value tell itself apart from an
    // unknown option.
    shortOptions_ = "+:";
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Option& row = table[i];
      if (row.name.empty() || row.singleDash) continue;
      longOptions_.push_back(
          {row.name.c_str(), HasArg(row.arg), nullptr, kFirstRow + static_cast<int>(i)});
      if (row.letter != 0) {
        shortOptions_ += row.letter;
        if (row.arg == Arg::kRequired) shortOptions_ += ":";
        if (row.arg == Arg::kOptional || row.arg == Arg::kOptionalWord) shortOptions_ += "::";
      }
    }
    longOptions_.push_back({nullptr, 0, nullptr, 0});
  }

  Parsed Run() {
    // optind 0 makes GNU getopt start afresh, on its next call: that call is made here,
    // on no arguments, because a word may come first and move optind before getopt
    // has seen it. opterr 0 keeps getopt's own messages quiet.
    optind = 0;
    opterr = 0;
    char* none[] = {argv_[0], nullptr};
    getopt_long(1, none, shortOptions_.c_str(), longOptions_.data(), nullptr);
    optind = 1;
    bool inCluster = false;  // getopt is within "-abc" and holds its place itself
    for (;;) {
      const int at = optind;
      if (!inCluster && at < argc_) {
        const std::string_view arg = argv_[at];
        if (arg == "--") {
          for (int i = at + 1; i < argc_; ++i) {
            if (!Word(argv_[i])) break;
          }
          break;
        }
        if (arg.size() < 2 || arg[0] != '-' || (words_ == Words::kTaken && IsNegativeNumber(arg))) {
          if (!Word(argv_[at])) break;
          optind = at + 1;
          continue;
        }
        if (const Option* row = SingleDashRow(table_, arg)) {
          optind = at + 1;
          std::optional<std::string_view> value;
          if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
          } else if (row->arg == Arg::kRequired) {
            if (optind == argc_) return Fail("option " + std::string(arg) + " needs a value");
            value = argv_[optind++];
          }
          if (!Take(*row, value)) break;
          continue;
        }
      }
      const int c =
          getopt_long(argc_, argv_.data(), shortOptions_.c_str(), longOptions_.data(), nullptr);
      if (c == -1) break;
      if (c == ':') {
        // BSD's getopt (MinGW's) gives ':' also for a value handed to a flag.
        if (optopt >= kFirstRow && table_[optopt - kFirstRow].arg == Arg::kNone) {
          return Fail("option " + Named(optopt) + " takes no value");
        }
        return Fail("option " + Named(optopt) + " needs a value");
      }
      if (c == '?') {
        if (optopt >= kFirstRow) return Fail("option " + Named(optopt) + " takes no value");
        if (optopt == 0) return Fail(Unknown(Spelled(argv_[optind - 1])));
        // A whole unknown word ("-bogus") rather than its first letter.
        const std::string_view word = argv_[at];
        if (!inCluster && word[1] == optopt) return Fail(Unknown(Spelled(word)));
        return Fail(Unknown(std::string("-") + static_cast<char>(optopt)));
      }
      const Option* row = c >= kFirstRow ? &table_[c - kFirstRow] : LetterRow(table_, c);
      inCluster = c < kFirstRow && optind == at;
      std::optional<std::string_view> value;
      if (optarg != nullptr) {
        value = optarg;
      } else if (row->arg == Arg::kOptionalWord && !inCluster && optind < argc_ &&
                 argv_[optind][0] != '-') {
        value = argv_[optind++];
      }
      if (!Take(*row, value)) break;
    }
    return std::move(parsed_);
  }

 private:
  // Records a word; false when the program takes none.
  bool Word(const char* word) {
    if (words_ == Words::kRefused) {
      parsed_.error = std::string("unexpected argument '") + word + "'";
      return false;
    }
    parsed_.words.emplace_back(word);
    return true;
  }

  bool Take(const Option& row, std::optional<std::string_view> value) {
    if (!row.handle) return true;
    parsed_.error = row.handle(value);
    return parsed_.error.empty();
  }

  Parsed Fail(std::string message) {
    parsed_.error = std::move(message);
    return std::move(parsed_);
  }

  // How a message names the option getopt reported by code: "-p", or as written.
  std::string Named(int code) const {
    if (code > 0 && code < kFirstRow) return std::string("-") + static_cast<char>(code);
    return Spelled(argv_[optind - 1]);
  }

  std::span<const Option> table_;
  Words words_;
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::string shortOptions_;
  std::vector<option> longOptions_;
  Parsed parsed_;
};

std::string Lead(const Option& row, const HelpLayout& layout) {
  std::string lead = "  ";
  if (row.letter != 0) {
    lead += std::string("-") + row.letter + ", ";
  } else if (layout.letterColumn) {
    lead += "    ";
  }
  lead += (row.singleDash ? "-" : "--") + row.name;
  switch (row.arg) {
    case Arg::kNone:
      break;
    case Arg::kRequired:
      lead += " " + row.valueName;
      break;
    case Arg::kOptional:
      // No value name: a flag whose value is an older spelling, not told here.
      if (!row.valueName.empty()) lead += "[=" + row.valueName + "]";
      break;
    case Arg::kOptionalWord:
      lead += " [" + row.valueName + "]";
      break;
  }
  return lead;
}

}  // namespace

Option HelpLine(std::string text) {
  Option row;
  row.help = std::move(text);
  return row;
}

Handler SetFlag(bool& flag) {
  return [&flag](std::optional<std::string_view>) {
    flag = true;
    return std::string();
  };
}

Handler StoreText(std::string& into, std::string ifEmpty) {
  return [&into, ifEmpty = std::move(ifEmpty)](std::optional<std::string_view> value) {
    if (!value || value->empty()) return ifEmpty;
    into = *value;
    return std::string();
  };
}

Option HistoryFileOption(std::string use, Handler handle, bool toldDefault) {
  if (toldDefault) use += std::string("\n(default ") + kDefaultHistoryHelp + ")";
  return {"history", 0, Arg::kRequired, "PATH", std::move(use), std::move(handle)};
}

Option Alias(std::string name, const Option& of) {
  Option row = of;
  row.name = std::move(name);
  row.letter = 0;
  row.help.clear();
  return row;
}

Parsed Parse(std::span<const Option> table, std::span<const std::string> args, Words words) {
  return Parser(table, args, words).Run();
}

std::string Help(std::span<const Option> table, HelpLayout layout) {
  std::string text;
  for (const Option& row : table) {
    if (row.name.empty()) {
      text += row.help + "\n";
      continue;
    }
    if (row.help.empty()) continue;
    std::string line = Lead(row, layout);
    // A lead that comes near the column keeps two spaces before its text.
    line += line.size() + 2 <= layout.column ? std::string(layout.column - line.size(), ' ')
                                             : std::string("  ");
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = row.help.find('\n', from);
      text += line + row.help.substr(from, end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
      line = std::string(layout.column, ' ');
    }
  }
  return text;
}

int RefuseUsage(std::FILE* err, std::string_view program, std::string_view message) {
  const std::string p(program);
  std::fprintf(err, "%s: %.*s\nTry '%s --help' for more information.\n", p.c_str(),
               static_cast<int>(message.size()), message.data(), p.c_str());
  return kExitUsage;
}

}  // namespace vornel::cmdline
