// Prints how fast a directory goes from one device to another through the fake cloud's relay on
// loopback, beside plain curl uploading and then downloading the same bytes in 1 MiB requests
// through the same relay, in the same run. Figures only: nothing here passes or fails.
//
//   transfer [--mib N] [--files N] [--rounds N]
//
// A tree of N MiB (default 256) over N files (default 512, sizes varied, nested folders) is
// generated in $TMPDIR and removed at the end. A transfer is the whole send (scan, manifest,
// sealing, upload, finish) followed by the whole receive (download, digest and tag checks,
// writing, finish), as device A and then device B in this process. curl gets the tree's bytes
// cut into 1 MiB files and moves them with one process per direction, each request a new
// connection as the relay closes every one; the files it downloads are written to disk as the
// receiver's are. After one untimed pass of each, the two take turns; every round is printed,
// then the medians, the slowest round beside the first, and the ratio to curl.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "linkage/manifest.h"
#include "tree.h"
#include "two_devices.h"

extern char** environ;

namespace {

using namespace bench;
using test_sandbox::Device;

constexpr std::string_view kTask = "bench";

void run_curl(const fs::path& config) {
  std::vector<std::string> args{"curl", "--silent", "--show-error", "--config", config.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start curl\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
}

struct Times {
  double up = 0, down = 0;
  double total() const { return up + down; }
};

// The tree's bytes in manifest order, cut into 1 MiB files for curl; their number.
std::size_t cut_slices(const fs::path& tree, const fs::path& dir) {
  auto files = linkage::scan_transfer_dir(tree);
  if (!files) std::exit(1);
  fs::create_directories(dir);
  std::string slice;
  std::size_t n = 0;
  auto flush = [&] {
    std::ofstream(dir / std::to_string(++n), std::ios::binary) << slice;
    slice.clear();
  };
  for (const auto& f : *files) {
    std::ifstream in(f.full_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string_view rest = bytes;
    while (!rest.empty()) {
      auto take = std::min(rest.size(), linkage::LINKAGE_CHUNK_BYTES - slice.size());
      slice.append(rest.substr(0, take));
      rest.remove_prefix(take);
      if (slice.size() == linkage::LINKAGE_CHUNK_BYTES) flush();
    }
  }
  if (!slice.empty()) flush();
  return n;
}

Times curl_round(test_sandbox::TwoDevices& box, const fs::path& slices, std::size_t count,
                 const fs::path& out, const fs::path& work) {
  const std::string url =
      box.cloud().base() + "/api/v1/device/linkage/transfers/" + std::string(kTask) + "/chunks/";
  const auto up = work / "curl-up.conf", down = work / "curl-down.conf";
  {
    std::ofstream conf(up);
    for (std::size_t n = 1; n <= count; ++n)
      conf << (n > 1 ? "next\n" : "") << "url = \"" << url << n << "\"\n"
           << "data-binary = \"@" << (slices / std::to_string(n)).string() << "\"\n"
           << "header = \"Authorization: Bearer " << box.relay().token("dev-a") << "\"\n"
           << "header = \"Content-Type: application/octet-stream\"\n"
           << "output = \"/dev/null\"\nfail\n";
  }
  fs::create_directories(out);
  {
    std::ofstream conf(down);
    for (std::size_t n = 1; n <= count; ++n)
      conf << (n > 1 ? "next\n" : "") << "url = \"" << url << n << "\"\n"
           << "header = \"Authorization: Bearer " << box.relay().token("dev-b") << "\"\n"
           << "output = \"" << (out / std::to_string(n)).string() << "\"\nfail\n";
  }
  Times t;
  auto start = Clock::now();
  run_curl(up);
  t.up = seconds_since(start);
  start = Clock::now();
  run_curl(down);
  t.down = seconds_since(start);
  return t;
}

Times transfer_round(test_sandbox::TwoDevices& box, const fs::path& tree, const fs::path& out) {
  Times t;
  box.clear_progress();
  auto start = Clock::now();
  box.send(std::string(kTask), tree);
  t.up = seconds_since(start);
  start = Clock::now();
  box.receive(std::string(kTask), out);
  t.down = seconds_since(start);
  for (auto d : {Device::A, Device::B}) {
    auto events = box.progress(d);
    if (events.empty() || !events.back().ends_with(" done")) {
      std::fprintf(stderr, "transfer failed: %s\n", events.empty() ? "" : events.back().c_str());
      std::exit(1);
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 256;
  std::size_t files = 512;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--mib")
      mib = std::stoull(value());
    else if (a == "--files")
      files = std::stoull(value());
    else if (a == "--rounds")
      rounds = std::max(1, std::stoi(value()));
    else {
      std::fprintf(stderr, "usage: %s [--mib N] [--files N] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  test_sandbox::TwoDevices box;
  box.cloud().log_bodies_up_to(0);
  box.relay().add_task(std::string(kTask), "dev-a", "dev-b");
  const fs::path work = box.root();
  const fs::path tree = work / "tree";
  std::printf("generating %llu MiB over %zu files in %s\n", static_cast<unsigned long long>(mib),
              files, tree.c_str());
  const double total_mib = static_cast<double>(generate(tree, mib << 20, files)) / (1 << 20);
  const std::size_t slices = cut_slices(tree, work / "slices");

  // One untimed pass of each first, so that the first round is not the one that fills the
  // page cache and loads the libraries: the rounds are compared with it.
  transfer_round(box, tree, work / "out");
  fs::remove_all(work / "out");
  curl_round(box, work / "slices", slices, work / "out", work);
  fs::remove_all(work / "out");

  // Every round is printed as it ends: a process that slows down over its life shows here,
  // where the medians would hide it.
  std::printf("%5s  %28s  %28s\n", "round", "transfer send + receive (s)", "curl up + down (s)");
  std::vector<double> ours, theirs, ours_up, ours_down, curl_up, curl_down;
  for (int r = 0; r < rounds; ++r) {
    // Turns alternate which one goes first; each round's output is removed before the next.
    for (int turn = 0; turn < 2; ++turn) {
      const fs::path out = work / "out";
      if ((r + turn) % 2 == 0) {
        auto t = transfer_round(box, tree, out);
        ours.push_back(t.total());
        ours_up.push_back(t.up);
        ours_down.push_back(t.down);
      } else {
        auto t = curl_round(box, work / "slices", slices, out, work);
        theirs.push_back(t.total());
        curl_up.push_back(t.up);
        curl_down.push_back(t.down);
      }
      fs::remove_all(out);
    }
    std::printf("%5d  %7.3f + %7.3f = %7.3f    %7.3f + %7.3f = %7.3f\n", r + 1, ours_up.back(),
                ours_down.back(), ours.back(), curl_up.back(), curl_down.back(), theirs.back());
    std::fflush(stdout);
  }
  const double t_ours = median(ours), t_curl = median(theirs);
  const auto [fastest, slowest] = std::minmax_element(ours.begin(), ours.end());
  std::printf("tree: %.0f MiB in %zu files, %zu chunks of 1 MiB, %d rounds, medians\n", total_mib,
              files, slices, rounds);
  std::printf("transfer (send %.3f s + receive %.3f s): %7.3f s  %8.1f MiB/s\n", median(ours_up),
              median(ours_down), t_ours, total_mib / t_ours);
  std::printf("curl     (upload %.3f s + download %.3f s): %7.3f s  %8.1f MiB/s\n", median(curl_up),
              median(curl_down), t_curl, total_mib / t_curl);
  std::printf("slowest transfer round / first: %.2fx, / fastest: %.2fx  (goal: within 1.2x) %s\n",
              *slowest / ours.front(), *slowest / *fastest,
              *slowest / ours.front() <= 1.2 ? "within the goal" : "beyond the goal");
  std::printf("ratio (transfer throughput / curl): %.2fx  (goal: at least 0.9x) %s\n",
              t_curl / t_ours, t_curl / t_ours >= 0.9 ? "within the goal" : "below the goal");
  return 0;
}
