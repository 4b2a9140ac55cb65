// Replays saved fuzz inputs through a target's LLVMFuzzerTestOneInput in builds without a
// fuzzing engine. Arguments are files or directories (every regular file in them, in name
// order). A target reports a finding by aborting, which fails the run; a run that finds no
// input at all fails too, so that a missing corpus is not mistaken for a clean one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& argument) {
  std::error_code error;
  if (!fs::is_directory(argument, error)) return {argument};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& file : Inputs(argv[i])) {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(file, error);
      std::ifstream in(file, std::ios::binary);
      std::vector<std::uint8_t> data(error ? 0 : static_cast<std::size_t>(size));
      if (error || !in.read(reinterpret_cast<char*>(data.data()),
                            static_cast<std::streamsize>(data.size()))) {
        (void)std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      // Named first, so that the input of a finding is known even when the target aborts.
      (void)std::fprintf(stderr, "replaying %s\n", file.c_str());
      (void)LLVMFuzzerTestOneInput(data.data(), data.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    (void)std::fputs("no inputs to replay\n", stderr);
    return 1;
  }
  (void)std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
