#pragma once
// Named variant configurations, kept in one YAML sidecar per model (never in
// the model text):
//
//   version: 1
//   configurations:
//       -   name: Sport
//           selections:
//               Cars::Vehicle::engine:
//                   -   petrol
//
// Every write replaces the whole file through the atomic writer. A sidecar
// that exists but cannot be read or parsed is never overwritten: saves and
// deletes fail and leave it as it is. Saves and deletes of one sidecar in
// this process take turns, so two at once cannot lose either's change.
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "variants/model.h"

namespace kavor::variants {

struct Config {
  std::string Name;
  variants::Selections Selections;
};

// The configurations in file order; a missing file holds none. A file that
// does not parse fails with "parse variants sidecar: ...".
platform::Result<std::vector<Config>> LoadConfigs(const std::string& path);

// Adds the configuration, or replaces the first of exactly that (trimmed)
// name. A blank name is refused with "configuration name is required". The
// whole list after saving comes back sorted by name.
platform::Result<std::vector<Config>> SaveConfig(const std::string& path, const std::string& name,
                                                 const Selections& selections);

// Removes every configuration of that (trimmed) name and writes the rest,
// also when none had the name (a missing file is then created empty).
platform::Result<std::vector<Config>> DeleteConfig(const std::string& path, const std::string& name);

// The sidecar's bytes for `configs` in their order.
platform::Result<std::string> MarshalConfigs(const std::vector<Config>& configs);

bool fromJSON(const platform::Json& v, Config& c, platform::JsonPath p);
platform::Json toJSON(const Config& c);

}  // namespace kavor::variants
