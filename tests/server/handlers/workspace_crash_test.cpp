// Kills a workspace transaction (and its undo and redo) at each named step,
// in a child process with SIGKILL, and proves that every file of the model
// holds exactly its before or its after bytes, and that recovery after the
// restart brings all of them to one side: back before the change, or, once
// the change reached the source side, after it.
#include <signal.h>

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_edits.h"
#include "support/temp_dir.h"

#if defined(KAVOR_WORKSPACE_CRASH_DRIVER) && defined(KAVOR_TEST_HOOKS)

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::TempDir;

struct DriverRun {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

DriverRun runDriver(const std::vector<std::string>& args, const std::string& crashAt, const std::string& failAt,
                    const std::string& tmpdir) {
  platform::ProcessOptions o;
  o.program = KAVOR_WORKSPACE_CRASH_DRIVER;
  o.args = args;
  o.env = {{"KAVOR_TEST_CRASH_AT", crashAt}, {"KAVOR_TEST_FAIL_AT", failAt}, {"TMPDIR", tmpdir}};
  auto p = platform::startProcess(o);
  EXPECT_TRUE(p) << p.error().message();
  DriverRun r;
  if (!p) return r;
  p->closeStdin();
  r.out = platform::readAll(p->stdoutFd()).value_or("");
  r.err = platform::readAll(p->stderrFd()).value_or("");
  r.status = p->wait().value_or(platform::ExitStatus{});
  return r;
}

std::vector<std::string> entries(const std::string& dir, std::string_view prefix = "") {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// The files of m/ by name; "" for a file that does not exist.
using Files = std::map<std::string, std::string>;

class WorkspaceCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = root.join("m/a.sysml");
    layoutKey = canonicalLayoutPath(a);
    paths = {{"a", a},
             {"b", root.join("m/b.sysml")},
             {"L", renderingSidecarPathForView(layoutKey, "v")},
             {"O", renderingSidecarPathForView(layoutKey, "o")},
             {"I", root.join("m/kavor.identity.json")}};
  }

  std::string sidecar(const std::string& view, const std::string& node) {
    auto doc = parseLayoutDocument("version: 2\nnodes:\n  \"" + node + "\": {x: 5, y: 6}\n");
    EXPECT_TRUE(doc);
    auto bytes = serializeLayoutDocumentForView(view, *doc);
    EXPECT_TRUE(bytes);
    return bytes.value_or("");
  }

  // The model before the change; L exists (as L0) when `withLayout`.
  Files initial(bool withLayout) {
    Files f;
    f["a"] = "package M {\n  part def Vehicle;\n}\n";
    f["b"] = "package N {\n  part v : M::Vehicle;\n}\n";
    f["L"] = withLayout ? sidecar("v", "M::Vehicle") : "";
    f["O"] = sidecar("o", "M::Vehicle");
    f["I"] = "";
    return f;
  }

  void reset(const Files& files) {
    fs::remove_all(root.join("m"));
    fs::remove_all(root.join(".kavor"));
    root.write("m/kavor.manifest.json", R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml"})");
    for (const auto& [name, bytes] : files) {
      if (!bytes.empty()) {
        fs::create_directories(fs::path(paths[name]).parent_path());
        root.write(fs::relative(paths[name], root.path()).string(), bytes);
      }
    }
  }

  Files now() {
    Files f;
    for (const auto& [name, path] : paths) f[name] = platform::readFile(path).value_or("");
    return f;
  }

  std::string describe(const Files& f) {
    std::string out;
    for (const auto& [name, bytes] : f) out += name + "=" + (bytes.empty() ? "-" : sourceDigest(bytes).substr(0, 12)) + " ";
    return out;
  }

  DriverRun run(const std::string& op, const std::string& kind, const std::string& crashAt = "",
                const std::string& failAt = "") {
    return runDriver({root.path(), op, kind}, crashAt, failAt, tmp.path());
  }

  // Every journal, quarantine and publication record is gone.
  void expectSettled() {
    EXPECT_TRUE(entries(root.join(".kavor/transactions")).empty());
    EXPECT_FALSE(fs::exists(root.join(".kavor/transactions-unresolved")));
    EXPECT_TRUE(entries(root.join("m/.kavor/publications"), "publish-").empty());
  }

  // The files after a clean run of `op`.
  Files after(const std::string& op, const std::string& kind, const Files& start) {
    reset(start);
    DriverRun clean = run(op, kind);
    EXPECT_THAT(clean.out, HasSubstr("ok ")) << clean.out << clean.err;
    return now();
  }

  TempDir root;
  TempDir tmp;
  std::string a, layoutKey;
  std::map<std::string, std::string> paths;
};

