// JSON for the whole program: strict parsing, typed decoding with readable error texts,
// and records whose members are listed once for both writing (declared order) and strict
// reading. Any thread.
//
// A record lists its members in a static `fields()`:
//
//   struct PendingSendTask {
//     std::string task_id;
//     std::int64_t file_count = 0;
//     std::optional<std::string> target_pubkey;
//     static constexpr auto fields() {
//       return std::tuple{base::field("task_id", &PendingSendTask::task_id),
//                         base::field("file_count", &PendingSendTask::file_count),
//                         base::field("target_pubkey", &PendingSendTask::target_pubkey)};
//     }
//   };
//
// `field` is required (std::optional members: absent or null give none); `field_default`
// takes the member's default only when absent (null is refused); `field_skip_none` is an
// optional member that is left out of the written object when none.
// Reading accepts an object with the named members (others ignored) or an array of the
// members in declared order.
//
// An enum travels as one of its names: declare `constexpr auto json_names(E)` next to it
// (found by lookup in the enum's namespace), giving an array of {value, "Name"} pairs.
// Reading compares names exactly; an unknown name is an error.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace base {

// Free values: objects keep their members sorted by name (request bodies, passed-through
// cloud values).
using Json = nlohmann::json;
// Values written from records: members in declared order.
using OJson = nlohmann::ordered_json;

// ---- text <-> value --------------------------------------------------------------------

// Strict parse: a byte-order mark, a duplicated key in any object, and trailing bytes are
// errors, as is anything that is not JSON.
Result<Json> parse_json(std::string_view text);
// As parse_json, but a repeated key is no error: the last one wins. For answers that are
// read as plain values first (a record read from the value is still checked member by member).
Result<Json> parse_json_allow_duplicates(std::string_view text);

// Compact text; invalid UTF-8 in strings is replaced (U+FFFD), never thrown.
std::string dump_compact(const Json& value);
std::string dump_compact(const OJson& value);
// Two-space indent, no trailing newline; invalid UTF-8 replaced.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OJson& value);
// Compact text, refusing invalid UTF-8 with the writer's error text.
Result<std::string> dump_checked(const OJson& value);
// Two-space indent, refusing invalid UTF-8 with the writer's error text.
Result<std::string> dump_pretty_checked(const OJson& value);

// Converts a free value to an ordered one (members stay sorted by name).
OJson to_ordered(const Json& value);
Json to_free(const OJson& value);

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"",
// "sequence", "map": how a value is named in mismatch texts.
std::string describe_unexpected(const Json& value);

// ---- 32-bit floats ---------------------------------------------------------------------

// A JSON number as a 32-bit float: rounded to the nearest one, and infinite beyond the f32
// range (a cast from an out-of-range double would be undefined behaviour).
float to_f32(double value);
// The double whose shortest text is the float's own shortest text (0.85f gives 0.85, not
// 0.85000002384185791), so that a record's f32 member is written in its shortest decimal form.
// Infinity stays infinite, which the writer turns into null. Independent of the C locale.
double f32_as_written(float value);

// ---- record fields ---------------------------------------------------------------------

enum class Presence { Required, Default, Optional };

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  Presence presence;
  bool skip_none;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, is_optional<M>::value ? Presence::Optional : Presence::Required, false};
}
template <class C, class M>
constexpr Field<C, M> field_default(std::string_view name, M C::*member) {
  return {name, member, Presence::Default, false};
}
template <class C, class M>
constexpr Field<C, M> field_skip_none(std::string_view name, M C::*member) {
  static_assert(is_optional<M>::value, "field_skip_none needs an optional member");
  return {name, member, Presence::Optional, true};
}

template <class T>
concept Record = requires {
  T::fields();
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T v) {
  json_names(v);
};

// The name of an enum value ("" for a value without one).
template <NamedEnum E>
constexpr std::string_view enum_name(E value) {
  for (const auto& [v, name] : json_names(E{}))
    if (v == value) return name;
  return {};
}

// ---- encoding --------------------------------------------------------------------------

template <class T>
OJson to_json(const T& value);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

template <class T>
OJson to_json(const T& value) {
  if constexpr (Record<T>) {
    OJson out = OJson::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = value.*(f.member);
                if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value) {
                  if (!m && f.skip_none) return;
                }
                out[std::string(f.name)] = to_json(m);
              }(),
              ...);
        },
        T::fields());
    return out;
  } else if constexpr (is_optional<T>::value) {
    return value ? to_json(*value) : OJson(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    OJson out = OJson::array();
    for (const auto& e : value) out.push_back(to_json(e));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    OJson out = OJson::object();
    for (const auto& [k, v] : value) out[k] = to_json(v);
    return out;
  } else if constexpr (std::is_same_v<T, Json>) {
    return to_ordered(value);
  } else if constexpr (std::is_same_v<T, OJson>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    return OJson(f32_as_written(value));
  } else if constexpr (NamedEnum<T>) {
    return OJson(std::string(enum_name(value)));
  } else if constexpr (std::is_floating_point_v<T>) {
    return OJson(static_cast<double>(value));
  } else {
    return OJson(value);
  }
}

