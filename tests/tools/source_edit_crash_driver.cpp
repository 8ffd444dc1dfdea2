// Runs one source transaction through a SourceEditor with the fake
// analyser, so that tests can kill it at a named step (KAVOR_TEST_CRASH_AT)
// and inspect the disk.
//
//   source-edit-crash-driver <project root> <edit|rename|undo|redo|next> [--staging] [--expect <sha256>] <primary> [companion...]
//   source-edit-crash-driver <project root> create <model name>
//   source-edit-crash-driver <project root> file-rename <path> <new name>
//   source-edit-crash-driver <project root> file-delete <path>
//
// edit appends "// a1\n" to the primary and "// b1\n" to each companion;
// rename does the same as the rename of the primary's declaration A to R,
// so that the model's identity ledger and the sidecars naming A are written
// with it;
// undo runs the edit first, redo the edit and the undo; next appends
// "// next\n" to the primary alone (the next write after a restart); create
// makes a new model of that name (package and folder) under the root;
// file-rename renames a model file (its path relative to the model folder)
// to a new name, file-delete moves one into the model's trash (confirmed),
// both without a language server and printing the answer's status and body.
// Otherwise prints
// "ok <sha256>" or "refused <http status> <code> <message>" on stdout; log
// lines go to stderr unbuffered.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/json.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_new_model.h"
#include "support/checking_analyzer.h"

using namespace kavor;

namespace {

handlers::SourceBuild append(std::string text) {
  return [text](const std::string& cur) -> platform::Result<std::string> { return cur + text; };
}

std::string digestOfFile(const std::string& path) {
  auto bytes = platform::readFile(path);
  return bytes ? handlers::sourceDigest(*bytes) : std::string();
}

int report(const handlers::TransactionOutcome& out) {
  if (out) {
    std::printf("ok %s\n", handlers::sourceDigest(out->body).c_str());
  } else {
    std::printf("refused %d %s %s\n", out.error().httpStatus, out.error().status.c_str(), out.error().message.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <project root> <edit|rename|undo|redo|next> [--staging] [--expect <sha256>] <primary> "
                 "[companion...]\n",
                 argv[0]);
    return 2;
  }
  platform::setLogSink([](std::string_view line) {
    std::string l(line);
    if (!l.ends_with('\n')) l += '\n';
    (void)::write(2, l.data(), l.size());
  });
  std::string root = argv[1];
  std::string op = argv[2];
  if (op == "create") {
    handlers::Project project(root);
    test::CheckingAnalyzer analyzer;
    auto made = handlers::createEditableModel(platform::Context{}, analyzer, &project, {"", argv[3], argv[3], ""});
    if (made) {
      std::printf("ok %s\n", made->sha256.c_str());
    } else {
      std::printf("refused %d %s %s\n", made.error().httpStatus, made.error().status.c_str(),
                  made.error().message.c_str());
    }
    std::fflush(stdout);
    return 0;
  }
  if (op == "file-rename" || op == "file-delete") {
    auto project = std::make_shared<handlers::Project>(root);
    platform::Json body = platform::Json::object();
    body["path"] = argv[3];
    if (op == "file-rename") {
      body["name"] = argc > 4 ? argv[4] : "";
    } else {
      body["confirm"] = true;
    }
    server::Handler handler = op == "file-rename" ? handlers::RenameModelFile(nullptr, project)
                                                  : handlers::DeleteModelFile(nullptr, nullptr, project);
    server::Request req;
    req.method = "POST";
    req.body = platform::writeJSON(body);
    server::Response res;
    handler(req, res);
    std::printf("%d %s\n", res.status, res.body.c_str());
    std::fflush(stdout);
    return 0;
  }
  int i = 3;
  bool staging = false;
  std::string expect;  // the primary's expected digest; default: as on disk
  for (; i < argc && std::string(argv[i]).starts_with("--"); ++i) {
    std::string flag = argv[i];
    if (flag == "--staging") {
      staging = true;
    } else if (flag == "--expect" && i + 1 < argc) {
      expect = argv[++i];
    }
  }
  std::string primary = argv[i++];
  std::vector<std::string> companions(argv + i, argv + argc);

  handlers::Project project(root);
  auto editor = std::make_shared<handlers::SourceEditor>(std::make_shared<handlers::WorkspaceTransactionCoordinator>());
  std::unique_ptr<test::CheckingAnalyzer> analyzer =
      staging ? std::make_unique<test::CheckingAnalyzer>() : std::make_unique<test::ResidentCheckingAnalyzer>();
  platform::Context ctx;

  std::optional<handlers::sourceIdentityPlan> identity;
  if (op == "rename") {
    lsp::DocumentSymbol a;
    a.Name = "A";
    identity = handlers::renameIdentityHalf(&project, primary, "R", handlers::sourceSymbolCandidate{a, {"A"}, false});
  }
  auto edit = [&](const std::string& text, bool withCompanions) {
    std::vector<handlers::sourceCandidateBuilder> builders;
    if (withCompanions) {
      for (const std::string& c : companions) builders.push_back({c, digestOfFile(c), append("// b1\n")});
    }
    auto release = editor->admit();
    auto out = editor->applyModelTransaction(ctx, *analyzer, &project, builders, primary,
                                             expect.empty() ? digestOfFile(primary) : expect,
                                             append(text), "", "", withCompanions ? identity : std::nullopt);
    release();
    return out;
  };
  auto step = [&](handlers::HistoryDirection d) {
    auto release = editor->admit();
    auto out = editor->historyStep(ctx, *analyzer, &project, primary, digestOfFile(primary), d);
    release();
    return out;
  };

  if (op == "next") return report(edit("// next\n", false));
  auto first = edit("// a1\n", true);
  if (op == "edit" || op == "rename" || !first) return report(first);
  auto undo = step(handlers::HistoryDirection::undo);
  if (op == "undo" || !undo) return report(undo);
  return report(step(handlers::HistoryDirection::redo));
}
