// Metadata written in the source: the analysed model gives only the names
// of the metadata applied to an element, so the properties and pictures of
// metadata bodies, and metadata applied "about" other elements, are read
// from the text. One reader tokenises the whole file and walks the tokens
// with a stack of scopes; the part pass attaches what lies inside part
// usages and definitions, the "about" pass what names its elements.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/mapper.h"
#include "graph/metadata_image.h"
#include "graph/model_answer.h"
#include "graph/model_attributes.h"
#include "graph/recovery_annotations.h"
#include "graph/recovery.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

constexpr std::string_view kAboutKeyPrefix("\0about#", 7);

}  // namespace

std::vector<MetadataToken> metadataTokens(std::string_view text) {
  std::vector<MetadataToken> tokens;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), false});
    word.clear();
  };
  auto emit = [&](std::string t, bool quoted) { tokens.push_back({std::move(t), quoted}); };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      flush();
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      flush();
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '[' || c == ']') {
      flush();
      ++i;
      continue;
    }
    if (c == '"') {
      flush();
      std::string quoted;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          quoted += text[i];
          ++i;
        }
        quoted += text[i];
        ++i;
      }
      if (i < text.size()) ++i;
      emit(platform::toValidUTF8(quoted), true);
      continue;
    }
    if (c == '\'') {
      flush();
      std::string quoted;
      ++i;
      while (i < text.size() && text[i] != '\'') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        quoted += text[i];
        ++i;
      }
      if (i < text.size()) ++i;
      emit(platform::toValidUTF8(quoted), true);
      continue;
    }
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      word += "::";
      i += 2;
      continue;
    }
    if (c == ':' || c == ';' || c == '=' || c == '@' || c == '{' || c == '}') {
      flush();
      emit(std::string(1, c), false);
      ++i;
      continue;
    }
    // Any other character joins the word, an invalid byte as U+FFFD.
    const platform::CodePoint cp = platform::decodeUTF8(text, i);
    if (cp.valid) word.append(text.substr(i, cp.width));
    else word += "\xEF\xBF\xBD";
    i += cp.width;
  }
  flush();
  return tokens;
}

namespace {

// A token that acts as structure: quoted text never does, so a property
// written `note = "}";` stays a value and the scopes stay in step.
bool is(const MetadataToken& t, std::string_view text) { return !t.quoted && t.text == text; }

struct Scope {
  std::string kind;  // "package", "part", "definition", "metadata", "image" or "generic"
  std::string name;
  std::string fqn;
  std::string annotation;
  std::string propertyPrefix;
};

struct Application {
  std::string name;
  std::vector<std::string> references;
};

std::optional<Application> metadataApplication(const std::vector<MetadataToken>& tokens) {
  std::size_t marker = tokens.size();
  for (std::size_t k = tokens.size(); k-- > 0;) {
    if (is(tokens[k], "@") || is(tokens[k], "metadata")) {
      marker = k;
      break;
    }
  }
  if (marker == tokens.size()) return std::nullopt;
  if (is(tokens[marker], "metadata") && marker + 1 < tokens.size() && is(tokens[marker + 1], "def")) return std::nullopt;
  if (marker + 1 >= tokens.size()) return std::nullopt;
  std::size_t about = tokens.size();
  for (std::size_t k = marker + 1; k < tokens.size(); ++k) {
    if (is(tokens[k], "about")) {
      about = k;
      break;
    }
  }
  if (about == marker + 1) return std::nullopt;
  const MetadataToken& last = tokens[about - 1];
  if (is(last, ":") || is(last, "by") || is(last, "typed")) return std::nullopt;
  Application a{last.text, {}};
  for (std::size_t k = about + 1; k < tokens.size(); ++k) {
    if (is(tokens[k], ":") || tokens[k].text.empty()) continue;
    a.references.push_back(tokens[k].text);
  }
  return a;
}

std::optional<std::pair<std::string, std::string>> metadataProperty(const std::vector<MetadataToken>& tokens) {
  for (std::size_t k = 1; k + 1 < tokens.size(); ++k) {
    if (!is(tokens[k], "=")) continue;
    std::string value;
    for (std::size_t v = k + 1; v < tokens.size(); ++v) value += tokens[v].text;
    return std::pair{tokens[k - 1].text, value};
  }
  return std::nullopt;
}

std::optional<std::string> imageMetadataRole(const std::vector<MetadataToken>& tokens) {
  for (std::size_t k = tokens.size(); k-- > 0;) {
    const std::string_view t = trimSpace(tokens[k].text);
    if (t == "fullImage" || t == "smallImage") return std::string(t);
  }
  return std::nullopt;
}

struct MetadataReader {
  RecoveredMetadata result;
  std::vector<Scope> stack;

