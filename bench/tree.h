// What the benchmarks share: a steady clock reading, the median of a few runs, and a generated
// tree of files whose bytes neither compress nor repeat.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Deterministic bytes that do not compress or repeat.
struct XorShift {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  void fill(std::string& out) {
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      auto v = next();
      std::memcpy(out.data() + i, &v, 8);
    }
  }
};

// `total` bytes over `files` files in nested folders below `dir`, sizes between 0 and twice the
// mean. Returns the bytes written; ends the program when a file cannot be written.
inline std::uint64_t generate(const fs::path& dir, std::uint64_t total, std::size_t files) {
  XorShift rng;
  std::vector<std::uint64_t> sizes(files);
  std::uint64_t sum = 0;
  for (auto& s : sizes) sum += (s = rng.next() % 1000 + 1);
  std::uint64_t written = 0;
  std::string block;
  for (std::size_t i = 0; i < files; ++i) {
    std::uint64_t size = i + 1 == files ? total - written : sizes[i] * total / sum;
    block.resize(size);
    rng.fill(block);
    auto path = dir / ("d" + std::to_string(i % 64)) / ("s" + std::to_string(i % 7)) /
                ("file-" + std::to_string(i) + ".bin");
    if (auto w = base::write_file_atomic(path, block); !w) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), w.error().c_str());
      std::exit(1);
    }
    written += size;
  }
  return written;
}

}  // namespace bench
