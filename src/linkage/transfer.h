// What the sender and the receiver of a directory transfer share: the relay's paths and the
// sizes a chunk may have on the wire.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "linkage/chunk.h"
#include "linkage/manifest.h"

namespace linkage {

// cloud::expand_path templates of the task id; the chunks themselves are at
// cloud::kLinkageChunkPath.
inline constexpr std::string_view kFinishUploadPath =
    "/api/v1/device/linkage/transfers/{taskId}/finish-upload";
inline constexpr std::string_view kFinishDownloadPath =
    "/api/v1/device/linkage/transfers/{taskId}/finish-download";

// The sender's X25519 public key in front of the sealed manifest in chunk 0.
inline constexpr std::uint64_t kChunk0KeyBytes = 32;
// The largest manifest a sender writes and a receiver reads: a relay cannot make a receiver
// hold more than this in memory, and about 400,000 files of ordinary path lengths fit.
inline constexpr std::uint64_t kMaxManifestJsonBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxChunk0Bytes =
    kChunk0KeyBytes + kSealOverhead + kMaxManifestJsonBytes;
// The smallest chunk 0: the key and the seal of an empty text.
inline constexpr std::uint64_t kMinChunk0Bytes = kChunk0KeyBytes + kSealOverhead;

inline constexpr std::string_view kKeysMissingText =
    "请先在「互传备份」页启用互传（生成密钥并上送公钥）";

// The plaintext bytes of data chunk `n` (1-based) of a transfer of `total_bytes`: a full
// chunk, the remainder for the last one, 0 beyond the end.
std::uint64_t chunk_plain_bytes(std::uint64_t total_bytes, std::uint64_t n);

// Starts `work` on a detached thread of its own. When no thread can be started, the transfer
// registered under `key` is unregistered again and the system's text is the answer, so the
// task can be started anew.
base::Status start_transfer_thread(const std::string& key, std::function<void()> work);

}  // namespace linkage
