/*
 * Serves the relay's routes and the account-side task routes of the fake cloud from one shared
 * State, guarded by one mutex. The constructor registers lambdas that each hold a shared_ptr to
 * that State, so the routes keep working after the FakeRelay is gone. Chunk routes turn the path
 * into a Target, find the device by its bearer token, check the task's devices and status, then
 * apply the matching faults before they store or serve bytes. Test-side setters and control()
 * change the same State under the same lock, and release() wakes Hold faults through the condition
 * variable.
 */
#include "fake_relay.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/crypto.h"
#include "replies.h"

namespace fake_cloud {
namespace {

using Json = nlohmann::json;

// An error reply whose JSON body has a single "detail" field carrying `text`.
Reply detail(int status, std::string_view text) { return reply_of(status, {{"detail", text}}); }

// What the fake cloud answers a route nobody scripted.
Reply unrouted() { return json(404, R"({"detail":"no route in the fake cloud"})"); }

// An absent value becomes JSON null, so the device list shows null for a device with no name or
// key.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Each '%' followed by two hex digits becomes one byte and both digits are skipped; a lone '%', a
// '%' near the end or "%zz" is copied as is. Example: "a%2Fb" gives "a/b", and "50%" stays "50%".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The whole text must be decimal digits: empty text, a sign, trailing characters or a value above
// uint64 give nullopt, while "07" gives 7.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// "{task}/chunks/{n}", "{task}/finish-upload" or "{task}/finish-download" below the prefix.
struct Target {
  std::string task;
  std::string action;  // "chunks", "finish-upload", "finish-download"
  // Stays 0 for the finish actions, so a fault on chunk 0 also matches finish-upload calls,
  // because take_faults compares only this number.
  std::uint64_t chunk = 0;
};

// Only the task segment is percent-decoded; the rest must be exactly a finish action or
// "chunks/<n>". Example: "<prefix>lt-1/chunks/3" gives task "lt-1", action "chunks", chunk 3,
// while "<prefix>lt-1/chunks/3/x" and "<prefix>/chunks/3" give nullopt.
std::optional<Target> parse_target(std::string_view path) {
  if (!path.starts_with(kRelayTransfersPrefix)) return std::nullopt;
  path.remove_prefix(kRelayTransfersPrefix.size());
  auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  Target t{percent_decode(path.substr(0, slash)), std::string(path.substr(slash + 1)), 0};
  if (t.action == "finish-upload" || t.action == "finish-download") return t;
  if (!t.action.starts_with("chunks/")) return std::nullopt;
  // Offset 7 skips the "chunks/" already checked.
  auto n = parse_index(std::string_view(t.action).substr(7));
  if (!n) return std::nullopt;
  t.action = "chunks";
  t.chunk = *n;
  return t;
}

std::string hex_digest(std::string_view bytes) {
  return base::crypto::to_hex(base::crypto::sha256(bytes));
}

}  // namespace

// The devices, tasks and faults live here and are read and written only while `mu` is held. The
// tasks map uses std::less<> so that it can be searched with a string_view.
struct FakeRelay::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> tokens;  // device -> current token
  std::map<std::string, std::string> pubkeys;
  std::map<std::string, std::string> names;  // devices that have one
  std::map<std::string, RelayTask, std::less<>> tasks;
  std::uint64_t created = 0;  // tasks created through the account side
  std::uint64_t uploads = 0;  // finish-uploads
  std::vector<RelayFault> faults;
  bool released = false;
  int renewals = 0;

  // The device that holds `token` ("Authorization: Bearer <token>"), if any. Locked.
  std::optional<std::string> device_of(const Recorded& r) const {
    // Scans every device for the token. Because a renewal overwrites the stored token, the old one
    // stops matching; if two devices share a token, the one with the smaller device id wins.
    auto auth = r.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    auto token = auth->substr(7);
    for (const auto& [device, t] : tokens)
      if (t == token) return device;
    return std::nullopt;
  }

