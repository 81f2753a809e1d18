/*
 * Holds the process's logging settings and turns them into lines on stderr. Filter::parse reads a
 * comma-separated spec of bare levels, bare targets and target=level items into a default level
 * plus per-target levels, and max_level picks the longest matching target. One State, guarded by a
 * mutex, holds the filter, the colour choice and an optional sink. init_from_env fills it from the
 * environment, enabled consults its filter, and write either hands the message to the sink or
 * prints a UTC-stamped line.
 */
#include "base/log.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/ascii.h"
#include "base/text.h"

namespace base::log {
namespace {

// Level names are matched without regard to case ("INFO" is "info").
std::optional<Level> parse_level(std::string_view s) {
  auto is = [s](std::string_view name) { return ascii::iequals(s, name); };
  if (is("off")) return Level::Off;
  if (is("error")) return Level::Error;
  if (is("warn")) return Level::Warn;
  if (is("info")) return Level::Info;
  if (is("debug")) return Level::Debug;
  if (is("trace")) return Level::Trace;
  return std::nullopt;
}

// The filter's blanks around items, targets and levels: spaces and tabs.
std::string_view trim_blanks(std::string_view s) { return trim(s, " \t"); }

// Only letters, digits, '_', ':' and '-' are allowed, and an empty target is refused; parse drops
// such items without an error.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(ascii::is_alnum(c) || c == '_' || c == ':' || c == '-')) return false;
  return true;
}

struct State {
  std::mutex mu;
  Filter filter = Filter::parse("");
  bool colour = false;
  Sink sink;
};

State& state() {
  // Never destroyed: detached threads may log while the process exits.
  static State* s = new State;
  return *s;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      // Names are padded to five characters so that the columns of successive lines line up.
      return "WARN ";
    case Level::Info:
      return "INFO ";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    default:
      return "";
  }
}

const char* level_colour(Level l) {
  switch (l) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    default:
      return "\x1b[35m";
  }
}

}  // namespace

Filter Filter::parse(std::string_view spec) {
  Filter f;
  bool bare_level = false;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    auto item = trim_blanks(spec.substr(0, comma));
    // Without a comma, npos makes the whole remainder the item and empties spec, which ends the
    // loop.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    // Blank items, as in "a,,b" or after a trailing comma, are skipped.
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(item)) {
        f.default_ = *l;
        bare_level = true;
      } else if (valid_target(item)) {
        // A bare target allows every level for that target.
        f.targets_.emplace_back(std::string(item), Level::Trace);
      }
      continue;
    }
    auto target = trim_blanks(item.substr(0, eq));
    auto level = parse_level(trim_blanks(item.substr(eq + 1)));
    // A bad level or target drops the whole directive silently: "net=loud" is ignored.
    if (!level || !valid_target(target)) continue;
    f.targets_.emplace_back(std::string(target), *level);
  }
  // Errors only is the rule for a filter without directives. Once the user named targets,
  // the others stay quiet unless a bare level says otherwise.
  if (!bare_level && !f.targets_.empty()) f.default_ = Level::Off;
  return f;
}

Level Filter::max_level(std::string_view target) const {
  Level best = default_;
  std::size_t best_len = 0;
  for (const auto& [t, l] : targets_) {
    // A prefix matches only at a "::" boundary: "net" covers "net::tcp" but not "network".
    bool matches = target == t || (target.size() > t.size() + 1 && target.starts_with(t) &&
                                   target.substr(t.size(), 2) == "::");
    // Later directives of the same length win, as the last word of the user.
    if (matches && t.size() >= best_len) {
      best = l;
      best_len = t.size();
    }
  }
  return best;
}

bool use_colour(std::string_view style, bool is_terminal) {
  if (style == "always") return true;
  if (style == "never") return false;
  return is_terminal;
}

void init_from_env() {
  const char* spec = std::getenv("KESTRUNE_LOG");
  const char* style = std::getenv("KESTRUNE_LOG_STYLE");
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.filter = Filter::parse(spec ? spec : "");
  // "always" and "never" force colour; any other style, an unset one included, follows whether
  // stderr is a terminal.
  s.colour = use_colour(style ? style : "auto", isatty(STDERR_FILENO) == 1);
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  auto& s = state();
  std::lock_guard lock(s.mu);
  // A message passes when its level does not exceed the target's maximum in the enum's order.
  return level <= s.filter.max_level(target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::unique_lock lock(s.mu);
  if (s.sink) {
    // The sink is copied and then called with the lock released, so a sink that logs or calls
    // enabled does not deadlock on the non-recursive mutex.
    auto sink = s.sink;
    lock.unlock();
    sink(level, target, message);
    return;
  }
  // UTC whatever the local zone (the stamp ends in "Z").
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  auto line = s.colour ? fmt::format("[{:%Y-%m-%dT%H:%M:%S}Z {}{}\x1b[0m \x1b[2m{}\x1b[0m] {}\n",
                                     utc, level_colour(level), level_name(level), target, message)
                       : fmt::format("[{:%Y-%m-%dT%H:%M:%S}Z {} {}] {}\n", utc, level_name(level),
                                     target, message);
  // Each line is flushed so that it reaches stderr before write returns.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_test_sink(Sink sink, std::string_view filter) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
  // The given filter applies only while a sink is set; clearing the sink resets to the empty-spec
  // filter, not to what init_from_env read.
  s.filter = Filter::parse(s.sink ? filter : "");
}

}  // namespace base::log
