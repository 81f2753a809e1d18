// Replays inputs through a fuzz target without the fuzzing engine: every regular file of every
// folder named on the command line, in name order, goes to LLVMFuzzerTestOneInput once. A crash,
// a sanitizer report or a failed oracle (abort) fails the run; the file being fed is printed
// first, so the failing one is named.
//
//   fuzz_<target> [-timeout=N] folder...
//
// -timeout=N, libFuzzer's flag: an input still running after N seconds fails the run, as the
// engine stops on one, so a kept timeout-... reproducer fails its replay instead of passing
// slowly. Without it an input may take any time.
//
// Each input is handed over in a heap block of exactly its size, as libFuzzer hands it: from a
// std::string the byte past the end would be its terminating NUL (and a short input would lie
// inside the string object), so a one-byte over-read that the engine reports would replay
// clean, even under the address sanitizer.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Ends the process when one input runs past the limit. Its own thread, since the input's code
// may be blocked anywhere (a loop, a wait for a socket) and never return to look at a clock.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  void start(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    file_ = file;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
    changed_.notify_one();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!running_) {
        changed_.wait(lock);
      } else if (std::chrono::steady_clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
      } else {
        std::fprintf(stderr, "timeout: %s ran for more than %lld s\n", file_.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::filesystem::path file_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once every member above is set
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  std::unique_ptr<Watchdog> watchdog;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with("-timeout=")) {
      auto value = arg.substr(9);
      long long seconds = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) {
        std::fprintf(stderr, "-timeout takes whole seconds: %s\n", argv[i]);
        return 2;
      }
      // 0 is libFuzzer's "no limit".
      if (seconds > 0) watchdog = std::make_unique<Watchdog>(std::chrono::seconds(seconds));
      continue;
    }
    if (arg.starts_with('-')) {
      std::fprintf(stderr, "unknown flag %s (the replay knows -timeout=N)\n", argv[i]);
      return 2;
    }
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
    if (watchdog) watchdog->start(file);
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    if (watchdog) watchdog->stop();
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
