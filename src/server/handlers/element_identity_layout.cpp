#include "server/handlers/element_identity_layout.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "platform/unicode.h"
#include "platform/yaml.h"
#include "server/handlers/model_layout.h"

namespace kavor::handlers {

namespace {

using platform::Json;
using platform::YamlTextEdit;

const std::string* moved(const LayoutMoves& moves, std::string_view name) {
  auto it = moves.find(name);
  return it == moves.end() ? nullptr : &it->second;
}

// The segments between single colons; "::" belongs to a qualified name.
std::vector<std::string> colonSegments(std::string_view key) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == ':' && i + 1 < key.size() && key[i + 1] == ':') {
      current += "::";
      ++i;
      continue;
    }
    if (key[i] == ':') {
      out.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += key[i];
  }
  out.push_back(std::move(current));
  return out;
}

struct EditOrder {
  std::size_t depth;
  bool removal;
  YamlTextEdit edit;
};

std::vector<std::string> childPath(const std::vector<std::string>& path, std::string step) {
  std::vector<std::string> out = path;
  out.push_back(std::move(step));
  return out;
}

// Collects the edits of one value; false when the sidecar cannot be
// rewritten in place (keys that would only untangle through each other).
bool collect(const Json& node, const std::vector<std::string>& path, bool inSequence, const LayoutMoves& moves,
             std::vector<EditOrder>& out);

bool collectMapping(const Json& node, const std::vector<std::string>& path, const LayoutMoves& moves,
                    std::vector<EditOrder>& out) {
  struct Entry {
    std::string key;
    std::string next;
    bool relocated;
    const Json* value;
    bool removed = false;
  };
  std::vector<Entry> entries;
  for (auto it = node.begin(); it != node.end(); ++it) {
    RelocatedKey r = relocatedLayoutKey(it.key(), moves);
    entries.push_back({it.key(), r.key, r.changed, &it.value()});
  }
  // Two entries landing on one key: the relocated one wins (the first of
  // several in document order); the other held presentation of a name that
  // is gone.
  std::map<std::string, std::size_t> winner;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto [at, fresh] = winner.emplace(entries[i].next, i);
    if (fresh) continue;
    Entry& held = entries[at->second];
    if (!held.relocated && entries[i].relocated) {
      held.removed = true;
      at->second = i;
    } else {
      entries[i].removed = true;
    }
  }
  const std::size_t depth = path.size() + 1;
  std::set<std::string> keys;
  std::vector<const Entry*> renames;
  for (const Entry& e : entries) {
    if (e.removed) {
      out.push_back({depth, true, {YamlTextEdit::Kind::removeEntry, childPath(path, e.key), ""}});
      continue;
    }
    keys.insert(e.key);
    if (e.relocated) renames.push_back(&e);
  }
  // A rename may only take a key once its holder has let it go.
  while (!renames.empty()) {
    auto ready = std::find_if(renames.begin(), renames.end(),
                              [&](const Entry* e) { return !keys.contains(e->next) || e->next == e->key; });
    if (ready == renames.end()) return false;
    const Entry* e = *ready;
    keys.erase(e->key);
    keys.insert(e->next);
    out.push_back({depth, false, {YamlTextEdit::Kind::replaceKey, childPath(path, e->key), e->next}});
    renames.erase(ready);
  }
  for (const Entry& e : entries) {
    if (e.removed) continue;
    std::vector<std::string> at = childPath(path, e.key);
    if ((e.next == "source" || e.next == "target") && e.value->is_string()) {
      if (const std::string* to = moved(moves, e.value->get_ref<const std::string&>())) {
        out.push_back({at.size(), false, {YamlTextEdit::Kind::replaceValue, at, *to}});
      }
      continue;
    }
    if (!collect(*e.value, at, false, moves, out)) return false;
  }
  return true;
}

bool collect(const Json& node, const std::vector<std::string>& path, bool inSequence, const LayoutMoves& moves,
             std::vector<EditOrder>& out) {
  if (node.is_object()) return collectMapping(node, path, moves, out);
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      if (!collect(node[i], childPath(path, std::to_string(i)), true, moves, out)) return false;
    }
    return true;
  }
  if (inSequence && node.is_string()) {
    RelocatedKey r = relocatedLayoutKey(node.get_ref<const std::string&>(), moves);
    if (r.changed) out.push_back({path.size(), false, {YamlTextEdit::Kind::replaceValue, path, r.key}});
  }
  return true;
}

