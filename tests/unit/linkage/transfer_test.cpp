// A directory sent from device A and received on device B through the fake relay, both halves
// run on the test thread one after the other; and everything a faulty or hostile relay or
// sender can do, each ending with its text and nothing written where it must not be.
#include "linkage/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/crypto.h"
#include "linkage/chunk.h"
#include "linkage/manifest.h"
#include "linkage/registry.h"
#include "net/http.h"
#include "two_devices.h"

namespace {

namespace fs = std::filesystem;
namespace crypto = base::crypto;
using fake_cloud::RelayFault;
using test_sandbox::Device;
using test_sandbox::pattern;
using test_sandbox::tree_differences;
using test_sandbox::tree_of;
using test_sandbox::write_file;
using Tree = std::map<std::string, std::string>;

constexpr std::size_t kMiB = 1048576;
constexpr std::uint64_t kSampleTotal = 17 + 700000 + (2 * kMiB + 1) + 300000;
const std::string kDone =
    std::to_string(kSampleTotal) + "/" + std::to_string(kSampleTotal) + " done";

// A tree with nested folders, empty files, non-ASCII names and files across chunk borders. In
// manifest order (UTF-8 bytes): Zeta, a.txt, 文档/报告 2024.md, 文档/深/empty, 文档/深/层/z.bin,
// 空文件; three chunks: Zeta, a.txt and the report's start in chunk 1, the report's middle in
// chunk 2, its end and z.bin in chunk 3.
Tree sample_tree() {
  return {{"a.txt", pattern(700000, 1)},
          {"空文件", ""},
          {"文档/报告 2024.md", pattern(2 * kMiB + 1, 2)},
          {"文档/深/层/z.bin", pattern(300000, 3)},
          {"文档/深/empty", ""},
          {"Zeta", pattern(17, 4)}};
}

void make_tree(const fs::path& dir, const Tree& tree) {
  fs::create_directories(dir);
  for (const auto& [rel, bytes] : tree) write_file(dir / rel, bytes);
}

std::uint64_t total_of(const Tree& tree) {
  std::uint64_t total = 0;
  for (const auto& [rel, bytes] : tree) total += bytes.size();
  return total;
}

// The events of a whole transfer that reports running after each of `steps` (cumulative
// bytes) and then done.
std::vector<std::string> events_of(std::uint64_t start_total,
                                   const std::vector<std::uint64_t>& steps, std::uint64_t total) {
  std::vector<std::string> out{"0/" + std::to_string(start_total) + " running"};
  for (auto s : steps) out.push_back(std::to_string(s) + "/" + std::to_string(total) + " running");
  out.push_back(std::to_string(total) + "/" + std::to_string(total) + " done");
  return out;
}

std::vector<std::uint64_t> chunk_steps(std::uint64_t total) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t s = kMiB; s < total; s += kMiB) out.push_back(s);
  if (total > 0) out.push_back(total);
  return out;
}

class Transfer : public ::testing::Test {
 protected:
  test_sandbox::TwoDevices box;
  fs::path src = box.root() / "src" / "备份源";
  fs::path save = box.root() / "save";

  void SetUp() override {
    box.relay().add_task("t-1", "dev-a", "dev-b");
    box.relay().add_task("t-other", "dev-a", "dev-b");
  }
};

TEST_F(Transfer, ATreeArrivesIdentical) {
  const Tree tree = sample_tree();
  make_tree(src, tree);
  box.send("t-1", src);
  const auto total = total_of(tree);
  EXPECT_EQ(box.progress(Device::A), events_of(total, chunk_steps(total), total));

  auto task = box.relay().task("t-1");
  ASSERT_TRUE(task);
  ASSERT_TRUE(task->manifest_hash);
  ASSERT_EQ(task->chunks.size(), 1 + linkage::chunk_count_for(total));
  // Chunk 0 starts with the sender's X25519 public key; full data chunks are 1 MiB sealed.
  auto a_pub = crypto::from_base64(box.pubkey(Device::A));
  ASSERT_TRUE(a_pub);
  EXPECT_EQ(task->chunks[0].substr(0, 32), *a_pub);
  EXPECT_EQ(task->chunks[1].size(), kMiB + linkage::kSealOverhead);

  box.receive("t-1", save);
  EXPECT_EQ(box.progress(Device::B), events_of(0, chunk_steps(total), total));
  Tree expected;
  for (const auto& [rel, bytes] : tree) expected["备份源/" + rel] = bytes;
  EXPECT_EQ(tree_differences(tree_of(save), expected), std::vector<std::string>{});
  EXPECT_TRUE(box.relay().task("t-1")->downloaded);
  EXPECT_TRUE(box.waits.empty());
  EXPECT_FALSE(linkage::ACTIVE_TRANSFERS.contains("send:t-1"));
  EXPECT_FALSE(linkage::ACTIVE_TRANSFERS.contains("recv:t-1"));
  EXPECT_TRUE(
      box.wait_for_log("[linkage] 发送完成 task=t-1 manifest_hash=" + *task->manifest_hash));
  EXPECT_TRUE(box.wait_for_log("[linkage] 接收完成 task=t-1 → " + (save / "备份源").string()));
}

