#pragma once
// The command-line modes for people and tests:
//   check [--library DIR | --no-library] FILE...  one line per diagnostic
//   model FILE...                                 the model answer of the last FILE
//   symbols FILE...                               the symbols of the last FILE
// Every FILE is loaded as an open document under its file URI.
#include <ostream>
#include <span>
#include <string>

namespace sysmlls::cli {

// Exit statuses of the modes.
inline constexpr int kOk = 0;
inline constexpr int kErrorsFound = 1;
inline constexpr int kUsage = 2;

bool isCliMode(const std::string& word);

// args[0] is the mode word. Returns the exit status.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

void usage(std::ostream& err);

}  // namespace sysmlls::cli