struct KillCase {
  std::string point;
  bool stands;  // after the restart the change stands; else all is back
};

// Points of one change, in the order it passes them; `n` is the arrival of
// the change at the workspace points, `pn` at the publication's; a rename
// publishes more than two files.
std::vector<KillCase> killPoints(int n, int pn, bool rename) {
  auto at = [](const std::string& p, int k) { return k == 1 ? p : p + "#" + std::to_string(k); };
  std::vector<KillCase> out = {
      {at("ws.record.copied", n), false},      {at("ws.record.written", n), false},
      {at("ws.sidecar.written", n), false},    {at("ws.presentation-committed", n), false},
      {at("ws.identity.journaled", n), false}, {at("publish.staged", pn), false},
      {at("publish.journaled", pn), false},    {at("publish.written", pn), false},
      {at("publish.done", pn), false},         {at("ws.source-committed", n), true},
      {at("ws.complete", n), true},            {at("ws.removing", n), true},
  };
  // One rename per file written: only the first change's are counted here.
  if (pn == 1) {
    out.push_back({"publish.renamed#1", false});
    if (rename) out.push_back({"publish.renamed#3", false});
  }
  return out;
}

TEST_F(WorkspaceCrashTest, KilledAtEachStepRecoversToOneSide) {
  struct Op {
    std::string op;
    int n;       // arrival at the workspace points
    int before;  // how many steps before this one (to build its start)
  };
  struct Config {
    std::string kind;
    bool withLayout;
    Op op;
  };
  std::vector<Config> configs;
  for (const std::string kind : {"P", "R"}) {
    for (bool withLayout : {false, true}) configs.push_back({kind, withLayout, Op{"ws-apply", 1, 0}});
  }
  // Undo and redo: an added element whose view had no sidecar (the undo
  // removes it), and a rename over an existing one.
  for (const Op& op : {Op{"ws-undo", 2, 1}, Op{"ws-redo", 3, 2}}) {
    configs.push_back({"P", false, op});
    configs.push_back({"R", true, op});
  }
  for (const Config& config : configs) {
    const std::string& kind = config.kind;
    const bool withLayout = config.withLayout;
    const Op& op = config.op;
    {
      {
        // The step's before and after states: what a clean run of the steps
        // before it leaves, and what a clean run of it leaves; and the view's
        // sidecar as first written, before a rename relocates its keys.
        Files start = initial(withLayout);
        Files x0 = op.before == 0 ? start : after(op.before == 1 ? "ws-apply" : "ws-undo", kind, start);
        Files x1 = after(op.op, kind, start);
        reset(start);
        std::string sidecarPoint = "ws.sidecar.written" + (op.n == 1 ? std::string() : "#" + std::to_string(op.n));
        ASSERT_EQ(run(op.op, kind, sidecarPoint).status.signal, SIGKILL);
        const std::string l1 = now()["L"];
        for (const KillCase& c : killPoints(op.n, op.n, kind == "R")) {
          SCOPED_TRACE(kind + std::string(withLayout ? " with L " : " without L ") + op.op + " killed at " +
                       c.point);
          reset(start);
          DriverRun killed = run(op.op, kind, c.point);
          ASSERT_EQ(killed.status.signal, SIGKILL) << killed.out << killed.err;
          Files k = now();
          for (const auto& [name, bytes] : k) {
            EXPECT_TRUE(bytes == x0[name] || bytes == x1[name] || (name == "L" && bytes == l1))
                << name << " is torn: " << describe(k);
          }
          DriverRun restart = run("recover", kind);
          ASSERT_TRUE(restart.status.exited()) << restart.err;
          ASSERT_THAT(restart.out, HasSubstr("ok ")) << restart.out << restart.err;
          Files r = now();
          Files want = c.stands ? x1 : x0;
          want["a"] += "// next\n";
          EXPECT_EQ(describe(r), describe(want));
          expectSettled();
        }
      }
    }
  }
}

