#pragma once

// The self-check harness: checks on GoogleTest, benchmarks on Google Benchmark, fuzz
// targets on libFuzzer (in the fuzz build). Checks, benchmarks and fuzz targets are plain
// functions taking a handle; they are registered from ordered tables (registry.cpp), so
// the order of the run is the order of the tables.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchmark {
class State;
}  // namespace benchmark

namespace arbmath::selfcheck {

/// Handle of a running check or sub-check.
class T {
 public:
  /// Where the failures and log lines of a check go.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Failure(const std::string& checkName, const std::string& message) = 0;
    virtual void Log(const std::string& checkName, const std::string& line) = 0;
    virtual void SubCheckStarted(const std::string& name) = 0;
    virtual void SubCheckFinished(const std::string& name, bool failed) = 0;
    [[nodiscard]] virtual bool Verbose() const = 0;
  };

  T(std::string name, Sink& sink) : name_(std::move(name)), sink_(&sink) {}

  /// Full name of this check: "Parent/Sub" for a sub-check.
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  /// Whether this check or one of its sub-checks has failed.
  [[nodiscard]] bool Failed() const noexcept { return failed_; }

  /// Error report: records a failure; the check continues.
  template <class... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Error(fmt::format(format, std::forward<Args>(args)...));
  }
  void Error(const std::string& message);

  /// Fatal report: records a failure and ends this check or sub-check at once, even when
  /// called from a helper function; the parent and the other checks continue.
  template <class... Args>
  [[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
    Fatal(fmt::format(format, std::forward<Args>(args)...));
  }
  [[noreturn]] void Fatal(const std::string& message);

  /// Log line: shown when the check fails or on a verbose run.
  template <class... Args>
  void Logf(fmt::format_string<Args...> format, Args&&... args) {
    Log(fmt::format(format, std::forward<Args>(args)...));
  }
  void Log(const std::string& line);

  /// Sub-check: runs `fn` under `name` with a handle of its own and returns when it has
  /// finished; its failure fails this check. Returns whether it passed.
  bool Run(std::string_view name, const std::function<void(T&)>& fn);

  /// Assertion: records an error report showing both values when they differ.
  template <class E, class A>
  bool Equal(const E& expected, const A& actual, std::string_view message = {}) {
    if (expected == actual) return true;
    Error(fmt::format("Not equal:\n  expected: {}\n  actual  : {}{}{}", expected, actual,
                      message.empty() ? "" : "\n  ", message));
    return false;
  }

  /// Assertion: records an error report when `value` is empty.
  template <class V>
  bool NotEmpty(const V& value, std::string_view message = {}) {
    if (!std::empty(value)) return true;
    Error(fmt::format("Should not be empty, but was {}{}{}", Describe(value),
                      message.empty() ? "" : "\n  ", message));
    return false;
  }

  /// Runs `fn` as the body of this check: a fatal report inside it ends it quietly.
  void RunBody(const std::function<void(T&)>& fn);

 private:
  template <class V>
  static std::string Describe(const V& value) {
    if constexpr (fmt::is_formattable<V>::value) {
      return fmt::format("{}", value);
    } else {
      return "an empty value";
    }
  }

  std::string name_;
  Sink* sink_;
  bool failed_ = false;
};

/// Handle of a running benchmark or sub-benchmark.
class B {
 public:
  enum class Mode { kDiscover, kMeasure };

  /// `cpuTimerRunning` is shared by a benchmark and its sub-benchmarks: the CPU timer of
  /// the run is paused until the first timer reset.
  B(benchmark::State* state, Mode mode, std::string_view selectedSub, bool* cpuTimerRunning)
      : state_(state), mode_(mode), selectedSub_(selectedSub), cpuTimerRunning_(cpuTimerRunning) {}

  /// Iteration count chosen by the harness: the body runs the measured operation N times.
  /// The first call starts the measurement if no timer reset has (the loop's start).
  [[nodiscard]] std::int64_t N();

  /// Timer reset: the set-up done before it is not measured. The measurement starts at the
  /// first reset or the first call of N(), whichever comes first; a later reset does not
  /// discard what was measured in between.
  void ResetTimer();

  /// Sub-benchmark: runs `fn` under `name` ("Parent/Sub") with a handle and an iteration
  /// count of its own, measured from its own first timer reset or call of N(): neither the
  /// parent's set-up nor its own is measured.
  void Run(std::string_view name, const std::function<void(B&)>& fn);

  /// Ends the benchmark at once with `message` as its error.
  [[noreturn]] void Fatal(const std::string& message);

  /// Names of the sub-benchmarks met in discovery mode.
  [[nodiscard]] const std::vector<std::string>& SubNames() const noexcept { return subNames_; }

 private:
  benchmark::State* state_;
  Mode mode_;
  std::string_view selectedSub_;
  bool* cpuTimerRunning_;
  std::vector<std::string> subNames_;
};

/// Handle of a fuzz target: seeds of two signed 64-bit integers and the function to run.
class F {
 public:
  using Fn = std::function<void(T&, std::int64_t, std::int64_t)>;

  /// Adds one seed; seeds are run in the order added.
  void Add(std::int64_t val1, std::int64_t val2) { seeds_.emplace_back(val1, val2); }
  /// Registers the function that the harness runs on every seed (as a sub-check) and, when
  /// fuzzing is requested, on generated pairs.
  void Fuzz(Fn fn) { fn_ = std::move(fn); }

  [[nodiscard]] const std::vector<std::pair<std::int64_t, std::int64_t>>& Seeds() const noexcept {
    return seeds_;
  }
  [[nodiscard]] const Fn& Function() const noexcept { return fn_; }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> seeds_;
  Fn fn_;
};

struct CheckRow {
  std::string_view name;
  void (*fn)(T&);
};
struct BenchmarkRow {
  std::string_view name;
  void (*fn)(B&);
};
struct FuzzRow {
  std::string_view name;
  void (*fn)(F&);
};
struct ExampleRow {
  std::string_view name;
  void (*fn)();
};

struct Tables {
  std::span<const CheckRow> checks;
  std::span<const BenchmarkRow> benchmarks;
  std::span<const FuzzRow> fuzzTargets;
  std::span<const ExampleRow> examples;
};

/// Installs the counter of heap allocations made so far on the calling thread. The executable
/// that counts them (selfcheck) installs one before main; every benchmark then shows its
/// allocations per iteration, counted from the start of its measurement.
void SetAllocationCounter(std::uint64_t (*counter)() noexcept) noexcept;

/// Runs the harness on `tables` for the package `importPath` as the command line asks and
/// returns the process exit status (0 when everything selected passed).
[[nodiscard]] int Main(std::string_view importPath, const Tables& tables, int argc, char** argv);

/// Whether the libFuzzer flags of a fuzz request name inputs of their own (an argument that is
/// not a flag: a corpus directory or an input file). Without them, a run starts from the
/// target's committed corpus.
[[nodiscard]] bool NamesFuzzInputs(std::span<const std::string> flags);

/// The seed of a randomized check or test: the decimal value of the environment variable
/// ARBMATH_TEST_SEED when it holds one, else `fallback`. Runs repeat by default, and another
/// seed is one variable away; the check reports the seed it ran with when it fails.
[[nodiscard]] std::uint64_t TestSeed(std::uint64_t fallback);

/// Decodes the fixed fuzz input layout: two little-endian int64 values from the first 16
/// bytes, missing bytes read as zero.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> DecodeFuzzInput(const std::uint8_t* data,
                                                                    std::size_t size) noexcept;

}  // namespace arbmath::selfcheck
