/*
 * Checks how command-line arguments become Flags, how standalone mode is chosen, and what the
 * version text is by default. Each row feeds its arguments to parseFlags and hands the result, the
 * embedded bit and a fake environment to standaloneMode, so a wrong parse also shows up as a wrong
 * mode. The environment comes from a map, which keeps the variables of the real process out of the
 * outcome.
 */
#include "server/startup.h"

#include <gtest/gtest.h>

#include <map>

namespace kavor::server {
namespace {

config::Getenv envOf(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so lookups stay valid after envOf returns. A missing name gives
  // nullopt while a name set to "" gives an empty string, a difference the row on empty values
  // depends on.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Startup, FlagsAndMode) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    bool embedded;
    std::map<std::string, std::string> env;
    bool wantStandalone;
    bool wantNoBrowser;
  };
  const Case cases[] = {
      {"nothing", {}, false, {}, false, false},
      {"flag alone", {"--standalone"}, false, {}, true, false},
      {"flag with a model folder set", {"--standalone"}, false, {{"MODEL_DIR", "/m"}}, true, false},
      {"embedded, nothing set", {}, true, {}, true, false},
      {"embedded, empty values count as unset", {}, true, {{"MODEL_DIR", ""}, {"KAVOR_LSP_SERVER", ""}}, true, false},
      {"embedded with a model folder", {}, true, {{"MODEL_DIR", "x"}}, false, false},
      {"embedded with a server script", {}, true, {{"KAVOR_LSP_SERVER", "s.js"}}, false, false},
      {"capitalised flag ignored", {"--Standalone"}, false, {}, false, false},
      {"single dash ignored", {"-standalone"}, false, {}, false, false},
      {"flag with a value ignored", {"--standalone=1"}, false, {}, false, false},
      {"no-browser alone has no mode effect", {"--no-browser"}, false, {}, false, true},
      {"both flags, any order", {"--no-browser", "junk", "--standalone"}, false, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flags f = parseFlags(c.args);
    EXPECT_EQ(f.noBrowser, c.wantNoBrowser);
    EXPECT_EQ(standaloneMode(f, c.embedded, envOf(c.env)), c.wantStandalone);
  }
}

TEST(Startup, VersionTextDefaultsToDev) {
  // Test binaries carry no generated release version.
  EXPECT_EQ(versionText(), "dev");
}

}  // namespace
}  // namespace kavor::server
