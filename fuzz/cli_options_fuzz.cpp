// Feeds arbitrary command lines to vornel-cli's option parser: the input is split at NUL
// bytes into words after the program name. It must answer every line with an action,
// and a usage error always says what was wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vornel-cli/cli_options.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"vornel-cli"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) words.push_back(word);
  if (words.size() > 64) return 0;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto parsed =
      vornel::cli::ParseCommandLine(static_cast<int>(words.size()), argv.data());
  if (parsed.action == vornel::cli::CliAction::kUsageError) Require(!parsed.error.empty());
  return 0;
}
