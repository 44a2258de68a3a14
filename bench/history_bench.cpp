// The history's speed and size on this machine's disk: recording in batches through the
// recorder's writer thread, the series a graph of a week fetches for 1600 pixels, and
// the bytes a sample costs on disk with its roll-ups.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "history/history_reader.h"
#include "history/recorder.h"
#include "history/rollup.h"
#include "protocol/poll_settings.h"

namespace vornel::history {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kStart = 1797469200000;  // 2026-12-17T01:00:00Z
constexpr int64_t kWeekMs = 7 * 24 * kHourMs;
constexpr int64_t kPeriodMs = kPollPeriod.count();

// Each instance gets a folder of its own and removes it with everything inside, so files SQLite
// puts beside the database go too.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X's in place, so the name must be a writable array. /tmp is held
    // in memory on many Linux systems, where the figures would not be a disk's.
    char name[] = "/var/tmp/vornel-history-bench-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    // Taking the error code keeps remove_all from throwing out of a destructor when the folder
    // can't be removed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File() const { return path_ + "/history.sqlite"; }

 private:
  std::string path_;
};

// A pack drifting through charge and discharge, with an alarm now and then.
class Pack {
 public:
  BatteryStatus Next() {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 31 bits, so r is never negative and the remainders below stay in range:
    // voltage runs from 4800 to 4800 + 299 + 4 = 5103. The fixed seed gives every run the same
    // readings.
    const auto r = static_cast<int>(seed_ >> 33);
    ++tick_;
    s_.voltage = static_cast<uint16_t>(4800 + (tick_ / 40) % 300 + r % 5);
    // The sign flips every 7200 ticks, an hour at two samples a second, starting with discharge at
    // -1234 to -1283.
    s_.current = static_cast<int16_t>((tick_ / 7200) % 2 ? 1500 + r % 50 : -1234 - r % 50);
    s_.soc = static_cast<uint16_t>(20 + (tick_ / 1000) % 80);
    s_.soh = 97;
    s_.temperature = static_cast<int16_t>(-55 + (tick_ / 600) % 400);
    s_.stateWord = static_cast<uint16_t>((tick_ / 3000) % 5 == 0 ? 0x41 : 0x40);
    s_.chargeMinutes = static_cast<uint16_t>((tick_ / 120) % 200);
    s_.dischargeMinutes = static_cast<uint16_t>(r % 300);
    s_.remainCapacity = static_cast<uint16_t>(5123 - (tick_ / 100) % 3000);
    s_.remainEnergy = static_cast<uint16_t>(25474 - (tick_ / 20) % 20000);
    return s_;
  }

 private:
  uint64_t seed_ = 42;
  int64_t tick_ = 0;
  BatteryStatus s_;
};

RecorderOptions BenchOptions() {
  RecorderOptions options;
  // 1,048,576 entries, well above the 50,000 samples of the largest batch and the 100,000 the week
  // hands over between flushes.
  options.queueCapacity = 1 << 20;
  return options;
}

