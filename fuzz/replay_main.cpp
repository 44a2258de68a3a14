// Runs the fuzz target without libFuzzer: replays every file of the given folders,
// then a fixed-seed stream of random inputs, so the ordinary test run keeps it honest.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++files;
    }
  }
  std::mt19937 rng(1216);
  const uint8_t alphabet[] = {0xAF, 0xFA, 0xA0, 0x17, 0x03, 0x60, 0x00, 0xFF};
  std::vector<uint8_t> input;
  for (int round = 0; round < 2000; ++round) {
    input.resize(rng() % 600);
    // Mostly marker and header bytes, so frames actually form.
    for (auto& b : input) b = rng() % 3 ? alphabet[rng() % sizeof alphabet] : uint8_t(rng());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("replayed %zu files and 2000 random inputs\n", files);
  return 0;
}
