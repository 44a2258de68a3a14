// Throughput of the receive path the window and vornel-cli run: bytes taken from a queue
// in the window's chunks, stored in the ring, markers found, and every frame end checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "monitor/receive_path.h"
#include "protocol/frame.h"

namespace {

constexpr uint8_t kId = 0x60;
constexpr std::size_t kStreamBytes = 1 << 16;

// Whole replies are appended until the size is reached, so the stream can run past kStreamBytes by
// part of a reply but never ends inside one. The changing voltage and current vary the payload
// from frame to frame.
std::vector<uint8_t> ReplyStream() {
  std::vector<uint8_t> stream;
  vornel::BatteryStatus s;
  while (stream.size() < kStreamBytes) {
    s.voltage = static_cast<uint16_t>(s.voltage + 3);
    s.current = static_cast<int16_t>(s.current - 7);
    const auto reply = vornel::BuildStatusReply(kId, s);
    stream.insert(stream.end(), reply.begin(), reply.end());
  }
  return stream;
}

std::vector<uint8_t> NoiseStream() {
  // The fixed seed gives the same noise on every run, which keeps results comparable.
  std::mt19937 rng(7);
  std::vector<uint8_t> stream(kStreamBytes);
  for (auto& b : stream) b = static_cast<uint8_t>(rng());
  return stream;
}

// The path and the accepted count live across iterations, so setup stays outside the timed loop;
// only next starts over, replaying the stream from its beginning.
void ReceiveAll(benchmark::State& state, const std::vector<uint8_t>& stream) {
  vornel::BatteryStatus status;
  vornel::ReceivePath path(status);
  std::size_t accepted = 0;
  for (auto _ : state) {
    std::size_t next = 0;
    // Stands in for the receive queue's TakeBytes.
    const auto take = [&](uint8_t* buffer, int length) {
      // The last chunk may be shorter than length; once next reaches the end, n is 0 and nothing
      // is copied.
      const std::size_t n = std::min(stream.size() - next, static_cast<std::size_t>(length));
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(next), n, buffer);
      next += n;
      return static_cast<int>(n);
    };
    path.TakeQueued(take, [&] {
      // The comparison adds 1 for an accepted frame and 0 for any other verdict.
      accepted += path.CheckFrame(kId).verdict == vornel::ReplyVerdict::kAccepted;
      return true;
    });
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["accepted/s"] =
      benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kIsRate);
}

void BM_ReceiveReplyStream(benchmark::State& state) {
  ReceiveAll(state, ReplyStream());
}
void BM_ReceiveNoise(benchmark::State& state) {
  ReceiveAll(state, NoiseStream());
}

// The yardstick: a plain byte-at-a-time scan for the two marker pairs.
void BM_MarkerScanOnly(benchmark::State& state) {
  const auto stream = ReplyStream();
  for (auto _ : state) {
    // Starting each pass at 0 keeps the last byte of one pass from pairing with the first of the
    // next.
    uint8_t prev = 0;
    std::size_t starts = 0, ends = 0;
    for (uint8_t b : stream) {
      // The earlier byte is the high half: 0x12 followed by 0x34 gives 0x1234.
      const uint16_t pair = static_cast<uint16_t>((prev << 8) | b);
      starts += pair == vornel::FRAME_START;
      ends += pair == vornel::FRAME_END;
      prev = b;
    }
    benchmark::DoNotOptimize(starts);
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_ReceiveReplyStream);
BENCHMARK(BM_ReceiveNoise);
BENCHMARK(BM_MarkerScanOnly);

}  // namespace

BENCHMARK_MAIN();
