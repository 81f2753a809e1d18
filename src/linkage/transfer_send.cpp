/*
 * Sends a directory. linkage_send checks its arguments, registers the "send:" key and starts a
 * thread that runs send_transfer. send_transfer calls upload_directory and unregisters the key
 * last. upload_directory decodes the target's public key and derives the shared key, then scans
 * the directory and builds a signed manifest. It uploads chunk 0, which is this device's public
 * key followed by the sealed manifest JSON. After that, FileStream reads the files as one stream
 * into fixed-size buffers, and each buffer is sealed and uploaded as the next chunk. The transfer
 * ends with a finish-upload post that carries the manifest hash.
 */
#include "linkage/transfer_send.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "cloud/device_requests.h"
#include "cloud/endpoint.h"
#include "cloud/hardware.h"
#include "linkage/chunk.h"
#include "linkage/keys.h"
#include "linkage/manifest.h"
#include "linkage/registry.h"
#include "linkage/transfer.h"
#include "net/http.h"

namespace linkage {

namespace crypto = base::crypto;

namespace {

// The files of the manifest read as one stream, in manifest order, from where the scan found
// them. An open file stays open from one chunk to the next.
class FileStream {
 public:
  // Only a reference to `files` is kept, so the vector must outlive the stream.
  explicit FileStream(const std::vector<ScannedFile>& files) : files_(files) {}

