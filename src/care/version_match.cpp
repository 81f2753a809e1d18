/*
 * Reads a CPU generation out of a model string and picks a target Windows edition from it, memory,
 * disk and the current OS text. cpu_generation lower-cases the model and picks the Intel or Ryzen
 * parser by substring, trying Intel first. recommend_target_os compares the generation with a
 * vendor threshold and then falls through three hardware tiers.
 */
#include "care/version_match.h"

#include "base/ascii.h"
#include "base/text.h"

namespace care {
namespace {

using base::ascii::is_alnum;
using base::ascii::is_digit;

std::string_view leading_digits(std::string_view piece) {
  std::size_t n = 0;
  while (n < piece.size() && is_digit(piece[n])) ++n;
  return piece.substr(0, n);
}

unsigned digits_value(std::string_view digits) {
  // A run of digits that fails to parse gives 0, which never passes a generation threshold.
  return base::parse_decimal<unsigned>(digits).value_or(0);
}

std::optional<unsigned> intel_generation(std::string_view cpu) {
  std::size_t start = 0;
  // Pieces between characters that are not ASCII letters or digits. Bytes of other characters
  // are never letters or digits, so splitting bytewise splits at the same places.
  for (std::size_t i = 0; i <= cpu.size(); ++i) {
    if (i < cpu.size() && is_alnum(cpu[i])) continue;
    auto piece = cpu.substr(start, i - start);
    start = i + 1;
    // Pieces of two or more characters that start with i or n are skipped, so "intel", "i7" and
    // "n4020" never count. For example, "i7-8550u" gives 8 from 8550, and "i9-12900k" gives 12
    // from 12900.
    if (piece.size() >= 2 && (piece.front() == 'i' || piece.front() == 'n')) continue;
    auto digits = leading_digits(piece);
    if (digits.size() == 4) return digits_value(digits.substr(0, 1));
    if (digits.size() >= 5) return digits_value(digits.substr(0, 2));
  }
  return std::nullopt;
}

std::optional<unsigned> ryzen_generation(std::string_view cpu) {
  // Splits on white space only: "ryzen 5 3600" gives 3 from 3600, and the lone 5 is skipped
  // because only four-digit runs count.
  for (auto piece : base::split_white_space(cpu)) {
    auto digits = leading_digits(piece);
    if (digits.size() == 4) return digits_value(digits.substr(0, 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> cpu_generation(std::string_view cpu_model) {
  auto cpu = base::lower_case(cpu_model);
  if (cpu.find("intel") != std::string::npos) return intel_generation(cpu);
  if (cpu.find("ryzen") != std::string::npos) return ryzen_generation(cpu);
  return std::nullopt;
}

Recommendation recommend_target_os(std::string_view cpu_model, std::uint64_t ram_mb,
                                   std::uint64_t disk_gb, std::string_view current_os) {
  const auto os = base::lower_case(current_os);
  const bool on_win11 =
      os.find("win11") != std::string::npos || os.find("windows 11") != std::string::npos;
  const bool on_win10 =
      os.find("win10") != std::string::npos || os.find("windows 10") != std::string::npos;

  // Intel needs a generation above 7, so 8th generation and later; any other CPU, Ryzen included,
  // needs above 1. A model naming neither vendor has no generation and is never capable.
  const unsigned threshold = base::lower_case(cpu_model).find("intel") != std::string::npos ? 7 : 1;
  const auto generation = cpu_generation(cpu_model);
  const bool capable = generation && *generation > threshold && ram_mb >= 4096;

  if (capable && disk_gb >= 64) {
    if (on_win11)
      return {RecommendedOs::KeepCurrent, "硬件满足 Windows 11 要求，保持现版本焕新即可", false};
    return {RecommendedOs::Win11, "硬件满足 Windows 11 要求，可装 Windows 11", false};
  }
  // Middle tier of 2048 MB and 32 GB, reached also by a capable machine with less than 64 GB of
  // disk. From Windows 11 it recommends Windows 10 as a downgrade. Otherwise it recommends LTSC,
  // flagged as a downgrade only when the current system is Windows 10.
  if (ram_mb >= 2048 && disk_gb >= 32) {
    if (on_win11)
      return {RecommendedOs::Win10, "硬件跑 Windows 11 吃力，降到 Windows 10 更流畅（降级焕新）",
              true};
    return {RecommendedOs::Win10Ltsc, "老机器建议 Windows 10 LTSC（精简轻量，跑得动）", on_win10};
  }
  // The lowest tier always recommends LTSC flagged as a downgrade, whatever the current system is.
  return {RecommendedOs::Win10Ltsc, "硬件较老，仅建议最轻的 Windows 10 LTSC；如仍卡顿考虑升级硬件",
          true};
}

}  // namespace care
