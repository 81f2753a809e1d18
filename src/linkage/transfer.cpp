/*
 * Holds the chunk-size arithmetic and the thread start that both transfer directions share. If the
 * thread cannot start, the registration is undone.
 */
#include "linkage/transfer.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/thread.h"
#include "linkage/registry.h"

namespace linkage {

std::uint64_t chunk_plain_bytes(std::uint64_t total_bytes, std::uint64_t n) {
  if (n == 0) return 0;
  std::uint64_t start = 0;
  // The chunk starts at (n-1)·LINKAGE_CHUNK_BYTES. For a total of 2.5 chunks, n=3 starts at 2
  // chunks and returns half a chunk, and n=4 returns 0. An overflowing start also returns 0.
  if (__builtin_mul_overflow(n - 1, LINKAGE_CHUNK_BYTES, &start) || start >= total_bytes) return 0;
  return std::min(LINKAGE_CHUNK_BYTES, total_bytes - start);
}

base::Status start_transfer_thread(const std::string& key, std::function<void()> work) {
  auto started = base::start_detached(key, std::move(work));
  if (!started) {
    // The key is unregistered so that the task can be started again.
    unregister_active_transfer(key);
    return base::fail(fmt::format("无法启动传输线程: {}", started.error()));
  }
  return {};
}

}  // namespace linkage
