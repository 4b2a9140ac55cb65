#include "harness/harness.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef ARBMATH_HAVE_LIBFUZZER
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv,
                                   int (*callback)(const std::uint8_t* data, std::size_t size));
#endif

namespace arbmath::selfcheck {

namespace {

// Thrown by a fatal report and caught by the check or sub-check that it ends. It never
// leaves the harness.
struct FatalStop {};

}  // namespace

// ------------------------------------------------------------------------------ T

void T::Error(const std::string& message) {
  failed_ = true;
  sink_->Failure(name_, message);
}

void T::Fatal(const std::string& message) {
  Error(message);
  throw FatalStop{};
}

void T::Log(const std::string& line) {
  sink_->Log(name_, line);
}

void T::RunBody(const std::function<void(T&)>& fn) {
  try {
    fn(*this);
  } catch (const FatalStop&) {
    // The fatal report has been recorded; the check ends here.
  }
}

bool T::Run(std::string_view name, const std::function<void(T&)>& fn) {
  T sub(fmt::format("{}/{}", name_, name), *sink_);
  sink_->SubCheckStarted(sub.name_);
  sub.RunBody(fn);
  sink_->SubCheckFinished(sub.name_, sub.failed_);
  if (sub.failed_) failed_ = true;
  return !sub.failed_;
}

// ------------------------------------------------------------------------------ B

namespace {

std::uint64_t (*allocationCounter)() noexcept = nullptr;
// The allocation count when the running benchmark's measurement started.
std::uint64_t allocationsAtStart = 0;
// Fixed iteration count (--iterations=N), 0 for Google Benchmark's own choice.
std::int64_t fixedIterations = 0;

}  // namespace

void SetAllocationCounter(std::uint64_t (*counter)() noexcept) noexcept {
  allocationCounter = counter;
}

std::int64_t B::N() {
  if (mode_ != Mode::kMeasure || !selectedSub_.empty()) return 0;
  ResetTimer();
  return state_->max_iterations;
}

void B::ResetTimer() {
  if (mode_ == Mode::kMeasure && !*cpuTimerRunning_) {
    if (allocationCounter != nullptr) allocationsAtStart = allocationCounter();
    state_->ResumeTiming();
    *cpuTimerRunning_ = true;
  }
}

void B::Run(std::string_view name, const std::function<void(B&)>& fn) {
  if (mode_ == Mode::kDiscover) {
    subNames_.emplace_back(name);
    return;
  }
  if (name != selectedSub_) return;
  // The parent's set-up is done; the sub-benchmark's own set-up is not measured either: its
  // measurement starts at its first timer reset or its first N(), the loop's start. Starting
  // it here would count that set-up, which a later reset cannot take back.
  B sub(state_, Mode::kMeasure, {}, cpuTimerRunning_);
  fn(sub);
}

void B::Fatal(const std::string& message) {
  if (state_ != nullptr) state_->SkipWithError(message.c_str());
  throw FatalStop{};
}

// ------------------------------------------------------------------------------ fuzz input

std::pair<std::int64_t, std::int64_t> DecodeFuzzInput(const std::uint8_t* data,
                                                      std::size_t size) noexcept {
  std::uint8_t bytes[16] = {};
  if (size > 0) std::memcpy(bytes, data, std::min<std::size_t>(size, sizeof bytes));
  std::uint64_t words[2] = {};
  for (std::size_t i = 0; i < 16; ++i) {
    words[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
  }
  return {static_cast<std::int64_t>(words[0]), static_cast<std::int64_t>(words[1])};
}

std::uint64_t TestSeed(std::uint64_t fallback) {
  const char* text = std::getenv("ARBMATH_TEST_SEED");
  if (text == nullptr) return fallback;
  const std::string_view digits(text);
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
  return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? seed
                                                                                         : fallback;
}

namespace {

// ------------------------------------------------------------------------------ sinks

// Reports into GoogleTest: failures are test part results of the running check; sub-checks
// get RUN/OK/FAILED lines of their own; log lines are printed when the check fails or on a
// verbose run.
class GTestSink final : public T::Sink {
 public:
  explicit GTestSink(bool verbose) : verbose_(verbose) {}

  void Failure(const std::string& checkName, const std::string& message) override {
    GTEST_MESSAGE_AT_(checkName.c_str(), -1, message.c_str(),
                      ::testing::TestPartResult::kNonFatalFailure);
  }
  void Log(const std::string& checkName, const std::string& line) override {
    std::string text = fmt::format("    {}: {}\n", checkName, line);
    if (verbose_) {
      std::fputs(text.c_str(), stdout);
    } else {
      pendingLogs_ += text;
    }
  }
  void SubCheckStarted(const std::string& name) override {
    fmt::print("[ RUN      ] {}\n", name);
    std::fflush(stdout);
  }
  void SubCheckFinished(const std::string& name, bool failed) override {
    fmt::print("{} {}\n", failed ? "[  FAILED  ]" : "[       OK ]", name);
  }
  [[nodiscard]] bool Verbose() const override { return verbose_; }

  void EndCheck(bool failed) {
    if (failed) std::fputs(pendingLogs_.c_str(), stdout);
    pendingLogs_.clear();
  }

 private:
  bool verbose_;
  std::string pendingLogs_;
};

// Collects failures of one fuzz input; they are printed before the input is reported.
class FuzzSink final : public T::Sink {
 public:
  void Failure(const std::string& checkName, const std::string& message) override {
    failures_ += fmt::format("{}: {}\n", checkName, message);
  }
  void Log(const std::string& checkName, const std::string& line) override {
    logs_ += fmt::format("    {}: {}\n", checkName, line);
  }
  void SubCheckStarted(const std::string& /*name*/) override {}
  void SubCheckFinished(const std::string& /*name*/, bool /*failed*/) override {}
  [[nodiscard]] bool Verbose() const override { return false; }

  [[nodiscard]] const std::string& Failures() const { return failures_; }
  [[nodiscard]] const std::string& Logs() const { return logs_; }

 private:
  std::string failures_;
  std::string logs_;
};

// ------------------------------------------------------------------------------ checks

class CheckTest final : public ::testing::Test {
 public:
  CheckTest(std::string name, std::function<void(T&)> body, GTestSink& sink)
      : name_(std::move(name)), body_(std::move(body)), sink_(&sink) {}

  void TestBody() override {
    T t(name_, *sink_);
    t.RunBody(body_);
    sink_->EndCheck(t.Failed());
  }

 private:
  std::string name_;
  std::function<void(T&)> body_;
  GTestSink* sink_;
};

void RegisterCheck(std::string_view suite, std::string_view name, std::function<void(T&)> body,
                   GTestSink& sink) {
  const std::string testName(name);
  ::testing::RegisterTest(std::string(suite).c_str(), testName.c_str(), nullptr, nullptr, __FILE__,
                          __LINE__,
                          [testName, body = std::move(body), &sink]() -> ::testing::Test* {
                            return new CheckTest(testName, body, sink);
                          });
}

// Each fuzz target is a check whose sub-checks are its seeds.
void RunSeeds(T& t, const FuzzRow& row) {
  F f;
  row.fn(f);
  if (!f.Function()) t.Fatal("fuzz target registered no function");
  for (std::size_t i = 0; i < f.Seeds().size(); ++i) {
    const auto seed = f.Seeds()[i];
    t.Run(fmt::format("seed#{}", i), [&](T& sub) { f.Function()(sub, seed.first, seed.second); });
  }
}

// ------------------------------------------------------------------------------ benchmarks

void RunBenchmark(benchmark::State& state, void (*fn)(B&), const std::string& sub) {
  // One batch of exactly N iterations, with the timer paused until the handle's first
  // timer reset, so that set-up is never measured.
  while (state.KeepRunningBatch(state.max_iterations)) {
    state.PauseTiming();
    bool timerRunning = false;
    B b(&state, B::Mode::kMeasure, sub, &timerRunning);
    try {
      fn(b);
    } catch (const FatalStop&) {
      return;
    }
    if (!timerRunning) state.ResumeTiming();
    if (allocationCounter != nullptr && timerRunning) {
      const auto allocations = static_cast<double>(allocationCounter() - allocationsAtStart);
      state.counters["allocs"] =
          benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
    }
  }
}

void RegisterBenchmarks(const Tables& tables) {
  for (const BenchmarkRow& row : tables.benchmarks) {
    B discover(nullptr, B::Mode::kDiscover, {}, nullptr);
    try {
      row.fn(discover);
    } catch (const FatalStop&) {
      // Its set-up failed; registered as it is, it reports the failure when it runs.
    }
    std::vector<std::string> subs = discover.SubNames();
    if (subs.empty()) subs.emplace_back();
    for (const std::string& sub : subs) {
      const std::string name =
          sub.empty() ? std::string(row.name) : fmt::format("{}/{}", row.name, sub);
      benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(
          name.c_str(),
          [fn = row.fn, sub](benchmark::State& state) { RunBenchmark(state, fn, sub); });
      if (fixedIterations > 0) registered->Iterations(fixedIterations);
    }
  }
}

// ------------------------------------------------------------------------------ fuzzing

const FuzzRow* activeFuzzTarget = nullptr;
F activeFuzzHandle;

// Runs the active target on one input; a failure is printed with the decoded pair.
bool RunFuzzInput(const std::uint8_t* data, std::size_t size) {
  const auto input = DecodeFuzzInput(data, size);
  const std::int64_t val1 = input.first;
  const std::int64_t val2 = input.second;
  FuzzSink sink;
  T t(std::string(activeFuzzTarget->name), sink);
  t.RunBody([&](T& handle) { activeFuzzHandle.Function()(handle, val1, val2); });
  if (t.Failed()) {
    std::fprintf(stderr, "%s(%lld, %lld) failed:\n%s%s",
                 std::string(activeFuzzTarget->name).c_str(), static_cast<long long>(val1),
                 static_cast<long long>(val2), sink.Failures().c_str(), sink.Logs().c_str());
  }
  return !t.Failed();
}

[[maybe_unused]] int FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (!RunFuzzInput(data, size)) std::abort();  // a finding: libFuzzer records the input
  return 0;
}

// The row of `target`, or nullptr after printing the known targets.
const FuzzRow* FindTarget(const Tables& tables, std::string_view target) {
  const auto it = std::find_if(tables.fuzzTargets.begin(), tables.fuzzTargets.end(),
                               [&](const FuzzRow& row) { return row.name == target; });
  if (it != tables.fuzzTargets.end()) return &*it;
  std::string known;
  for (const FuzzRow& row : tables.fuzzTargets) known += fmt::format(" {}", row.name);
  fmt::print(stderr, "selfcheck: no fuzz target named \"{}\"; known targets:{}\n", target, known);
  return nullptr;
}

// Makes `row` the active fuzz target; false (with a message) when it registers no function.
bool Activate(const FuzzRow& row) {
  activeFuzzTarget = &row;
  row.fn(activeFuzzHandle);
  if (!activeFuzzHandle.Function()) {
    fmt::print(stderr, "selfcheck: fuzz target {} registered no function\n", row.name);
    return false;
  }
  return true;
}

// Runs `target` on saved inputs: files, or every regular file of a directory in name order.
// Fails when an input fails or when there is no input at all (a missing corpus).
int ReplayInputs(const Tables& tables, std::string_view target, std::span<char* const> paths) {
  namespace fs = std::filesystem;
  const FuzzRow* row = FindTarget(tables, target);
  if (row == nullptr || !Activate(*row)) return 2;
  std::vector<fs::path> files;
  for (const char* path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.emplace_back(path);
      continue;
    }
    std::vector<fs::path> inDirectory;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file(error)) inDirectory.push_back(entry.path());
    }
    std::sort(inDirectory.begin(), inDirectory.end());
    files.insert(files.end(), inDirectory.begin(), inDirectory.end());
  }
  if (files.empty()) {
    fmt::print(stderr, "selfcheck: no inputs to replay for {}\n", target);
    return 1;
  }
  int failed = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      fmt::print(stderr, "selfcheck: cannot read {}\n", file.string());
      return 1;
    }
    if (!RunFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
      fmt::print(stderr, "  input: {}\n", file.string());
      ++failed;
    }
  }
  fmt::print("{}: replayed {} inputs, {} failed\n", target, files.size(), failed);
  return failed == 0 ? 0 : 1;
}

