#include <csignal>

#include "tools/arbmath/commands.hpp"

int main(int argc, char** argv) {
  // A reader that goes away makes writes fail with EPIPE, which the commands report, instead
  // of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return arbmath::cli::Main(argc, argv);
}
