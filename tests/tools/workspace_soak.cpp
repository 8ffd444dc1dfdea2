// Kill -9 soak of workspace changes: runs random workspace steps on model
// m/ through the workspace crash driver, kills each at a random crash point
// or after a random delay, recovers (itself killed now and then), and checks
// that no file is torn, lost or half-applied.
//
//   workspace-soak --driver <workspace-crash-driver> [--iterations N] [--seconds S] [--seed N]
//
// It stops after --iterations (default 200) or --seconds (default 120),
// whichever comes first; --seed repeats a run. Prints its seed; on a
// failure, the iteration's point or delay and every file's digest. Exits 1
// on the first failure. The model lives in a new folder under $TMPDIR (else
// /tmp), removed at the end.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_edits.h"

using namespace kavor;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// What one driver process left behind. If the process can't be started, both fields keep their
// defaults, so callers see empty output.
struct Run {
  platform::ExitStatus status;
  std::string out;
};

// Drives the crash driver and reads the model back. The paths map short names to absolute files
// under root; files() rebases them, so the same map serves the live model and its scratch copies.
struct Soak {
  std::string driver;
  std::string root;
  std::map<std::string, std::string> paths;

  // Runs one driver process to its end and returns its standard output and exit status. A
  // killAfter of zero starts no killer thread, so the process then ends by itself or at the crash
  // point.
  Run run(const std::string& projectRoot, const std::string& op, const std::string& kind, const std::string& crashAt,
          std::chrono::microseconds killAfter = {}) {
    platform::ProcessOptions o;
    o.program = driver;
    o.args = {projectRoot, op, kind};
    o.env = {{"KAVOR_TEST_CRASH_AT", crashAt}, {"KAVOR_TEST_FAIL_AT", ""}};
    auto p = platform::startProcess(o);
    Run r;
    if (!p) return r;
    p->closeStdin();
    std::thread killer;
    if (killAfter.count() > 0) {
      // The thread holds p by reference, so it must be joined before p goes out of scope. The join
      // also comes before wait, so the signal is sent before the exit status is collected.
      killer = std::thread([&p, killAfter] {
        std::this_thread::sleep_for(killAfter);
        (void)p->kill(SIGKILL);
      });
    }
    // Blocks until the driver's standard output closes, at its normal end or at the kill. Phase
    // lines printed before a kill are still read, because the driver flushes each one.
    r.out = platform::readAll(p->stdoutFd()).value_or("");
    (void)platform::readAll(p->stderrFd());
    if (killer.joinable()) killer.join();
    r.status = p->wait().value_or(platform::ExitStatus{});
    return r;
  }

  Files files(const std::string& projectRoot) {
    Files f;
    for (const auto& [name, path] : paths) {
      // Swaps the root prefix: with root /tmp/k, the path /tmp/k/m/a.sysml gives /m/a.sysml, which
      // is then put after /tmp/k.scratch. This needs every entry of paths to begin with root.
      std::string p = projectRoot + path.substr(root.size());
      // A missing file reads as empty text, so absent and empty count as the same state. The
      // ledger relies on this until a step first writes it.
      f[name] = platform::readFile(p).value_or("");
    }
    return f;
  }

  static std::string describe(const Files& f) {
    std::string out;
    for (const auto& [name, bytes] : f) {
      out += name + "=" + (bytes.empty() ? "-" : handlers::sourceDigest(bytes).substr(0, 12)) + " ";
    }
    return out;
  }

  // Copies the model to a scratch project and runs `op` there cleanly: the
  // states after each workspace step it takes.
  std::vector<Files> cleanStates(const std::string& op, const std::string& kind) {
    std::vector<Files> states;
    // Each driver call repeats the earlier steps itself, ws-redo being apply, undo and redo, so
    // each pass starts from a fresh copy. For ws-undo the result is two states: after the apply
    // and after the undo.
    for (const std::string& step : {std::string("ws-apply"), std::string("ws-undo"), std::string("ws-redo")}) {
      std::string scratch = root + ".scratch";
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      fs::copy(root + "/m", scratch + "/m", fs::copy_options::recursive);
      // Records the live model has gathered in its .kavor folder must not take part in the clean
      // run.
      fs::remove_all(scratch + "/m/.kavor");
      run(scratch, step, kind, "");
      states.push_back(files(scratch));
      fs::remove_all(scratch);
      if (step == op) break;
    }
    return states;
  }

