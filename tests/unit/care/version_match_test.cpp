/*
 * Table-driven tests for the CPU-generation parser and the target-OS recommendation, with each row
 * wrapped in SCOPED_TRACE so a failure names its input. The rows fix how a model string is split
 * into pieces and which digit counts yield a generation. They also fix where the RAM and disk
 * limits fall, including the exact boundary values.
 */
#include "care/version_match.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using care::RecommendedOs;

constexpr const char* kKeep = "硬件满足 Windows 11 要求，保持现版本焕新即可";
constexpr const char* kWin11 = "硬件满足 Windows 11 要求，可装 Windows 11";
constexpr const char* kWin10 = "硬件跑 Windows 11 吃力，降到 Windows 10 更流畅（降级焕新）";
constexpr const char* kMiddle = "老机器建议 Windows 10 LTSC（精简轻量，跑得动）";
constexpr const char* kOld = "硬件较老，仅建议最轻的 Windows 10 LTSC；如仍卡顿考虑升级硬件";

// Four-digit model numbers give their first digit (8700 gives 8, 1115 gives 1) and five-digit
// Intel ones their first two (12700 gives 12). A piece that starts with a letter, such as "n" or
// the Kelvin sign once lower-cased, yields nothing.
TEST(VersionMatch, CpuGeneration) {
  struct Case {
    const char* model;
    std::optional<unsigned> generation;
  } cases[] = {
      {"Intel(R) Core(TM) i7-8700 CPU", 8},
      {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 8},
      {"12th Gen Intel(R) Core(TM) i7-12700H", 12},  // "12th" has two digits only
      {"Intel(R) Core(TM) i3-1115G4", 1},
      {"Intel(R) Core(TM) i5-7200U", 7},
      {"Intel(R) Celeron(R) N4020", std::nullopt},  // the number piece begins with "n"
      {"INTEL PENTIUM 4", std::nullopt},
      {"Intel i9-13900\u212A", 13},
      // Lower-cased in full, a Kelvin sign is the letter "k" and begins the number's piece.
      {"Intel Core \u212A8700", std::nullopt},
      {"AMD Ryzen 5 3600 6-Core Processor", 3},
      {"AMD Ryzen 7 1700", 1},
      {"AMD Ryzen 9 7950X3D", 7},
      {"AMD Ryzen 5 5600X 6-Core Processor", 5},
      {"AMD Ryzen\u30005\u30003600", 3},  // pieces split at any white space
      {"AMD Ryzen 5 PRO 4650G-x", 4},
      {"AMD Ryzen 7 58000", std::nullopt},  // five digits are no Ryzen model number
      {"AMD Athlon 3000G", std::nullopt},
      {"Apple M2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(care::cpu_generation(c.model), c.generation);
  }
}

// The rows choose Windows 11 at 4096 MB RAM and 64 GB disk with a known generation, and the
// old-hardware text below 2048 MB or 32 GB. Hardware between those limits gets Windows 10 when the
// current system reads as Windows 11, and the middle LTSC text otherwise. is_downgrade is expected
// only when the current system reads as Windows 10 or 11 and the target is Windows 10 or LTSC.
TEST(VersionMatch, Recommendation) {
  struct Case {
    const char* cpu;
    std::uint64_t ram_mb;
    std::uint64_t disk_gb;
    const char* os;
    RecommendedOs target;
    const char* reason;
    bool downgrade;
  } cases[] = {
      {"Intel(R) Core(TM) i7-8700 CPU", 8192, 256, "Windows 10 Pro", RecommendedOs::Win11, kWin11,
       false},
      {"Intel(R) Core(TM) i7-8700 CPU", 8192, 256, "Windows 11 Home", RecommendedOs::KeepCurrent,
       kKeep, false},
      {"Intel(R) Core(TM) i7-8700 CPU", 8192, 256, "WIN11-23H2", RecommendedOs::KeepCurrent, kKeep,
       false},
      {"Intel(R) Core(TM) i7-12700H", 8192, 256, "Windows 10 Pro", RecommendedOs::Win11, kWin11,
       false},
      {"Intel(R) Core(TM) i5-7500", 8192, 256, "Windows 10 Pro", RecommendedOs::Win10Ltsc, kMiddle,
       true},
      {"Intel(R) Core(TM) i5-7500", 8192, 256, "Ubuntu 22.04", RecommendedOs::Win10Ltsc, kMiddle,
       false},
      {"Intel(R) Core(TM) i3-1115G4", 8192, 256, "win10", RecommendedOs::Win10Ltsc, kMiddle, true},
      {"Intel Core \u212A8700", 8192, 256, "Windows 10 Pro", RecommendedOs::Win10Ltsc, kMiddle,
       true},
      {"AMD Ryzen 5 5600X 6-Core Processor", 16384, 50, "Windows 11 Home", RecommendedOs::Win10,
       kWin10, true},
      {"AMD Ryzen 5 3600 6-Core Processor", 4096, 64, "Ubuntu", RecommendedOs::Win11, kWin11,
       false},
      {"AMD Ryzen 7 1700", 16384, 512, "Windows 10", RecommendedOs::Win10Ltsc, kMiddle, true},
      // Limits include their value.
      {"AMD Ryzen 5 3600", 4095, 512, "Windows 10", RecommendedOs::Win10Ltsc, kMiddle, true},
      {"AMD Ryzen 5 3600", 8192, 63, "Windows 11", RecommendedOs::Win10, kWin10, true},
      {"AMD Ryzen 5 3600", 8192, 63, "Windows 10", RecommendedOs::Win10Ltsc, kMiddle, true},
      {"AMD Ryzen 5 3600", 8192, 31, "Windows 11", RecommendedOs::Win10Ltsc, kOld, true},
      {"AMD Ryzen 5 3600", 2047, 512, "Windows 11", RecommendedOs::Win10Ltsc, kOld, true},
      {"Unknown CPU", 2047, 512, "Windows 10", RecommendedOs::Win10Ltsc, kOld, true},
      {"Unknown CPU", 2048, 32, "Windows 10", RecommendedOs::Win10Ltsc, kMiddle, true},
      {"Unknown CPU", 65536, 4096, "Windows 11", RecommendedOs::Win10, kWin10, true},
      // "Windows11" without the space is not Windows 11 (nor 10).
      {"Intel(R) Core(TM) i7-8700", 8192, 256, "Windows11", RecommendedOs::Win11, kWin11, false},
      {"Unknown CPU", 4096, 64, "Windows11", RecommendedOs::Win10Ltsc, kMiddle, false},
  };
  // Target, reason and downgrade flag are checked separately, so a mismatch shows which field
  // drifted.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cpu << " " << c.ram_mb << " " << c.disk_gb << " " << c.os);
    auto r = care::recommend_target_os(c.cpu, c.ram_mb, c.disk_gb, c.os);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.is_downgrade, c.downgrade);
  }
}

}  // namespace
