/*
 * Walks a JSON value and its schema side by side and collects each mismatch as one line of text
 * that starts with the JSON path. The walk recurses from the root and every level appends to the
 * same vector, so one call can report many problems. References are looked up in the schema root
 * that the checker holds, so it has to be given the complete schema document.
 */
#pragma once
// A structural checker for the model answer: it interprets the subset of JSON
// Schema that sysml-ls/doc/model-result.schema.json uses (type, required,
// properties, additionalProperties, items, $ref, const, enum, minimum,
// minLength, propertyNames) and lists every violation with its JSON path.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/corpus.h"

namespace sysmlls::testing {

class SchemaChecker {
 public:
  using Json = nlohmann::ordered_json;

  explicit SchemaChecker(Json schema) : root_(std::move(schema)) {}

  // The schema is read and parsed on the first call and shared from then on. If parse throws, the
  // static stays unset and the next call tries again.
  static const SchemaChecker& modelResult() {
    static const SchemaChecker checker([] {
      std::string text = readWhole(sourceDir() + "/sysml-ls/doc/model-result.schema.json");
      return Json::parse(text);
    }());
    return checker;
  }

  std::vector<std::string> check(const Json& value) const {
    std::vector<std::string> problems;
    checkAt(root_, value, "$", problems);
    return problems;
  }

 private:
  // Follows one reference and ignores keywords beside it. The name has to exist under $defs,
  // because operator[] on a const Json cannot add a missing key.
  const Json& resolve(const Json& schema) const {
    if (!schema.contains("$ref")) return schema;
    std::string ref = schema["$ref"].get<std::string>();  // "#/$defs/name"
    return root_["$defs"][ref.substr(ref.rfind('/') + 1)];
  }

  // A type name not listed here, such as "number", matches no value.
  static bool hasType(const Json& v, const std::string& type) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "integer") return v.is_number_integer();  // never a double, even an integral one
    if (type == "boolean") return v.is_boolean();
    return false;
  }

  void checkAt(const Json& schemaIn, const Json& v, const std::string& path, std::vector<std::string>& out) const {
    const Json& s = resolve(schemaIn);
    if (s.contains("type") && !hasType(v, s["type"].get<std::string>())) {
      out.push_back(path + ": expected " + s["type"].get<std::string>() + ", got " + v.dump());
      // One problem is enough for a value of the wrong type; its contents are not looked at.
      return;
    }
    if (s.contains("const") && v != s["const"]) out.push_back(path + ": expected " + s["const"].dump());
    if (s.contains("enum")) {
      bool found = false;
      for (const auto& e : s["enum"]) found = found || e == v;
      if (!found) out.push_back(path + ": " + v.dump() + " is not one of " + s["enum"].dump());
    }
    if (s.contains("minimum") && v.is_number() && v.get<double>() < s["minimum"].get<double>())
      out.push_back(path + ": below minimum");
    if (s.contains("minLength") && v.is_string() && v.get<std::string>().size() < s["minLength"].get<std::size_t>())
      out.push_back(path + ": empty string");
    if (v.is_object()) {
      if (s.contains("required"))
        for (const auto& k : s["required"])
          if (!v.contains(k.get<std::string>())) out.push_back(path + ": missing key " + k.get<std::string>());
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::string p = path + "." + it.key();
        // The key is checked as a string value of its own; a bad key x at the root is reported at
        // "$.x(key)".
        if (s.contains("propertyNames")) checkAt(s["propertyNames"], Json(it.key()), p + "(key)", out);
        if (s.contains("properties") && s["properties"].contains(it.key())) {
          checkAt(s["properties"][it.key()], it.value(), p, out);
        } else if (s.contains("additionalProperties")) {
          // Reached only for keys that properties does not name: false rejects the key, true
          // accepts it, and a schema is applied to its value.
          const Json& extra = s["additionalProperties"];
          if (extra.is_boolean()) {
            if (!extra.get<bool>()) out.push_back(path + ": unexpected key " + it.key());
          } else {
            checkAt(extra, it.value(), p, out);
          }
        }
      }
    }
    if (v.is_array() && s.contains("items")) {
      for (std::size_t i = 0; i < v.size(); ++i) checkAt(s["items"], v[i], path + "[" + std::to_string(i) + "]", out);
    }
  }

  Json root_;
};

}  // namespace sysmlls::testing
