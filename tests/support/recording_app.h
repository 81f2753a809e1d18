// An AppHandle for tests: records every call in order (emits, window calls, scripts, exit) and
// lets a test read the record or wait for an entry. Any thread may call every method.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"

namespace test_support {

struct AppCall {
  std::string kind;     // "emit", "show_main", "hide_main", "unminimize_main", "focus_main",
                        // "eval_script", "exit"
  std::string event;    // the event name (emit), the script (eval_script), the code (exit)
  base::OJson payload;  // the emitted payload; null for the other kinds
};

class RecordingApp : public base::AppHandle {
 public:
  void emit(std::string_view event, const base::OJson& payload) override {
    record({"emit", std::string(event), payload});
  }
  void show_main() override {
    set_visible(true);
    record({"show_main", {}, nullptr});
  }
  void hide_main() override {
    set_visible(false);
    record({"hide_main", {}, nullptr});
  }
  void unminimize_main() override { record({"unminimize_main", {}, nullptr}); }
  void focus_main() override { record({"focus_main", {}, nullptr}); }
  bool main_visible() const override {
    std::lock_guard lock(mu_);
    return visible_;
  }
  void eval_script(std::string script) override {
    record({"eval_script", std::move(script), nullptr});
  }
  void exit(int code) override { record({"exit", std::to_string(code), nullptr}); }

  // Test controls.
  void set_visible(bool visible) {
    std::lock_guard lock(mu_);
    visible_ = visible;
  }
  std::vector<AppCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<AppCall> calls_of(std::string_view kind) const {
    std::lock_guard lock(mu_);
    std::vector<AppCall> out;
    for (const auto& c : calls_)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The payloads emitted under `event`, in order.
  std::vector<base::OJson> events(std::string_view event) const {
    std::lock_guard lock(mu_);
    std::vector<base::OJson> out;
    for (const auto& c : calls_)
      if (c.kind == "emit" && c.event == event) out.push_back(c.payload);
    return out;
  }
  std::size_t count(std::string_view kind) const { return calls_of(kind).size(); }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Waits until some recorded call satisfies `pred`; true when one did before `timeout`.
  // The timeout is only a guard against a hung test, never part of what a test checks.
  bool wait_for(const std::function<bool(const AppCall&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& c : calls_)
        if (pred(c)) return true;
      return false;
    });
  }
  // Waits for an emit of `event`.
  bool wait_for_event(std::string_view event,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_for([&](const AppCall& c) { return c.kind == "emit" && c.event == event; },
                    timeout);
  }
  // Waits for any call of `kind`.
  bool wait_for_kind(std::string_view kind,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_for([&](const AppCall& c) { return c.kind == kind; }, timeout);
  }

 private:
  void record(AppCall call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<AppCall> calls_;
  bool visible_ = true;
};

}  // namespace test_support