  // Fills `buffer` as far as the files go; the number of bytes filled.
  base::Result<std::size_t> fill(std::string& buffer) {
    std::size_t filled = 0;
    // Chunks cross file boundaries. A file of 1.5 chunks fills chunk 1 and half of chunk 2, and
    // the next file fills the rest of chunk 2.
    while (filled < buffer.size()) {
      if (!fd_) {
        // When no files are left, the loop stops early, so a short fill happens only at the end of
        // the stream.
        if (next_ == files_.size()) break;
        fd_.reset(::open(files_[next_++].full_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) return base::fail(base::os_error_text(errno));
      }
      ssize_t n = ::read(fd_.get(), buffer.data() + filled, buffer.size() - filled);
      if (n < 0) {
        // A read cut off by a signal is retried.
        if (errno == EINTR) continue;
        return base::fail(base::os_error_text(errno));
      }
      if (n == 0) {
        // At end of file, the file is closed and the next one is opened on the next pass.
        fd_.reset();
        continue;
      }
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  }

 private:
  const std::vector<ScannedFile>& files_;
  std::size_t next_ = 0;
  base::UniqueFd fd_;
};

struct Sent {
  std::uint64_t total_bytes = 0;
  std::string manifest_hash;
};

// Everything between the start of the thread and its ending; the error text ends the transfer.
base::Result<Sent> upload_directory(const SendJob& job) {
  const std::string hardware_id = cloud::compute_hardware_fingerprint().id;
  auto keys = load_linkage_keys();
  if (!keys) return base::fail(std::string(kKeysMissingText));

  crypto::Bytes<32> target{};
  {
    // The key is trimmed before decoding and must decode to exactly 32 bytes.
    auto decoded = crypto::from_base64(base::trim_white_space(job.target_pubkey));
    if (!decoded) return base::fail("目标公钥不是合法 base64");
    if (decoded->size() != target.size()) return base::fail("目标公钥长度不为 32 字节");
    std::copy(decoded->begin(), decoded->end(), target.begin());
  }
  auto key = KESTRUNE_TRY(derive_linkage_key(keys->x25519_secret.bytes, target));

  const std::filesystem::path dir(job.dir);
  auto label = transfer_root_label(dir);
  // The scan keeps each file's full path for FileStream and its entry for the manifest.
  auto files = KESTRUNE_TRY(scan_transfer_dir(dir));
  KESTRUNE_TRY(check_transfer_limits(files));
  std::vector<FileEntry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) entries.push_back(f.entry);
  auto signed_manifest =
      KESTRUNE_TRY(build_signed_manifest(std::move(label), std::move(entries), *keys));
  const Manifest& manifest = signed_manifest.manifest;
  base::log::info(kSendTarget, "[linkage] 发送开始 task={} files={} total={}B chunks={}",
                  job.task_id, manifest.files.size(), manifest.total_bytes, manifest.chunk_count);

  auto text = KESTRUNE_TRY(manifest_json(manifest));
  // This is the same cap the receiver applies to chunk 0, so a manifest that passes here also fits
  // there.
  if (text.size() > kMaxManifestJsonBytes)
    return base::fail(fmt::format("manifest 过大（{} 字节，上限 {} 字节），请减少文件数量",
                                  text.size(), kMaxManifestJsonBytes));
  auto sealed = KESTRUNE_TRY(encrypt_chunk(key, text));
  // The first 32 bytes are this device's public key, which the receiver needs to derive the same
  // key.
  std::string chunk0(crypto::view(crypto::x25519_public(keys->x25519_secret.bytes)));
  chunk0 += sealed;
  KESTRUNE_TRY(cloud::upload_linkage_chunk(hardware_id, job.task_id, 0, chunk0));
  emit_transfer_progress(*job.app, job.task_id, "send", 0, manifest.total_bytes, "running");

  FileStream stream(files);
  // One buffer of a full chunk is reused for every chunk. Only the filled part is sealed.
  std::string buffer(LINKAGE_CHUNK_BYTES, '\0');
  std::uint64_t sent = 0;
  for (std::uint64_t n = 1; n <= manifest.chunk_count; ++n) {
    auto filled = KESTRUNE_TRY(stream.fill(buffer));
    auto data = KESTRUNE_TRY(encrypt_chunk(key, std::string_view(buffer).substr(0, filled)));
    KESTRUNE_TRY(cloud::upload_linkage_chunk(hardware_id, job.task_id, n, data));
    // Progress counts plaintext bytes, matching the manifest's total.
    sent += filled;
    emit_transfer_progress(*job.app, job.task_id, "send", sent, manifest.total_bytes, "running");
  }

  // The hash of the signed manifest is what the finish-upload post reports.
  base::Json body = {{"manifest_hash", signed_manifest.hash_hex}};
  auto finish_path = KESTRUNE_TRY(cloud::expand_path(kFinishUploadPath, {{"taskId", job.task_id}}));
  auto finished = KESTRUNE_TRY(cloud::post_json_authed(hardware_id, finish_path, body));
  if (!finished.ok())
    return base::fail(fmt::format("finish-upload 被拒: {}", net::server_error_text(finished)));
  return Sent{manifest.total_bytes, signed_manifest.hash_hex};
}

}  // namespace

// Each outcome reports one final event, done with the full byte count or error with zeros and the
// text. The key is removed only after that event.
void send_transfer(SendJob job) {
  auto sent = upload_directory(job);
  if (sent) {
    base::log::info(kSendTarget, "[linkage] 发送完成 task={} manifest_hash={}", job.task_id,
                    sent->manifest_hash);
    emit_transfer_progress(*job.app, job.task_id, "send", sent->total_bytes, sent->total_bytes,
                           "done");
  } else {
    base::log::warn(kSendTarget, "[linkage] 发送失败 task={}: {}", job.task_id, sent.error());
    emit_transfer_progress(*job.app, job.task_id, "send", 0, 0, "error", sent.error());
  }
  unregister_active_transfer(send_key(job.task_id));
}

base::Status linkage_send(base::AppHandlePtr app, std::string_view task_id, std::string dir,
                          std::string target_pubkey) {
  auto task = base::trim_white_space(task_id);
  if (task.empty()) return base::fail("请填写任务 ID（从 Portal 互传任务详情复制）");
  std::error_code ec;
  // With the error_code form, the check does not throw: any filesystem error counts as "not a
  // directory".
  if (!std::filesystem::is_directory(dir, ec)) return base::fail("所选路径不是目录");
  auto key = send_key(task);
  // Registering before the thread starts makes a second send of the same task fail here.
  KESTRUNE_TRY(register_active_transfer(key));
  // The directory and the public key go into the job as given, and the thread trims the key.
  SendJob job{std::move(app), task, std::move(dir), std::move(target_pubkey)};
  return start_transfer_thread(key,
                               [job = std::move(job)]() mutable { send_transfer(std::move(job)); });
}

}  // namespace linkage
