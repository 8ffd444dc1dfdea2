#include "server/handlers/web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/file.h"
#include "support/files.h"

namespace kavor::handlers {
namespace {

const EmbeddedFile kFiles[] = {
    {"assets/app.js", "console.log(1);"},
    {"favicon.svg", "<svg>0123456789abcdef</svg>"},
    {"index.html", "<!doctype html>INDEX"},
};

server::Response get(const server::Handler& h, std::string method, std::string path, std::string range = "") {
  server::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  if (!range.empty()) req.headers.set("Range", range);
  server::Response res;
  h(req, res);
  return res;
}

TEST(WebHandler, PathsAndRanges) {
  const server::Handler h = webHandler(kFiles);
  struct Case {
    const char* name;
    const char* path;
    const char* range;
    int status;
    const char* type;
    std::string body;
    const char* contentRange;  // nullptr: none
  };
  const Case cases[] = {
      {"root is the index", "/", "", 200, "text/html; charset=utf-8", "<!doctype html>INDEX", nullptr},
      {"script", "/assets/app.js", "", 200, "text/javascript; charset=utf-8", "console.log(1);", nullptr},
      {"client route", "/models/Vehicle", "", 200, "text/html; charset=utf-8", "<!doctype html>INDEX", nullptr},
      {"embedded folder", "/assets", "", 200, "text/html; charset=utf-8", "<!doctype html>INDEX", nullptr},
      {"trailing slash names nothing", "/favicon.svg/", "", 200, "text/html; charset=utf-8",
       "<!doctype html>INDEX", nullptr},
      {"dot dot names nothing", "/assets/../favicon.svg", "", 200, "text/html; charset=utf-8",
       "<!doctype html>INDEX", nullptr},
      {"empty element names nothing", "/assets//app.js", "", 200, "text/html; charset=utf-8",
       "<!doctype html>INDEX", nullptr},
      {"single range", "/favicon.svg", "bytes=0-9", 206, "image/svg+xml", "<svg>01234", "bytes 0-9/27"},
      {"open range", "/favicon.svg", "bytes=20-", 206, "image/svg+xml", "f</svg>", "bytes 20-26/27"},
      {"suffix range", "/favicon.svg", "bytes=-3", 206, "image/svg+xml", "vg>", "bytes 24-26/27"},
      {"range past the end is cut", "/favicon.svg", "bytes=25-99", 206, "image/svg+xml", "g>", "bytes 25-26/27"},
      {"unsatisfiable range", "/favicon.svg", "bytes=27-", 416, "image/svg+xml", "", "bytes */27"},
      {"several ranges give the whole file", "/favicon.svg", "bytes=0-1,3-4", 200, "image/svg+xml",
       "<svg>0123456789abcdef</svg>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::Response res = get(h, "GET", c.path, c.range);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), c.type);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.get("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange)
                                                               : std::nullopt);
  }
  EXPECT_EQ(get(h, "GET", "/assets/app.js").headers.get("Accept-Ranges").value_or(""), "bytes");
}

// Only a file whose name carries the build's content hash may be kept by
// the browser: the page names the current build's files, so it must be
// asked for again each time, as must a file a new build could change under
// the same name.
TEST(WebHandler, OnlyContentHashedAssetsAreCached) {
  const EmbeddedFile files[] = {
      {"assets/app.js", "placeholder"},
      {"assets/index-CzPUy2a2.js", "main"},
      {"assets/ab-1234567.js", "seven"},
      {"assets/routing-worker-B_6G-79d.js", "worker"},
      {"assets/style-CeSbdLCq.css", "style"},
      {"favicon.svg", "<svg/>"},
      {"icons-CeSbdLCq.svg", "<svg/>"},
      {"index.html", "<!doctype html>INDEX"},
  };
  const server::Handler h = webHandler(files);
  const char* kForever = "public, max-age=31536000, immutable";
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/index-CzPUy2a2.js", kForever},
      {"/assets/routing-worker-B_6G-79d.js", kForever},
      {"/assets/style-CeSbdLCq.css", kForever},
      {"/assets/app.js", nullptr},
      {"/assets/ab-1234567.js", nullptr},
      {"/icons-CeSbdLCq.svg", nullptr},
      {"/favicon.svg", nullptr},
      {"/", nullptr},
      {"/index.html", nullptr},
      {"/assets/index-DdDdDdDd.js", nullptr},
  };
  for (const auto& [path, header] : cases) {
    SCOPED_TRACE(path);
    server::Response res = get(h, "GET", path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("Cache-Control"), header ? std::optional<std::string>(header) : std::nullopt);
  }
  server::Response part = get(h, "GET", "/assets/index-CzPUy2a2.js", "bytes=0-1");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers.get("Cache-Control").value_or(""), kForever);
}

TEST(WebHandler, WithoutIndexThePlainNotFound) {
  const EmbeddedFile onlyScript[] = {{"assets/app.js", "x"}};
  for (EmbeddedFiles files : {EmbeddedFiles(onlyScript), EmbeddedFiles{}}) {
    server::Response res = get(webHandler(files), "GET", "/");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found\n");
  }
  EXPECT_EQ(get(webHandler(onlyScript), "GET", "/assets/app.js").body, "x");
  EXPECT_FALSE(HasEmbeddedFrontend(onlyScript));
  EXPECT_TRUE(HasEmbeddedFrontend(kFiles));
}

TEST(WebHandler, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.HTML", "text/html; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"}, {"a.json", "application/json"},
      {"a.js.map", "application/json"},       {"a.png", "image/png"},
      {"a.ico", "image/x-icon"},              {"a.woff2", "font/woff2"},
      {"a.wasm", "application/wasm"},         {"a.txt", "application/octet-stream"},
      {"dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(webContentType(path), type);
  }
}

// The build embeds exactly the files of the folder it built the front end
// into (or of the placeholder page), byte for byte.
TEST(EmbeddedWebFiles, MatchTheWebFolder) {
  if (embeddedWebFiles().empty()) GTEST_SKIP() << "built with KAVOR_EMBED_FRONTEND=OFF: nothing is embedded";
  namespace fs = std::filesystem;
  const fs::path web = KAVOR_EMBEDDED_WEB_DIR;
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(web)) {
    if (entry.is_regular_file()) onDisk.insert(fs::relative(entry.path(), web).generic_string());
  }
  std::set<std::string> embedded;
  for (const EmbeddedFile& f : embeddedWebFiles()) {
    SCOPED_TRACE(std::string(f.path));
    embedded.insert(std::string(f.path));
    auto bytes = platform::readFile((web / std::string(f.path)).string());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == f.data) << "the embedded copy differs from the file in " << web;
  }
  EXPECT_EQ(embedded, onDisk);
  EXPECT_TRUE(HasEmbeddedFrontend());
}

}  // namespace
}  // namespace kavor::handlers
