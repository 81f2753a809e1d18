// Prints how long passing a cloud answer through unchanged (base::to_ordered) takes for
// objects of growing member count, and the time per member, which stays flat when the
// conversion is linear. Figures only: nothing here passes or fails.
//
//   pass_through [members...]    (default: 10000 80000 400000 2000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtol(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 80'000, 400'000, 2'000'000};
  std::printf("%10s %12s %14s\n", "members", "to_ordered", "per member");
  for (long n : sizes) {
    base::Json v = base::Json::object();
    for (long i = 0; i < n; ++i) v["member-" + std::to_string(i)] = i;
    auto start = std::chrono::steady_clock::now();
    auto ordered = base::to_ordered(v);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%10ld %10.3f s %11.1f ns\n", n, took.count(), took.count() * 1e9 / double(n));
    if (ordered.size() != static_cast<std::size_t>(n)) return 1;
  }
  return 0;
}
