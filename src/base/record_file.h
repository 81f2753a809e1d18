// State files holding one record: written whole as pretty JSON and replaced atomically, read
// back with the strict reader. Any thread; a caller that reads, changes and writes one file
// from several threads holds its own lock around the three steps.
//
//   auto path = base::data_file("hardware.json");
//   if (auto written = base::write_record(*path, fingerprint); !written) ...
//   auto cached = base::read_record<HardwareFingerprint>(*path);
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "base/result.h"

namespace base {

// The text a state file holds for `record` (a record type, a list, a map or a JSON value):
// members in declared order, two-space indent, no final newline. Text that is not valid
// UTF-8 is refused with the writer's error, rather than stored with a replaced character.
template <class T>
Result<std::string> record_text(const T& record) {
  return dump_pretty_checked(to_json(record));
}

// Writes record_text(record) as the whole new content of `path`: created with `mode`
// (kSecretFileMode for files that hold tokens) and renamed over the old file, whose folder is
// created first. On any failure the old file stays as it was.
template <class T>
Status write_record(const std::filesystem::path& path, const T& record,
                    mode_t mode = kPublicFileMode) {
  auto text = record_text(record);
  if (!text) return fail(text.error());
  return write_file_atomic(path, *text, mode);
}

// Reads the whole file as T with the strict reader. Errors: the operating system's text
// ("No such file or directory (os error 2)" for a missing file), the parser's text (not
// JSON, a byte-order mark, a duplicated key, trailing bytes) or the decoding text (a missing,
// mistyped or out-of-range member).
template <class T>
Result<T> read_record(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  return parse_as<T>(*text);
}

}  // namespace base
