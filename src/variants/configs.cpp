#include "variants/configs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "atomicfile/atomicfile.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "platform/yaml.h"

namespace kavor::variants {

namespace {

platform::Error parseError(const std::string& problem) {
  platform::Error cause(problem);
  return platform::wrap("parse variants sidecar", cause);
}

// A text field: any scalar's text; a mapping or a list is not text.
bool textOf(const YAML::Node& node, std::string& out, std::string& problem, std::string_view what) {
  if (node && !node.IsNull() && !node.IsScalar()) {
    problem = platform::format("line %d: %s is not text", node.Mark().line + 1, what);
    return false;
  }
  out = platform::yamlScalarText(node);
  return true;
}

bool decodeSelections(const YAML::Node& node, Selections& out, std::string& problem) {
  if (!node || node.IsNull()) return true;
  if (!node.IsMap()) {
    problem = platform::format("line %d: selections is not a mapping", node.Mark().line + 1);
    return false;
  }
  for (const auto& kv : node) {
    std::string key;
    if (!textOf(kv.first, key, problem, "a selection key")) return false;
    std::vector<std::string> values;
    const YAML::Node& list = kv.second;
    if (list && !list.IsNull()) {
      if (!list.IsSequence()) {
        problem = platform::format("line %d: the values of %s are not a list", list.Mark().line + 1, key);
        return false;
      }
      for (const auto& item : list) {
        std::string v;
        if (!textOf(item, v, problem, "a selected value")) return false;
        values.push_back(std::move(v));
      }
    }
    // A key repeated in one mapping: the first one counts.
    out.emplace(std::move(key), std::move(values));
  }
  return true;
}

platform::Result<std::vector<Config>> decodeConfigs(const YAML::Node& root) {
  std::vector<Config> out;
  std::string problem;
  if (!root || root.IsNull()) return out;
  if (!root.IsMap()) return platform::fail(parseError("the sidecar is not a mapping"));
  const YAML::Node list = root["configurations"];
  if (!list || list.IsNull()) return out;
  if (!list.IsSequence())
    return platform::fail(parseError(platform::format("line %d: configurations is not a list", list.Mark().line + 1)));
  for (const auto& item : list) {
    Config c;
    if (item && !item.IsNull()) {
      if (!item.IsMap())
        return platform::fail(parseError(platform::format("line %d: a configuration is not a mapping", item.Mark().line + 1)));
      if (!textOf(item["name"], c.Name, problem, "name") || !decodeSelections(item["selections"], c.Selections, problem))
        return platform::fail(parseError(problem));
    }
    out.push_back(std::move(c));
  }
  return out;
}

void sortByName(std::vector<Config>& configs) {
  std::stable_sort(configs.begin(), configs.end(), [](const Config& a, const Config& b) { return a.Name < b.Name; });
}

// One mutex per sidecar, for the life of the process: a save or delete
// holds it from its read through its write.
std::mutex& sidecarMutex(const std::string& path) {
  static std::mutex tableMu;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::string key = platform::posix::clean(path);
  if (!platform::posix::isAbs(key)) {
    if (auto abs = platform::hostAbs(key)) key = *abs;
  }
  std::lock_guard lock(tableMu);
  auto& slot = table[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

platform::Status writeConfigs(const std::string& path, std::vector<Config>& configs, std::string_view action,
                              const std::string& name) {
  sortByName(configs);
  auto bytes = MarshalConfigs(configs);
  if (!bytes) return platform::fail(bytes.error());
  mode_t perm = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // The owner's write bit, not access(2): the refusal then also holds for
    // a process running as root.
    if ((st.st_mode & S_IWUSR) == 0) return platform::fail(platform::format("variants sidecar is read-only: %s", path));
    perm = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return platform::fail(platform::pathError("stat", path, errno));
  }
  if (auto ok = atomicfile::WriteFile(path, *bytes, perm); !ok) return ok;
  platform::logf("[audit] wrote variants sidecar (%s %q, %d configurations, %d bytes): %s", action, name,
                 configs.size(), bytes->size(), path);
  return {};
}

}  // namespace

platform::Result<std::vector<Config>> LoadConfigs(const std::string& path) {
  auto bytes = atomicfile::ReadFile(path);
  if (!bytes) {
    if (platform::is(bytes.error(), platform::errNotExist())) return std::vector<Config>{};
    return platform::fail(bytes.error());
  }
  auto doc = platform::loadYAMLNode(*bytes);
  if (!doc) return platform::fail(platform::wrap("parse variants sidecar", doc.error()));
  return decodeConfigs(*doc);
}

platform::Result<std::vector<Config>> SaveConfig(const std::string& path, const std::string& name,
                                                 const Selections& selections) {
  const std::string trimmed(platform::trimSpace(name));
  if (trimmed.empty()) return platform::fail("configuration name is required");
  std::lock_guard lock(sidecarMutex(path));
  auto configs = LoadConfigs(path);
  if (!configs) return platform::fail(configs.error());
  auto same = std::find_if(configs->begin(), configs->end(), [&](const Config& c) { return c.Name == trimmed; });
  std::string_view action = "added";
  if (same != configs->end()) {
    same->Selections = selections;
    action = "replaced";
  } else {
    configs->push_back({trimmed, selections});
  }
  if (auto ok = writeConfigs(path, *configs, action, trimmed); !ok) return platform::fail(ok.error());
  return std::move(*configs);
}

platform::Result<std::vector<Config>> DeleteConfig(const std::string& path, const std::string& name) {
  const std::string trimmed(platform::trimSpace(name));
  std::lock_guard lock(sidecarMutex(path));
  auto configs = LoadConfigs(path);
  if (!configs) return platform::fail(configs.error());
  std::erase_if(*configs, [&](const Config& c) { return c.Name == trimmed; });
  if (auto ok = writeConfigs(path, *configs, "deleted", trimmed); !ok) return platform::fail(ok.error());
  return std::move(*configs);
}

platform::Result<std::string> MarshalConfigs(const std::vector<Config>& configs) {
  YAML::Emitter out;
  out.SetIndent(4);
  out << YAML::BeginMap << YAML::Key << "version" << YAML::Value << 1;
  // Empty lists and maps stay on their key's line as [] and {}.
  out << YAML::Key << "configurations" << YAML::Value;
  if (configs.empty()) out << YAML::Flow;
  out << YAML::BeginSeq;
  for (const Config& c : configs) {
    out << YAML::BeginMap << YAML::Key << "name" << YAML::Value;
    platform::emitYAMLString(out, c.Name);
    out << YAML::Key << "selections" << YAML::Value;
    if (c.Selections.empty()) out << YAML::Flow;
    out << YAML::BeginMap;
    std::vector<const std::string*> keys;
    for (const auto& [k, v] : c.Selections) keys.push_back(&k);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string* a, const std::string* b) { return platform::naturalKeyLess(*a, *b); });
    for (const std::string* k : keys) {
      out << YAML::Key;
      platform::emitYAMLString(out, *k);
      out << YAML::Value;
      if (c.Selections.at(*k).empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const std::string& v : c.Selections.at(*k)) platform::emitYAMLString(out, v);
      out << YAML::EndSeq;
    }
    out << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap;
  return platform::finishYAML(out);
}

bool fromJSON(const platform::Json& v, Config& c, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("name", c.Name) && o.map("selections", c.Selections);
}

platform::Json toJSON(const Config& c) {
  return platform::ObjectWriter().field("name", c.Name).field("selections", c.Selections).take();
}

}  // namespace kavor::variants