  void registerAnnotation(const std::string& key, std::string_view written) {
    std::string_view name = written;
    if (name.starts_with('@')) name.remove_prefix(1);
    name = trimSpace(name);
    if (key.empty() || name.empty()) return;
    List<MetadataAnnotation> merged = mergeMetadata(std::move(result.byKey[key]), {MetadataAnnotation{std::string(name)}});
    result.byKey[key] = merged ? std::move(*merged) : std::vector<MetadataAnnotation>{};
  }

  void setProperty(const std::string& key, const std::string& annotation, std::string_view property,
                   std::string_view value) {
    registerAnnotation(key, annotation);
    auto it = result.byKey.find(key);
    if (it == result.byKey.end()) return;
    for (MetadataAnnotation& a : it->second) {
      if (platform::equalFold(a.Name, annotation)) {
        a.Properties[std::string(trimSpace(property))] = std::string(trimSpace(value));
        return;
      }
    }
  }

  std::string enclosingKey() const {
    for (std::size_t k = stack.size(); k-- > 0;) {
      if (stack[k].kind == "part" || stack[k].kind == "definition") return stack[k].fqn;
    }
    return "";
  }

  // An application: registered under the enclosing part or definition, or
  // under an "about" key of its own. Returns the key.
  std::string apply(const Application& a) {
    std::string key = enclosingKey();
    if (!a.references.empty()) {
      key = std::string(kAboutKeyPrefix) + std::to_string(result.applications.size());
      result.applications.push_back({key, a.name, a.references});
    }
    registerAnnotation(key, a.name);
    return key;
  }

  void property(const std::vector<MetadataToken>& statement) {
    std::string prefix;
    bool inImage = false;
    const Scope* metadata = nullptr;
    for (std::size_t k = stack.size(); k-- > 0;) {
      if (stack[k].kind == "image" && !inImage) {
        inImage = true;
        prefix = stack[k].propertyPrefix;
      }
      if (stack[k].kind == "metadata") {
        metadata = &stack[k];
        break;
      }
    }
    if (!metadata) return;
    std::optional<std::pair<std::string, std::string>> p = metadataProperty(statement);
    if (!p) return;
    std::string name = p->first;
    if (inImage && name.find('.') == std::string::npos) name = prefix + name;
    setProperty(metadata->fqn, metadata->annotation, name, p->second);
  }

  std::string qualified(const std::string& name) const {
    std::string out;
    for (const Scope& s : stack) {
      if (!s.name.empty()) out += s.name + "::";
    }
    return out + name;
  }

  void open(const std::vector<MetadataToken>& statement) {
    if (std::optional<Application> a = metadataApplication(statement)) {
      const std::string key = apply(*a);
      stack.push_back({"metadata", "", key, a->name, ""});
      return;
    }
    if (std::optional<std::string> role = imageMetadataRole(statement)) {
      for (std::size_t k = stack.size(); k-- > 0;) {
        if (stack[k].kind == "metadata") {
          stack.push_back({"image", "", stack[k].fqn, stack[k].annotation, *role + "."});
          return;
        }
      }
      stack.push_back({"generic", "", "", "", ""});
      return;
    }
    for (std::size_t k = 0; k + 1 < statement.size(); ++k) {
      if (!is(statement[k], "part")) continue;
      const MetadataToken& next = statement[k + 1];
      if (is(next, "def")) {
        if (k + 2 >= statement.size()) break;
        const std::string name = statement[k + 2].text;
        stack.push_back({"definition", name, qualified(name), "", ""});
        return;
      }
      const std::string name = next.text;
      stack.push_back({"part", name, qualified(name), "", ""});
      return;
    }
    for (std::size_t k = 0; k + 1 < statement.size(); ++k) {
      if (is(statement[k], "package")) {
        stack.push_back({"package", statement[k + 1].text, "", "", ""});
        return;
      }
    }
    stack.push_back({"generic", "", "", "", ""});
  }
};

}  // namespace

RecoveredMetadata partMetadataFromSource(const std::vector<std::string>& lines) {
  // Metadata is applied only with "@" or the word "metadata": a text with
  // neither has none to read, and most texts have neither.
  if (std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find('@') != std::string::npos || line.find("metadata") != std::string::npos;
      })) {
    return {};
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  MetadataReader reader;
  std::vector<MetadataToken> statement;
  for (MetadataToken& token : metadataTokens(text)) {
    if (is(token, ";")) {
      if (std::optional<Application> a = metadataApplication(statement)) reader.apply(*a);
      else reader.property(statement);
      statement.clear();
    } else if (is(token, "{")) {
      reader.open(statement);
      statement.clear();
    } else if (is(token, "}")) {
      if (!statement.empty()) reader.property(statement);
      if (!reader.stack.empty()) reader.stack.pop_back();
      statement.clear();
    } else {
      statement.push_back(std::move(token));
    }
  }
  return std::move(reader.result);
}