// The stream of files is cut into 1 MiB chunks with nothing between files; each chunk is one
// "running" event on both sides.
TEST_F(Transfer, ChunkBordersAndEvents) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::uint64_t> steps;
  };
  const Case cases[] = {
      {{kMiB + 1}, {kMiB, kMiB + 1}},
      {{600000, 600000, 600000}, {kMiB, 1800000}},
      {{kMiB}, {kMiB}},
      {{0, 0}, {}},  // chunk 0 alone; the empty files are made in the closing call
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string task = "t-case-" + std::to_string(n);
    box.relay().add_task(task, "dev-a", "dev-b");
    const fs::path dir = box.root() / task / "dir";
    Tree tree;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      tree["f" + std::to_string(i)] = pattern(c.sizes[i], static_cast<std::uint32_t>(i + n));
    make_tree(dir, tree);
    box.clear_progress();
    box.send(task, dir);
    std::uint64_t total = 0;
    for (auto s : c.sizes) total += s;
    EXPECT_EQ(box.progress(Device::A), events_of(total, c.steps, total));
    EXPECT_EQ(box.relay().task(task)->chunks.size(), 1 + c.steps.size());
    box.receive(task, box.root() / task / "out");
    EXPECT_EQ(box.progress(Device::B), events_of(0, c.steps, total));
    Tree expected;
    for (const auto& [rel, bytes] : tree) expected["dir/" + rel] = bytes;
    EXPECT_EQ(tree_differences(tree_of(box.root() / task / "out"), expected),
              std::vector<std::string>{});
    ++n;
  }
}