TEST_F(WorkspaceCrashTest, UnfinishedRecordIsRemoved) {
  reset(initial(true));
  ASSERT_EQ(run("ws-apply", "R", "ws.record.copied").status.signal, SIGKILL);
  auto left = entries(root.join(".kavor/transactions"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(fs::exists(root.join(".kavor/transactions/" + left[0] + "/transaction.json")));
  DriverRun restart = run("recover", "R");
  EXPECT_THAT(restart.err, HasSubstr("[workspace] removed an unfinished transaction record from an earlier run "
                                     "(nothing had been written yet): "));
  expectSettled();
  // The change can then be applied.
  EXPECT_THAT(run("ws-apply", "R").out, HasSubstr("ok "));
}

TEST_F(WorkspaceCrashTest, SecondKillDuringRecoveryIsFinishedByTheNext) {
  struct Case {
    std::string first;
    std::string second;
  };
  const std::vector<Case> cases = {
      {"publish.journaled", "recover.completed#1"},
      {"publish.done", "ws.recover.removed-new"},
      {"publish.done", "publish.journaled"},
      {"publish.done", "ws.recover.restored"},
      {"publish.done", "ws.recover.layout"},
  };
  Files start = initial(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    reset(start);
    ASSERT_EQ(run("ws-apply", "R", c.first).status.signal, SIGKILL);
    DriverRun second = run("recover", "R", c.second);
    ASSERT_EQ(second.status.signal, SIGKILL) << second.out << second.err;
    DriverRun third = run("recover", "R");
    ASSERT_THAT(third.out, HasSubstr("ok ")) << third.out << third.err;
    Files want = start;
    want["a"] += "// next\n";
    EXPECT_EQ(describe(now()), describe(want));
    expectSettled();
  }
}

TEST_F(WorkspaceCrashTest, HandEditAfterACrashQuarantines) {
  Files start = initial(true);
  for (const std::string& secondKill : {std::string(), std::string("ws.quarantine.moved")}) {
    SCOPED_TRACE(secondKill);
    reset(start);
    ASSERT_EQ(run("ws-apply", "R", "publish.done").status.signal, SIGKILL);
    root.write("m/a.sysml", "package M { part def Mine; }\n");
    Files edited = now();
    if (!secondKill.empty()) {
      ASSERT_EQ(run("recover", "R", secondKill).status.signal, SIGKILL);
    }
    DriverRun restart = run("recover", "R");
    if (secondKill.empty()) {
      EXPECT_THAT(restart.err, HasSubstr("[audit] REFUSED a crash recovery restore of " + a +
                                         ": the file has changed since \u2014"));
    }
    Files r = now();
    edited["a"] += "// next\n";
    EXPECT_EQ(describe(r), describe(edited)) << "nothing but the next write changed";
    auto kept = entries(root.join(".kavor/transactions-unresolved"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::exists(root.join(".kavor/transactions-unresolved/" + kept[0] + "/source.before")));
  }
}

TEST_F(WorkspaceCrashTest, FailuresLeaveTheModelAsItWas) {
  struct Case {
    std::string failAt;
    std::string answer;  // the driver's first line
  };
  const std::vector<Case> cases = {
      {"ws.record.write", "refused 500 prepare_failed"},
      {"ws.sidecar.write", "refused 500 write_failed"},
      {"ws.phase.presentation", "refused 500 journal_failed"},
      {"ws.identity.plan", "refused 500 identity_failed"},
      {"ws.identity.journal", "refused 500 journal_failed"},
      {"publish.read-current", "refused 404 source_read_failed"},
      {"publish.read-current,ws.rollback", "refused 500 recovery_failed"},
  };
  for (bool withLayout : {false, true}) {
    Files start = initial(withLayout);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.failAt);
      reset(start);
      DriverRun failed = run("ws-apply", "R", "", c.failAt);
      ASSERT_TRUE(failed.status.exited()) << failed.err;
      EXPECT_THAT(failed.out, HasSubstr(c.answer)) << failed.err;
      if (c.answer.find("recovery_failed") != std::string::npos) {
        // The record stays; the next recovery puts the sidecar back.
        EXPECT_EQ(entries(root.join(".kavor/transactions")).size(), 1u);
        DriverRun restart = run("recover", "R");
        Files want = start;
        want["a"] += "// next\n";
        EXPECT_EQ(describe(now()), describe(want));
      } else {
        EXPECT_EQ(describe(now()), describe(start));
      }
      expectSettled();
    }
  }
}

TEST_F(WorkspaceCrashTest, LateBookkeepingFailuresAnswerCommitted) {
  struct Case {
    std::string failAt;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"ws.phase.source", "recording the publication in the transaction journal"},
      {"ws.journal.remove", "removing the transaction journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    Files start = initial(true);
    Files x1 = after("ws-apply", "R", start);
    reset(start);
    DriverRun late = run("ws-apply", "R", "", c.failAt);
    EXPECT_THAT(late.out, HasSubstr("status committed_unreconciled Your change WAS written"));
    EXPECT_THAT(late.out, HasSubstr(c.named));
    EXPECT_EQ(describe(now()), describe(x1));
    DriverRun restart = run("recover", "R");
    x1["a"] += "// next\n";
    EXPECT_EQ(describe(now()), describe(x1));
    expectSettled();
  }
}

}  // namespace
}  // namespace kavor::handlers

#endif
