// Replays inputs through a fuzz target without the fuzzing engine: every regular file of every
// folder named on the command line, in name order, goes to LLVMFuzzerTestOneInput once. A crash,
// a sanitizer report or a failed oracle (abort) fails the run; the file being fed is printed
// first, so the failing one is named.
//
// Each input is handed over in a heap block of exactly its size, as libFuzzer hands it: from a
// std::string the byte past the end would be its terminating NUL (and a short input would lie
// inside the string object), so a one-byte over-read that the engine reports would replay
// clean, even under the address sanitizer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path dir(argv[i]);
    if (!std::filesystem::is_directory(dir, ec)) continue;  // a folder without inputs yet
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    if (ec) {
      std::fprintf(stderr, "cannot list %s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 2;
    }
    // Even an empty input gets a block of its own: reading any byte of it is an over-read.
    auto exact = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    std::fprintf(stderr, "replay %s\n", file.c_str());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
