#pragma once
// The element identity ledger, kavor.identity.json in the model folder.
//
// Model text gives an element no permanent identity: it is known only by its
// qualified name. The ledger gives every qualified name the engine has seen
// a stable identifier ("e-" and 24 hex digits of the name's SHA-256) and
// remembers the names an element has had, so an element renamed or moved
// through the engine keeps its identifier and the presentation saved against
// it can follow it.
//
// This package reads the file and computes new content for it; it never
// writes. Callers publish Marshal's bytes with the model files a source
// transaction changes, under the model write lock.
//
// Hand-edited ledgers may hold entries with empty fields or several entries
// of one name: look-ups take, in file order, the first entry whose name and
// identifier are both set.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine_path.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::identity {

inline constexpr std::string_view kLedgerFileName = platform::kLedgerName;
inline constexpr std::string_view kAliasPrefix = "kavor:fqn:";

struct Entry {
  std::string ID;
  std::string FQN;
  std::vector<std::string> AliasIDs;  // left out of the file when empty
};

// One entry moved by Relocate.
struct Relocation {
  std::string ID;
  std::string From;
  std::string To;
};

// What Reconcile finds for the names present in a model.
struct Reconciliation {
  std::unordered_map<std::string, std::string> IDs;                   // present name -> identifier
  std::unordered_map<std::string, std::vector<std::string>> Aliases;  // known name -> its entry's aliases
  std::vector<std::string> Fresh;                             // names given a derived identifier, input order
  std::vector<Entry> Orphans;                                 // recorded elements gone, by name
};

struct Ledger {
  std::int64_t Version = 1;
  std::vector<Entry> Elements;

  // Identifiers for every present name, without recording the derived ones:
  // the ledger is left as it is, so the same names derive the same
  // identifiers until the ledger changes. Orphans are recorded entries whose
  // name is gone and whose nearest recorded owner is gone too (or that have
  // no recorded owner). A diagram shows only part of a model: `elsewhere`
  // names what the model holds beyond `names`, which gets no identifier
  // but is no orphan and still holds what it owns.
  Reconciliation Reconcile(const std::vector<std::string>& names,
                           const std::vector<std::string>& elsewhere = {}) const;

  // Records each name: a known one gains its alias, a new one gets an entry
  // at the end. Returns the number of entries added.
  std::size_t Materialize(const std::vector<std::string>& names);

  // Renames the entry of `oldName` and every entry below it ("old::...") to
  // `newName`, each collecting the aliases of its old and new name. Blank or
  // equal names change nothing. An entry already carrying a new name is left
  // alone. The moves come back sorted by their old name.
  std::vector<Relocation> Relocate(std::string_view oldName, std::string_view newName);
};

// An entry as the file holds it: "id", "fqn", then "aliasIds" when any.
bool fromJSON(const platform::Json& v, Entry& e, platform::JsonPath p);
platform::Json toJSON(const Entry& e);

// The ledger file of a model folder.
std::string Path(const std::string& folder);

// The folder's ledger; a missing file is an empty ledger of version 1. Read
// and decoding failures come back unchanged. A version of 0 (or none) reads
// as 1; any other version is kept. When `bytesRead` is given it receives the
// bytes the ledger was read from ("" for a missing file), for a caller that
// keeps what it built from this very ledger.
platform::Result<Ledger> Load(const std::string& folder, std::string* bytesRead = nullptr);

// The file's bytes: version 1 whatever was loaded, entries sorted by name
// then identifier, aliases trimmed, de-duplicated and sorted, two-space
// indentation, a final newline. `ledger` is not changed; a null ledger is
// refused.
platform::Result<std::string> Marshal(const Ledger* ledger);

// "kavor:fqn:" and the trimmed name; "" for a blank name.
std::string AliasForFQN(std::string_view fqn);

// The identifier of `fqn` that is not in `taken`: the hash of the name as
// given, then of the name, a NUL byte and 1, 2, ... until one is free. The
// caller adds it to `taken` before deriving the next.
std::string DeriveID(std::string_view fqn, const std::set<std::string>& taken);

}  // namespace kavor::identity
