/*
 * Exercises the check harness on two levels. In-process tests run check bodies through a T wired
 * to a RecordingSink and compare the events it collected, or call the harness's small input
 * functions directly. The death tests go through RunHarness, which builds a command line and
 * tables for Main in a child process, and judge the child by its exit status and its stderr. What
 * a child must hand back beyond that travels through stderr or a report file, because its memory
 * is lost when it exits.
 */
#include "harness/harness.hpp"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace arbmath::selfcheck {
namespace {

// Records what a check reports, in order.
class RecordingSink final : public T::Sink {
 public:
  void Failure(const std::string& name, const std::string& message) override {
    events.push_back("fail " + name + ": " + message);
  }
  void Log(const std::string& name, const std::string& line) override {
    events.push_back("log " + name + ": " + line);
  }
  void SubCheckStarted(const std::string& name) override { events.push_back("run " + name); }
  void SubCheckFinished(const std::string& name, bool failed) override {
    events.push_back((failed ? "failed " : "ok ") + name);
  }
  [[nodiscard]] bool Verbose() const override { return false; }

  // Each callback adds one string that starts with its kind, so comparing the whole vector checks
  // the order across kinds as well as the text.
  std::vector<std::string> events;
};

// The fatal call sits one function below the sub-check's body, so ending the sub-check means
// leaving this caller's frame too, not just returning from the body.
void FailFromHelper(T& t) {
  t.Fatalf("helper gave up on {}", 42);
}

TEST(HarnessTest, FatalEndsOnlyItsOwnSubCheck) {
  RecordingSink sink;
  T t("Parent", sink);
  bool afterFatal = false;
  t.RunBody([&](T& parent) {
    EXPECT_FALSE(parent.Run("first", [&](T& sub) {
      sub.Logf("value {}", 1);
      FailFromHelper(sub);
      afterFatal = true;
    }));
    EXPECT_TRUE(parent.Run("second", [](T& sub) { sub.Log("fine"); }));
    parent.Errorf("continues after {}", "first");
  });
  EXPECT_FALSE(afterFatal);
  EXPECT_TRUE(t.Failed());
  // Sub-check names are the parent's name, a slash and their own. RunBody itself adds no "run" or
  // "ok" event for Parent, so its only entry is its own failure.
  EXPECT_EQ(sink.events, (std::vector<std::string>{
                             "run Parent/first",
                             "log Parent/first: value 1",
                             "fail Parent/first: helper gave up on 42",
                             "failed Parent/first",
                             "run Parent/second",
                             "log Parent/second: fine",
                             "ok Parent/second",
                             "fail Parent: continues after first",
                         }));
}

TEST(HarnessTest, FailedSubCheckFailsItsParent) {
  RecordingSink sink;
  T t("Parent", sink);
  // The parent reports nothing itself, so its failed state can come only from the sub-check. The
  // second T is the control: the same shape with a passing sub-check must stay unfailed.
  t.RunBody([](T& parent) { parent.Run("sub", [](T& sub) { sub.Error("bad"); }); });
  EXPECT_TRUE(t.Failed());
  T quiet("Quiet", sink);
  quiet.RunBody([](T& parent) { parent.Run("sub", [](T&) {}); });
  EXPECT_FALSE(quiet.Failed());
}

TEST(HarnessTest, AssertionsShowBothValues) {
  RecordingSink sink;
  T t("Check", sink);
  EXPECT_TRUE(t.Equal(std::string("x"), std::string("x")));
  EXPECT_FALSE(t.Equal(std::string("79228162514264337593543950336"), std::string("1"), "Q96"));
  EXPECT_TRUE(t.NotEmpty(std::string("2000")));
  EXPECT_FALSE(t.NotEmpty(std::string(), "text"));
  // Four assertions leave two events, as the two that hold report nothing. The count must stop the
  // test when wrong, because the elements are indexed next.
  ASSERT_EQ(sink.events.size(), 2U);
  EXPECT_EQ(
      sink.events[0],
      "fail Check: Not equal:\n  expected: 79228162514264337593543950336\n  actual  : 1\n  Q96");
  EXPECT_EQ(sink.events[1], "fail Check: Should not be empty, but was \n  text");
}

TEST(HarnessTest, FuzzInputLayout) {
  // Two 64-bit integers, low byte first: 01 followed by seven zero bytes reads as 1, and eight ff
  // bytes read as -1 in two's complement.
  const std::uint8_t bytes[16] = {1,    0,    0,    0,    0,    0,    0,    0,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(DecodeFuzzInput(bytes, 16), std::make_pair(std::int64_t{1}, std::int64_t{-1}));
  // Bytes beyond the end count as zero, so short input still decodes: the single byte 01 gives 1
  // and 0, and a null pointer with length 0 gives two zeros.
  EXPECT_EQ(DecodeFuzzInput(bytes, 1), std::make_pair(std::int64_t{1}, std::int64_t{0}));
  EXPECT_EQ(DecodeFuzzInput(nullptr, 0), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

// Tables of a package whose second check fails, to see the exit status the harness gives.
void Passes(T& t) {
  t.Log("passing");
}
void Fails(T& t) {
  t.Error("deliberate failure");
}
// RunHarness puts this target in the tables of every run, so its body accepts any pair; a failure
// here could change the exit statuses expected of the checks.
void NoSeedFailures(F& f) {
  f.Add(1, 2);
  f.Fuzz([](T&, std::int64_t, std::int64_t) {});
}
constexpr std::array kPassing = {CheckRow{"TestPasses", Passes}};
// The failing row follows a passing one, so an exit status of 1 shows that one failure among
// several checks is enough.
constexpr std::array kFailing = {CheckRow{"TestPasses", Passes}, CheckRow{"TestFails", Fails}};
constexpr std::array kFuzz = {FuzzRow{"FuzzNothing", NoSeedFailures}};

// A benchmark whose one sub-benchmark spends a quarter of a second on its set-up, before its
// timer reset, and then runs an empty loop.
void SlowSetUp(B& b) {
  b.Run("Sub", [](B& sb) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sb.ResetTimer();
    for (std::int64_t i = 0; i < sb.N(); ++i) benchmark::DoNotOptimize(i);
  });
}
constexpr std::array kSlowSetUp = {BenchmarkRow{"BenchmarkSlowSetUp", SlowSetUp}};

// The arguments are taken by value because argv points into these strings' own buffers, which must
// be writable and must live until Main returns.
int RunHarness(std::span<const CheckRow> checks, std::vector<std::string> args,
               std::span<const BenchmarkRow> benchmarks = {}) {
  std::vector<char*> argv{const_cast<char*>("selfcheck")};
  // GoogleTest is initialised already in this process: set the filter directly, so that
  // only the demo package's suite runs in the child, not this program's own tests.
  GTEST_FLAG_SET(filter, "demo.*");
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv ends with a null that argc does not count: {"--help"} makes three entries and an argc of
  // 2.
  argv.push_back(nullptr);
  const Tables tables{checks, benchmarks, kFuzz, {}};
  return Main("example/demo", tables, static_cast<int>(argv.size() - 1), argv.data());
}

TEST(HarnessDeathTest, ExitStatusIsTheHarnesss) {
  // EXPECT_EXIT runs its statement in a child, so neither the exit nor the changed filter reaches
  // this process. Status 0 means the checks passed, 1 that a check failed, and 2 that the request
  // itself was refused.
  EXPECT_EXIT(std::exit(RunHarness(kPassing, {})), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(RunHarness(kFailing, {})), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(std::exit(RunHarness(kPassing, {"--no-such-flag"})), testing::ExitedWithCode(2),
              "unknown argument \"--no-such-flag\"");
#ifndef ARBMATH_HAVE_LIBFUZZER
  EXPECT_EXIT(std::exit(RunHarness(kPassing, {"--fuzz=FuzzNothing"})), testing::ExitedWithCode(2),
              "no fuzzing engine");
#endif
  EXPECT_EXIT(std::exit(RunHarness(kPassing, {"--fuzz=FuzzMissing"})), testing::ExitedWithCode(2),
              "no fuzz target named \"FuzzMissing\"");
}

// The harness's own help, with the flags of every kind of run: GoogleTest's, Google
// Benchmark's and the fuzz requests'.
TEST(HarnessDeathTest, HelpShowsEveryKindOfRun) {
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        const int status = RunHarness(kPassing, {"--help"});
        std::fputs(testing::internal::GetCapturedStdout().c_str(), stderr);
        std::exit(status);
      },
      testing::ExitedWithCode(0),
      "--gtest_filter=PATTERN.*--benchmark_filter=REGEX.*--fuzz=NAME.*--replay=NAME");
}

TEST(HarnessTest, FuzzRequestStartsFromTheCommittedCorpusUnlessGivenInputs) {
  struct Case {
    std::vector<std::string> flags;
    bool namesInputs;
  };
  // An argument without a leading dash is an input, whether it is a directory or a single file;
  // options alone, or nothing, leave the committed corpus in use.
  const Case cases[] = {
      {{}, false},
      {{"-max_total_time=60", "-jobs=4"}, false},
      {{"-max_total_time=60", "corpus/"}, true},
      {{"crash-1234"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? std::string("no flags") : c.flags.back());
    EXPECT_EQ(NamesFuzzInputs(c.flags), c.namesInputs);
  }
}

// Set-up is never measured, in a sub-benchmark either: its measurement starts at its own timer
// reset. Read from the JSON report of one iteration, which the set-up would make a quarter of
// a second long; an empty iteration takes microseconds, even under a sanitizer.
TEST(HarnessDeathTest, SubBenchmarkSetUpIsNotMeasured) {
  // The process id in the name keeps test programs running at the same time from writing to the
  // same report.
  const std::string report =
      testing::TempDir() + "harness_bench_" + std::to_string(getpid()) + ".json";
  EXPECT_EXIT(std::exit(RunHarness(kPassing,
                                   {"--benchmark_filter=BenchmarkSlowSetUp", "--iterations=1",
                                    "--benchmark_out=" + report, "--benchmark_out_format=json"},
                                   kSlowSetUp)),
              testing::ExitedWithCode(0), "");
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(report.c_str());
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, so the
  // assertion below can show the report's text.
  const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << text.str();
  ASSERT_EQ(parsed["benchmarks"].size(), 1U) << text.str();
  const auto& run = parsed["benchmarks"][0];
  EXPECT_EQ(run["name"], "BenchmarkSlowSetUp/Sub/iterations:1");
  // The limit below is in nanoseconds, so the unit has to be settled first: 100e6 ns is 100 ms,
  // well under the 250 ms set-up.
  ASSERT_EQ(run["time_unit"], "ns");
  EXPECT_LT(run["real_time"].get<double>(), 100e6);
}

}  // namespace
}  // namespace arbmath::selfcheck
