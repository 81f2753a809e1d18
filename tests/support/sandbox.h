// Test helpers: environment variables set for one scope, a temporary folder whose environment
// changes (HOME, XDG_*, ...) are undone after the test, a fixed clock, a locale for one scope,
// and a capture of every log line. Test thread only, except the log record, which any thread may
// add to.
#pragma once
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/time.h"

namespace test_support {

// Sets or unsets environment variables for one scope; every one gets its old value (or
// absence) back, in reverse order, when `restore` runs or the scope ends.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { restore(); }

  // A value of nothing unsets the variable.
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
    return *this;
  }

  // Puts back what `set` changed; a second call does nothing.
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    saved_.clear();
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder below the system temp folder, removed with everything in it at the end,
// after the variables set through `set_env` have their old values back.
class FolderSandbox {
 public:
  // `prefix` names the folder ("<prefix>-XXXXXX"), so a leftover shows which suite left it.
  explicit FolderSandbox(std::string_view prefix) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~FolderSandbox() {
    env_.restore();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FolderSandbox(const FolderSandbox&) = delete;
  FolderSandbox& operator=(const FolderSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A value of nothing unsets the variable.
  void set_env(const std::string& name, std::optional<std::string> value) {
    env_.set(name, std::move(value));
  }
  // Puts back what `set_env` changed before the sandbox ends; a second call does nothing.
  void restore_env() { env_.restore(); }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

// The program's clock (base::now_timestamp, base::now_unix_secs) reads `now` for one scope;
// `set` moves it. The system clock comes back at the end.
class ScopedClock {
 public:
  explicit ScopedClock(std::int64_t now) : now_(std::make_shared<std::atomic<std::int64_t>>(now)) {
    base::set_clock_for_tests([now = now_] { return now->load(); });
  }
  ~ScopedClock() { base::set_clock_for_tests({}); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  void set(std::int64_t now) { now_->store(now); }

  // The system clock's reading, for what runs in another process (the command harness).
  static std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

// Single-byte locales in which <cctype> does not answer as ASCII does (scripts/setup makes them).
inline constexpr const char* kLatin1Locale = "fr_FR.ISO-8859-1";   // 0xE9 is a letter
inline constexpr const char* kTurkishLocale = "tr_TR.ISO-8859-9";  // "I" lower-cases to 0xFD

// Sizes in fake /proc, /sys and statvfs answers.
inline constexpr std::uint64_t kGiB = 1ull << 30;

// The C locale set from a name for one scope, as the shell sets it from the environment; the
// old one comes back at the end. False when the machine has no such locale.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  explicit operator bool() const { return active_; }

 private:
  std::string old_;
  bool active_ = false;
};

struct LogLine {
  base::log::Level level;
  std::string target;
  std::string message;
};

// Sends every log line that `filter` lets through (a level name, as for the logger) to a
// record instead of stderr while it lives. The record outlives the capture as long as a
// thread is still inside the sink, so a background thread that logs its last line while the
// test ends never touches a capture that is gone.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace") : record_(std::make_shared<Record>()) {
    base::log::set_test_sink(
        [record = record_](base::log::Level level, std::string_view target,
                           std::string_view message) {
          {
            std::lock_guard lock(record->mu);
            record->lines.push_back({level, std::string(target), std::string(message)});
          }
          record->cv.notify_all();
        },
        filter);
  }
  ~LogCapture() { base::log::set_test_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> logs() const {
    std::lock_guard lock(record_->mu);
    return record_->lines;
  }
  // Every line as "<target> <message>", in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : logs()) out.push_back(l.target + " " + l.message);
    return out;
  }
  // The messages at one level, of any target, in order.
  std::vector<std::string> messages(base::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : logs())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  // The messages of one target at one level, in order.
  std::vector<std::string> messages(base::log::Level level, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& l : logs())
      if (l.level == level && l.target == target) out.push_back(l.message);
    return out;
  }
  void clear_logs() {
    std::lock_guard lock(record_->mu);
    record_->lines.clear();
  }
  // Waits until `count` lines start with `prefix` (a guard against a hung test, not a timing
  // check). Background threads that log their last step are awaited this way so that none
  // outlives the test's environment.
  bool wait_for_log(std::string_view prefix, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(record_->mu);
    return record_->cv.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& l : record_->lines)
        if (l.message.starts_with(prefix)) ++n;
      return n >= count;
    });
  }

 private:
  struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<LogLine> lines;
  };
  std::shared_ptr<Record> record_;
};

// The lines of a text file, without their '\n'; empty when the file cannot be read.
inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  auto text = base::read_file(file);
  if (!text) return out;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\n', start);
    out.push_back(text->substr(start, end - start));
    start = end == std::string::npos ? text->size() : end + 1;
  }
  return out;
}

}  // namespace test_support
