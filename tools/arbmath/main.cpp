#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "internal/platform/gmp_memory.hpp"
#include "tools/arbmath/commands.hpp"
#include "tools/arbmath/input_limits.hpp"

namespace {

// GMP needed memory that neither the heap nor the reserve had: nothing can be answered now.
void OutOfMemory() noexcept {
  constexpr std::string_view kMessage = "arbmath: internal error: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
  std::_Exit(arbmath::cli::kExitLibraryError);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away makes writes fail with EPIPE, which the commands report, instead
  // of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  arbmath::platform::InstallGmpReserve(arbmath::cli::kGmpReserveBytes, &OutOfMemory);
  return arbmath::cli::Main(argc, argv);
}
