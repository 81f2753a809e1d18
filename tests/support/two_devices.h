// Test helper: two logged-in devices of one owner in one test process, each with its own home,
// data folder, credentials and key set, and the fake cloud's transfer relay between them. The
// process environment points at one device at a time (`use`), so a test runs a whole send as
// device A and then a whole receive as device B, each on the test thread. Test thread only,
// except the log record.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "cloud/credentials.h"
#include "cloud_sandbox.h"
#include "fake_cloud.h"
#include "fake_relay.h"
#include "linkage/keys.h"
#include "linkage/transfer_recv.h"
#include "linkage/transfer_send.h"
#include "recording_app.h"
#include "sandbox.h"

namespace test_sandbox {

enum class Device { A, B };

class TwoDevices : public test_support::FolderSandbox, public test_support::LogCapture {
 public:
  TwoDevices() : test_support::FolderSandbox("kestrune-transfer") {
    set_env("HOME_API_BASE", cloud_.base());
    for (auto d : {Device::A, Device::B}) {
      std::filesystem::create_directories(home(d));
      use(d);
      auto creds = test_support::CloudSandbox::machine_creds();
      creds.device_id = device_id(d);
      creds.device_token = device_id(d) + "-token";
      {
        std::lock_guard lock(cloud::CREDENTIALS_LOCK);
        (void)cloud::save_credentials(creds);
      }
      relay_.add_device(device_id(d), creds.device_token);
      auto status = linkage::linkage_enable();  // keys made and registered with the relay
      if (status && status->pubkey_b64) pubkeys_[d == Device::B] = *status->pubkey_b64;
    }
  }

  fake_cloud::FakeCloud& cloud() { return cloud_; }
  fake_cloud::FakeRelay& relay() { return relay_; }
  static std::string device_id(Device d) { return d == Device::A ? "dev-a" : "dev-b"; }
  std::filesystem::path home(Device d) const { return root() / (d == Device::A ? "a" : "b"); }
  // The X25519 public key the device registered (standard Base64).
  const std::string& pubkey(Device d) const { return pubkeys_[d == Device::B]; }
  std::shared_ptr<test_support::RecordingApp> app(Device d) const { return apps_[d == Device::B]; }

  // Points HOME and the data folder at the device.
  void use(Device d) {
    set_env("HOME", home(d).string());
    set_env("XDG_DATA_HOME", (home(d) / "data").string());
  }

  // A whole send of `dir` from A to B, on this thread.
  void send(const std::string& task, const std::filesystem::path& dir) {
    use(Device::A);
    linkage::send_transfer({app(Device::A), task, dir.string(), pubkey(Device::B)});
  }
  // A whole receive on B into `save_dir`, on this thread; the waits for chunk 0 are recorded
  // instead of slept.
  void receive(const std::string& task, const std::filesystem::path& save_dir) {
    use(Device::B);
    linkage::receive_transfer({app(Device::B), task, save_dir.string()},
                              [this](std::uint64_t secs) {
                                waits.push_back(secs);
                                return true;
                              });
  }

  // The "transfer-progress" payloads of one device as (sent, total, status[, error]) texts.
  std::vector<std::string> progress(Device d) const {
    std::vector<std::string> out;
    for (const auto& p : app(d)->events("transfer-progress")) {
      auto line = std::to_string(p["sent_bytes"].get<std::uint64_t>()) + "/" +
                  std::to_string(p["total_bytes"].get<std::uint64_t>()) + " " +
                  p["status"].get<std::string>();
      if (p.contains("error")) line += ": " + p["error"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
  void clear_progress() {
    apps_[0]->clear();
    apps_[1]->clear();
  }

  std::vector<std::uint64_t> waits;  // the pauses the receiver asked for

 private:
  fake_cloud::FakeCloud cloud_;
  fake_cloud::FakeRelay relay_{cloud_};
  std::string pubkeys_[2];
  std::shared_ptr<test_support::RecordingApp> apps_[2] = {
      std::make_shared<test_support::RecordingApp>(),
      std::make_shared<test_support::RecordingApp>()};
};

// Writes `bytes` to `path`, creating its folders.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `n` bytes that differ from file to file (`seed`) and do not repeat within a chunk.
inline std::string pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Every regular file below `dir` by its path relative to `dir`, with its content; links,
// folders and other kinds are listed with a marker instead.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto rel = std::filesystem::relative(it->path(), dir).string();
    auto st = it->symlink_status();
    if (std::filesystem::is_regular_file(st)) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (!std::filesystem::is_directory(st)) {
      out[rel] = "<not a regular file>";
    }
  }
  return out;
}

// The paths where two trees differ (missing, extra, or other content), so that a failure names
// files instead of printing their bytes.
inline std::vector<std::string> tree_differences(const std::map<std::string, std::string>& got,
                                                 const std::map<std::string, std::string>& want) {
  std::vector<std::string> out;
  for (const auto& [rel, bytes] : got) {
    auto it = want.find(rel);
    if (it == want.end())
      out.push_back("extra: " + rel);
    else if (it->second != bytes)
      out.push_back("differs: " + rel);
  }
  for (const auto& [rel, bytes] : want)
    if (!got.contains(rel)) out.push_back("missing: " + rel);
  return out;
}

}  // namespace test_sandbox
