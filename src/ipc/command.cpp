#include "ipc/command.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ipc {

bool Channel::send(const base::OJson& message) const {
  return sink_ && sink_(id_, base::dump_compact(message));
}

namespace {

// The decoder has stored every argument the schema lists; reaching one it has not (a body
// asking for a key outside its schema) is a fault of the body, turned into an error answer at
// the dispatcher.
[[noreturn]] void not_decoded(std::string_view key) {
  throw std::logic_error(fmt::format("argument {} was not decoded", key));
}

const base::Json& required(const base::Json& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) not_decoded(key);
  return *it;
}

// Null when the optional argument was absent or null.
const base::Json* optional(const base::Json& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

const std::string& Args::text(std::string_view key) const {
  const auto& v = required(values_, key);
  if (!v.is_string()) not_decoded(key);
  return v.get_ref<const std::string&>();
}

bool Args::boolean(std::string_view key) const {
  const auto& v = required(values_, key);
  if (!v.is_boolean()) not_decoded(key);
  return v.get<bool>();
}

std::uint64_t Args::u64(std::string_view key) const {
  const auto& v = required(values_, key);
  // Values built in tests as JSON literals hold small numbers as signed integers.
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0))
    not_decoded(key);
  return v.get<std::uint64_t>();
}

std::int64_t Args::i64(std::string_view key) const {
  const auto& v = required(values_, key);
  if (!v.is_number_integer()) not_decoded(key);
  return v.get<std::int64_t>();
}

double Args::f64(std::string_view key) const {
  const auto& v = required(values_, key);
  if (!v.is_number()) not_decoded(key);
  return v.get<double>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  const auto& v = required(values_, key);
  if (!v.is_array()) not_decoded(key);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (const auto* v = optional(values_, key)) return v->get<std::string>();
  return std::nullopt;
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
  if (const auto* v = optional(values_, key)) return v->get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
  if (const auto* v = optional(values_, key)) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  if (const auto* v = optional(values_, key))
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  return std::nullopt;
}

const Channel& Args::channel(std::string_view key) const {
  for (const auto& [k, c] : channels_)
    if (k == key) return c;
  not_decoded(key);
}

void Args::set_channel(std::string key, Channel channel) {
  channels_.emplace_back(std::move(key), std::move(channel));
}

}  // namespace ipc
