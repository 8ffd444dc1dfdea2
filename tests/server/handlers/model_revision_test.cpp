#include "server/handlers/model_revision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/codec.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

const char* const kManifest = R"({"modelName":"M","version":"1.0.0","entryPackage":"A","rootFile":"a.sysml"})";

// What one file adds to the digest.
std::string record(const std::string& rel, const std::string& content) {
  return rel + std::string(1, '\0') + std::to_string(content.size()) + std::string(1, '\0') + content +
         std::string(1, '\0');
}

TEST(ModelRevision, Normalisation) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a\nb\n", "a\nb\n"},
      {"\xEF\xBB\xBF"
       "a\n",
       "a\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},  // only a leading mark goes
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeSourceForRevision(c.in), c.out) << c.in;
}

TEST(ModelRevision, DigestOverTheModelFolder) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  model.write("a.sysml", "package A;\n");
  model.write("Sub/B.SysML", "");
  model.write("node_modules/x.sysml", "package X;\n");
  model.write(".kavor/y.sysml", "package Y;\n");
  model.write("notes.txt", "not a model file");
  const std::string expected = platform::sha256Hex(record("Sub/B.SysML", "") + record("a.sysml", "package A;\n") +
                                                   record("kavor.manifest.json", kManifest));
  EXPECT_EQ(currentModelRevision(model.join("a.sysml")).value_or(""), expected);

  // Other line ends and a byte-order mark are no change; the raw-byte form
  // sees them.
  model.write("a.sysml", "\xEF\xBB\xBFpackage A;\r\n");
  EXPECT_EQ(currentModelRevision(model.join("a.sysml")).value_or(""), expected);
  EXPECT_NE(legacyByteModelRevision(model.join("a.sysml")).value_or(expected), expected);
  // Tool folders do not count.
  model.write("node_modules/x.sysml", "package Changed;\n");
  EXPECT_EQ(currentModelRevision(model.join("a.sysml")).value_or(""), expected);

  // A file without a manifest is its own model, named by its base name.
  TempDir lone;
  lone.write("solo.sysml", "package S;\n");
  EXPECT_EQ(currentModelRevision(lone.join("solo.sysml")).value_or(""),
            platform::sha256Hex(record("solo.sysml", "package S;\n")));
}

// The revision reads the model's files as the model does: a pipe among
// them fails it at once instead of holding the request, and a link the
// model leaves out is left out of the revision too.
TEST(ModelRevision, ReadsOnlyWhatTheModelReads) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  model.write("a.sysml", "package A;\n");
  model.write("secret.txt", "root:x:0:0");
  const std::string expected =
      platform::sha256Hex(record("a.sysml", "package A;\n") + record("kavor.manifest.json", kManifest));
  ASSERT_EQ(::symlink("secret.txt", model.join("pw.sysml").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", model.join("zero.sysml").c_str()), 0);
  EXPECT_EQ(currentModelRevision(model.join("a.sysml")).value_or(""), expected);
  // Links that lead to no file at all, or to a folder, are left out too.
  ASSERT_EQ(::symlink("loopf.sysml", model.join("loopf.sysml").c_str()), 0);
  ASSERT_EQ(::symlink("missing.sysml", model.join("dangling.sysml").c_str()), 0);
  ASSERT_EQ(::symlink(".", model.join("here.sysml").c_str()), 0);
  auto revision = currentModelRevision(model.join("a.sysml"));
  EXPECT_EQ(revision ? *revision : revision.error().message(), expected);
  ASSERT_EQ(::mkfifo(model.join("pipe.sysml").c_str(), 0600), 0);
  auto withPipe = currentModelRevision(model.join("a.sysml"));
  ASSERT_FALSE(withPipe);
  EXPECT_NE(withPipe.error().message().find("not a regular file"), std::string::npos) << withPipe.error().message();
}

TEST(ModelRevision, CandidatesStandInByExactPath) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  model.write("A.sysml", "package Upper;\n");
  model.write("a.sysml", "package Lower;\n");
  const std::string stored = *currentModelRevision(model.join("a.sysml"));
  auto expect = [&](const std::string& upper, const std::string& lower) {
    return platform::sha256Hex(record("A.sysml", upper) + record("a.sysml", lower) +
                               record("kavor.manifest.json", kManifest));
  };
  EXPECT_EQ(stored, expect("package Upper;\n", "package Lower;\n"));
  modelCandidate lowerOnly{{model.join("a.sysml"), "package New;\n"}};
  EXPECT_EQ(modelContentRevisionForCandidate(model.join("a.sysml"), lowerOnly).value_or(""),
            expect("package Upper;\n", "package New;\n"));
  modelCandidate upperOnly{{model.join("./A.sysml"), "package New;\r\n"}};
  EXPECT_EQ(modelContentRevisionForCandidate(model.join("a.sysml"), upperOnly).value_or(""),
            expect("package New;\n", "package Lower;\n"));
  EXPECT_NE(canonicalRevisionKey(model.join("A.sysml")), canonicalRevisionKey(model.join("a.sysml")));
}