  // Tells whether recovery left nothing pending. The error code overload turns a folder that
  // doesn't exist into an empty listing, which counts as settled. Any entry under transactions
  // fails the check, but under publications only names starting with publish- do.
  bool settled() {
    std::error_code ec;
    if (fs::exists(root + "/.kavor/transactions-unresolved")) return false;
    for (const auto& e : fs::directory_iterator(root + "/.kavor/transactions", ec)) {
      (void)e;
      return false;
    }
    for (const auto& e : fs::directory_iterator(root + "/m/.kavor/publications", ec)) {
      if (e.path().filename().string().starts_with("publish-")) return false;
    }
    return true;
  }
};

// Builds a sidecar with the node at 5, 6. The driver's plan draws at 1, 2, so applying it to the
// starting L changes the layout and a lost write would show in the digests.
std::string sidecarBytes(const std::string& view, const std::string& node) {
  auto doc = handlers::parseLayoutDocument("version: 2\nnodes:\n  \"" + node + "\": {x: 5, y: 6}\n");
  if (!doc) return "";
  return handlers::serializeLayoutDocumentForView(view, *doc).value_or("");
}

void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreSigpipe();
  Soak soak;
  long iterations = 200;
  long seconds = 120;
  unsigned seed = std::random_device{}();
  // Flags are read in pairs with their values. A last flag without a value is ignored, and an
  // unknown flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--driver") soak.driver = argv[i + 1];
    if (flag == "--iterations") iterations = std::atol(argv[i + 1]);
    if (flag == "--seconds") seconds = std::atol(argv[i + 1]);
    if (flag == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (soak.driver.empty()) {
    std::fprintf(stderr, "usage: %s --driver <workspace-crash-driver> [--iterations N] [--seconds S] [--seed N]\n",
                 argv[0]);
    return 2;
  }
  std::printf("workspace soak: seed %u, at most %ld iterations or %ld seconds\n", seed, iterations, seconds);
  std::fflush(stdout);
  std::mt19937 random(seed);

  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kavor-soak-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer;
  // afterwards tmpl holds the real folder name.
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "workspace soak: cannot make a folder from %s\n", tmpl.c_str());
    return 2;
  }
  soak.root = tmpl;
  const std::string a = soak.root + "/m/a.sysml";
  const std::string layoutKey = handlers::canonicalLayoutPath(a);
  soak.paths = {{"a", a},
                {"b", soak.root + "/m/b.sysml"},
                {"L", handlers::renderingSidecarPathForView(layoutKey, "v")},
                {"O", handlers::renderingSidecarPathForView(layoutKey, "o")},
                {"I", soak.root + "/m/kavor.identity.json"}};
  write(soak.root + "/m/kavor.manifest.json", R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml"})");
  write(a, "package M {\n  part def Vehicle;\n}\n");
  write(soak.paths["b"], "package N {\n  part v : M::Vehicle;\n}\n");
  write(soak.paths["L"], sidecarBytes("v", "M::Vehicle"));
  write(soak.paths["O"], sidecarBytes("o", "M::Vehicle"));

  const std::vector<std::string> workspacePoints = {
      "ws.record.copied", "ws.record.written", "ws.sidecar.written", "ws.presentation-committed",
      "ws.identity.journaled", "publish.staged", "publish.journaled", "publish.renamed", "publish.written",
      "publish.done", "ws.source-committed", "ws.complete", "ws.removing"};
  const std::vector<std::string> recoveryPoints = {
      "recover.completed", "ws.recover.settled", "ws.recover.removed-new", "ws.recover.restored",
      "ws.recover.layout", "ws.quarantine.moved", "publish.journaled", "publish.renamed", "publish.done"};
  const std::vector<std::string> ops = {"ws-apply", "ws-undo", "ws-redo"};

  // One clean step, measured, bounds the random delays.
  auto started = std::chrono::steady_clock::now();
  // The time covers the copying and clean-up around the driver as well as the driver itself.
  soak.cleanStates("ws-apply", "P");
  auto stepTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int failures = 0;
  long done = 0;
  // The deadline is tested only between iterations. The break on a failure skips the increment, so
  // the final count covers passed iterations and equals the zero-based number of the failing one.
  for (; done < iterations && std::chrono::steady_clock::now() < deadline; ++done) {
    const std::string op = ops[random() % ops.size()];
    const std::string kind = random() % 2 ? "R" : "P";
    Files before = soak.files(soak.root);
    // The index of a state is the number of steps completed. For ws-redo, 0 is untouched, 1
    // applied, 2 undone and 3 redone. The live model carries over, so each iteration works out its
    // states afresh.
    std::vector<Files> states = {before};
    for (Files& f : soak.cleanStates(op, kind)) states.push_back(std::move(f));

    std::string how;
    Run killed;
    if (random() % 2) {
      std::string point = workspacePoints[random() % workspacePoints.size()];
      // The suffix picks the first, second or third arrival at the point, since one driver run
      // takes up to three steps and can pass the same point again.
      point += "#" + std::to_string(1 + random() % 3);
      how = "point " + point;
      killed = soak.run(soak.root, op, kind, point);
    } else {
      // With a measured time of 40000 us this gives 1 to 40000. It never gives zero, which would
      // mean no kill, and the max keeps the divisor from being zero.
      auto delay = std::chrono::microseconds(1 + random() % std::max<long>(1, stepTime.count()));
      how = "delay " + std::to_string(delay.count()) + "us";
      killed = soak.run(soak.root, op, kind, "", delay);
    }
    // How many steps the driver saw reach the source side before the kill.
    std::size_t committed = 0;
    // Counts the source_committed lines, one for each step the driver reported as durable. Two
    // lines in a ws-redo run mean that apply and undo must both survive recovery.
    for (std::size_t at = killed.out.find("phase source_committed"); at != std::string::npos;
         at = killed.out.find("phase source_committed", at + 1)) {
      ++committed;
    }
    std::string recoveryHow;
    // In about one iteration in four, a first recovery is itself given a crash point. The unarmed
    // settle that follows must then finish from whatever that attempt left.
    if (random() % 4 == 0) {
      std::string point = recoveryPoints[random() % recoveryPoints.size()] + "#" + std::to_string(1 + random() % 2);
      recoveryHow = ", recovery killed at " + point;
      soak.run(soak.root, "settle", kind, point);
    }
    Run settle = soak.run(soak.root, "settle", kind, "");

    Files after = soak.files(soak.root);
    std::string problem;
    std::size_t reached = states.size();
    for (std::size_t i = 0; i < states.size(); ++i) {
      // There is no break, so the last match wins. An undo can bring back the first bytes: after
      // ws-undo with two commits, states 0 and 2 may both match, and stopping at 0 would wrongly
      // report a rollback.
      if (after == states[i]) reached = i;
    }
    // The text is tested because the driver also exits with 0 when it reports a failed recovery.
    if (settle.out.find("ok") == std::string::npos) {
      problem = "recovery failed: " + settle.out;
    } else if (reached == states.size()) {
      // Only fewer steps than reported is an error. More is allowed, as the kill can fall after a
      // step became durable but before its phase line was printed.
      problem = "the files are in no state of the step (torn, lost or half-applied)";
    } else if (reached < committed) {
      problem = "a change that reached the source side was rolled back";
    } else if (!soak.settled()) {
      problem = "a journal, quarantine or publication record was left";
    }
    if (!problem.empty()) {
      ++failures;
      std::printf("iteration %ld (%s %s, %s%s): %s\n  files: %s\n", done, op.c_str(), kind.c_str(), how.c_str(),
                  recoveryHow.c_str(), problem.c_str(), Soak::describe(after).c_str());
      for (std::size_t i = 0; i < states.size(); ++i) {
        std::printf("  state %zu: %s\n", i, Soak::describe(states[i]).c_str());
      }
      break;
    }
  }
  std::printf("workspace soak: %ld iteration(s), %d failure(s), seed %u\n", done, failures, seed);
  // The folder goes away after a failure too, so the digests printed above and the seed are what
  // remains for finding the cause.
  fs::remove_all(soak.root);
  return failures == 0 ? 0 : 1;
}
