// Root cause 8: the network, judged by one ping to a public DNS server.
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "care/probes.h"
#include "care/treatment.h"

namespace care {
namespace {

// This system reads neither: the DNS server and the adapter driver are fixed values.
constexpr std::string_view kDnsServer = "8.8.8.8";
constexpr std::string_view kAdapterDriver = "unknown";
// The latency assumed when nothing better is known.
constexpr std::uint32_t kUnknownLatency = 50;

// A whole unsigned 32-bit number with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return base::parse_decimal<std::uint32_t>(s);
}

}  // namespace

std::uint32_t ping_latency(std::string_view output) {
  auto at = output.find("time=");
  if (at == std::string_view::npos)
    return output.find("Request timed out") != std::string_view::npos ? 0 : kUnknownLatency;
  auto rest = output.substr(at + 5);
  rest = rest.substr(0, rest.find("ms"));
  return parse_u32(base::trim(rest, base::ascii::kSpace)).value_or(0);
}

ModuleOutcome network_outcome(std::uint32_t latency) {
  ModuleOutcome out;
  if (latency == 0) {
    out.severity = kHigh;
    out.detected = true;
  } else if (latency > 500) {
    out.severity = kMedium;
    out.detected = true;
  } else {
    out.severity = latency >= 201 ? kMedium : kLow;
    out.detected = kAdapterDriver.find("Generic") != std::string_view::npos ||
                   kDnsServer.find("192.168.0.0") != std::string_view::npos;
  }
  if (out.detected)
    out.evidence = {fmt::format("DNS 服务器 {}", kDnsServer),
                    fmt::format("网卡驱动：{}", kAdapterDriver),
                    fmt::format("8.8.8.8 延迟 {} ms", latency)};
  return out;
}

ModuleOutcome probe_network() {
  // "-n 1" asks for one echo request where "-n" is the count; ping on this system reads it as
  // numeric output and keeps pinging, so the limit is what ends it. Whatever it printed until
  // then is judged.
  auto run = base::run_program({"ping", "-n", "1", std::string(kDnsServer)},
                               std::chrono::duration_cast<std::chrono::milliseconds>(kPingLimit));
  if (!run) return network_outcome(kUnknownLatency);
  return network_outcome(ping_latency(run->out));
}

// Repairing the network is Windows-only: dry and real runs alike say so.
TreatmentActions treat_network(const TreatmentWorld&, bool) {
  return TreatmentActions::line("网络修复仅支持 Windows；当前环境跳过");
}

}  // namespace care
