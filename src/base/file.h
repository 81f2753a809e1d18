// Whole-file reads and atomic writes. Any thread.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr mode_t kPublicFileMode = 0644;
inline constexpr mode_t kSecretFileMode = 0600;

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The whole content of a file, or the operating system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole new content of `path`: a temporary file in the same folder,
// created with `mode` from the start, flushed, then renamed over the target. The target's
// folder (with its parents) is created. A reader sees the old file or the new one, never
// half of one; on failure no temporary file is left behind.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = kPublicFileMode);

// Appends one line (a '\n' is added) to a file, creating it and its folder.
Status append_line(const std::filesystem::path& path, std::string_view line,
                   mode_t mode = kPublicFileMode);

// Removes a file; a missing file is not an error.
Status remove_file(const std::filesystem::path& path);

}  // namespace base
