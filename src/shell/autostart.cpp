#include "shell/autostart.h"

#include <fmt/format.h>

#include "base/env.h"
#include "base/file.h"

namespace shell {

std::optional<std::filesystem::path> autostart_dir() {
  if (auto xdg = base::env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg) / "autostart";
  if (auto home = base::env_var("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".config" / "autostart";
  return std::nullopt;
}

base::Result<std::string> desktop_exec_value(std::string_view exe) {
  // Inside the double quotes of an Exec argument, '"', '`', '$' and '\' take a backslash;
  // the value as a whole is a desktop-entry string, where '\' is written '\\' and a tab '\t';
  // '%' starts a field code and is written '%%'. A desktop-entry string holds no other control
  // character (a line break would end the line and start a key of its own).
  std::string quoted = "\"";
  for (char c : exe) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f)
      return base::fail("the program path contains a control character");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

base::Result<std::filesystem::path> Autostart::entry_path() const {
  auto dir = autostart_dir();
  if (!dir) return base::fail("no configuration folder (HOME is not set)");
  return *dir / (identifier_ + ".desktop");
}

base::Status Autostart::enable() const {
  auto path = KESTRUNE_TRY(entry_path());
  auto exec = KESTRUNE_TRY(desktop_exec_value(exe_.string()));
  auto text = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nComment={} startup script\n"
      "Exec={}\nStartupNotify=false\nTerminal=false\n",
      name_, name_, exec);
  return base::write_file_atomic(path, text);
}

base::Status Autostart::disable() const {
  auto path = KESTRUNE_TRY(entry_path());
  return base::remove_file(path);
}

base::Result<bool> Autostart::is_enabled() const {
  auto path = KESTRUNE_TRY(entry_path());
  std::error_code ec;
  bool exists = std::filesystem::is_regular_file(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::fail(ec.message());
  return exists;
}

}  // namespace shell
