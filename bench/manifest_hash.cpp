// Prints how fast a transfer's manifest scan hashes a directory, beside `sha256sum` over the
// same files in the same run, and the chunk seal and open throughput. Figures only: nothing
// here passes or fails.
//
//   manifest_hash [--dir DIR] [--mib N] [--files N] [--rounds N] [--keep]
//
// Without --dir a tree of N MiB (default 1024) over N files (default 4096, sizes varied,
// nested folders) is generated in $TMPDIR and removed at the end. Both hashers read from the
// page cache: one warm-up pass, then they take turns, so the machine's other work weighs on
// both alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "linkage/chunk.h"
#include "linkage/manifest.h"
#include "tree.h"

extern char** environ;

namespace {

using namespace bench;

double run_sha256sum(const std::vector<std::string>& paths) {
  std::vector<char*> argv;
  std::string prog = "sha256sum";
  argv.push_back(prog.data());
  for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start sha256sum\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sha256sum failed\n");
    std::exit(1);
  }
  return t;
}

double run_scan(const fs::path& dir, std::size_t expected_files) {
  auto start = Clock::now();
  auto scanned = linkage::scan_transfer_dir(dir);
  double t = seconds_since(start);
  if (!scanned || scanned->size() != expected_files) {
    std::fprintf(stderr, "scan failed: %s\n",
                 scanned ? "file count differs" : scanned.error().c_str());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint64_t mib = 1024;
  std::size_t files = 4096;
  int rounds = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--dir")
      dir = value();
    else if (a == "--mib")
      mib = std::stoull(value());
    else if (a == "--files")
      files = std::stoull(value());
    else if (a == "--rounds")
      rounds = std::max(1, std::stoi(value()));
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--mib N] [--files N] [--rounds N] [--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  bool generated = dir.empty();
  if (generated) {
    dir = fs::temp_directory_path() / ("kestrune-manifest-bench-" + std::to_string(::getpid()));
    std::printf("generating %llu MiB over %zu files in %s\n", static_cast<unsigned long long>(mib),
                files, dir.c_str());
    generate(dir, mib << 20, files);
  }

  auto listed = linkage::scan_transfer_dir(dir);  // also the warm-up pass
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.error().c_str());
    return 1;
  }
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (const auto& f : *listed) {
    paths.push_back(f.full_path.string());
    bytes += f.entry.size;
  }
  run_sha256sum(paths);  // warm-up for the other side too
  const double total_mib = static_cast<double>(bytes) / (1 << 20);

  std::vector<double> scan_times, sum_times;
  for (int r = 0; r < rounds; ++r) {
    // Turns alternate which one goes first.
    if (r % 2 == 0) {
      scan_times.push_back(run_scan(dir, paths.size()));
      sum_times.push_back(run_sha256sum(paths));
    } else {
      sum_times.push_back(run_sha256sum(paths));
      scan_times.push_back(run_scan(dir, paths.size()));
    }
  }
  double scan = median(scan_times), sum = median(sum_times);
  std::printf("tree: %.0f MiB in %zu files, %d rounds, medians\n", total_mib, paths.size(), rounds);
  std::printf("manifest scan and hash: %7.3f s  %8.1f MiB/s\n", scan, total_mib / scan);
  std::printf("sha256sum:              %7.3f s  %8.1f MiB/s\n", sum, total_mib / sum);
  std::printf("ratio (scan throughput / sha256sum): %.2fx  (goal: at least 0.9x) %s\n", sum / scan,
              sum / scan >= 0.9 ? "within the goal" : "below the goal");

  // Sealing and opening whole 1 MiB chunks, as a transfer does.
  base::crypto::Bytes<32> own{}, peer{};
  base::crypto::random_bytes(own);
  base::crypto::random_bytes(peer);
  auto key = linkage::derive_linkage_key(own, base::crypto::x25519_public(peer));
  if (!key) return 1;
  std::string chunk(linkage::LINKAGE_CHUNK_BYTES, '\0');
  XorShift{}.fill(chunk);
  constexpr int kChunks = 512;
  std::string sealed;
  auto start = Clock::now();
  for (int i = 0; i < kChunks; ++i) sealed = *linkage::encrypt_chunk(*key, chunk);
  double seal = seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < kChunks; ++i) {
    if (linkage::decrypt_chunk(*key, sealed)->size() != chunk.size()) return 1;
  }
  double open = seconds_since(start);
  std::printf("seal: %8.1f MiB/s   open: %8.1f MiB/s  (%d chunks of 1 MiB)\n", kChunks / seal,
              kChunks / open, kChunks);

  if (generated && !keep) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