TEST(ModelRevision, ChangeTokenAndCache) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  const std::string a = model.write("a.sysml", "package A;\n");
  const std::string token = *modelChangeToken(a);
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token.front(), '0') << "no leading zeros";
  EXPECT_EQ(*modelChangeToken(a), token);
  model.touch("a.sysml", 5);
  const std::string touched = *modelChangeToken(a);
  EXPECT_NE(touched, token);

  // The cache answers from the token: a change that keeps size and time is
  // not seen until the token moves.
  const std::string first = *modelContentRevision(a);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  model.write("a.sysml", "package B;\n");
  struct timespec keep[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), keep, 0), 0);
  EXPECT_EQ(*modelContentRevision(a), first);
  model.touch("a.sysml", 9);
  EXPECT_NE(*modelContentRevision(a), first);
  EXPECT_EQ(*modelContentRevision(a), *currentModelRevision(a));

  // A lone file that is gone is "missing" to the token, an error to the digest.
  TempDir lone;
  const std::string gone = lone.join("gone.sysml");
  auto missing = modelChangeToken(gone);
  ASSERT_TRUE(missing.has_value());
  std::uint64_t h = platform::fnv1a64Update(platform::kFnv1a64Offset, std::string("gone.sysml\0missing\n", 19));
  EXPECT_EQ(*missing, platform::hexU64(h));
  EXPECT_FALSE(currentModelRevision(gone).has_value());
}

TEST(ModelRevision, AdoptRecorded) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  const std::string a = model.write("a.sysml", "package A;\r\n");
  const std::string current = *currentModelRevision(a);
  const std::string raw = *legacyByteModelRevision(a);
  ASSERT_NE(current, raw);
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    std::string recorded, adopted;
  } cases[] = {
      {"", ""},       {"  ", "  "},          {upper(current), upper(current)},
      {raw, current}, {upper(raw), current}, {std::string(64, 'f'), std::string(64, 'f')},
  };
  for (const Case& c : cases) EXPECT_EQ(adoptRecordedModelRevision(a, c.recorded), c.adopted) << c.recorded;
}

// The endpoints.

server::Response get(const server::Handler& h, std::vector<server::QueryParam> query,
                     platform::Context ctx = platform::background()) {
  server::Request req;
  req.method = "GET";
  req.query = std::move(query);
  req.context = ctx;
  server::Response res;
  h(req, res);
  // A watch hands its wait back; this runs it as the transport would.
  server::runWaiting(req, res);
  return res;
}

std::string revisionBody(const char* status, const std::string& revision) {
  return std::string("{\"status\":\"") + status + "\",\"revision\":\"" + revision + "\"}\n";
}

TEST(ModelRevisionEndpoints, Refusals) {
  TempDir space;  // the project: two models side by side
  space.write("m/kavor.manifest.json", kManifest);
  const std::string a = space.write("m/a.sysml", "package A;\n");
  space.write("m/x.kerml", "package X;\n");
  TempDir outside;
  const std::string elsewhere = outside.write("o.sysml", "package O;\n");
  auto project = std::make_shared<Project>(space.path());
  // A model with a file that is listed but cannot be read: a link to
  // nothing.
  space.write("broken/kavor.manifest.json", kManifest);
  const std::string broken = space.write("broken/l.sysml", "package L;\n");
  // A dangling link is left out of the model like any link to no model
  // file; a pipe with a model name still fails the revision.
  fs::create_symlink(space.join("broken/nowhere"), space.join("broken/dangling.sysml"));
  ASSERT_EQ(get(ModelRevision(project), {{"file", broken}}).status, 200);
  ASSERT_EQ(::mkfifo(space.join("broken/pipe.sysml").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string file;
    int status;
    std::string code;
  } cases[] = {
      {"no file", "", 400, "invalid_file"},
      {"a .kerml file", space.join("m/x.kerml"), 400, "invalid_file"},
      {"outside the project", elsewhere, 403, "outside_project"},
      {"a file that is not there", space.join("m/nope.sysml"), 404, "source_not_found"},
  };
  for (const Case& c : cases) {
    for (bool watch : {false, true}) {
      SCOPED_TRACE(c.name + (watch ? " (watch)" : ""));
      auto h = watch ? ModelWatch(project, {1ms, 50ms}) : ModelRevision(project);
      server::Response res = get(h, {{"file", c.file}, {"since", "x"}});
      EXPECT_EQ(res.status, c.status);
      EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
      EXPECT_NE(res.body.find("\"status\":\"" + c.code + "\""), std::string::npos) << res.body;
    }
  }
  for (bool watch : {false, true}) {
    auto h = watch ? ModelWatch(project, {1ms, 50ms}) : ModelRevision(project);
    server::Response res = get(h, {{"file", broken}, {"since", "x"}});
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(res.body.find("\"status\":\"model_revision_failed\""), std::string::npos) << res.body;
  }
  // The token counts the unreadable file as missing rather than failing.
  EXPECT_TRUE(modelChangeToken(broken).has_value());
  server::Response ok = get(ModelRevision(project), {{"file", a}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, revisionBody("ok", *currentModelRevision(a)));
}

// A waiting watch holds no thread: the handler returns at once and hands
// its looks at the files back as a wait.
TEST(ModelRevisionEndpoints, AWaitingWatchReturnsItsWait) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  const std::string a = model.write("a.sysml", "package A;\n");
  auto project = std::make_shared<Project>(model.path());
  server::Request req;
  req.method = "GET";
  req.query = {{"file", a}, {"since", *currentModelRevision(a)}};
  server::Response res;
  ModelWatch(project, {5ms, 10s})(req, res);
  ASSERT_NE(res.waiting, nullptr);
  EXPECT_EQ(res.waiting->interval, 5ms);
  EXPECT_FALSE(res.waiting->step(res)) << "nothing changed yet";
  model.write("b.sysml", "package B;\n");
  EXPECT_TRUE(res.waiting->step(res));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, revisionBody("changed", *currentModelRevision(a)));
}