// Failures of the sender: one warn line, and one "error" event after whatever ran before it.
TEST_F(Transfer, SenderFailures) {
  make_tree(src, sample_tree());
  const auto total = total_of(sample_tree());
  const std::string too_big = "块 3 上传被拒: 单块过大（413 Payload Too Large）";
  struct Case {
    std::string name;
    std::function<void(test_sandbox::TwoDevices&, std::string&, fs::path&)> arrange;
    std::vector<std::string> events;
  };
  auto error_only = [](std::string text) { return std::vector<std::string>{"0/0 error: " + text}; };
  const std::vector<Case> cases = {
      {"no keys",
       [](auto& b, auto&, auto&) {
         b.use(Device::A);
         fs::remove(b.home(Device::A) / "data/kestrune/linkage_keys.json");
       },
       error_only("请先在「互传备份」页启用互传（生成密钥并上送公钥）")},
      {"target key without its padding",
       [](auto&, std::string& key, auto&) { key = key.substr(0, key.size() - 1); },
       error_only("目标公钥不是合法 base64")},
      {"target key of 31 bytes",
       [](auto&, std::string& key, auto&) { key = crypto::to_base64(std::string(31, 'k')); },
       error_only("目标公钥长度不为 32 字节")},
      {"target key of small order",
       [](auto&, std::string& key, auto&) { key = crypto::to_base64(std::string(32, '\0')); },
       error_only("对端公钥无效：密钥协商结果为全零")},
      {"a directory without files",
       [](auto& b, auto&, fs::path& dir) {
         dir = b.root() / "only-folders";
         fs::create_directories(dir / "x" / "y");
       },
       error_only("目录里没有可传文件")},
      {"chunk 3 refused",
       [](auto& b, auto&, auto&) {
         b.relay().add_fault({.kind = RelayFault::Kind::Status,
                              .method = "POST",
                              .chunk = 3,
                              .status = 413,
                              .detail = "单块过大"});
       },
       {"0/" + std::to_string(total) + " running",
        std::to_string(kMiB) + "/" + std::to_string(total) + " running",
        std::to_string(2 * kMiB) + "/" + std::to_string(total) + " running",
        "0/0 error: " + too_big}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_sandbox::TwoDevices b;
    b.relay().add_task("t-1", "dev-a", "dev-b");
    std::string key = b.pubkey(Device::B);
    fs::path dir = src;
    c.arrange(b, key, dir);
    b.use(Device::A);
    linkage::send_transfer({b.app(Device::A), "t-1", dir.string(), key});
    EXPECT_EQ(b.progress(Device::A), c.events);
    const auto& last = c.events.back();
    EXPECT_TRUE(b.wait_for_log("[linkage] 发送失败 task=t-1: " + last.substr(last.find(": ") + 2)));
    EXPECT_FALSE(b.relay().task("t-1")->manifest_hash);  // no finish-upload
    EXPECT_FALSE(linkage::ACTIVE_TRANSFERS.contains("send:t-1"));
  }
}

TEST_F(Transfer, ARenewedTokenCarriesTheTransferOn) {
  make_tree(src, sample_tree());
  // The relay refuses the token once on each side; the device renews it and goes on.
  box.relay().add_fault(
      {.kind = RelayFault::Kind::Status, .method = "POST", .chunk = 2, .status = 401, .times = 1});
  box.relay().add_fault(
      {.kind = RelayFault::Kind::Status, .method = "GET", .chunk = 1, .status = 401, .times = 1});
  box.send("t-1", src);
  EXPECT_EQ(box.progress(Device::A).back(), kDone);
  box.receive("t-1", save);
  EXPECT_EQ(box.progress(Device::B).back(), kDone);
  EXPECT_EQ(box.relay().token("dev-a"), "dev-a-renewed-1");
  EXPECT_EQ(box.relay().token("dev-b"), "dev-b-renewed-2");
  box.use(Device::B);
  auto stored = cloud::load_credentials(cloud::compute_hardware_fingerprint().id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->device_token, "dev-b-renewed-2");
  EXPECT_EQ(box.cloud().requests("/api/home/device/refresh").size(), 2u);
}

// What the relay does to a sound upload on its way to the receiver, and what the receiver
// answers. Whatever fails, the save folder holds only the transfer's folder and in it only
// files whose digest held.
TEST_F(Transfer, ARelayThatTampers) {
  const Tree tree = sample_tree();
  make_tree(src, tree);
  box.send("t-1", src);
  make_tree(box.root() / "other" / "备份源",
            {{"a.txt", pattern(700000, 9)}, {"文档/报告 2024.md", pattern(2 * kMiB + 1, 9)}});
  box.send("t-other", box.root() / "other" / "备份源");
  const auto t1 = *box.relay().task("t-1");
  using K = RelayFault::Kind;
  struct Case {
    std::string name;
    std::vector<RelayFault> faults;
    std::string error;  // empty: the transfer succeeds
  };
  const std::vector<Case> cases = {
      {"a flipped byte",
       {{.kind = K::FlipByte, .chunk = 2, .offset = 100}},
       "块解密失败（tag 校验不通过）"},
      {"a flipped nonce byte",
       {{.kind = K::FlipByte, .chunk = 1, .offset = 0}},
       "块解密失败（tag 校验不通过）"},
      {"chunks 1 and 2 swapped",
       {{.kind = K::Serve, .chunk = 1, .other_chunk = 2},
        {.kind = K::Serve, .chunk = 2, .other_chunk = 1}},
       "文件 Zeta 哈希校验失败"},
      {"chunk 1 of another task",
       {{.kind = K::Serve, .chunk = 1, .other_task = "t-other", .other_chunk = 1}},
       "文件 Zeta 哈希校验失败"},
      {"no digest header", {{.kind = K::NoDigest, .chunk = 1}}, ""},
      {"an upper-case digest header",
       {{.kind = K::UpperDigest, .chunk = 2}},
       "块 2 sha256 校验失败"},
      {"a truncated chunk", {{.kind = K::Truncate, .chunk = 1}}, "块解密失败（tag 校验不通过）"},
      {"an oversized chunk",
       {{.kind = K::Oversize, .chunk = 1, .extra = 1}},
       "error reading a body from connection: response body larger than the limit of 1048604 "
       "bytes"},
      {"chunk 3 refused",
       {{.kind = K::Status, .chunk = 3, .status = 500, .detail = "存储故障"}},
       "块 3 下载被拒: 存储故障（500 Internal Server Error）"},
      {"chunk 0 refused",
       {{.kind = K::Status, .chunk = 0, .status = 403, .detail = "无权下载"}},
       "manifest 块下载被拒: 无权下载（403 Forbidden）"},
      {"chunk 0 waits three times",
       {{.kind = K::Status, .chunk = 0, .status = 409, .times = 3}},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.relay().clear_faults();
    for (const auto& f : c.faults) {
      auto fault = f;
      fault.task = "t-1";
      box.relay().add_fault(fault);
    }
    box.clear_progress();
    box.waits.clear();
    const fs::path out = box.root() / ("out-" + std::to_string(n++));
    box.receive("t-1", out);
    auto events = box.progress(Device::B);
    ASSERT_FALSE(events.empty());
    if (c.error.empty()) {
      EXPECT_EQ(events.back(), kDone);
    } else {
      EXPECT_EQ(events.back(), "0/0 error: " + c.error);
    }
    // Whatever is there stands under the transfer's folder with the content that was sent.
    for (const auto& [rel, bytes] : tree_of(out)) {
      SCOPED_TRACE(rel);
      ASSERT_TRUE(rel.starts_with("备份源/"));
      auto it = tree.find(rel.substr(std::string("备份源/").size()));
      ASSERT_NE(it, tree.end());
      EXPECT_TRUE(bytes == it->second);
    }
  }
  EXPECT_EQ(box.waits, (std::vector<std::uint64_t>{15, 15, 15}));
  EXPECT_EQ(box.relay().task("t-1")->chunks, t1.chunks);
}

// A chunk far smaller than the 1 MiB it may hold: a short note arrives, and a refusal of a
// 1-byte last chunk keeps the cloud's explanation, though it is longer than the chunk.
TEST_F(Transfer, SmallChunks) {
  struct Case {
    std::string name;
    std::size_t size;  // of the folder's one file
    std::optional<RelayFault> fault;
    std::string last;  // the receiver's last event
  };
  const std::vector<Case> cases = {
      {"a folder of 20 bytes", 20, std::nullopt, "20/20 done"},
      {"a last chunk of 1 byte refused", kMiB + 1,
       RelayFault{.kind = RelayFault::Kind::Status,
                  .chunk = 2,
                  .status = 500,
                  .detail = "暂存已过期，请让对方重新发送"},
       "0/0 error: 块 2 下载被拒: 暂存已过期，请让对方重新发送（500 Internal Server Error）"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = "t-small-" + std::to_string(n++);
    box.relay().add_task(task, "dev-a", "dev-b");
    const fs::path dir = box.root() / task / "便签";
    const Tree tree = {{"note.txt", pattern(c.size, 5)}};
    make_tree(dir, tree);
    box.send(task, dir);
    if (c.fault) {
      auto fault = *c.fault;
      fault.task = task;
      box.relay().add_fault(fault);
    }
    box.clear_progress();
    const fs::path out = box.root() / task / "out";
    box.receive(task, out);
    auto events = box.progress(Device::B);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.last);
    if (!c.fault) {
      EXPECT_EQ(tree_differences(tree_of(out), {{"便签/note.txt", tree.at("note.txt")}}),
                std::vector<std::string>{});
    }
  }
}

// Chunk 0 that never comes: 480 asks, 15 s apart, then the timeout.
TEST_F(Transfer, TheSenderNeverUploads) {
  box.receive("t-1", save);
  EXPECT_EQ(box.waits.size(), linkage::MANIFEST_WAIT_ATTEMPTS);
  EXPECT_EQ(box.waits.front(), linkage::MANIFEST_WAIT_INTERVAL_SECS);
  EXPECT_EQ(box.progress(Device::B),
            (std::vector<std::string>{"0/0 running", "0/0 error: 等待源端上传超时（2 小时）"}));
  EXPECT_EQ(box.cloud().requests("/api/v1/device/linkage/transfers/t-1/chunks/0").size(), 480u);
  EXPECT_FALSE(fs::exists(save));
}

// A chunk 0 built here with keys of our own for B's registered key: signed, sealed and
// well-formed, but describing what no honest sender would. Each is refused before anything is
// created.
TEST_F(Transfer, AForgedManifest) {
  crypto::Secret<32> x_secret;
  crypto::random_bytes(x_secret.bytes);
  crypto::Bytes<32> seed{};
  crypto::random_bytes(seed);
  const auto signer = crypto::ed25519_from_seed(seed);
  crypto::Bytes<32> b_pub{};
  {
    auto decoded = crypto::from_base64(box.pubkey(Device::B));
    ASSERT_TRUE(decoded);
    std::copy(decoded->begin(), decoded->end(), b_pub.begin());
  }
  auto key = linkage::derive_linkage_key(x_secret.bytes, b_pub);
  ASSERT_TRUE(key);
  const std::string digest_a = crypto::to_hex(crypto::sha256("a"));
  auto file = [&](std::string path, std::uint64_t size = 1) {
    return linkage::FileEntry{std::move(path), size, digest_a};
  };
  auto chunk0_of = [&](linkage::ManifestCore core, bool sign_right = true) {
    linkage::Manifest m;
    static_cast<linkage::ManifestCore&>(m) = core;
    auto hash = linkage::manifest_hash_hex(core);
    auto digest = crypto::from_hex(*hash);
    if (!sign_right) (*digest)[0] ^= 1;
    m.ed25519_pubkey = crypto::to_hex(signer.public_key());
    m.signature = crypto::to_hex(crypto::ed25519_sign(signer, *digest));
    auto sealed = linkage::encrypt_chunk(*key, *linkage::manifest_json(m));
    return std::string(crypto::view(crypto::x25519_public(x_secret.bytes))) + *sealed;
  };
  auto core = [&](std::string label, std::vector<linkage::FileEntry> files) {
    linkage::ManifestCore c;
    c.root_label = std::move(label);
    for (const auto& f : files) c.total_bytes += f.size;
    c.chunk_count = linkage::chunk_count_for(c.total_bytes);
    c.files = std::move(files);
    return c;
  };
  auto with = [](linkage::ManifestCore c, auto change) {
    change(c);
    return c;
  };
  const std::uint64_t gib = 1ull << 30;
  struct Case {
    std::string chunk0;
    std::string error;
  };
  const std::vector<Case> cases = {
      {chunk0_of(core("..", {file("a")})), R"(manifest 根目录名非法: "..")"},
      {chunk0_of(core(".", {file("a")})), R"(manifest 根目录名非法: ".")"},
      {chunk0_of(core("", {file("a")})), R"(manifest 根目录名非法: "")"},
      {chunk0_of(core("/tmp", {file("a")})), R"(manifest 根目录名非法: "/tmp")"},
      {chunk0_of(core("a/b", {file("a")})), R"(manifest 根目录名非法: "a/b")"},
      {chunk0_of(core(std::string("r\0x", 3), {file("a")})),
       R"(manifest 根目录名非法: "r\u0000x")"},
      {chunk0_of(core("r", {file("../../escape")})), R"(manifest 文件路径非法: "../../escape")"},
      {chunk0_of(core("r", {file("/etc/passwd")})), R"(manifest 文件路径非法: "/etc/passwd")"},
      {chunk0_of(core("r", {file("a/../../b")})), R"(manifest 文件路径非法: "a/../../b")"},
      {chunk0_of(core("r", {file("./a")})), R"(manifest 文件路径非法: "./a")"},
      {chunk0_of(core("r", {file("a//b")})), R"(manifest 文件路径非法: "a//b")"},
      {chunk0_of(core("r", {file("a/")})), R"(manifest 文件路径非法: "a/")"},
      {chunk0_of(core("r", {file("")})), R"(manifest 文件路径非法: "")"},
      {chunk0_of(core("r", {file(std::string("a\0b", 3))})),
       R"(manifest 文件路径非法: "a\u0000b")"},
      {chunk0_of(core("r", {file("a"), file("a")})), R"(manifest 文件路径重复: "a")"},
      {chunk0_of(core("r", {file("d"), file("d/e")})), R"(manifest 中 "d" 既是文件又是目录)"},
      {chunk0_of(with(core("r", {file("a"), file("b")}), [](auto& c) { c.total_bytes = 1; })),
       "manifest 声明总量 1 与文件大小之和 2 不符"},
      {chunk0_of(with(core("r", {file("a")}), [](auto& c) { c.chunk_count = 0; })),
       "manifest 块数 0 与声明总量 1 不符（应为 1）"},
      {chunk0_of(with(core("r", {file("a")}), [](auto& c) { c.chunk_count = 2; })),
       "manifest 块数 2 与声明总量 1 不符（应为 1）"},
      {chunk0_of(core("r", {file("huge", 2 * gib + 1)})), "存在超过 2GB 的单文件（V1 上限）"},
      {chunk0_of(core("r", {file("1", 2 * gib), file("2", 2 * gib), file("3", 2 * gib),
                            file("4", 2 * gib), file("5", 2 * gib), file("6", 1)})),
       "目录总大小超过 10GB（V1 上限）"},
      {chunk0_of(core("r", {file("a")}), false), "manifest 签名校验失败"},
      {std::string(59, 'x'), "manifest 块长度非法"},
      {std::string(crypto::view(crypto::x25519_public(x_secret.bytes))) +
           *linkage::encrypt_chunk(*key, ""),
       "manifest 解析失败: "},
      {std::string(linkage::kMaxChunk0Bytes + 1, 'x'),
       net::body_unreadable_text(net::body_too_large_text(linkage::kMaxChunk0Bytes))},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string task = "forged-" + std::to_string(n++);
    box.relay().add_task(task, "dev-a", "dev-b");
    box.relay().put_chunk(task, 0, c.chunk0);
    box.relay().finish_upload(task, "forged");
    box.clear_progress();
    box.receive(task, save);
    auto events = box.progress(Device::B);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events.back().starts_with("0/0 error: " + c.error)) << events.back();
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(box.cloud().requests("/api/v1/device/linkage/transfers/" + task + "/chunks/1").size(),
              0u);
  }
}

TEST_F(Transfer, Commands) {
  make_tree(src, sample_tree());
  auto app = box.app(Device::A);
  box.use(Device::A);
  EXPECT_EQ(linkage::linkage_send(app, " \t ", src.string(), box.pubkey(Device::B)),
            base::Status(base::fail("请填写任务 ID（从 Portal 互传任务详情复制）")));
  EXPECT_EQ(linkage::linkage_send(app, "t-1", (src / "a.txt").string(), box.pubkey(Device::B)),
            base::Status(base::fail("所选路径不是目录")));
  EXPECT_EQ(linkage::linkage_receive(app, "  ", save.string()),
            base::Status(base::fail("任务 ID 为空")));
  EXPECT_EQ(linkage::linkage_receive(app, "t-1", " \n"),
            base::Status(base::fail("请选择保存目录")));

  // A task being sent cannot be sent again, with or without white space around its id.
  ASSERT_EQ(linkage::register_active_transfer("send:t-busy"), base::Status());
  EXPECT_EQ(linkage::linkage_send(app, "\u3000t-busy ", src.string(), box.pubkey(Device::B)),
            base::Status(base::fail("该任务已在传输中")));
  linkage::unregister_active_transfer("send:t-busy");
  EXPECT_TRUE(app->calls().empty());  // no thread started, no event

  // A started send runs on its own thread and ends unregistered; the key given with spaces
  // around it is accepted.
  EXPECT_EQ(linkage::linkage_send(app, " t-1 ", src.string(), "  " + box.pubkey(Device::B) + " "),
            base::Status());
  ASSERT_TRUE(app->wait_for([](const test_support::AppCall& c) {
    return c.kind == "emit" && c.payload["status"] != "running";
  }));
  EXPECT_EQ(box.progress(Device::A).back(), kDone);
  ASSERT_TRUE(box.wait_for_log("[linkage] 发送完成 task=t-1 "));
  // Unregistering is the thread's last step, after its events and log lines. The test ends
  // only once it is done: the process's exit destroys the registry, which the thread would
  // otherwise still be using.
  for (int i = 0; i < 1000 && linkage::ACTIVE_TRANSFERS.contains("send:t-1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(linkage::ACTIVE_TRANSFERS.contains("send:t-1"));
}

}  // namespace
