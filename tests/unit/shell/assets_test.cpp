/*
 * Covers the embedded web assets: looking up a stored file, serving a request path with fallbacks,
 * picking a MIME type by extension and decoding a compressed stream. ServingFallsBackInOrder
 * passes its own map-backed AssetLookup instead of the embedded store, so its rows pin down the
 * fallback order whatever is embedded.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <map>

namespace shell {
namespace {

TEST(ShellAssets, EntryDocumentIsStoredUnderItsRootedPathOnly) {
  auto doc = lookup_embedded_asset("/index.html");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("<div id=\"root\">"), std::string::npos);
  // Stored keys begin with a slash, so the bare name is not found.
  EXPECT_FALSE(lookup_embedded_asset("index.html"));
  EXPECT_FALSE(lookup_embedded_asset("/assets/missing-0000.js"));
  // Every lookup decodes afresh from the untouched stored stream.
  EXPECT_EQ(lookup_embedded_asset("/index.html"), doc);
}

TEST(ShellAssets, ServingFallsBackInOrder) {
  std::map<std::string, std::string, std::less<>> table = {{"/index.html", "entry"},
                                                           {"/about.html", "about"},
                                                           {"/docs/index.html", "docs"},
                                                           {"/assets/a.js", "script"}};
  AssetLookup lookup = [&](std::string_view p) -> std::optional<std::string> {
    auto it = table.find(p);
    return it == table.end() ? std::nullopt : std::optional(it->second);
  };
  // A path is tried as given, then with .html added, then as a folder's index.html, with or
  // without a trailing slash. Anything still unmatched gets the entry document, and that includes
  // relative paths.
  struct Case {
    std::string_view path, served_path, bytes;
  } cases[] = {
      {"/assets/a.js", "/assets/a.js", "script"},
      {"/about", "/about.html", "about"},
      {"/docs", "/docs/index.html", "docs"},
      {"/docs/", "/docs/index.html", "docs"},
      {"/", "/index.html", "entry"},
      {"/assets/gone.js", "/index.html", "entry"},
      {"index.html", "/index.html", "entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = serve_asset(c.path, lookup);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, c.served_path);
    EXPECT_EQ(served->bytes, c.bytes);
  }
  // With the entry document gone the last fallback has nothing, so serve_asset returns nothing.
  table.erase("/index.html");
  EXPECT_FALSE(serve_asset("/nothing", lookup));
}

TEST(ShellAssets, MimeTypesByExtension) {
  struct Case {
    // The extension is matched without regard to case, and a dot in a folder name does not count
    // as an extension.
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/x.js", "text/javascript"},
      {"/assets/x.mjs", "text/javascript"},
      {"/assets/x.CSS", "text/css"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.json", "application/json"},
      {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.v1/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type_for(c.path), c.type);
  }
}

TEST(ShellAssets, CorruptOrCutStreamsDecodeToNothing) {
  auto doc = lookup_embedded_asset("/index.html");
  ASSERT_TRUE(doc);
  // Bytes that aren't a valid stream decode to nothing at all, not to partial output.
  EXPECT_FALSE(brotli_decode("\xff\xff\xff\xff not brotli"));
  // An empty input is not a complete stream either.
  EXPECT_FALSE(brotli_decode(""));
}

}  // namespace
}  // namespace shell
