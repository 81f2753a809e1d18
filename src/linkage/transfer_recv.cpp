/*
 * Receives a directory. linkage_receive checks its arguments, registers the "recv:" key and starts
 * a thread that runs receive_transfer. receive_transfer calls download_directory and unregisters
 * the key last. download_directory polls chunk 0 until the sender has uploaded it, splits off the
 * sender's public key and derives the shared key, then decrypts and verifies the manifest. It then
 * fetches chunks 1 to chunk_count. For each chunk it caps the body at the expected size, checks
 * the optional digest and decrypts, then streams the plaintext into a ReceiveWriter. At the end it
 * checks the totals and posts finish-download.
 */
#include "linkage/transfer_recv.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "cloud/device_requests.h"
#include "cloud/endpoint.h"
#include "cloud/hardware.h"
#include "cloud/request.h"
#include "linkage/chunk.h"
#include "linkage/keys.h"
#include "linkage/manifest.h"
#include "linkage/receive_writer.h"
#include "linkage/registry.h"
#include "linkage/transfer.h"
#include "net/http.h"

namespace linkage {

namespace crypto = base::crypto;

namespace {

// GET of chunk `n` with the device token; reading stops once the body passes `max_body` bytes.
// The body is built in `storage` when given (see net::Client::body_storage).
base::Result<net::Response> fetch_chunk(const std::string& hardware_id, std::string_view task_id,
                                        std::uint64_t n, std::uint64_t max_body,
                                        std::string* storage = nullptr) {
  // The chunk path is filled with the task id and the chunk number.
  auto path = KESTRUNE_TRY(
      cloud::expand_path(cloud::kLinkageChunkPath, {{"taskId", task_id}, {"chunk", n}}));
  return cloud::request({.token = cloud::TokenKind::Device,
                         .hardware_id = hardware_id,
                         .path = path,
                         .max_body_bytes = max_body,
                         .body_storage = storage});
}

// The digest header when it holds only printable ASCII and tabs; otherwise it counts as absent.
std::optional<std::string> digest_header(const net::Response& r) {
  // When the header is dropped for holding control or non-ASCII bytes, the chunk is accepted
  // without a digest check.
  auto value = r.header(kChunkDigestHeader);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return value;
}

// Chunk 0, once the sender has uploaded it.
base::Result<std::string> wait_for_manifest_chunk(const ReceiveJob& job,
                                                  const std::string& hardware_id,
                                                  const base::Sleeper& sleep) {
  // A 409 means the sender has not uploaded chunk 0 yet, and the loop asks again. Any other status
  // ends the wait at once.
  for (std::uint64_t attempt = 1; attempt <= MANIFEST_WAIT_ATTEMPTS; ++attempt) {
    auto answer = KESTRUNE_TRY(fetch_chunk(hardware_id, job.task_id, 0, kMaxChunk0Bytes));
    if (answer.status != 409) {
      if (!answer.ok())
        return base::fail(fmt::format("manifest 块下载被拒: {}", net::server_error_text(answer)));
      // A body cut short is never taken for the whole.
      if (answer.body_error) return base::fail(*answer.body_error);
      return std::move(answer.body);
    }
    // A false from the sleeper also ends in the timeout text below.
    if (!sleep(MANIFEST_WAIT_INTERVAL_SECS)) break;
  }
  return base::fail("等待源端上传超时（2 小时）");
}

struct Received {
  std::uint64_t total_bytes = 0;
  std::filesystem::path destination;
};

base::Result<Received> download_directory(const ReceiveJob& job, const base::Sleeper& sleep) {
  const std::string hardware_id = cloud::compute_hardware_fingerprint().id;
  auto keys = load_linkage_keys();
  if (!keys) return base::fail(std::string(kKeysMissingText));
  emit_transfer_progress(*job.app, job.task_id, "recv", 0, 0, "running");

  auto chunk0 = KESTRUNE_TRY(wait_for_manifest_chunk(job, hardware_id, sleep));
  // The length check keeps the 32-byte copy in range and leaves room for at least a seal around an
  // empty text.
  if (chunk0.size() < kMinChunk0Bytes) return base::fail("manifest 块长度非法");
  crypto::Bytes<32> sender{};
  std::copy_n(chunk0.begin(), sender.size(), sender.begin());
  // X25519 gives the same key from this device's secret and the sender's public key as the sender
  // got from its own secret and this device's public key.
  auto key = KESTRUNE_TRY(derive_linkage_key(keys->x25519_secret.bytes, sender));
  auto plain = KESTRUNE_TRY(decrypt_chunk(key, std::string_view(chunk0).substr(kChunk0KeyBytes)));
  auto manifest = KESTRUNE_TRY(verify_manifest(plain));
  base::log::info(kRecvTarget, "[linkage] 接收开始 task={} root={} files={} total={}B chunks={}",
                  job.task_id, manifest.root_label, manifest.files.size(), manifest.total_bytes,
                  manifest.chunk_count);
  // The manifest is checked before ReceiveWriter opens anything in the save folder.
  KESTRUNE_TRY(check_received_manifest(manifest));

  auto writer = KESTRUNE_TRY(ReceiveWriter::open(std::filesystem::path(job.save_dir), manifest));
  std::uint64_t received = 0;
  // Each chunk's sealed body and its plaintext, each in one buffer for the whole transfer: a
  // resident process whose allocator hands out fresh pages for every 1 MiB would otherwise
  // pay a page fault per 4 KiB of every chunk, twice.
  std::string sealed, data;
  for (std::uint64_t n = 1; n <= manifest.chunk_count; ++n) {
    // The cap is the chunk's plaintext size plus the seal overhead, so a relay cannot push a
    // larger body. The body is built in `sealed`, so its memory is reused.
    auto answer = KESTRUNE_TRY(
        fetch_chunk(hardware_id, job.task_id, n,
                    chunk_plain_bytes(manifest.total_bytes, n) + kSealOverhead, &sealed));
    if (!answer.ok())
      return base::fail(fmt::format("块 {} 下载被拒: {}", n, net::server_error_text(answer)));
    if (answer.body_error) return base::fail(*answer.body_error);
    // The digest is compared as text with the lower-case hex that to_hex gives, and only when the
    // header is present.
    if (auto expected = digest_header(answer);
        expected && crypto::to_hex(crypto::sha256(answer.body)) != *expected)
      return base::fail(fmt::format("块 {} sha256 校验失败", n));
    KESTRUNE_TRY(decrypt_chunk(key, answer.body, data));
    // The body is moved back into `sealed` so that the next fetch reuses its capacity.
    sealed = std::move(answer.body);
    received += data.size();
    KESTRUNE_TRY(write_received_data(writer, data));
    emit_transfer_progress(*job.app, job.task_id, "recv", received, manifest.total_bytes,
                           "running");
  }
  // The empty write marks the end of the data. Its result says whether every file of the manifest
  // was received in full.
  auto complete = KESTRUNE_TRY(write_received_data(writer, {}));
  if (!complete) return base::fail("数据块与 manifest 声明不符（文件未收齐）");
  // This counts decrypted bytes, so chunks that are shorter or longer than the manifest declares
  // are caught here.
  if (received != manifest.total_bytes)
    return base::fail(
        fmt::format("接收字节数 {} 与 manifest 声明 {} 不符", received, manifest.total_bytes));

  auto finish_path =
      KESTRUNE_TRY(cloud::expand_path(kFinishDownloadPath, {{"taskId", job.task_id}}));
  auto finished =
      KESTRUNE_TRY(cloud::post_json_authed(hardware_id, finish_path, base::Json::object()));
  if (!finished.ok())
    return base::fail(fmt::format("finish-download 被拒: {}", net::server_error_text(finished)));
  // The destination is the folder the writer created inside the save folder.
  return Received{manifest.total_bytes, writer.destination()};
}

}  // namespace

// Each outcome reports one final event, done with the full byte count or error with zeros and the
// text. The key is removed only after that event.
void receive_transfer(ReceiveJob job, const base::Sleeper& sleep) {
  auto received = download_directory(job, sleep);
  if (received) {
    base::log::info(kRecvTarget, "[linkage] 接收完成 task={} → {}", job.task_id,
                    received->destination.string());
    emit_transfer_progress(*job.app, job.task_id, "recv", received->total_bytes,
                           received->total_bytes, "done");
  } else {
    base::log::warn(kRecvTarget, "[linkage] 接收失败 task={}: {}", job.task_id, received.error());
    emit_transfer_progress(*job.app, job.task_id, "recv", 0, 0, "error", received.error());
  }
  unregister_active_transfer(recv_key(job.task_id));
}

base::Status linkage_receive(base::AppHandlePtr app, std::string_view task_id,
                             std::string save_dir) {
  // The trimmed id is used both for the key and for the job.
  auto task = base::trim_white_space(task_id);
  if (task.empty()) return base::fail("任务 ID 为空");
  // The save folder is only checked in trimmed form; the job keeps it as given.
  if (base::trim_white_space(save_dir).empty()) return base::fail("请选择保存目录");
  auto key = recv_key(task);
  // Registering before the thread starts makes a second receive of the same task fail here, with
  // the registry's text.
  KESTRUNE_TRY(register_active_transfer(key));
  ReceiveJob job{std::move(app), task, std::move(save_dir)};
  // The lambda is mutable so that the job can be moved into receive_transfer.
  return start_transfer_thread(
      key, [job = std::move(job)]() mutable { receive_transfer(std::move(job)); });
}

}  // namespace linkage