int RunFuzzer(const Tables& tables, std::string_view target, std::vector<std::string>&& args) {
  const FuzzRow* row = FindTarget(tables, target);
  if (row == nullptr) return 2;
#ifdef ARBMATH_HAVE_LIBFUZZER
  if (!Activate(*row)) return 2;
  // A run starts from the committed corpus; what it finds goes to a directory of its own, so
  // that the committed one changes only when someone copies a finding into it.
  const std::string corpus = fmt::format("{}/{}", ARBMATH_FUZZ_CORPUS_DIR, target);
  std::error_code error;
  if (!NamesFuzzInputs(std::span(args).subspan(1)) &&
      std::filesystem::is_directory(corpus, error)) {
    std::string found =
        (std::filesystem::temp_directory_path(error) / fmt::format("selfcheck-{}-XXXXXX", target))
            .string();
    if (::mkdtemp(found.data()) == nullptr) {
      fmt::print(stderr, "selfcheck: cannot make a directory for the inputs found\n");
      return 2;
    }
    fmt::print(stderr, "selfcheck: fuzzing {} from {}; new inputs go to {}\n", target, corpus,
               found);
    args.push_back(found);
    args.push_back(corpus);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvData = argv.data();
  return LLVMFuzzerRunDriver(&argc, &argvData, FuzzOne);
#else
  (void)args;
  fmt::print(stderr,
             "selfcheck: this build has no fuzzing engine; configure and build with the 'fuzz' "
             "preset (clang 14 with libFuzzer) to run --fuzz={}\n",
             target);
  return 2;
#endif
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void PrintHelp(std::string_view importPath) {
  fmt::print(
      "selfcheck: checks, benchmarks and fuzz targets of {}\n"
      "  (no arguments)                 run every check\n"
      "  --gtest_filter=PATTERN         run the checks whose names match\n"
      "  --gtest_list_tests             list the checks\n"
      "  --verbose                      show log lines of passing checks too\n"
      "  --benchmark_filter=REGEX       run the benchmarks whose names match ('.' for all)\n"
      "  --benchmark_list_tests         list the benchmarks\n"
      "  --iterations=N                 run each benchmark exactly N iterations, once\n"
      "  --fuzz=NAME [libFuzzer flags]  fuzz a target (fuzz build only), from its committed\n"
      "                                 corpus unless a corpus directory is given\n"
      "  --replay=NAME PATH...          run a fuzz target on saved inputs (files or\n"
      "                                 directories of them)\n"
      "The other flags of GoogleTest (--gtest_*) and Google Benchmark (--benchmark_*) apply.\n",
      importPath);
}

}  // namespace

bool NamesFuzzInputs(std::span<const std::string> flags) {
  return std::any_of(flags.begin(), flags.end(),
                     [](const std::string& flag) { return !HasPrefix(flag, "-"); });
}

int Main(std::string_view importPath, const Tables& tables, int argc, char** argv) {
  // A fuzz request hands everything after it to libFuzzer, which reads its own options.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (HasPrefix(arg, "--fuzz=")) {
      std::vector<std::string> fuzzArgs{argv[0]};
      for (int j = 1; j < argc; ++j) {
        if (j != i) fuzzArgs.emplace_back(argv[j]);
      }
      return RunFuzzer(tables, arg.substr(std::strlen("--fuzz=")), std::move(fuzzArgs));
    }
    if (HasPrefix(arg, "--replay=")) {
      if (i != 1) {
        fmt::print(stderr, "selfcheck: --replay=NAME comes first, the inputs after it\n");
        return 2;
      }
      return ReplayInputs(tables, arg.substr(std::strlen("--replay=")),
                          std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
  }

  bool benchmarksRequested = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (HasPrefix(arg, "--benchmark_filter") || HasPrefix(arg, "--benchmark_list_tests")) {
      benchmarksRequested = true;
    }
    // Before Google Benchmark reads the flags: it answers --help with its own flags alone.
    if (arg == "--help" || arg == "-h") {
      PrintHelp(importPath);
      return 0;
    }
  }

  benchmark::Initialize(&argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (HasPrefix(arg, "--iterations=")) {
      const std::string_view digits = arg.substr(std::strlen("--iterations="));
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), fixedIterations);
      if (error != std::errc() || end != digits.data() + digits.size() || fixedIterations <= 0) {
        fmt::print(stderr, "selfcheck: --iterations needs a positive count, got \"{}\"\n", digits);
        return 2;
      }
    } else {
      fmt::print(stderr, "selfcheck: unknown argument \"{}\" (see --help)\n", arg);
      return 2;
    }
  }

  if (benchmarksRequested) {
    RegisterBenchmarks(tables);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  // The suite is the package's last path element, so checks are selected as "math.TestX".
  const std::string_view suite = importPath.substr(importPath.rfind('/') + 1);
  static GTestSink sink(verbose);
  for (const CheckRow& row : tables.checks) RegisterCheck(suite, row.name, row.fn, sink);
  for (const FuzzRow& row : tables.fuzzTargets) {
    RegisterCheck(
        suite, row.name, [&row](T& t) { RunSeeds(t, row); }, sink);
  }
  // Examples are compiled, never run: the harness reports nothing for them.
  fmt::print("selfcheck: {}\n", importPath);
  std::fflush(stdout);
  return RUN_ALL_TESTS();
}

}  // namespace arbmath::selfcheck
