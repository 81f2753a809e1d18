// The process-wide logger: one line per record on stderr with time, level, target and message.
// Filter from KESTRUNE_LOG, colour from KESTRUNE_LOG_STYLE. Any thread.
#pragma once
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Targets used across the program.
inline constexpr std::string_view kApp = "kestrune_client";

// A parsed filter: comma-separated directives, each a level, a target, or target=level.
// A target matches itself and its "::" descendants; the longest match wins; a bare level is
// the default; no directive at all means errors only, target directives without a bare level
// leave the other targets off. Level names ignore case. Invalid directives are ignored.
class Filter {
 public:
  static Filter parse(std::string_view spec);
  Level max_level(std::string_view target) const;

 private:
  Level default_ = Level::Error;
  std::vector<std::pair<std::string, Level>> targets_;
};

// Whether to colour: "always", "never", anything else is "auto" (colour only on a terminal).
bool use_colour(std::string_view style, bool is_terminal);

// Reads KESTRUNE_LOG and KESTRUNE_LOG_STYLE; called once by the program's start.
void init_from_env();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Tests: route records to `sink` instead of stderr and use `filter` (empty sink restores).
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_test_sink(Sink sink, std::string_view filter = "trace");

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}

}  // namespace base::log
