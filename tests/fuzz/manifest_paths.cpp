// A received manifest's root label and paths, as the receiver checks them before it creates
// anything, and the files it then writes. The first byte shapes the numbers (each file's size,
// and a total or chunk count off by one); the rest is the root label and the paths, one per
// line. A label or a path that would leave the save folder (absolute, "..", "." or empty
// components, a "/" in the label) is refused; an accepted manifest has neither a repeated path
// nor a path that is also a folder, its sizes add up, and writing it puts every file under
// its own path in the destination folder and nothing anywhere else.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "fuzz.h"
#include "linkage/manifest.h"
#include "linkage/receive_writer.h"

namespace {

namespace fs = std::filesystem;

// Whether `path` stays below the folder it is joined to, by its components alone: relative,
// and each component neither empty, "." nor "..".
bool stays_below(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
    return false;
  return std::ranges::none_of(base::split(path, '/'), [](std::string_view c) {
    return c.empty() || c == "." || c == "..";
  });
}

bool one_component(std::string_view label) {
  return stays_below(label) && label.find('/') == std::string_view::npos;
}

// A fresh folder per input below one made for the process.
fs::path fresh_folder() {
  // Never destroyed: the handler that removes it at exit runs after static destructors.
  static const fs::path& root = *[] {
    std::error_code ec;
    std::string name = (fs::temp_directory_path(ec) / "fuzz-manifest-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(name.data()) != nullptr);
    auto* made = new fs::path(name);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    });
    return made;
  }();
  static unsigned long n = 0;
  auto dir = root / std::to_string(n++);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return dir;
}

// Every entry below `dir`, relative to it.
std::set<std::string> entries_below(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.insert(it->path().lexically_relative(dir).string());
  return out;
}

void write_and_look(const linkage::ManifestCore& core) {
  const fs::path save = fresh_folder();
  const fs::path destination = save / core.root_label;
  bool complete = false;
  if (auto writer = linkage::ReceiveWriter::open(save, core)) {
    FUZZ_CHECK(writer->destination() == destination);
    std::string stream;
    for (const auto& f : core.files) stream.append(f.size, 'k');
    auto written = linkage::write_received_data(*writer, stream);
    complete = written && *written;
  }
  // Only the destination folder stands in the save folder, and below it only the manifest's
  // files, their folders and the temporary files of a write that failed.
  std::set<std::string> expected;
  for (const auto& f : core.files) {
    for (auto p = fs::path(f.path); !p.empty(); p = p.parent_path()) expected.insert(p.string());
  }
  for (const auto& entry : entries_below(save)) {
    if (entry == core.root_label) continue;
    FUZZ_CHECK(entry.starts_with(core.root_label + "/"));
    auto inside = entry.substr(core.root_label.size() + 1);
    FUZZ_CHECK(expected.contains(inside) || (!complete && inside.ends_with(".part")));
  }
  if (complete) {
    for (const auto& f : core.files) {
      std::error_code ec;
      FUZZ_CHECK(fs::is_regular_file(destination / f.path, ec));
      FUZZ_CHECK(fs::file_size(destination / f.path, ec) == f.size);
    }
  }
  std::error_code ec;
  fs::remove_all(save, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  auto lines = base::split(fuzz::text(data + 1, size - 1), '\n');
  if (lines.size() > 17) return 0;  // a few files show every rule; many only cost time

  linkage::ManifestCore core;
  core.root_label = std::string(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    linkage::FileEntry f;
    f.path = std::string(lines[i]);
    f.size = (i * 7 + shape) % 5;
    f.sha256 = base::crypto::to_hex(base::crypto::sha256(std::string(f.size, 'k')));
    core.total_bytes += f.size;
    core.files.push_back(std::move(f));
  }
  if (shape & 0x40) core.total_bytes += 1;
  core.chunk_count = linkage::chunk_count_for(core.total_bytes) + (shape & 0x80 ? 1 : 0);

  const bool accepted = linkage::check_received_manifest(core).has_value();
  if (!one_component(core.root_label)) FUZZ_CHECK(!accepted);
  for (const auto& f : core.files)
    if (!stays_below(f.path)) FUZZ_CHECK(!accepted);
  if (!accepted) return 0;

  FUZZ_CHECK((shape & 0xc0) == 0);
  std::set<std::string_view> paths;
  for (const auto& f : core.files) {
    FUZZ_CHECK(paths.insert(f.path).second);
    auto joined = (fs::path("/save") / core.root_label / f.path).lexically_normal();
    FUZZ_CHECK(joined.string().starts_with("/save/" + core.root_label + "/"));
  }
  for (const auto& p : paths)
    for (auto folder = fs::path(p).parent_path(); !folder.empty(); folder = folder.parent_path())
      FUZZ_CHECK(!paths.contains(folder.string()));
  write_and_look(core);
  return 0;
}