bool sidecarExtension(const std::filesystem::path& p) {
  return platform::lowerASCII(p.extension().string()) == ".dazuzavuvarovi";
}

}  // namespace

LayoutMoves layoutMovesOf(const std::vector<identity::Relocation>& relocations) {
  LayoutMoves moves;
  for (const identity::Relocation& r : relocations) moves[r.From] = r.To;
  return moves;
}

RelocatedKey relocatedLayoutKey(std::string_view key, const LayoutMoves& moves) {
  if (key.empty()) return {std::string(key), false};
  if (const std::string* to = moved(moves, key)) return {*to, true};
  std::vector<std::string> segments = colonSegments(key);
  if (segments.size() < 2) return {std::string(key), false};
  bool changed = false;
  for (std::string& segment : segments) {
    if (const std::string* to = moved(moves, segment)) {
      segment = *to;
      changed = true;
      continue;
    }
    std::size_t dot = segment.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (const std::string* to = moved(moves, std::string_view(segment).substr(0, dot))) {
      segment = *to + segment.substr(dot);
      changed = true;
    }
  }
  if (!changed) return {std::string(key), false};
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ':';
    out += segments[i];
  }
  return {out, true};
}

RewrittenLayout rewriteLayoutKeys(std::string_view bytes, const LayoutMoves& moves) {
  RewrittenLayout unchanged{std::string(bytes), false};
  if (moves.empty() || bytes.empty()) return unchanged;
  auto doc = platform::parseYAML(bytes, {.scalarsAsText = true, .tokens = true});
  if (!doc) return unchanged;
  std::vector<EditOrder> ordered;
  if (!collect(doc->value, {}, false, moves, ordered) || ordered.empty()) return unchanged;
  // Inner edits first: each edit names its node by the keys it has before
  // any edit, and a renamed key would hide what lies below it. Within one
  // mapping a removal goes before the rename that takes its key.
  std::stable_sort(ordered.begin(), ordered.end(), [](const EditOrder& a, const EditOrder& b) {
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.removal && !b.removal;
  });
  std::vector<YamlTextEdit> edits;
  for (EditOrder& e : ordered) edits.push_back(std::move(e.edit));
  auto edited = platform::editYAMLText(bytes, std::move(*doc), edits);
  if (!edited) return unchanged;
  return {std::move(*edited), true};
}

platform::Result<std::vector<std::string>> renderingSidecarPaths(const std::string& layoutKey) {
  namespace fs = std::filesystem;
  const fs::path folder = renderingDir(layoutKey);
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return platform::fail(platform::pathError("read", folder.string(), ec.value()));
    }
    return out;
  }
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return platform::fail(platform::pathError("read", folder.string(), ec.value()));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return platform::fail(platform::pathError("read", folder.string(), ec.value()));
    std::error_code kind;
    if (it->is_directory(kind)) {
      // Links to folders are not followed into.
      if (it->is_symlink(kind)) it.disable_recursion_pending();
      continue;
    }
    if (sidecarExtension(it->path())) out.push_back(it->path().string());
  }
  if (ec) return platform::fail(platform::pathError("read", folder.string(), ec.value()));
  std::sort(out.begin(), out.end());
  return out;
}

platform::Result<std::vector<sourceCompanionFile>> planLayoutIdentityRelocations(
    const std::string& layoutKey, const std::vector<identity::Relocation>& relocations) {
  std::vector<sourceCompanionFile> out;
  if (layoutKey.empty() || relocations.empty()) return out;
  LayoutMoves moves = layoutMovesOf(relocations);
  auto paths = renderingSidecarPaths(layoutKey);
  if (!paths) return platform::fail(paths.error());
  for (const std::string& path : *paths) {
    auto bytes = atomicfile::ReadFile(path, platform::FileKind::sidecar);
    if (!bytes) continue;
    RewrittenLayout rewritten = rewriteLayoutKeys(*bytes, moves);
    if (!rewritten.changed) continue;
    out.push_back({path, sourceDigest(*bytes), *bytes, std::move(rewritten.bytes)});
  }
  return out;
}

}  // namespace kavor::handlers