namespace {

// One walk of the nodes: `merge(metadata, entry)` gives the metadata of a
// node or part row whose identifier is the entry's key.
template <class Entry, class Merge>
void applyByKey(Mapper& m, const std::map<std::string, Entry>& byKey, Merge merge) {
  if (byKey.empty()) return;
  for (Node& node : m.graph.Nodes) {
    bool changed = false;
    if (auto it = byKey.find(node.ID); it != byKey.end()) {
      node.Metadata = merge(std::move(node.Metadata), it->second);
      changed = true;
    }
    if (node.Parts) {
      for (Attribute& row : *node.Parts) {
        if (auto it = byKey.find(row.FQN); it != byKey.end() && !row.FQN.empty()) {
          row.Metadata = merge(std::move(row.Metadata), it->second);
          changed = true;
        }
      }
    }
    if (!changed) continue;
    // Metadata is not among the fields syncNode carries: set it on the
    // indexed record too.
    if (auto rec = m.nodesByID.find(node.ID); rec != m.nodesByID.end() && rec->second != &node) {
      rec->second->Metadata = node.Metadata;
    }
    m.syncNode(node);
  }
}

}  // namespace

void applyRecoveredMetadata(Mapper& m, const std::map<std::string, std::vector<MetadataAnnotation>>& byKey) {
  applyByKey(m, byKey, [](List<MetadataAnnotation> existing, const std::vector<MetadataAnnotation>& incoming) {
    return mergeMetadata(std::move(existing), incoming);
  });
}

const RecoveredMetadata& partMetadataOf(const SourceText& text) {
  return text.shared<RecoveredMetadata>([&] { return partMetadataFromSource(text.lines()); });
}

void normalizePartMetadataFromSource(Mapper& m) {
  RecoveredMetadata read = partMetadataOf(m.source());
  std::erase_if(read.byKey, [](const auto& entry) { return entry.first.empty() || entry.first.front() == '\0'; });
  if (read.byKey.empty()) return;
  // std::map walks the keys in byte order, so the decode warnings come in
  // that order too.
  for (auto& [key, list] : read.byKey) list = decodeRecoveredMetadataImages(m, key, std::move(list));
  applyRecoveredMetadata(m, read.byKey);
}

void bindDeclaredMetadataFromSource(Mapper& m) {
  const RecoveredMetadata& read = partMetadataOf(m.source());
  // What each application gives each element, in application order, merged
  // in that order in one walk of the nodes at the end: a walk per
  // application would cost applications times nodes.
  std::map<std::string, std::vector<std::vector<MetadataAnnotation>>> pending;
  // The analysed model's answers, indexed on first need.
  std::optional<ModelAnswers> answers;
  auto judge = [&]() -> const ModelAnswers& {
    if (!answers) answers.emplace(m.model);
    return *answers;
  };
  for (const DeclaredMetadataApplication& a : read.applications) {
    auto listed = read.byKey.find(a.key);
    if (listed == read.byKey.end() || listed->second.empty()) continue;
    const std::vector<MetadataAnnotation> decoded = decodeRecoveredMetadataImages(m, a.annotation, listed->second);
    std::map<std::string, std::vector<MetadataAnnotation>> byElement;
    for (const std::string& reference : a.references) {
      const AnnotationTarget target = resolveAnnotationTarget(m, reference);
      if (!target.ElementID.empty()) {
        List<MetadataAnnotation> merged = mergeMetadata(std::move(byElement[target.ElementID]), decoded);
        byElement[target.ElementID] = merged ? std::move(*merged) : std::vector<MetadataAnnotation>{};
        continue;
      }
      // A target the language server's model holds is named correctly,
      // drawn or not: only one it lacks is reported.
      if (m.model && judge().answer(reference, -1) != ModelAnswer::missing) continue;
      GraphWarning w;
      w.Code = "metadata.target_unresolved";
      w.Construct = "metadata";
      w.Name = a.annotation;
      w.File = m.sourceFile;
      w.Line = 0;
      w.Message = "The metadata `" + a.annotation + "` is applied to `" + reference +
                  "`, and nothing in this model answers to that name. The tag is written in the file but is drawn on "
                  "nothing.";
      w.Details = {{"annotation", a.annotation}, {"about", reference}};
      appendGraphWarning(m.graph, std::move(w));
    }
    for (auto& [element, list] : byElement) pending[element].push_back(std::move(list));
  }
  applyByKey(m, pending,
             [](List<MetadataAnnotation> existing, const std::vector<std::vector<MetadataAnnotation>>& lists) {
               for (const std::vector<MetadataAnnotation>& incoming : lists) {
                 existing = mergeMetadata(std::move(existing), incoming);
               }
               return existing;
             });
}

}  // namespace kavor::graph
