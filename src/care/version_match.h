// Which Windows version a computer should get from a reinstall, from its CPU model, memory,
// disk and current system. Pure; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json.h"

namespace care {

enum class RecommendedOs { Win11, Win10, Win10Ltsc, KeepCurrent };
constexpr auto json_names(RecommendedOs) {
  using R = RecommendedOs;
  return std::to_array<std::pair<R, std::string_view>>({{R::Win11, "Win11"},
                                                        {R::Win10, "Win10"},
                                                        {R::Win10Ltsc, "Win10Ltsc"},
                                                        {R::KeepCurrent, "KeepCurrent"}});
}

struct Recommendation {
  RecommendedOs target = RecommendedOs::Win10Ltsc;
  std::string reason;
  bool is_downgrade = false;
  static constexpr auto fields() {
    return std::tuple{base::field("target", &Recommendation::target),
                      base::field("reason", &Recommendation::reason),
                      base::field("is_downgrade", &Recommendation::is_downgrade)};
  }
  bool operator==(const Recommendation&) const = default;
};

// The CPU generation in a model name: Intel's from the first number of four or more digits
// (not counting pieces like "i7" or "n4020"), Ryzen's from a four-digit model number.
std::optional<unsigned> cpu_generation(std::string_view cpu_model);

// Windows 11 for a capable computer (Intel 8th generation or Ryzen 2000 and later, 4096 MB,
// 64 GB), Windows 10 or its LTSC edition below that, the lightest edition for old hardware.
Recommendation recommend_target_os(std::string_view cpu_model, std::uint64_t ram_mb,
                                   std::uint64_t disk_gb, std::string_view current_os);

}  // namespace care
