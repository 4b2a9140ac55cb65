#pragma once

// Runs the built `arbmath` tool as a user would, for the tests of its subcommands: command
// lines and standard input in, standard output, standard error and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace arbmath::cli::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class TempFile {
 public:
  TempFile() {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) std::abort();
    ::close(fd);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }

  [[nodiscard]] const char* Path() const { return path_.c_str(); }
  void Write(std::string_view data) const {
    std::ofstream(path_, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  [[nodiscard]] std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_ = ::testing::TempDir() + "arbmath_cli_test.XXXXXX";
};

// Runs the tool with `args` and `input` on standard input; files in between, so that no pipe
// can fill up and stall either side.
// `outPath` replaces standard output by another file (its contents are then not read).
inline Outcome RunTool(std::vector<std::string> args, std::string_view input = {},
                       const char* outPath = nullptr) {
  const TempFile in;
  const TempFile out;
  const TempFile err;
  in.Write(input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.Path(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath != nullptr ? outPath : out.Path(),
                                   O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.Path(), O_WRONLY | O_TRUNC, 0);
  args.insert(args.begin(), ARBMATH_CLI_PATH);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, ARBMATH_CLI_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid) {
      outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = out.Read();
  outcome.err = err.Read();
  return outcome;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A command line and everything it must print.
struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

inline void ExpectCommands(const std::vector<CommandCase>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const Outcome outcome = RunTool(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace arbmath::cli::testing
