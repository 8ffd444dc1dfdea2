#pragma once
// The light package scanner: packages, imports, direct definitions, views
// and usages of one file's text, without parsing SysML. An approximation:
// what it does not recognise is not listed, and it never fails.
#include <string>
#include <string_view>
#include <vector>

#include "manifest/model_index.h"

namespace kavor::manifest {

struct Token {
  std::string text;
  bool quoted = false;  // a single-quoted name with nothing outside quotes
};

// Line and block comments removed; a block comment that follows the words
// doc or comment ends that statement with ";".
std::string stripComments(std::string_view text);
std::vector<Token> tokenize(std::string_view text);

// The packages `text` declares with a body, in the order of their opening
// braces (qualified names, imports, members, usages; no file fields).
// Blocks nested more than 256 deep declare nothing.
std::vector<Package> scanPackages(std::string_view text);

}  // namespace kavor::manifest
