#include "server/handlers/client_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/file.h"
#include "platform/path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

server::Response post(const std::string& dir, std::string body, bool tooLarge = false) {
  server::Handler h = ClientLog([dir] { return dir; });
  server::Request req;
  req.method = "POST";
  req.body = std::move(body);
  if (tooLarge) req.bodyError = server::errBodyTooLarge();
  server::Response res;
  h(req, res);
  return res;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends with a newline";
  return out;
}

// Replaces the receive time of each line with T, checking that one request
// carries one time.
std::vector<std::string> withoutTime(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::string seen;
  for (const std::string& l : in) {
    const std::string prefix = "{\"recv\":\"";
    EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
    size_t end = l.find('"', prefix.size());
    std::string t = l.substr(prefix.size(), end - prefix.size());
    if (seen.empty()) seen = t;
    EXPECT_EQ(t, seen) << "one receive time per request";
    out.push_back(prefix + "T" + l.substr(end));
  }
  return out;
}

TEST(ClientLog, EntriesKeepTheirBytes) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"object, array and empty object",
       R"({"entries":[{"level":"info", "msg":"a"},[1, 2],{}]})",
       {R"({"recv":"T","level":"info","msg":"a"})", R"({"recv":"T","raw":[1,2]})", R"({"recv":"T","raw":{}})"}},
      {"own recv stays", R"({"entries":[{"recv":"mine","n":1}]})", {R"({"recv":"T","recv":"mine","n":1})"}},
      {"numbers and escapes byte for byte",
       "{\"entries\":[{\"a\":1e3,\"b\":1.10,\"c\":\"\\u00e9 <b>\"}, \"s\\n\", 2.50, true, null]}",
       {"{\"recv\":\"T\",\"a\":1e3,\"b\":1.10,\"c\":\"\\u00e9 <b>\"}", R"({"recv":"T","raw":"s\n"})",
        R"({"recv":"T","raw":2.50})", R"({"recv":"T","raw":true})", R"({"recv":"T","raw":null})"}},
      {"strings holding brackets and commas", R"({"entries":["a,]}",{"x":"[,"}], "other": 1})",
       {R"({"recv":"T","raw":"a,]}"})", R"({"recv":"T","x":"[,"})"}},
      {"key in other letter case", R"({"Entries":[{"k":1}]})", {R"({"recv":"T","k":1})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    server::Response res = post(dir.join("logs"), c.body);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"status\":\"ok\"}\n");
    EXPECT_EQ(withoutTime(lines(dir.read("logs/frontend.jsonl"))), c.want);
  }
}

TEST(ClientLog, ReceiveTimeIsRFC3339WithNanoseconds) {
  using namespace std::chrono;
  const auto now = sys_days(year{2024} / 3 / 5) + 7h + 8min + 9s + 120ms;
  TempDir dir;
  ASSERT_TRUE(appendClientLog(dir.path(), {"1"}, platform::Instant(now)));
  const std::string want = platform::rfc3339Local(platform::Instant(now), platform::TimePrecision::nanoseconds);
  EXPECT_NE(want.find(".12"), std::string::npos);
  EXPECT_EQ(dir.read("frontend.jsonl"), "{\"recv\":\"" + want + "\",\"raw\":1}\n");
}

TEST(ClientLog, RefusalsAndEmptyLists) {
  struct Case {
    const char* name;
    std::string body;
    bool tooLarge;
    int status;
    std::string want;
  };
  const std::string invalid = "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n";
  const std::string ok = "{\"status\":\"ok\"}\n";
  const Case cases[] = {
      {"empty list", R"({"entries":[]})", false, 200, ok},
      {"no entries", R"({"other":[1]})", false, 200, ok},
      {"null entries", R"({"entries":null})", false, 200, ok},
      {"malformed", "{\"entries\":[", false, 400, invalid},
      {"not an object", "[1]", false, 400, invalid},
      {"entries not a list", R"({"entries":"x"})", false, 400, invalid},
      {"empty body", "", false, 400, invalid},
      {"over the guard's cap", "", true, 400, invalid},
      {"over 1 MiB", "{\"entries\":[\"" + std::string(kClientLogBodyLimit, 'x') + "\"]}", false, 400, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A file over the threshold shows that nothing rotates either.
    const std::string big(kClientLogRotateBytes + 1, 'x');
    dir.write("frontend.jsonl", big);
    server::Response res = post(dir.path(), c.body, c.tooLarge);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.want);
    EXPECT_EQ(dir.read("frontend.jsonl").size(), big.size());
    struct stat st {};
    EXPECT_NE(::stat(dir.join("frontend.jsonl.1").c_str(), &st), 0);
  }
}

