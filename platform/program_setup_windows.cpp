#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/program_setup.h"
#include "platform/wide_text.h"

namespace vornel {

void SetUpConsoleProgram() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

void IgnoreBrokenPipe() {}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vornel