// ---- decoding --------------------------------------------------------------------------

template <class T>
Result<T> from_json(const Json& value);

namespace detail {
template <class T>
constexpr const char* expected_name() {
  if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else
    return "a value";
}

inline std::string mismatch(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

template <class T>
Result<T> decode_integer(const Json& v) {
  using L = std::numeric_limits<T>;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(L::max()))
      return fail(fmt::format("invalid value: integer `{}`, expected {}", u, expected_name<T>()));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The text "-0" is read as the signed integer 0: it is the integer 0, not a negative one.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(L::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", i, expected_name<T>()));
      return static_cast<T>(i);
    } else {
      if (i < static_cast<std::int64_t>(L::min()) || i > static_cast<std::int64_t>(L::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", i, expected_name<T>()));
      return static_cast<T>(i);
    }
  }
  return fail(mismatch(v, expected_name<T>()));
}

template <class T, std::size_t... I, class Tuple>
Result<T> decode_record_array(const Json& v, const Tuple& fs, std::index_sequence<I...>);
}  // namespace detail

template <class T>
Result<T> from_json(const Json& v) {
  if constexpr (Record<T>) {
    constexpr auto fs = T::fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fs)>;
    T out{};
    std::string err;
    auto read_member = [&](const auto& f, const Json* m) -> bool {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (m == nullptr) {
        if (f.presence == Presence::Required) {
          err = fmt::format("missing field `{}`", f.name);
          return false;
        }
        return true;  // default or none
      }
      if constexpr (is_optional<M>::value) {
        if (m->is_null()) return true;
      }
      auto r = from_json<M>(*m);
      if (!r) {
        err = r.error();
        return false;
      }
      out.*(f.member) = std::move(*r);
      return true;
    };
    if (v.is_object()) {
      bool ok = std::apply(
          [&](const auto&... f) {
            return ([&] {
              auto it = v.find(std::string(f.name));
              return read_member(f, it == v.end() ? nullptr : &*it);
            }() && ...);
          },
          fs);
      if (!ok) return fail(err);
      return out;
    }
    if (v.is_array()) {
      std::size_t i = 0;
      bool ok = std::apply(
          [&](const auto&... f) {
            return ([&] {
              const Json* m = i < v.size() ? &v[i] : nullptr;
              ++i;
              if (m == nullptr && f.presence == Presence::Required) {
                err =
                    fmt::format("invalid length {}, expected struct with {} elements", v.size(), n);
                return false;
              }
              return read_member(f, m);
            }() && ...);
          },
          fs);
      if (!ok) return fail(err);
      if (v.size() > n)
        return fail(
            fmt::format("invalid length {}, expected struct with {} elements", v.size(), n));
      return out;
    }
    return fail(detail::mismatch(v, "a map"));
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = from_json<typename T::value_type>(v);
    if (!r) return fail(r.error());
    return T{std::move(*r)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return fail(detail::mismatch(v, "a sequence"));
    T out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = from_json<typename T::value_type>(e);
      if (!r) return fail(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!v.is_object()) return fail(detail::mismatch(v, "a map"));
    T out;
    for (const auto& [k, e] : v.items()) {
      auto r = from_json<typename T::mapped_type>(e);
      if (!r) return fail(r.error());
      out.emplace(k, std::move(*r));
    }
    return out;
  } else if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, OJson>) {
    return to_ordered(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(detail::mismatch(v, "a string"));
    return v.get<std::string>();
  } else if constexpr (NamedEnum<T>) {
    if (!v.is_string()) return fail(detail::mismatch(v, "a variant name"));
    const auto& text = v.get_ref<const std::string&>();
    std::string expected;
    for (const auto& [value, name] : json_names(T{})) {
      if (text == name) return value;
      expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
    }
    return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(detail::mismatch(v, "a boolean"));
    return v.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return fail(detail::mismatch(v, detail::expected_name<T>()));
    if constexpr (std::is_same_v<T, float>)
      return to_f32(v.get<double>());
    else
      return v.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::decode_integer<T>(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

// Parses `text` strictly and reads it as T.
template <class T>
Result<T> parse_as(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return fail(v.error());
  return from_json<T>(*v);
}

// Member `key` of an object read as T; absent gives nothing, a mismatch an error.
template <class T>
Result<std::optional<T>> member_as(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::optional<T>{};
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return std::optional<T>{};
  auto r = from_json<T>(*it);
  if (!r) return fail(r.error());
  return std::optional<T>{std::move(*r)};
}

// Member `key` of an object when it reads as T; nothing when absent, mismatched or when `obj`
// is no object. For answers whose members are each optional and taken only when well formed.
template <class T>
std::optional<T> member_if(const Json& obj, std::string_view key) {
  auto r = member_as<T>(obj, key);
  return r ? std::move(*r) : std::nullopt;
}

}  // namespace base