  std::optional<std::string> name_of(const std::string& device) const {
    auto it = names.find(device);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> pubkey_of(const std::string& device) const {
    auto it = pubkeys.find(device);
    if (it == pubkeys.end()) return std::nullopt;
    return it->second;
  }

  // The faults that change this answer, used up as they apply. Locked.
  std::vector<RelayFault> take_faults(std::string_view method, const Target& t) {
    std::vector<RelayFault> out;
    for (auto& f : faults) {
      // A fault with times 0 is used up. With -1 the count is never lowered, so the fault matches
      // forever, and an empty task matches every task.
      if (f.times == 0 || f.method != method || f.chunk != t.chunk) continue;
      if (!f.task.empty() && f.task != t.task) continue;
      if (f.times > 0) --f.times;
      out.push_back(f);
    }
    return out;
  }

  // Waits for release(); bounded so that a forgotten hold cannot keep a test from ending.
  void hold(std::unique_lock<std::mutex>& lock) {
    // wait_for lets go of `mu` while it waits, so other requests and release() can run meanwhile.
    // `released` is never set back to false, so every hold after release() returns at once.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  }

  // Checks run in a fixed order: unknown token 401, unknown task 404, wrong device 403, refused
  // status 409, and only then faults. The statuses pending_approval, rejected and aborted refuse
  // uploads; any other status lets them through.
  Reply upload(const Recorded& r, const Target& t) {
    std::unique_lock lock(mu);
    auto device = device_of(r);
    if (!device) return detail(401, "unknown device token");
    auto task = tasks.find(t.task);
    if (task == tasks.end()) return detail(404, "no such transfer task");
    if (task->second.source != *device) return detail(403, "only the source device uploads");
    if (const auto& status = task->second.status;
        status == "pending_approval" || status == "rejected" || status == "aborted")
      return detail(409, "transfer task is " + status);
    // Every matching fault has already been counted down by take_faults, so a Status fault that
    // returns here still uses up the faults listed after it.
    for (const auto& f : take_faults("POST", t)) {
      if (f.kind == RelayFault::Kind::Status) return detail(f.status, f.detail);
      if (f.kind == RelayFault::Kind::Hold) hold(lock);
    }
    // Looked up again because a hold let go of the lock while other requests ran.
    task = tasks.find(t.task);
    if (t.action == "chunks") {
      // Any index is accepted, and a repeated index replaces the bytes stored before.
      task->second.chunks[t.chunk] = r.body;
      return json(200, "{}");
    }
    if (t.action == "finish-upload") {
      auto body = body_of(r);
      if (!body.contains("manifest_hash") || !body["manifest_hash"].is_string())
        return detail(422, "manifest_hash missing");
      task->second.manifest_hash = body["manifest_hash"].get<std::string>();
      task->second.status = "uploaded";
      // The first finish-upload gets 1 and the next gets 2. Finishing the same task again gives it
      // a newer number, which makes it the heartbeat's offer again.
      task->second.upload_order = ++uploads;
      return json(200, "{}");
    }
    return detail(404, "no such route");
  }

  // Takes no faults and checks no status, so a task that was never uploaded is still marked
  // completed.
  Reply finish_download(const Recorded& r, const Target& t) {
    std::lock_guard lock(mu);
    auto device = device_of(r);
    if (!device) return detail(401, "unknown device token");
    auto task = tasks.find(t.task);
    if (task == tasks.end()) return detail(404, "no such transfer task");
    if (task->second.target != *device) return detail(403, "only the target device downloads");
    task->second.downloaded = true;
    task->second.status = "completed";
    return json(200, "{}");
  }

  Reply download(const Recorded& r, const Target& t) {
    std::unique_lock lock(mu);
    auto device = device_of(r);
    if (!device) return detail(401, "unknown device token");
    auto task = tasks.find(t.task);
    if (task == tasks.end()) return detail(404, "no such transfer task");
    if (task->second.target != *device) return detail(403, "only the target device downloads");
    // Taken once and kept, because the same list chooses the refusal or hold, the chunk served and
    // then the tampering.
    auto faults_now = take_faults("GET", t);
    for (const auto& f : faults_now) {
      if (f.kind == RelayFault::Kind::Status) return detail(f.status, f.detail);
      if (f.kind == RelayFault::Kind::Hold) hold(lock);
    }
    task = tasks.find(t.task);
    // Chunk 0 waits until the source has finished its upload.
    if (t.chunk == 0 && !task->second.manifest_hash) return detail(409, "源端尚未完成上传");
    std::string source_task = t.task;
    std::uint64_t source_chunk = t.chunk;
    // When several Serve faults match, the last one wins. An empty other_task keeps the requested
    // task, but other_chunk always replaces the chunk number.
    for (const auto& f : faults_now)
      if (f.kind == RelayFault::Kind::Serve) {
        if (!f.other_task.empty()) source_task = f.other_task;
        source_chunk = f.other_chunk;
      }
    auto from = tasks.find(source_task);
    if (from == tasks.end()) return detail(404, "no such transfer task");
    auto chunk = from->second.chunks.find(source_chunk);
    if (chunk == from->second.chunks.end()) return detail(404, "chunk not uploaded");
    Reply reply;
    reply.body = chunk->second;
    reply.content_type = "application/octet-stream";
    bool digest = true, upper = false;
    // Tampering runs in fault order on the copy, never on the stored chunk. Example: a 10-byte
    // chunk with Truncate and then Oversize (extra 3) is served as 5 + 3 = 8 bytes, and an offset
    // past the end leaves FlipByte with nothing to flip.
    for (const auto& f : faults_now) {
      switch (f.kind) {
        case RelayFault::Kind::FlipByte:
          if (f.offset < reply.body.size()) reply.body[f.offset] ^= 0x01;
          break;
        case RelayFault::Kind::Truncate:
          reply.body.resize(reply.body.size() / 2);
          break;
        case RelayFault::Kind::Oversize:
          reply.body.append(f.extra, '\0');
          break;
        case RelayFault::Kind::NoDigest:
          digest = false;
          break;
        case RelayFault::Kind::UpperDigest:
          upper = true;
          break;
        default:
          break;
      }
    }
    // The digest is taken after the tampering, so it describes the bytes actually served; chunk 0
    // never carries one.
    if (digest && t.chunk != 0) {
      auto hex = hex_digest(reply.body);
      if (upper)
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      reply.headers.emplace_back(std::string(kChunkDigestHeader), hex);
    }
    return reply;
  }

  // The counter is shared by every device. Example: renewing "a" gives "a-renewed-1", then
  // renewing "b" gives "b-renewed-2", and the caller's old token then gets 401.
  Reply renew(const Recorded& r) {
    std::lock_guard lock(mu);
    auto device = device_of(r);
    if (!device) return detail(401, "unknown device token");
    auto& token = tokens[*device];
    token = *device + "-renewed-" + std::to_string(++renewals);
    return json(200, Json{{"device_token", token}, {"expires_in_days", 30}}.dump());
  }

  Reply register_pubkey(const Recorded& r) {
    std::lock_guard lock(mu);
    auto device = device_of(r);
    if (!device) return detail(401, "unknown device token");
    auto body = body_of(r);
    if (!body.contains("pubkey") || !body["pubkey"].is_string())
      return detail(422, "pubkey missing");
    // A later registration replaces the device's earlier key.
    pubkeys[*device] = body["pubkey"].get<std::string>();
    return json(200, "{}");
  }

  // The account's devices, each with the key it registered (no fingerprint: the client
  // computes its own).
  Reply devices() {
    // Checks no token: once any device is known, every caller gets the whole list, in device-id
    // order.
    std::lock_guard lock(mu);
    if (tokens.empty()) return unrouted();
    Json list = Json::array();
    for (const auto& [device, token] : tokens)
      list.push_back({{"device_id", device},
                      {"device_name", optional_text(name_of(device))},
                      {"carrier", "pc"},
                      {"status", "online"},
                      {"linkage_pubkey", optional_text(pubkey_of(device))}});
    return json(200, Json{{"devices", list}}.dump());
  }

  // Checks no token. Both devices must be known, the three labels must be strings, and both counts
  // must be non-negative integers, or the request gets 422.
  Reply create(const Recorded& r) {
    std::lock_guard lock(mu);
    if (tokens.empty()) return unrouted();
    auto body = body_of(r);
    auto text = [&](const char* key) { return body.contains(key) && body[key].is_string(); };
    auto count = [&](const char* key) {
      return body.contains(key) && body[key].is_number_integer() &&
             body[key].get<std::int64_t>() >= 0;
    };
    if (!text("root_label") || !text("source_device_id") || !text("target_device_id") ||
        !count("file_count") || !count("total_bytes"))
      return detail(422, "bad transfer task");
    RelayTask task;
    task.source = body["source_device_id"].get<std::string>();
    task.target = body["target_device_id"].get<std::string>();
    if (!tokens.contains(task.source) || !tokens.contains(task.target))
      return detail(404, "no such device");
    task.status = "pending_approval";
    task.root_label = body["root_label"].get<std::string>();
    task.file_count = body["file_count"].get<std::int64_t>();
    task.total_bytes = body["total_bytes"].get<std::int64_t>();
    // Ids come only from `created`, so they run "lt-1", "lt-2", and so on, whatever add_task has
    // added.
    auto id = "lt-" + std::to_string(++created);
    Json answer{{"id", id},
                {"root_label", task.root_label},
                {"file_count", task.file_count},
                {"total_bytes", task.total_bytes},
                {"source_device_id", task.source},
                {"target_device_id", task.target},
                {"status", task.status}};
    tasks[id] = std::move(task);
    return json(200, answer.dump());
  }

  // "{task}/accept", "{task}/reject" or "{task}/abort" below the task path.
  Reply action(const Recorded& r) {
    std::lock_guard lock(mu);
    if (tokens.empty()) return unrouted();
    // Drops the tasks path and its slash, then splits at the last '/'. The decoded task id may
    // therefore hold slashes. Example: "<tasks path>/lt-1/accept" gives task "lt-1" and verb
    // "accept".
    std::string_view rest = r.path;
    rest.remove_prefix(std::min(rest.size(), kRelayTasksPath.size() + 1));
    auto slash = rest.rfind('/');
    if (slash == std::string_view::npos) return detail(404, "no such route");
    auto task = tasks.find(percent_decode(rest.substr(0, slash)));
    if (task == tasks.end()) return detail(404, "no such transfer task");
    auto verb = rest.substr(slash + 1);
    auto& status = task->second.status;
    // Accept works only from pending_approval. Reject and abort work from every status except
    // completed, including a task already rejected.
    if (verb == "accept") {
      if (status != "pending_approval") return detail(409, "transfer task is " + status);
      status = "approved";
    } else if (verb == "reject" || verb == "abort") {
      if (status == "completed") return detail(409, "transfer task is completed");
      status = verb == "reject" ? "rejected" : "aborted";
      // With chunks and hash gone, a download of chunk 0 gets 409 and any other chunk gets 404.
      task->second.chunks.clear();  // the relayed chunks go with the task
      task->second.manifest_hash.reset();
    } else {
      return detail(404, "no such route");
    }
    return json(200, "{}");
  }

  // The approved tasks whose upload waits for this device, with their target's key.
  Reply pending_sends(const Recorded& r) {
    std::lock_guard lock(mu);
    auto device = device_of(r);
    if (!device) return unrouted();
    Json list = Json::array();
    // Lists only approved tasks, so a task drops out once its finish-upload sets it to uploaded.
    for (const auto& [id, t] : tasks)
      if (t.source == *device && t.status == "approved")
        list.push_back({{"task_id", id},
                        {"root_label", t.root_label},
                        {"file_count", t.file_count},
                        {"total_bytes", t.total_bytes},
                        {"status", t.status},
                        {"target_device_id", t.target},
                        {"target_pubkey", optional_text(pubkey_of(t.target))}});
    return json(200, Json{{"tasks", list}}.dump());
  }

  // A beat; its answer offers the task most recently uploaded for this device, until the
  // device has downloaded it.
  Reply heartbeat(const Recorded& r) {
    std::lock_guard lock(mu);
    auto device = device_of(r);
    if (!device) return unrouted();
    const std::pair<const std::string, RelayTask>* offer = nullptr;
    // Keeps the uploaded task with the highest upload_order for this target. Once finish-download
    // marks it completed, the next older uploaded task is offered instead.
    for (const auto& entry : tasks) {
      const auto& t = entry.second;
      if (t.target == *device && t.status == "uploaded" &&
          (!offer || t.upload_order > offer->second.upload_order))
        offer = &entry;
    }
    // With nothing to offer the answer is an empty object, not a missing field.
    Json answer = Json::object();
    if (offer)
      answer["incoming_transfer"] = {
          {"task_id", offer->first},
          {"root_label", offer->second.root_label},
          {"file_count", offer->second.file_count},
          {"total_bytes", offer->second.total_bytes},
          {"source_device_name", optional_text(name_of(offer->second.source))}};
    return json(200, answer.dump());
  }
};

FakeRelay::FakeRelay(FakeCloud& cloud) : state_(std::make_shared<State>()) {
  // Each lambda holds its own copy of this pointer, which keeps the State alive as long as the
  // cloud keeps the routes.
  auto s = state_;
  const std::string prefix = std::string(kRelayTransfersPrefix) + "*";
  cloud.handle(
      "POST", prefix,
      [s](const Recorded& r) {
        auto t = parse_target(r.path);
        if (!t) return detail(404, "no such route");
        if (t->action == "finish-download") return s->finish_download(r, *t);
        return s->upload(r, *t);
      },
      LogRequest::BeforeAnswer);  // a held chunk is seen by the test while it is held
  cloud.handle(
      "GET", prefix,
      [s](const Recorded& r) {
        auto t = parse_target(r.path);
        // Only chunk targets can be fetched; a GET on a finish path gets 404.
        if (!t || t->action != "chunks") return detail(404, "no such route");
        return s->download(r, *t);
      },
      LogRequest::BeforeAnswer);
  cloud.handle("POST", std::string(kRelayRefreshPath),
               [s](const Recorded& r) { return s->renew(r); });
  cloud.handle("POST", std::string(kRelayRegisterPath),
               [s](const Recorded& r) { return s->register_pubkey(r); });
  cloud.handle("GET", std::string(kRelayDevicesPath),
               [s](const Recorded&) { return s->devices(); });
  cloud.handle("POST", std::string(kRelayTasksPath),
               [s](const Recorded& r) { return s->create(r); });
  // The prefix ends in a slash, so it never matches the exact tasks path that create serves.
  cloud.handle("POST", std::string(kRelayTasksPath) + "/*",
               [s](const Recorded& r) { return s->action(r); });
  cloud.handle("GET", std::string(kRelayPendingSendPath),
               [s](const Recorded& r) { return s->pending_sends(r); });
  cloud.handle("POST", std::string(kRelayHeartbeatPath),
               [s](const Recorded& r) { return s->heartbeat(r); });
}

// Wakes any request still held; the routes themselves stay alive through their shared_ptr copies.
FakeRelay::~FakeRelay() { release(); }

void FakeRelay::add_device(std::string device_id, std::string token, std::string name) {
  std::lock_guard lock(state_->mu);
  // An empty name keeps a name set earlier, while the token is always replaced.
  if (!name.empty()) state_->names[device_id] = std::move(name);
  state_->tokens[std::move(device_id)] = std::move(token);
}

// The task starts as approved with RelayTask's defaults, and it replaces a task of the same id
// together with its chunks.
void FakeRelay::add_task(std::string task_id, std::string source_device,
                         std::string target_device) {
  std::lock_guard lock(state_->mu);
  RelayTask t;
  t.source = std::move(source_device);
  t.target = std::move(target_device);
  state_->tasks[std::move(task_id)] = std::move(t);
}

void FakeRelay::add_fault(RelayFault fault) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back(std::move(fault));
}

void FakeRelay::clear_faults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

// The flag is set under the lock before the notify, so a waiter cannot check it and then miss the
// wake-up.
void FakeRelay::release() {
  {
    std::lock_guard lock(state_->mu);
    state_->released = true;
  }
  state_->cv.notify_all();
}

std::string FakeRelay::token(std::string_view device_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tokens.find(std::string(device_id));
  return it == state_->tokens.end() ? std::string() : it->second;
}

std::optional<std::string> FakeRelay::pubkey(std::string_view device_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->pubkeys.find(std::string(device_id));
  if (it == state_->pubkeys.end()) return std::nullopt;
  return it->second;
}

std::optional<RelayTask> FakeRelay::task(std::string_view task_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tasks.find(task_id);
  if (it == state_->tasks.end()) return std::nullopt;
  return it->second;
}

// An unknown id creates a task with empty source and target and status approved.
void FakeRelay::put_chunk(std::string_view task_id, std::uint64_t n, std::string bytes) {
  std::lock_guard lock(state_->mu);
  auto& t = state_->tasks[std::string(task_id)];
  t.chunks[n] = std::move(bytes);
}

// Sets only the hash, which lets chunk 0 be downloaded. Status and upload_order stay as they were,
// so the heartbeat does not offer the task.
void FakeRelay::finish_upload(std::string_view task_id, std::string manifest_hash) {
  std::lock_guard lock(state_->mu);
  state_->tasks[std::string(task_id)].manifest_hash = std::move(manifest_hash);
}

// Parsing without exceptions turns bad JSON into 400. Inside the try block, a missing key, a wrong
// type or an unknown kind (from map::at) also gives 400, but devices, tasks and faults applied
// before the failure stay applied.
Reply FakeRelay::control(std::string_view body) {
  auto j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return detail(400, "bad relay control");
  try {
    for (const auto& d : j.value("devices", Json::array()))
      add_device(d.at("id").get<std::string>(), d.at("token").get<std::string>(),
                 d.value("name", std::string()));
    for (const auto& t : j.value("tasks", Json::array()))
      add_task(t.at("id").get<std::string>(), t.at("source").get<std::string>(),
               t.at("target").get<std::string>());
    static const std::map<std::string, RelayFault::Kind> kinds{
        {"status", RelayFault::Kind::Status},
        {"flip_byte", RelayFault::Kind::FlipByte},
        {"serve", RelayFault::Kind::Serve},
        {"no_digest", RelayFault::Kind::NoDigest},
        {"upper_digest", RelayFault::Kind::UpperDigest},
        {"truncate", RelayFault::Kind::Truncate},
        {"oversize", RelayFault::Kind::Oversize},
        {"hold", RelayFault::Kind::Hold}};
    for (const auto& f : j.value("faults", Json::array())) {
      RelayFault fault;
      fault.kind = kinds.at(f.at("kind").get<std::string>());
      // A missing key keeps RelayFault's default: method GET, chunk 0, status 500, extra 1, times
      // -1.
      fault.method = f.value("method", fault.method);
      fault.task = f.value("task", fault.task);
      fault.chunk = f.value("chunk", fault.chunk);
      fault.status = f.value("status", fault.status);
      fault.detail = f.value("detail", fault.detail);
      fault.offset = f.value("offset", fault.offset);
      fault.other_task = f.value("other_task", fault.other_task);
      fault.other_chunk = f.value("other_chunk", fault.other_chunk);
      fault.extra = f.value("extra", fault.extra);
      fault.times = f.value("times", fault.times);
      add_fault(std::move(fault));
    }
  } catch (const std::exception& e) {
    return detail(400, e.what());
  }
  // Runs after the new faults are added, so a body with both "faults" and "clear_faults" leaves no
  // faults.
  if (j.value("clear_faults", false)) clear_faults();
  if (j.value("release", false)) release();
  return json(200, "null");
}

// Lists each task's chunk indices in ascending order but not their bytes; labels, counts and
// upload order are left out.
std::string FakeRelay::state_json() const {
  std::lock_guard lock(state_->mu);
  Json out{{"tasks", Json::object()}, {"pubkeys", state_->pubkeys}, {"tokens", state_->tokens}};
  for (const auto& [id, t] : state_->tasks) {
    Json chunks = Json::array();
    for (const auto& [n, bytes] : t.chunks) chunks.push_back(n);
    out["tasks"][id] = {{"source", t.source},
                        {"target", t.target},
                        {"status", t.status},
                        {"chunks", chunks},
                        {"manifest_hash", t.manifest_hash ? Json(*t.manifest_hash) : Json()},
                        {"downloaded", t.downloaded}};
  }
  return out.dump();
}

}  // namespace fake_cloud
