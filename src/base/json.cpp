#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <vector>

namespace base {
namespace {

std::string strip_exception_prefix(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the message.
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos)
    what.remove_prefix(close + 2);
  return std::string(what);
}

// Nesting deeper than this is refused before parsing: writing, copying and comparing values
// recurse, so a hostile answer of a million '[' would otherwise end the process.
constexpr int kMaxDepth = 128;

// What one pass over the text finds before the parser sees it.
struct Scan {
  bool too_deep = false;
  // The parser takes a NUL byte for the end of the input, so `{}` NUL `garbage` would pass:
  // every byte must be looked at, and a NUL outside a string is an error of its own.
  bool nul_outside_string = false;
};

Scan scan(std::string_view text) {
  Scan out;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) out.too_deep = true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '\0') {
      out.nul_outside_string = true;
    }
    if (out.too_deep || out.nul_outside_string) break;
  }
  return out;
}

Result<Json> parse_checked(std::string_view text, const Json::parser_callback_t& cb) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  auto scanned = scan(text);
  if (scanned.too_deep) return fail("recursion limit exceeded");
  try {
    auto value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true);
    // The parser stopped at the NUL: a whole value lies before it, and bytes after it.
    if (scanned.nul_outside_string) return fail("trailing characters");
    return value;
  } catch (const Json::exception& e) {
    std::string_view what = e.what();
    // "...; last read: '{} x'; expected end of input" is a complete value with bytes after it
    // (not "unexpected end of input", which is a value cut short).
    if (what.ends_with("; expected end of input")) return fail("trailing characters");
    if (scanned.nul_outside_string) return fail("NUL byte outside a string");
    return fail(strip_exception_prefix(what));
  }
}

}  // namespace

Result<Json> parse_json_allow_duplicates(std::string_view text) {
  return parse_checked(text, nullptr);
}

Result<Json> parse_json(std::string_view text) {
  // Keys seen per open object; a repeated key fails the parse.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  Json::parser_callback_t cb = [&](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  auto v = parse_checked(text, cb);
  if (v && !duplicate.empty()) return fail(fmt::format("duplicate key `{}`", duplicate));
  return v;
}

std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump_compact(const OJson& v) {
  return v.dump(-1, ' ', false, OJson::error_handler_t::replace);
}
std::string dump_pretty(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string dump_pretty(const OJson& v) {
  return v.dump(2, ' ', false, OJson::error_handler_t::replace);
}

Result<std::string> dump_checked(const OJson& v) {
  try {
    return v.dump();
  } catch (const OJson::exception& e) {
    return fail(strip_exception_prefix(e.what()));
  }
}

Result<std::string> dump_pretty_checked(const OJson& v) {
  try {
    return v.dump(2);
  } catch (const OJson::exception& e) {
    return fail(strip_exception_prefix(e.what()));
  }
}

template <class To, class From>
static To convert(const From& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      To out = To::object();
      auto& members = out.template get_ref<typename To::object_t&>();
      if constexpr (std::is_same_v<To, OJson>) {
        // The keys of a value are distinct already: appended in turn, without the search of
        // every earlier key that the ordered map's insert makes (quadratic in the members).
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it)
          members.Container::emplace_back(it.key(), convert<To>(it.value()));
      } else {
        for (auto it = v.begin(); it != v.end(); ++it)
          members.emplace(it.key(), convert<To>(it.value()));
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      To out = To::array();
      for (const auto& e : v) out.push_back(convert<To>(e));
      return out;
    }
    case nlohmann::json::value_t::string:
      return To(v.template get<std::string>());
    case nlohmann::json::value_t::boolean:
      return To(v.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return To(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return To(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return To(v.template get<double>());
    case nlohmann::json::value_t::binary:
      return To(v.get_binary());
    default:
      return To(nullptr);
  }
}

OJson to_ordered(const Json& v) { return convert<OJson>(v); }
Json to_free(const OJson& v) { return convert<Json>(v); }

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", dump_compact(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

float to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from there on, rounding to nearest (ties to
  // even, and the largest float is odd) gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (value >= kOverflow) return kInf;
  if (value <= -kOverflow) return -kInf;
  if (std::fabs(value) > kMax)
    return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return static_cast<float>(value);
}

double f32_as_written(float value) {
  if (!std::isfinite(value)) return value;
  // to_chars gives the shortest text that reads back as this float; read as a double, that
  // text is again the shortest form of the double, so the writer prints it unchanged.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  double out = value;
  if (ec == std::errc()) std::from_chars(text, end, out);
  return out;
}

}  // namespace base
