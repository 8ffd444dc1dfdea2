#include "server/handlers/public_detail.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/log_capture.h"

namespace kavor::handlers {
namespace {

TEST(RedactPublicDetail, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"open C:\\Users\\x\\model.sysml: access denied", "open <path>: access denied"},
      {"file:///C:/m/a.sysml failed", "<path> failed"},
      {"see /home/u/m/a.sysml", "see <path>"},
      {"open /home/u/m/a.sysml: permission denied", "open <path>: permission denied"},
      {"GET /api/graph?file=abc", "GET <path>?<query>"},
      {"GET /api/graph?file=C:/x", "GET <path>?<query><path>"},
      {"*graph.Node", "<internal>"},
      {"json: cannot unmarshal into json.Number", "json: cannot unmarshal into <internal>"},
      {"GET /health", "GET /health"},
      {"\\\\server\\share\\a.sysml is gone", "<path> is gone"},
      {"x=\"/a/b\" and (/c/d)", "x=\"<path>\" and (<path>)"},
      {"a/b/c relative stays", "a/b/c relative stays"},
      {"open ../../etc/passwd: no such file or directory", "open <path>: no such file or directory"},
      {"read ./a.sysml failed", "read <path> failed"},
      {"open ../x: gone", "open <path>: gone"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactPublicDetail(c.in), c.want);
  }
}

TEST(PublicDetail, FoldsCutsAndLogs) {
  EXPECT_EQ(publicDetail(std::nullopt), "");
  {
    test::LogCapture log;
    EXPECT_EQ(publicDetail(platform::Error("plain words")), "plain words");
    EXPECT_TRUE(log.text().empty());
  }
  {
    test::LogCapture log;
    EXPECT_EQ(publicDetail(platform::Error("line one\n  line\ttwo ")), "line one line two");
    EXPECT_NE(log.text().find("[api] redacted error detail before responding: line one\n"), std::string::npos);
  }
  {
    test::LogCapture log;
    EXPECT_EQ(publicDetail(platform::Error("open /home/u/m/a.sysml: permission denied")),
              "open <path>: permission denied");
    EXPECT_NE(log.text().find("[api] redacted error detail before responding: open /home/u/m/a.sysml"),
              std::string::npos);
  }
  // 400 bytes of words: the first 300, trimmed, then the ellipsis.
  std::string words;
  while (words.size() < 400) words += "abcd ";
  words.resize(400);
  std::string cut = publicDetail(platform::Error(words));
  std::string want = words.substr(0, 300);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  EXPECT_EQ(cut, want + "\u2026");
  std::string exact(300, 'x');
  EXPECT_EQ(publicDetail(platform::Error(exact)), exact);
  // A cut through a multi-byte character reaches the answer as U+FFFD.
  std::string multi = std::string(299, 'a') + "\u00e9" + std::string(10, 'b');
  std::string cutMulti = publicDetail(platform::Error(multi));
  EXPECT_EQ(platform::writeJSON(platform::Json(cutMulti)), "\"" + std::string(299, 'a') + "\\ufffd\u2026\"");
}

TEST(PublicDetail, RequestValuePrefix) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"short stays whole", "http", "http"},
      {"exactly 40 bytes stays whole", std::string(40, 'a'), std::string(40, 'a')},
      {"longer is cut with an ellipsis", std::string(70000, 'a'), std::string(40, 'a') + "\u2026"},
      {"a character is never split", std::string(39, 'a') + "\u00e9" + "b", std::string(39, 'a') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requestValuePrefix(c.in), c.want);
  }
}

}  // namespace
}  // namespace kavor::handlers
