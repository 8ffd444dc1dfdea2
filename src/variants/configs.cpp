#include "variants/configs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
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

// Every scalar of the sidecar is read as its text, so here a field holds
// text, null (written as nothing, `~` or `null`), a mapping or a list.
struct Decoder {
  const platform::YamlDocument& doc;
  std::string problem;

  bool refuse(const platform::Json& at, std::string_view what) {
    problem = platform::format("line %d: %s", doc.lineOf(at), what);
    return false;
  }

  // A text field: null is "", a mapping or a list is not text.
  bool text(const platform::Json& v, std::string& out, std::string_view what) {
    if (v.is_null()) {
      out.clear();
      return true;
    }
    if (!v.is_string()) return refuse(v, platform::format("%s is not text", what));
    out = v.get<std::string>();
    return true;
  }

  bool selections(const platform::Json& v, Selections& out) {
    if (v.is_null()) return true;
    if (!v.is_object()) return refuse(v, "selections is not a mapping");
    for (const auto& [key, list] : v.items()) {
      std::vector<std::string> values;
      if (!list.is_null()) {
        if (!list.is_array()) return refuse(list, platform::format("the values of %s are not a list", key));
        for (const platform::Json& item : list) {
          if (!text(item, values.emplace_back(), "a selected value")) return false;
        }
      }
      out.emplace(key, std::move(values));
    }
    return true;
  }

  platform::Result<std::vector<Config>> configs() {
    std::vector<Config> out;
    const platform::Json& root = doc.value;
    if (root.is_null()) return out;
    if (!root.is_object()) return platform::fail(parseError("the sidecar is not a mapping"));
    auto list = root.find("configurations");
    if (list == root.end() || list->is_null()) return out;
    if (!list->is_array()) {
      refuse(*list, "configurations is not a list");
      return platform::fail(parseError(problem));
    }
    for (const platform::Json& item : *list) {
      Config& c = out.emplace_back();
      if (item.is_null()) continue;
      if (!item.is_object()) {
        refuse(item, "a configuration is not a mapping");
        return platform::fail(parseError(problem));
      }
      static const platform::Json none;
      auto field = [&](const char* key) -> const platform::Json& {
        auto it = item.find(key);
        return it == item.end() ? none : *it;
      };
      if (!text(field("name"), c.Name, "name") || !selections(field("selections"), c.Selections))
        return platform::fail(parseError(problem));
    }
    return out;
  }
};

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
  auto bytes = atomicfile::ReadFile(path, platform::FileKind::sidecar);
  if (!bytes) {
    if (platform::is(bytes.error(), platform::errNotExist())) return std::vector<Config>{};
    return platform::fail(bytes.error());
  }
  auto doc = platform::parseYAML(*bytes, {.scalarsAsText = true});
  if (!doc) return platform::fail(platform::wrap("parse variants sidecar", doc.error()));
  return Decoder{*doc, {}}.configs();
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
  // "version" before "configurations", "name" before "selections"; the
  // writer puts selection keys in natural order.
  platform::Json list = platform::Json::array();
  for (const Config& c : configs) {
    platform::Json selections = platform::Json::object();
    for (const auto& [key, values] : c.Selections) selections[key] = values;
    list.push_back(platform::Json::object({{"name", c.Name}, {"selections", std::move(selections)}}));
  }
  platform::Json doc = platform::Json::object({{"version", 1}, {"configurations", std::move(list)}});
  return platform::writeYAML(doc, {.keepTopLevelOrder = true, .emptyInline = true});
}

bool fromJSON(const platform::Json& v, Config& c, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("name", c.Name) && o.map("selections", c.Selections);
}

platform::Json toJSON(const Config& c) {
  return platform::ObjectWriter().field("name", c.Name).field("selections", c.Selections).take();
}

}  // namespace kavor::variants
