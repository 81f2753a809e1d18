#include "fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace fake_cloud {

Reply json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// serve stores header names lowercased, so the name is lowercased too, making the lookup
// case-insensitive; the first match wins.
std::optional<std::string> Recorded::header(std::string_view name) const {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

std::optional<std::string> Recorded::query(std::string_view key) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  httplib::Params params;
  httplib::detail::parse_query_text(target.substr(q + 1), params);
  auto it = params.find(std::string(key));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// on/queue and handle each replace the whole Script, so a route holds either replies or a handler.
struct Script {
  std::vector<Reply> replies;  // used in turn, the last one stays
  std::size_t next = 0;
  Handler handler;
  LogRequest when = LogRequest::AfterAnswer;
};

struct FakeCloud::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, Script> routes;
  std::vector<Recorded> log;
  // npos means bodies are logged whole. A new limit affects only requests logged after it is set.
  std::size_t log_body_limit = std::string::npos;
  bool stopping = false;  // ends the delays of answers still waiting

  // Enters the request into the log, as its handler's rule asks: before or after its answer.
  void log_request(const Recorded& rec) {
    {
      std::lock_guard lock(mu);
      Recorded entry{rec.method, rec.path, rec.target, rec.headers,
                     rec.body.substr(0, std::min(rec.body.size(), log_body_limit))};
      log.push_back(std::move(entry));
    }
    // Notified after the lock is released, so wait_for callers recount the log at once.
    cv.notify_all();
  }

  Reply answer(const Recorded& rec) {
    std::unique_lock lock(mu);
    auto pick = [&]() -> Script* {
      auto it = routes.find({rec.method, rec.path});
      if (it != routes.end()) return &it->second;
      Script* best = nullptr;
      std::size_t best_len = 0;
      for (auto& [key, script] : routes) {
        const auto& [m, p] = key;
        if (m != rec.method || !p.ends_with('*')) continue;
        auto prefix = std::string_view(p).substr(0, p.size() - 1);
        if (rec.path.starts_with(prefix) && prefix.size() >= best_len) {
          best = &script;
          best_len = prefix.size();
        }
      }
      return best;
    };
    Handler h;
    auto when = LogRequest::BeforeAnswer;
    if (Script* s = pick(); s != nullptr && s->handler) {
      h = s->handler;
      when = s->when;
    }
    if (h) {
      // The handler runs unlocked, so it can call back into FakeCloud or block without stalling
      // other requests.
      lock.unlock();
      if (when == LogRequest::BeforeAnswer) log_request(rec);
      Reply r = h(rec);
      if (when == LogRequest::AfterAnswer) log_request(rec);
      return r;
    }
    // A canned route is logged first, then picked again after relocking, because the routes may
    // have changed while the lock was free.
    lock.unlock();
    log_request(rec);
    lock.lock();
    Script* s = pick();
    // Unrouted requests are still logged before this 404.
    if (s == nullptr) return json(404, R"({"detail":"no route in the fake cloud"})");
    if (s->handler) {  // scripted meanwhile
      auto late = s->handler;
      lock.unlock();
      return late(rec);
    }
    // With three replies the answers go 1st, 2nd, 3rd, 3rd and so on. queue never stores an empty
    // list, so size() - 1 is valid.
    Reply r = s->replies[std::min(s->next, s->replies.size() - 1)];
    if (s->next < s->replies.size()) ++s->next;
    return r;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // httplib adds these itself on the server side; they were not sent.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
          lower == "local_port")
        continue;
      rec.headers.emplace_back(lower, v);
    }
    rec.body = req.body;
    Reply r = answer(rec);
    // The delay starts after the request is logged and ends early once stopping is set.
    if (r.delay.count() > 0) {
      // A stalled answer must not hold up the end of the test that scripted it.
      std::unique_lock lock(mu);
      cv.wait_for(lock, r.delay, [&] { return stopping; });
    }
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    // Sends the prefix, then 'x' bytes in 64 KiB pieces up to total. With total 100000 and prefix
    // "abc" the writes are 3, 65536 and 34461 bytes.
    if (r.generated_bytes > 0) {
      auto total = r.generated_bytes;
      auto piece = std::make_shared<std::string>(std::size_t{1} << 16, 'x');
      auto prefix = std::make_shared<std::string>(r.generated_prefix);
      auto provide = [this, total, piece, prefix](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        {
          std::lock_guard lock(mu);
          // Returning false aborts the connection while the server shuts down.
          if (stopping) return false;
        }
        if (offset < prefix->size())
          return sink.write(prefix->data() + offset,
                            std::min<std::uint64_t>(prefix->size() - offset, total - offset));
        return sink.write(piece->data(), std::min<std::uint64_t>(piece->size(), total - offset));
      };
      if (r.chunked) {
        res.set_chunked_content_provider(r.content_type, provide);
      } else {
        res.set_content_provider(static_cast<size_t>(total), r.content_type,
                                 [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      }
      return;
    }
    auto body = std::make_shared<std::string>(r.body);
    // The declared length is the full body, but only the first half is sent, after an optional
    // stall, then the connection closes. A 10-byte body delivers 5 bytes.
    if (r.drop_mid_body || r.stall_mid_body.count() > 0) {
      auto stall = r.stall_mid_body;
      res.set_content_provider(body->size(), r.content_type,
                               [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body->data(), body->size() / 2);
                                   if (stall.count() > 0) {
                                     std::unique_lock lock(mu);
                                     cv.wait_for(lock, stall, [&] { return stopping; });
                                   }
                                   return true;
                                 }
                                 return false;  // closes the connection mid-body
                               });
      return;
    }
    if (!r.pieces.empty()) {
      auto pieces = std::make_shared<std::vector<Piece>>(std::move(r.pieces));
      auto next = std::make_shared<std::size_t>(0);
      // Each call sends one piece. A delay ended by stopping aborts the connection, and the wait
      // hook runs after the delay.
      res.set_chunked_content_provider(
          r.content_type, [this, pieces, next](size_t, httplib::DataSink& sink) {
            if (*next == pieces->size()) {
              sink.done();
              return true;
            }
            const auto& piece = (*pieces)[(*next)++];
            if (piece.delay.count() > 0) {
              std::unique_lock lock(mu);
              if (cv.wait_for(lock, piece.delay, [&] { return stopping; })) return false;
            }
            if (piece.wait) piece.wait();
            // An empty chunk would end the body.
            return piece.bytes.empty() || sink.write(piece.bytes.data(), piece.bytes.size());
          });
      return;
    }
    // Sends the body in 4-byte chunks, e.g. a 10-byte body goes as 4, 4 and 2 bytes.
    if (r.chunked) {
      res.set_chunked_content_provider(
          r.content_type, [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size())
              sink.write(body->data() + offset, std::min<size_t>(4, body->size() - offset));
            else
              sink.done();
            return true;
          });
      return;
    }
    res.set_content(r.body, r.content_type);
  }
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  auto* impl = impl_.get();
  auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  impl->server.Get(".*", h);
  impl->server.Post(".*", h);
  impl->server.Put(".*", h);
  impl->server.Patch(".*", h);
  impl->server.Delete(".*", h);
  // Each connection serves one request and is then closed.
  impl->server.set_keep_alive_max_count(1);
  impl->server.set_tcp_nodelay(true);
  // The port is bound before listening, so port() is valid at once, and the constructor spins
  // until the server runs so that requests sent right after it connect.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set and waiters are woken before server.stop, so delayed answers and streaming