// An iteration hands over one batch and waits for the flush, so the time includes the writer
// thread's work. The session is opened once, untimed, and t runs on across iterations so
// timestamps keep rising.
void BM_RecordSamples(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  TempFolder folder;
  Recorder recorder(folder.File(), BenchOptions());
  recorder.BeginSession({kStart, "SIM1", kDefaultRate, kOfferedBatteryIds.first, "history_bench"});
  Pack pack;
  int64_t t = kStart;
  for (auto _ : state) {
    for (int k = 0; k < batch; ++k) recorder.Sample(t += kPeriodMs, pack.Next());
    if (!recorder.Flush(60s)) state.SkipWithError(recorder.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                   benchmark::Counter::kIsRate);
}
// Wall time, because the writing happens on another thread whose work this thread's CPU time would
// miss.
BENCHMARK(BM_RecordSamples)->Arg(2'000)->Arg(50'000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A week at two samples a second, recorded once through the recorder, with a silence of
// ten minutes every day.
struct Week {
  TempFolder folder;
  int64_t session = 0;
  int64_t samples = 0;
  double bytesPerSample = 0;
  double rollupBytesPerSample = 0;

  Week() {
    {
      Recorder recorder(folder.File(), BenchOptions());
      recorder.BeginSession(
          {kStart, "SIM1", kDefaultRate, kOfferedBatteryIds.first, "history_bench"});
      Pack pack;
      for (int64_t t = kStart + kPeriodMs; t < kStart + kWeekMs; t += kPeriodMs) {
        const int64_t inDay = (t - kStart) % (24 * kHourMs);
        // Days count from kStart, not midnight, so each silence covers hours 12:00 to 12:10 of a
        // session day. At 500 ms that skips 1200 of a day's 172,800 ticks, leaving 1,201,199
        // samples in the week.
        if (inDay >= 12 * kHourMs && inDay < 12 * kHourMs + 10 * kMinuteMs) {
          // Reported once per silence. The equality holds only while the poll period divides
          // twelve hours exactly.
          if (inDay == 12 * kHourMs) recorder.SilenceBegan(t);
          continue;
        }
        recorder.Sample(t, pack.Next());
        if (++samples % 100'000 == 0) recorder.Flush(60s);
      }
      recorder.EndSession(kStart + kWeekMs, SessionEnd::kClosed);
      recorder.Flush(60s);
      session = recorder.currentSession();
    }
    HistoryReader reader(folder.File());
    session = reader.LastSession()->id;
    // Moves what is still in the write-ahead log into the main file, since the size below is taken
    // from that file alone.
    reader.connection().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    struct stat st {};
    stat(folder.File().c_str(), &st);
    bytesPerSample = static_cast<double>(st.st_size) / static_cast<double>(samples);
    // dbstat has a row per page, so this sums whole pages, free space included. These bytes are
    // also part of bytesPerSample.
    const int64_t rollupBytes =
        reader.connection().QueryInt("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'rollup%'");
    rollupBytesPerSample = static_cast<double>(rollupBytes) / static_cast<double>(samples);
  }
};

// Recorded on the first call and shared afterwards, so callers must call it before their timed
// loop. The folder lasts until the program exits.
Week& TheWeek() {
  static Week week;
  return week;
}

void BM_SeriesOfAWeekFor1600Pixels(benchmark::State& state) {
  Week& week = TheWeek();
  HistoryReader reader(week.folder.File());
  std::size_t points = 0, bands = 0, gaps = 0;
  for (auto _ : state) {
    // What the graph page fetches for one drawing: the series, the bands, the gaps.
    const Series series = reader.SeriesFor(week.session, kStart, kStart + kWeekMs, 1600);
    const auto alarmBands = reader.AlarmBands(week.session, kStart, kStart + kWeekMs);
    const auto silences = reader.Silences(week.session, kStart, kStart + kWeekMs);
    points = series.points.size();
    bands = alarmBands.size();
    gaps = silences.size();
    benchmark::DoNotOptimize(series.points.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["bands"] = static_cast<double>(bands);
  state.counters["gaps"] = static_cast<double>(gaps);
  state.counters["samples"] = static_cast<double>(week.samples);
}
BENCHMARK(BM_SeriesOfAWeekFor1600Pixels)->Unit(benchmark::kMillisecond);

// The empty loop is still needed, as the library expects every benchmark to run its loop. Only the
// counters carry a result here, not the time.
void BM_DiskBytesPerSample(benchmark::State& state) {
  Week& week = TheWeek();
  // Measured once, when the week was recorded.
  for (auto _ : state) {
  }
  state.counters["bytes/sample"] = week.bytesPerSample;
  state.counters["rollup_bytes/sample"] = week.rollupBytesPerSample;
  state.counters["samples"] = static_cast<double>(week.samples);
}
BENCHMARK(BM_DiskBytesPerSample)->Iterations(1);

}  // namespace
}  // namespace vornel::history

BENCHMARK_MAIN();
