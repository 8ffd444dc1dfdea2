// kavor-devtool identity: loads the identity ledger of a model folder,
// applies the operations named on the command line in order, prints what
// each one found and the ledger as it would be written, and writes the file
// only when asked.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "atomicfile/atomicfile.h"
#include "devtool.h"
#include "identity/identity.h"

namespace kavor::devtool {
namespace {

// Turns the command line into a list of operations, runs them in order against one ledger held in
// memory, and prints the outcome. Arguments are checked in full before the ledger is loaded, so a
// malformed call changes and prints no ledger. Each operation sees what the earlier ones left
// behind, and the final state is serialised once for both stdout and the optional save. Status is
// 2 for bad usage and 1 when loading, serialising or writing fails.
constexpr const char* kUsage =
    "usage: kavor-devtool identity DIR [--write] OP...\n"
    "  OP: materialize NAME... | relocate OLD NEW | reconcile NAME... | derive NAME\n";

// These words also end the name list of the operation before them, so none of them can be passed
// as a NAME.
bool isOp(const std::string& a) {
  return a == "materialize" || a == "relocate" || a == "reconcile" || a == "derive";
}

int usageError(const std::string& problem) {
  std::fprintf(stderr, "kavor-devtool identity: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

void printList(const char* label, const std::vector<std::string>& items) {
  std::printf("  %s:", label);
  for (const std::string& s : items) std::printf(" %s", s.c_str());
  std::printf("\n");
}

int runIdentity(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::printf("%s", kUsage);
    return args.empty() ? 2 : 0;
  }
  const std::string dir = args[0];
  bool write = false;
  struct Op {
    std::string name;
    std::vector<std::string> names;
  };
  std::vector<Op> ops;
  // For "DIR materialize A B relocate A C" this gives materialize with [A, B] and relocate with
  // [A, C]. --write is taken out wherever it stands after DIR.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--write") {
      write = true;
    } else if (isOp(a)) {
      ops.push_back({a, {}});
    } else if (ops.empty()) {
      return usageError("expected an operation, got " + a);
    } else {
      ops.back().names.push_back(a);
    }
  }
  // Only these two index into their names below, so their counts must hold before anything runs;
  // materialize and reconcile accept an empty list.
  for (const Op& op : ops) {
    if ((op.name == "relocate" && op.names.size() != 2) || (op.name == "derive" && op.names.size() != 1))
      return usageError(op.name + " takes " + (op.name == "relocate" ? "two names" : "one name"));
  }

  auto ledger = identity::Load(dir);
  if (!ledger) {
    std::fprintf(stderr, "kavor-devtool identity: %s\n", ledger.error().message().c_str());
    return 1;
  }
  for (const Op& op : ops) {
    if (op.name == "materialize") {
      std::printf("materialize: %zu added\n", ledger->Materialize(op.names));
    } else if (op.name == "relocate") {
      auto moved = ledger->Relocate(op.names[0], op.names[1]);
      std::printf("relocate: %zu moved\n", moved.size());
      for (const auto& m : moved) std::printf("  %s %s -> %s\n", m.ID.c_str(), m.From.c_str(), m.To.c_str());
    } else if (op.name == "reconcile") {
      identity::Reconciliation r = ledger->Reconcile(op.names);
      std::printf("reconcile:\n");
      // Copied into an ordered map so that the lines come out sorted by name, whatever order the
      // reconciliation holds them in.
      std::map<std::string, std::string> byName(r.IDs.begin(), r.IDs.end());
      for (const auto& [name, id] : byName) {
        std::printf("  %s %s", id.c_str(), name.c_str());
        if (auto a = r.Aliases.find(name); a != r.Aliases.end())
          for (const std::string& alias : a->second) std::printf(" %s", alias.c_str());
        std::printf("\n");
      }
      printList("fresh", r.Fresh);
      std::vector<std::string> orphans;
      for (const identity::Entry& e : r.Orphans) orphans.push_back(e.FQN);
      printList("orphans", orphans);
    } else {
      // Rebuilt for each derive, so IDs added by earlier operations count as taken. The derived ID
      // is printed but not stored, so a second derive does not see it.
      std::set<std::string> taken;
      for (const identity::Entry& e : ledger->Elements)
        if (!e.ID.empty()) taken.insert(e.ID);
      std::printf("derive: %s\n", identity::DeriveID(op.names[0], taken).c_str());
    }
  }

  auto bytes = identity::Marshal(&*ledger);
  if (!bytes) {
    std::fprintf(stderr, "kavor-devtool identity: %s\n", bytes.error().message().c_str());
    return 1;
  }
  std::printf("%s", bytes->c_str());
  if (!write) return 0;
  const std::string path = identity::Path(dir);
  mode_t perm = 0644;
  // An existing file keeps its permission bits: mode 0100600 masked with 0777 gives 0600. Without
  // a file, 0644 stands.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0) perm = st.st_mode & 0777;
  if (auto ok = atomicfile::WriteFile(path, *bytes, perm); !ok) {
    std::fprintf(stderr, "kavor-devtool identity: %s\n", ok.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s\n", path.c_str());
  return 0;
}

const Subcommand kIdentity("identity", "apply identity ledger operations to a model folder (--write saves)",
                           runIdentity);

}  // namespace
}  // namespace kavor::devtool
