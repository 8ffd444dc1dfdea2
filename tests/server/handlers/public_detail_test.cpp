#include "server/handlers/public_detail.h"

#include <gtest/gtest.h>

#include "platform/context.h"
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
  // Past the cap, words are cut: the first kPublicTextCap bytes, trimmed,
  // then the ellipsis.
  const std::size_t cap = kPublicTextCap;
  std::string words;
  while (words.size() < cap + 100) words += "abcd ";
  words.resize(cap + 100);
  std::string cut = publicDetail(platform::Error(words));
  std::string want = words.substr(0, cap);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  EXPECT_EQ(cut, want + "\u2026");
  std::string exact(cap, 'x');
  EXPECT_EQ(publicDetail(platform::Error(exact)), exact);
  // A cut through a multi-byte character reaches the answer as U+FFFD.
  std::string multi = std::string(cap - 1, 'a') + "\u00e9" + std::string(10, 'b');
  std::string cutMulti = publicDetail(platform::Error(multi));
  EXPECT_EQ(platform::writeJSON(platform::Json(cutMulti)), "\"" + std::string(cap - 1, 'a') + "\\ufffd\u2026\"");
}

// Work stopped by its time limit is refused in words that name the limit,
// however the step that met it wrapped the error; an error that only reads
// like one keeps its own words.
TEST(PublicDetail, NamesTheTimeLimitThatStoppedTheWork) {
  using namespace std::chrono_literals;
  // Given no time at all, it has ended already.
  auto [stopped, cancel] = platform::withTimeout(platform::background(), 0s);
  ASSERT_TRUE(stopped.err());
  const platform::Error past = *stopped.err();
  const std::string said =
      "the work took longer than its time limit of 0s and was stopped; try again once the engine is less busy, or "
      "open a smaller part of the model";
  struct Case {
    const char* name;
    platform::Error err;
    std::string want;
  };
  const Case cases[] = {
      {"the context's own error", past, said},
      {"wrapped by the step that met it", platform::wrap("analyze model /home/u/m/a.sysml", past), said},
      {"a cause among others", platform::Error("open documents", {platform::Error("a"), past}), said},
      {"the bare sentinel", platform::errDeadlineExceeded(), "context deadline exceeded"},
      {"a cancelled request", platform::errCanceled(), "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publicDetail(c.err), c.want);
  }
}

// The engine's own refusals, however long their lists, reach the client
// whole: the advice at their end is never cut away.
TEST(PublicDetail, KeepsTheEnginesLongSentencesWhole) {
  std::string files;
  for (int i = 0; i < 5; ++i) {
    files += (files.empty() ? "" : "; ") + std::string("a-model-file-with-a-long-name-") + std::to_string(i) +
             ".sysml (it was changed by something else after Kavor was interrupted)";
  }
  std::string problems;
  for (int i = 0; i < 5; ++i) {
    problems += (problems.empty() ? "" : "; ") + std::string("parts/vehicle.sysml:") + std::to_string(10 + i) +
                " mismatched input 'partdef' expecting one of 'part', 'port', 'attribute', 'action'";
  }
  const std::string rows[] = {
      "Kavor hit an internal condition: Kavor was interrupted part-way through an earlier change to this model and "
      "cannot finish it: " + files + "; and 3 more. Nothing was written. Reopen the model to see what it says before "
      "changing it again.",
      "history snapshot has LSP errors — " + problems + "; and 12 more",
  };
  for (const std::string& text : rows) {
    ASSERT_GT(text.size(), 500u);
    EXPECT_EQ(publicText(text), text);
    EXPECT_EQ(publicDetail(platform::Error(text)), text);
  }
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
