#include "graph/model_attributes.h"

#include <cstdint>

#include "graph/name_path.h"
#include "platform/number.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::Json;
using platform::trimSpace;

namespace {

std::vector<std::string_view> splitComma(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

std::string jsonValueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return platform::formatFloat(value.get<double>(), platform::FloatForm::Fixed);
    case Json::value_t::array: {
      std::string out;
      bool first = true;
      for (const Json& member : value) {
        if (!first) out += ",";
        first = false;
        out += jsonValueText(member);
      }
      return out;
    }
    default:
      return platform::writeJSON(value, platform::WriteOptions{.indent = false, .sortKeys = false, .escapeHtml = false});
  }
}

std::string attrString(const Json& attributes, std::string_view key) {
  return std::string(attrText(attributes, key).view());
}

AttrText attrText(const Json& attributes, std::string_view key) {
  AttrText out;
  if (!attributes.is_object()) return out;
  // Asked with the view itself: no copy of the key per look-up.
  auto it = attributes.find(key);
  if (it == attributes.end()) return out;
  if (it->is_string()) {
    out.text = &it->get_ref<const std::string&>();
  } else {
    out.made = jsonValueText(*it);
  }
  return out;
}

std::string declaredDoc(const lsp::ModelElement& element) {
  std::string doc(trimSpace(attrText(element.Attributes, "documentation").view()));
  if (!doc.empty()) return doc;
  doc = std::string(trimSpace(attrText(element.Attributes, "doc").view()));
  if (!doc.empty()) return doc;
  if (!element.Children) return "";
  for (const lsp::ModelElement& child : *element.Children) {
    const std::string_view type = child.Type;
    if (type != "doc" && type != "comment") continue;
    std::string text(trimSpace(attrText(child.Attributes, "documentation").view()));
    if (!text.empty()) return text;
    std::string name(trimSpace(child.Name));
    if (!name.empty() && name != "unnamed") return name;
  }
  return "";
}

bool docCarriedByDescendant(std::string_view text, const lsp::ModelElement& element) {
  if (!element.Children) return false;
  for (const lsp::ModelElement& child : *element.Children) {
    const std::string_view type = child.Type;
    if (type == "doc" || type == "comment") continue;
    if (declaredDoc(child) == text) return true;
    if (docCarriedByDescendant(text, child)) return true;
  }
  return false;
}

std::string elementDoc(const lsp::ModelElement& element) {
  std::string doc = declaredDoc(element);
  if (doc.empty() || docCarriedByDescendant(doc, element)) return "";
  return doc;
}

std::vector<MetadataAnnotation> metadataFromAttribute(const Json& attributes) {
  std::vector<MetadataAnnotation> out;
  const AttrText text = attrText(attributes, "metadataAnnotations");
  if (trimSpace(text.view()).empty()) return out;
  for (std::string_view piece : splitComma(text.view())) {
    // Trim before and after removing the "@", so "@A, @B" names A and B.
    piece = trimSpace(piece);
    if (piece.starts_with('@')) piece.remove_prefix(1);
    piece = trimSpace(piece);
    if (piece.empty()) continue;
    MetadataAnnotation annotation;
    annotation.Name = std::string(piece);
    out.push_back(std::move(annotation));
  }
  return out;
}

List<MetadataAnnotation> mergeMetadata(List<MetadataAnnotation> existing,
                                       const std::vector<MetadataAnnotation>& incoming) {
  for (const MetadataAnnotation& in : incoming) {
    MetadataAnnotation* found = nullptr;
    if (existing) {
      for (MetadataAnnotation& have : *existing) {
        if (platform::equalFold(have.Name, in.Name)) {
          found = &have;
          break;
        }
      }
    }
    if (!found) {
      items(existing).push_back(in);
      continue;
    }
    for (const auto& [key, value] : in.Properties) found->Properties[key] = value;
    if (in.Images) {
      for (const MetadataImage& image : *in.Images) {
        bool have = false;
        if (found->Images) {
          for (const MetadataImage& old : *found->Images) {
            if (old == image) {
              have = true;
              break;
            }
          }
        }
        if (!have) items(found->Images).push_back(image);
      }
    }
  }
  return existing;
}

bool modifierHas(const lsp::ModelElement& element, std::string_view word) {
  const AttrText text = attrText(element.Attributes, "modifier");
  if (text.view().empty()) return false;
  for (std::string_view piece : splitComma(text.view())) {
    if (trimSpace(piece) == word) return true;
  }
  return false;
}

void applyVariability(Node& node, const std::vector<std::string>& ownerPath, const lsp::ModelElement& element) {
  node.IsVariation = modifierHas(element, "variation");
  node.Multiplicity = std::string(trimSpace(attrText(element.Attributes, "multiplicity").view()));
  if (modifierHas(element, "variant")) {
    node.IsVariant = true;
    node.VariationPoint = joinNames(ownerPath);
  }
}

}  // namespace kavor::graph
