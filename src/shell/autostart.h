// The autostart add-on: an XDG autostart entry "<identifier>.desktop" that starts this program
// at login with no extra arguments. Any thread (file work only).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// $XDG_CONFIG_HOME/autostart (when absolute), else $HOME/.config/autostart; nothing when
// neither is known.
std::optional<std::filesystem::path> autostart_dir();

// The desktop entry's Exec value for `exe`: quoted and escaped by the desktop-entry rules;
// a path with a line break cannot be written and is refused.
base::Result<std::string> desktop_exec_value(std::string_view exe);

class Autostart {
 public:
  Autostart(std::filesystem::path exe, std::string identifier, std::string name)
      : exe_(std::move(exe)), identifier_(std::move(identifier)), name_(std::move(name)) {}
  base::Status enable() const;
  base::Status disable() const;
  base::Result<bool> is_enabled() const;

 private:
  base::Result<std::filesystem::path> entry_path() const;
  std::filesystem::path exe_;
  std::string identifier_;
  std::string name_;
};

}  // namespace shell
