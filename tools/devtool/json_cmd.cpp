// kavor-devtool json: reads one JSON value on stdin and writes it back the
// way the engine writes JSON (escaped <, >, &; shortest floats; exact
// integers), compact or indented, with keys optionally sorted.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "devtool.h"
#include "platform/json.h"

namespace kavor::devtool {
namespace {

int runJson(const Args& args) {
  platform::WriteOptions options;
  for (const std::string& a : args) {
    if (a == "--sort-keys") {
      options.sortKeys = true;
    } else if (a == "--indent") {
      options.indent = true;
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: kavor-devtool json [--sort-keys] [--indent] < input.json\n");
      return 0;
    } else {
      std::fprintf(stderr, "kavor-devtool json: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  platform::Result<platform::Json> value = platform::parseJSON(input);
  if (!value) {
    std::fprintf(stderr, "kavor-devtool json: %s\n", value.error().message().c_str());
    return 1;
  }
  std::string out = platform::writeJSON(*value, options);
  if (!options.indent) out.push_back('\n');  // indented output ends with one already
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

const Subcommand kJson("json", "rewrite JSON from stdin as the engine writes it (--sort-keys, --indent)", runJson);

}  // namespace
}  // namespace kavor::devtool
