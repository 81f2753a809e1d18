// The per-user data folder and the state files in it. Any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// The home directory: HOME when set and not empty, else the password database's entry;
// nothing when neither is known.
std::optional<std::string> home_dir();

// XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; plus "kestrune".
// Nothing when neither is known.
std::optional<std::filesystem::path> user_data_dir();

// user_data_dir() / name, or nothing.
std::optional<std::filesystem::path> data_file(std::string_view name);

// data_file(name); without a data folder, "kestrune/<name>" under the working directory: for a
// state file that is kept even then.
std::filesystem::path state_file(std::string_view name);

}  // namespace base