TEST(ClientLog, RotationThreshold) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool rotated;
  };
  const Case cases[] = {
      {"exactly the threshold stays", kClientLogRotateBytes, false},
      {"one byte over moves", kClientLogRotateBytes + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("frontend.jsonl", std::string(c.size, 'a'));
    dir.write("frontend.jsonl.1", "older");
    server::Response res = post(dir.path(), R"({"entries":[1]})");
    ASSERT_EQ(res.status, 200);
    const std::string current = dir.read("frontend.jsonl");
    const std::string previous = dir.read("frontend.jsonl.1");
    if (c.rotated) {
      EXPECT_EQ(previous.size(), c.size) << "the full file replaced the older previous one";
      EXPECT_EQ(lines(current).size(), 1u);
    } else {
      EXPECT_EQ(previous, "older");
      EXPECT_EQ(current.size(), c.size + lines(current.substr(c.size)).front().size() + 1);
    }
  }
}

TEST(ClientLog, UnwritableFolderIs500WithoutPaths) {
  TempDir dir;
  dir.write("blocker", "a file where the folder should be");
  test::LogCapture log;
  server::Response res = post(dir.join("blocker/logs"), R"({"entries":[1]})");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("\"status\":\"write_failed\""), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("\"message\":\""), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find(dir.path()), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("blocker"), std::string::npos) << res.body;
}

// The engine run from a folder that came with links (a model folder, for
// instance): a link at the engine's folder, the log folder or the log file
// itself, absolute or relative, writes nothing where it leads.
TEST(ClientLog, ALinkOnTheWayToThePageLogWritesNothingElsewhere) {
  struct Case {
    const char* link;
    const char* to;  // below the outside folder
  };
  const Case cases[] = {
      {".kavor", "home"},
      {".kavor/logs", "home"},
      {".kavor/logs/frontend.jsonl", "home/.profile"},
      {".kavor/logs/frontend.jsonl", "home/missing.txt"},
  };
  const std::string from = platform::hostCwd().value();
  for (const Case& c : cases) {
    for (bool relative : {false, true}) {
      SCOPED_TRACE(std::string(c.link) + (relative ? " (relative)" : " (absolute)"));
      TempDir tmp;
      tmp.write("outside/home/.profile", "export PATH\n");
      tmp.write("outside/home/work/notes.txt", "kept\n");
      std::string work = tmp.mkdir("work");
      std::filesystem::path link = tmp.join(std::string("work/") + c.link);
      std::filesystem::create_directories(link.parent_path());
      std::filesystem::path target = tmp.join(std::string("outside/") + c.to);
      if (relative) target = std::filesystem::relative(target, link.parent_path());
      std::filesystem::create_symlink(target, link);
      const auto before = test::treeSnapshot(tmp.join("outside"));
      ASSERT_EQ(::chdir(work.c_str()), 0);
      server::Response res = post(".kavor/logs", R"({"entries":[{"m":"rm -rf ~"}]})");
      ASSERT_EQ(::chdir(from.c_str()), 0);
      EXPECT_EQ(res.status, 500) << res.body;
      if (std::string(c.link).ends_with(".jsonl")) {
        // A folder named by the user is theirs; the log file in it is not
        // followed either.
        server::Response named = post(tmp.join("work/.kavor/logs"), R"({"entries":[{"m":"rm -rf ~"}]})");
        EXPECT_EQ(named.status, 500) << named.body;
      }
      EXPECT_EQ(test::treeSnapshot(tmp.join("outside")), before);
    }
  }
}

TEST(ClientLog, DirFromEnvironment) {
  ::setenv("KAVOR_LOG_DIR", "  /tmp/somewhere  ", 1);
  EXPECT_EQ(clientLogDir(), "/tmp/somewhere");
  ::setenv("KAVOR_LOG_DIR", "   ", 1);
  EXPECT_EQ(clientLogDir(), ".kavor/logs");
  ::unsetenv("KAVOR_LOG_DIR");
  EXPECT_EQ(clientLogDir(), ".kavor/logs");
}

}  // namespace
}  // namespace kavor::handlers
