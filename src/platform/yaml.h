#pragma once
// The YAML layer over yaml-cpp: reading a document into yaml-cpp's tree with
// failures as values, the text a scalar is taken as (for files whose fields
// are all text, whatever a scalar would resolve to), the natural order of
// map keys, and writing strings so that every reader takes them back as the
// same strings.
//
// yaml-cpp's Emitter writes `true`, `yes`, `12` or `0x10` unquoted, so a
// reader takes such a string for a boolean or a number. emitYAMLString
// writes a text plain only when both a YAML 1.2 core-schema reader and a
// YAML 1.1 reader read that plain text back as the same string, and
// double-quoted otherwise.
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "platform/error.h"

namespace kavor::platform {

// The one document of `text`; a text without a document (empty, or only
// comments) gives a null node. A syntax error reads
// "line <n>, column <m>: <yaml-cpp's message>" (1-based).
Result<YAML::Node> loadYAMLNode(std::string_view text);

// The text of a scalar node as written (without quotes or escapes), whatever
// it would resolve to: a plain `true` is "true"; a null node (`~`, `null`
// or nothing) is "".
std::string yamlScalarText(const YAML::Node& node);

// Whether `text` may be written as a plain scalar (in block and flow
// context) and be read back as the same string by YAML 1.1 and 1.2 readers.
bool yamlPlainSafe(std::string_view text);

// Writes `text` as the next scalar (key or value): plain when
// yamlPlainSafe, else double-quoted.
void emitYAMLString(YAML::Emitter& out, std::string_view text);

// An Emitter's output as a file: its text with one final newline. Fails
// with the Emitter's error when it has one.
Result<std::string> finishYAML(const YAML::Emitter& out);

// The natural order of map keys: keys compared as alternating runs of ASCII
// digits and other bytes; two digit runs by numeric value (leading zeros
// ignored, no overflow), then the shorter run first; other runs byte by
// byte; with all runs equal, the shorter key first, then byte order. So
// "n2" < "n10" and "a" < "a0" < "a00".
bool naturalKeyLess(std::string_view a, std::string_view b);

}  // namespace kavor::platform