// bodies end and the join can finish.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeCloud::port() const { return impl_->port; }
std::string FakeCloud::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeCloud::on(std::string method, std::string_view path, Reply reply) {
  queue(std::move(method), path, {std::move(reply)});
}

// An empty list removes the route, and any list replaces a handler as well.
void FakeCloud::queue(std::string method, std::string_view path, std::vector<Reply> replies) {
  if (replies.empty()) return remove(method, path);
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::string(path)}] = Script{std::move(replies), 0, {}};
}

void FakeCloud::handle(std::string method, std::string_view path, Handler handler,
                       LogRequest when) {
  std::lock_guard lock(impl_->mu);
  // Replaces any canned replies that were queued on this route.
  impl_->routes[{std::move(method), std::string(path)}] = Script{{}, 0, std::move(handler), when};
}

void FakeCloud::remove(const std::string& method, std::string_view path) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.erase({method, std::string(path)});
}

void FakeCloud::log_bodies_up_to(std::size_t bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->log_body_limit = bytes;
}

std::vector<Recorded> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Recorded> FakeCloud::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Recorded> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Counts log entries whose path equals path, query excluded, each time the log grows; returns
// false on timeout. clear_requests sends no notification.
bool FakeCloud::wait_for(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->log)
      if (r.path == path) ++n;
    return n >= count;
  });
}

}  // namespace fake_cloud
