/*
 * Gives qualified names stable identifiers and keeps the ledger that records them. Load decodes
 * the file into a Ledger and Marshal turns a Ledger back into bytes; in between, Reconcile answers
 * from the entries without changing them, while Materialize and Relocate edit them in place.
 * Reconcile and Materialize build the same look-ups and derive identifiers the same way, so
 * Materialize records for a list of names exactly the identifiers Reconcile gave for that list, as
 * long as the entries have not changed in between.
 */
#include "identity/identity.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "platform/codec.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::identity {

namespace {

using platform::Json;
using platform::JsonPath;
using platform::ObjectMapper;
using platform::ObjectWriter;

// The file's shape; "elements" keeps null and absent apart from nothing.
struct LedgerFile {
  std::int64_t Version = 0;
  std::vector<Entry> Elements;
};

}  // namespace

// The mappings run in order and stop at the first failure, so an entry may be partly filled when
// the answer is false.
bool fromJSON(const Json& v, Entry& e, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("id", e.ID) && o.map("fqn", e.FQN) && o.map("aliasIds", e.AliasIDs);
}

Json toJSON(const Entry& e) {
  return ObjectWriter().field("id", e.ID).field("fqn", e.FQN).field("aliasIds", e.AliasIDs, platform::omitEmpty).take();
}

namespace {

bool fromJSON(const Json& v, LedgerFile& f, JsonPath p) {
  ObjectMapper o(v, p);
  return o && o.map("version", f.Version) && o.map("elements", f.Elements);
}

// The look-ups every operation starts from, in file order. Each is a hash
// look-up: a model of many thousand elements asks them once per element.
struct Lookups {
  std::unordered_map<std::string, std::string> byFQN;  // first entry of a name wins
  std::unordered_map<std::string, std::size_t> byID;   // the first entry of an identifier
  // Identifiers a derived one must avoid, including those of entries without a name.
  std::unordered_set<std::string> taken;
};

// Entries without an identifier are skipped altogether. For the entries ("", A), (e-1, A), (e-2,
// A), the name A leads to e-1, while both e-1 and e-2 count as taken.
Lookups lookupsOf(const std::vector<Entry>& entries) {
  Lookups l;
  l.byFQN.reserve(entries.size());
  l.byID.reserve(entries.size());
  l.taken.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.ID.empty()) continue;
    l.taken.insert(e.ID);
    // emplace leaves an existing key alone, which is what makes the first entry win here and for
    // the names below.
    l.byID.emplace(e.ID, i);
    if (!e.FQN.empty()) l.byFQN.emplace(e.FQN, e.ID);
  }
  return l;
}

// A template so that Reconcile gets a const pointer and Materialize a writable one. The look-ups
// hold indexes, so they must come from this same vector, and the pointer must not be used after
// the vector grows.
template <class Entries>
auto entryByID(Entries& entries, const Lookups& l, const std::string& id) -> decltype(&entries[0]) {
  auto at = l.byID.find(id);
  return at == l.byID.end() ? nullptr : &entries[at->second];
}

// Works the same for the std::set of DeriveID and the hash set of the look-ups. The result depends
// on what is already taken, so the order of the names matters when two of them collide.
template <class Taken>
std::string deriveAround(std::string_view fqn, const Taken& taken) {
  std::string input(fqn);
  for (int attempt = 1;; ++attempt) {
    std::string id = "e-" + platform::sha256Hex(input).substr(0, 24);
    if (!taken.contains(id)) return id;
    // The input is rebuilt from the name each time, so the third hash covers the name, NUL and 2,
    // not both suffixes. The NUL keeps the retry for "a" from hashing the same text as an element
    // named "a1".
    input.assign(fqn);
    input.push_back('\0');
    input += std::to_string(attempt);
  }
}

void appendAlias(Entry& e, const std::string& alias) {
  if (alias.empty()) return;
  if (std::find(e.AliasIDs.begin(), e.AliasIDs.end(), alias) != e.AliasIDs.end()) return;
  e.AliasIDs.push_back(alias);
}

std::vector<std::string> canonicalAliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> out;
  for (const std::string& a : aliases) {
    // Trimmed before the comparison, so " x" and "x" become one alias.
    std::string t(platform::trimSpace(a));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string AliasForFQN(std::string_view fqn) {
  std::string_view t = platform::trimSpace(fqn);
  if (t.empty()) return {};
  return std::string(kAliasPrefix) + std::string(t);
}

std::string DeriveID(std::string_view fqn, const std::set<std::string>& taken) { return deriveAround(fqn, taken); }

std::string Path(const std::string& folder) { return platform::posix::join(folder, kLedgerFileName); }

platform::Result<Ledger> Load(const std::string& folder, std::string* bytesRead) {
  // Cleared first and filled before decoding: the caller finds "" when the file is missing or
  // cannot be read, but the actual bytes when only the decoding fails.
  if (bytesRead) bytesRead->clear();
  auto bytes = atomicfile::ReadFile(Path(folder), platform::FileKind::ledger);
  if (!bytes) {
    if (platform::is(bytes.error(), platform::errNotExist())) return Ledger{};
    return platform::fail(bytes.error());
  }
  if (bytesRead) *bytesRead = *bytes;
  auto file = platform::decodeJSON<LedgerFile>(*bytes);
  if (!file) return platform::fail(file.error());
  Ledger ledger;
  ledger.Version = file->Version == 0 ? 1 : file->Version;
  ledger.Elements = std::move(file->Elements);
  return ledger;
}

platform::Result<std::string> Marshal(const Ledger* ledger) {
  if (ledger == nullptr) return platform::fail("identity: refusing to save a nil ledger");
  // Aliases and order are normalised on a copy, so the caller's entries keep their positions.
  // Entries equal in both name and identifier stay in ledger order.
  std::vector<Entry> entries = ledger->Elements;
  for (Entry& e : entries) e.AliasIDs = canonicalAliases(e.AliasIDs);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.FQN != b.FQN) return a.FQN < b.FQN;
    return a.ID < b.ID;
  });
  Json doc = ObjectWriter()
                 .field("version", std::int64_t{1})
                 .put("elements", entries.empty() ? Json(nullptr) : platform::toJSON(entries))
                 .take();
  return platform::writeJSON(doc, {.indent = true});
}

