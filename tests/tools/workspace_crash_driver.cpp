// Runs one workspace transaction (or its undo or redo, or the recovery of a
// restart) on model m/ of a project, with the fake analyser, so that tests
// can kill it at a named step (KAVOR_TEST_CRASH_AT) and inspect the disk.
//
//   workspace-crash-driver <project root> <ws-apply|ws-undo|ws-redo|recover|settle> <P|R>
//
// The model: m/a.sysml (package M with part def Vehicle or Car), m/b.sysml
// (a reference to it), the view "v" whose sidecar is L, the view "o" with
// sidecar O, and the ledger m/kavor.identity.json (I).
//   P adds an element to a and b and draws it in L;
//   R renames Vehicle to Car (or back) in a and b, so the identity plan
//     relocates the keys of L and O and writes I.
// ws-apply applies it from a plan held ready (as a stored plan is: no new
// check); ws-undo applies and undoes it, ws-redo applies, undoes and redoes
// it, so a point is armed at a later arrival. recover runs start-up
// recovery, then one more write of a (the user's next action); settle runs
// the recovery alone.
//
// Prints "phase <name>" for every phase the change made durable, then
// "ok <sha256 of a>" or "refused <http status> <code> <message>"; log lines
// go to stderr unbuffered.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/log.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_history.h"
#include "server/handlers/workspace_journal.h"
#include "support/checking_analyzer.h"

using namespace kavor;
using namespace kavor::handlers;

namespace {

std::string read(const std::string& path) { return platform::readFile(path).value_or(""); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int report(const std::optional<SourceTransactionFailure>& refused, const std::string& primary) {
  if (refused) {
    say("refused " + std::to_string(refused->httpStatus) + " " + refused->status + " " + refused->message);
  } else {
    say("ok " + sourceDigest(read(primary)));
  }
  return 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <project root> <ws-apply|ws-undo|ws-redo|recover|settle> <P|R>\n", argv[0]);
    return 2;
  }
  platform::setLogSink([](std::string_view line) {
    std::string l(line);
    if (!l.ends_with('\n')) l += '\n';
    (void)::write(2, l.data(), l.size());
  });
  const std::string root = argv[1];
  const std::string op = argv[2];
  const std::string kind = argv[3];
  const std::string a = root + "/m/a.sysml";
  const std::string b = root + "/m/b.sysml";
  const std::string layoutKey = canonicalLayoutPath(a);

  Project project(root);
  auto coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
  SourceEditor editor(coordinator);
  test::ResidentCheckingAnalyzer analyzer;
  platform::Context ctx;
  setWorkspacePhaseObserver([](const std::string& phase) { say("phase " + phase); });

  if (op == "recover" || op == "settle") {
    if (auto s = coordinator->Recover(root); !s) {
      say("recovery failed " + s.error().message());
      return 0;
    }
    if (op == "settle") {
      say("ok");
      return 0;
    }
    auto release = editor.admit();
    auto out = editor.applyModelTransaction(
        ctx, analyzer, &project, {}, a, sourceDigest(read(a)),
        [](const std::string& cur) -> platform::Result<std::string> { return cur + "// next\n"; }, "", "");
    release();
    return report(out ? std::nullopt : std::optional(out.error()), a);
  }

  // The change, worked out from the files as they are.
  const std::string a0 = read(a), b0 = read(b);
  preparedSourceTransaction tx;
  tx.path = a;
  tx.expectedSHA256 = sourceDigest(a0);
  tx.operationID = "op-1";
  tx.label = "Apply general Modeler commands";
  tx.before = a0;
  std::string drawn;
  if (kind == "R") {
    const bool toCar = a0.find("Vehicle") != std::string::npos;
    const std::string from = toCar ? "Vehicle" : "Car", to = toCar ? "Car" : "Vehicle";
    tx.candidate = replaceAll(a0, from, to);
    tx.companions.push_back({b, sourceDigest(b0), b0, replaceAll(b0, from, to)});
    lsp::DocumentSymbol symbol;
    symbol.Name = from;
    tx.identity = renameIdentityHalf(&project, a, to, sourceSymbolCandidate{symbol, {"M", from}, false});
    drawn = "M::" + from;
  } else {
    tx.candidate = a0 + "part def Extra;\n";
    tx.companions.push_back({b, sourceDigest(b0), b0, b0 + "part def ExtraB;\n"});
    drawn = "M::Extra";
  }

  auto layout = parseLayoutDocument("version: 2\nnodes:\n  \"" + drawn + "\": {x: 1, y: 2}\n");
  auto before = readLayoutSnapshot(layoutKey, "v");
  if (!layout || !before) {
    say("setup failed");
    return 1;
  }
  workspaceApplyPlan plan;
  plan.projectRoot = root;
  plan.operationId = "op-1";
  plan.expectedSource = tx.expectedSHA256;
  plan.expectedPresentation = layoutSnapshotDigest(*before);
  plan.layoutKey = layoutKey;
  plan.before = *before;
  plan.layout = *layout;

  std::optional<SourceTransactionFailure> refused;
  {
    auto release = coordinator->Admit();
    if (auto s = coordinator->RecoverAdmitted(root); !s) {
      release();
      say("recovery failed " + s.error().message());
      return 0;
    }
    auto unlock = editor.lock();
    auto applied = commitWorkspaceTransactionLocked(ctx, *coordinator, editor, tx, plan);
    unlock();
    release();
    if (!applied) {
      refused = applied.error();
    } else {
      say("status " + applied->status + " " + applied->warning);
    }
  }
  if (op == "ws-apply" || refused) return report(refused, a);

  auto step = [&](HistoryDirection d) -> std::optional<SourceTransactionFailure> {
    auto now = readLayoutSnapshot(layoutKey, "v");
    workspaceHistoryRequest request{"op-1", a, sourceDigest(read(a)), now ? layoutSnapshotDigest(*now) : ""};
    auto out = workspaceHistoryStep(ctx, analyzer, *coordinator, editor, &project, request, d);
    if (out) return std::nullopt;
    return out.error();
  };
  refused = step(HistoryDirection::undo);
  if (op == "ws-undo" || refused) return report(refused, a);
  return report(step(HistoryDirection::redo), a);
}