// However many watches wait on a model, each round of their steps (one
// tick) looks at its files once; watches of another model have their own
// look. A change reaches every waiter through the one look that saw it.
TEST(ModelRevisionEndpoints, WaitingWatchesOfAModelShareOneLookPerTick) {
  constexpr int kWaiters = 40;
  TempDir first, second;
  std::vector<std::string> files;
  for (TempDir* model : {&first, &second}) {
    model->write("kavor.manifest.json", kManifest);
    files.push_back(model->write("a.sysml", "package A;\n"));
  }
  auto project = std::make_shared<Project>(first.path());
  auto other = std::make_shared<Project>(second.path());
  struct Waiter {
    server::Response res;
    bool answered = false;
  };
  std::vector<Waiter> waiters(2 * kWaiters);
  for (int i = 0; i < 2 * kWaiters; ++i) {
    const std::string& file = files[i % 2];
    server::Request req;
    req.method = "GET";
    req.query = {{"file", file}, {"since", *currentModelRevision(file)}};
    ModelWatch(i % 2 ? other : project, {10min, 10min})(req, waiters[i].res);
    ASSERT_NE(waiters[i].res.waiting, nullptr);
  }
  auto round = [&] {
    const std::uint64_t before = modelWatchLooks();
    for (Waiter& w : waiters) {
      if (!w.answered) w.answered = w.res.waiting->step(w.res);
    }
    return modelWatchLooks() - before;
  };
  EXPECT_EQ(round(), 2u);
  EXPECT_EQ(round(), 2u);
  first.write("b.sysml", "package B;\n");
  EXPECT_EQ(round(), 2u);
  const std::string now = *currentModelRevision(files[0]);
  for (int i = 0; i < 2 * kWaiters; ++i) {
    EXPECT_EQ(waiters[i].answered, i % 2 == 0) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(waiters[i].res.body, revisionBody("changed", now)) << i;
    }
  }
}

TEST(ModelRevisionEndpoints, Watch) {
  TempDir model;
  model.write("kavor.manifest.json", kManifest);
  const std::string a = model.write("a.sysml", "package A;\n");
  const std::string b = model.write("b.sysml", "package B;\n");
  auto project = std::make_shared<Project>(model.path());
  const std::string rev = *currentModelRevision(a);
  std::string upper = rev;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ModelWatchTiming quick{5ms, 300ms};

  // At once: an empty or a different "since".
  for (std::string since : {"", " ", "0123"}) {
    server::Response res = get(ModelWatch(project, quick), {{"file", a}, {"since", since}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, revisionBody("changed", rev)) << since;
  }

  // Unchanged (letter case ignored), or touched without a change: 204 with
  // no body once the timer fires.
  for (bool touchB : {false, true}) {
    SCOPED_TRACE(touchB ? "touched" : "unchanged");
    auto waiting = std::async(std::launch::async, [&] {
      return get(ModelWatch(project, quick), {{"file", a}, {"since", upper}});
    });
    if (touchB) {
      std::this_thread::sleep_for(50ms);
      model.touch("b.sysml", 30);
    }
    server::Response res = waiting.get();
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.body, "");
    EXPECT_FALSE(res.headers.has("Content-Type"));
  }

  // A real change to another file of the model answers "changed".
  {
    auto waiting = std::async(std::launch::async, [&] {
      return get(ModelWatch(project, {5ms, 10s}), {{"file", a}, {"since", rev}});
    });
    std::this_thread::sleep_for(50ms);
    model.write("b.sysml", "package B2;\n");
    model.touch("b.sysml", 60);
    server::Response res = waiting.get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, revisionBody("changed", *currentModelRevision(a)));
  }

  // A client that leaves gets nothing, and the handler returns.
  {
    const std::string now = *currentModelRevision(a);
    auto [ctx, cancel] = platform::withCancel(platform::background());
    auto waiting = std::async(std::launch::async, [&, ctx = ctx] {
      return get(ModelWatch(project, {5ms, 10s}), {{"file", a}, {"since", now}}, ctx);
    });
    std::this_thread::sleep_for(50ms);
    cancel();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    server::Response res = waiting.get();
    EXPECT_EQ(res.body, "");
  }
}

}  // namespace
}  // namespace kavor::handlers