Reconciliation Ledger::Reconcile(const std::vector<std::string>& names,
                                 const std::vector<std::string>& elsewhere) const {
  Reconciliation out;
  Lookups l = lookupsOf(Elements);
  out.IDs.reserve(names.size());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto [slot, added] = out.IDs.try_emplace(name);
    // A name listed twice is handled once, so it appears in Fresh once.
    if (!added) continue;
    if (auto known = l.byFQN.find(name); known != l.byFQN.end()) {
      slot->second = known->second;
      if (const Entry* e = entryByID(Elements, l, known->second)) out.Aliases[name] = e->AliasIDs;
      continue;
    }
    std::string id = deriveAround(name, l.taken);
    // Reserved only in the local look-ups: a later name in this call cannot receive the same
    // identifier, yet the ledger stays unchanged.
    l.taken.insert(id);
    slot->second = std::move(id);
    out.Fresh.push_back(name);
  }
  // With nothing recorded there can be no orphans, so the sets below are not built.
  if (Elements.empty()) return out;

  // Views of the names, which outlive these look-ups.
  std::unordered_set<std::string_view> present(elsewhere.begin(), elsewhere.end());
  present.insert(names.begin(), names.end());
  present.erase(std::string_view());
  std::unordered_set<std::string_view> recorded;
  for (const Entry& e : Elements) {
    if (!e.FQN.empty()) recorded.insert(e.FQN);
  }
  // An element whose nearest recorded owner is still in the model is taken
  // to be held by that owner, not lost.
  auto ownerStillPresent = [&](std::string_view name) {
    // Strips one segment per turn, and the first recorded owner decides. For A::B::C, if A::B is
    // recorded but gone, the element is an orphan even when A is still present; if A::B was never
    // recorded, A decides.
    for (;;) {
      std::size_t cut = name.rfind("::");
      if (cut == std::string_view::npos) return false;
      name = name.substr(0, cut);
      if (recorded.contains(name)) return present.contains(name);
    }
  };
  for (const Entry& e : Elements) {
    if (e.FQN.empty() || e.ID.empty() || present.contains(e.FQN)) continue;
    if (ownerStillPresent(e.FQN)) continue;
    out.Orphans.push_back(e);
  }
  std::stable_sort(out.Orphans.begin(), out.Orphans.end(),
                   [](const Entry& a, const Entry& b) { return a.FQN < b.FQN; });
  return out;
}

std::size_t Ledger::Materialize(const std::vector<std::string>& names) {
  Lookups l = lookupsOf(Elements);
  std::size_t added = 0;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (auto known = l.byFQN.find(name); known != l.byFQN.end()) {
      if (Entry* e = entryByID(Elements, l, known->second)) appendAlias(*e, AliasForFQN(name));
      continue;
    }
    std::string id = deriveAround(name, l.taken);
    l.taken.insert(id);
    Entry e{id, name, {}};
    appendAlias(e, AliasForFQN(name));
    // Must come before the push_back, while the size is still the index the new entry will get.
    l.byID.emplace(id, Elements.size());
    Elements.push_back(std::move(e));
    // Makes a repeat of the name later in the list take the known branch instead of adding a
    // second entry.
    l.byFQN.emplace(name, id);
    ++added;
  }
  return added;
}

std::vector<Relocation> Ledger::Relocate(std::string_view oldName, std::string_view newName) {
  std::string from(platform::trimSpace(oldName));
  std::string to(platform::trimSpace(newName));
  std::vector<Relocation> moved;
  if (from.empty() || to.empty() || from == to) return moved;
  // The separator is part of the prefix so that renaming A::B leaves A::Bc alone.
  const std::string prefix = from + "::";
  for (Entry& e : Elements) {
    std::string next;
    if (e.FQN == from) {
      next = to;
    } else if (e.FQN.starts_with(prefix)) {
      // Renaming A::B to A::X turns A::B::C into A::X::C: the prefix "A::B::" is 6 characters long
      // and "C" is what remains. Each entry is rewritten once from its old name, so moving A to
      // A::B does not nest any further.
      next = to + "::" + e.FQN.substr(prefix.size());
    } else {
      continue;
    }
    // Recorded before the old name is moved out of the entry below.
    moved.push_back({e.ID, e.FQN, next});
    std::string before = std::move(e.FQN);
    e.FQN = next;
    appendAlias(e, AliasForFQN(before));
    appendAlias(e, AliasForFQN(next));
  }
  std::stable_sort(moved.begin(), moved.end(), [](const Relocation& a, const Relocation& b) { return a.From < b.From; });
  return moved;
}

}  // namespace kavor::identity
