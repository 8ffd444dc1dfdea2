#pragma once
// A second, independent reader of the YAML the engine writes: PyYAML's
// YAML 1.1 safe loader, with jsonschema checking each file against a JSON
// schema (draft 2020-12). A text another reader takes for something else
// (a "yes" read as true, "0x10" as 16) is a fault the engine's own reader
// cannot see. Both Python packages are installed by scripts/bootstrap.
//
//   auto readings = readWithSecondReader({text1, text2}, schemaPath);
//   ASSERT_TRUE(readings) << readings.error();
//   EXPECT_EQ((*readings)[0].value, expected);
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace kavor::test {

struct SecondReading {
  // What the second reader read (an {"unrepresentable": ...} object stands
  // for a value JSON cannot carry, such as a date); null when `error` is set.
  nlohmann::json value;
  // Why the text did not parse; "" when it did.
  std::string error;
  // Each violation of the schema, "<path>: <message>"; empty when no schema
  // was given or the value is valid.
  std::vector<std::string> schemaErrors;
};

// Reads every text, in order; with a schema path, also validates each one.
// The error says why the reader could not run at all.
std::expected<std::vector<SecondReading>, std::string> readWithSecondReader(
    const std::vector<std::string>& texts, const std::string& schemaPath = "");

}  // namespace kavor::test
