#include "graph/viewpoint.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "graph/model_attributes.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/source_text.h"
#include "graph/view_filter.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// The concern a viewpoint body frames, and the viewpoint a view body
// satisfies (typed and plain form).
const platform::Pattern& framedConcern = registerPiecePattern("framed concern", R"(\bframe\b[^:{};]*:\s*(QNAME))", 1);
const platform::Pattern& typedSatisfy = registerPiecePattern("typed satisfy", R"(\bsatisfy\b[^:{};]*:\s*(QNAME))", 1);
const platform::Pattern& plainSatisfy = registerPiecePattern("plain satisfy", R"(\bsatisfy\s+(QNAME)\s*;)", 1);

// `fqn` is the elements' owner's names joined with "::"; it is lengthened
// and shortened in place, not copied for each element.
void collectViewsFrom(const List<lsp::ModelElement>& elements, std::string& fqn, std::vector<View>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    bool named = !trimSpace(e.Name).empty();
    const std::size_t ownerLength = fqn.size();
    if (named) {
      if (ownerLength > 0) fqn += "::";
      fqn += e.Name;
    }
    std::string exposeText(trimSpace(attrString(e.Attributes, "exposeTargets")));
    if (!exposeText.empty() && named) {
      std::vector<std::string> exposes = exposeTargetsFromAttribute(exposeText);
      if (!exposes.empty()) {
        View v;
        v.Name = e.Name;
        v.FQN = fqn;
        v.Line = e.Range.Start.Line + 1;
        v.Exposes = std::move(exposes);
        std::vector<std::string> filters = AttributeReferenceTargets(attrString(e.Attributes, "viewFilters"));
        if (!filters.empty()) v.Filters = std::move(filters);
        v.Rendering = std::string(trimSpace(attrString(e.Attributes, "viewRendering")));
        v.Definition = std::string(trimSpace(attrString(e.Attributes, "partType")));
        out.push_back(std::move(v));
      }
    }
    collectViewsFrom(e.Children, fqn, out);
    fqn.resize(ownerLength);
  }
}

void indexNames(const List<lsp::ModelElement>& elements, const std::vector<std::string>& path,
                std::map<std::string, std::vector<std::string>>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    std::string name(trimSpace(e.Name));
    if (name.empty()) {
      indexNames(e.Children, path, out);
      continue;
    }
    std::vector<std::string> own = withName(path, name);
    out[name].push_back(joinNames(own));
    indexNames(e.Children, own, out);
  }
}

std::map<std::string, std::string> viewDetails(const View& v) { return {{"view", v.Name}, {"viewFqn", v.FQN}}; }

}  // namespace

std::vector<std::string> AttributeReferenceTargets(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = trimSpace(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string normalizeExposeTarget(std::string_view text) {
  ExposeParts parts = splitExposeFilter(text);
  std::string path = unquoteQualifiedPath(parts.path);
  if (!parts.filter.empty()) return path + "[" + parts.filter + "]";
  return path;
}

std::vector<std::string> exposeTargetsFromAttribute(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& target : AttributeReferenceTargets(text)) out.push_back(normalizeExposeTarget(target));
  return out;
}

List<View> collectViews(const lsp::ModelResult* model) {
  std::vector<View> views;
  std::string fqn;
  if (model) collectViewsFrom(model->Elements, fqn, views);
  if (views.empty()) return std::nullopt;
  return views;
}

List<Viewpoint> collectViewpoints(const std::vector<std::string>& lines) {
  std::vector<Viewpoint> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A header holds the word; most lines do not.
    if (lines[i].find("viewpoint") == std::string::npos) continue;
    std::optional<platform::PatternMatch> header = patterns::viewpointHeader.find(lines[i]);
    if (!header) continue;
    Viewpoint vp;
    vp.Name = unquoteIdentifier(header->group(1));
    if (lines[i].find('{') != std::string::npos) {
      for (const std::string& line : collectBlockLines(lines, i).lines) {
        if (auto concern = framedConcern.find(line)) {
          vp.Concern = unquoteQualifiedPath(concern->group(1));
          break;
        }
      }
    }
    out.push_back(std::move(vp));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

KnownViewpoint knownViewpointName(const std::set<std::string>& knownViewpoints, std::string_view reference) {
  std::string ref = unquoteQualifiedPath(reference);
  if (knownViewpoints.count(ref)) return {ref, true};
  if (std::size_t sep = ref.rfind("::"); sep != std::string::npos) {
    std::string last = ref.substr(sep + 2);
    if (knownViewpoints.count(last)) return {last, true};
  }
  return {};
}

void linkViewsToViewpoints(List<View>& views, const std::vector<std::string>& lines,
                           const std::set<std::string>& knownViewpoints) {
  if (!views || views->empty() || knownViewpoints.empty()) return;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < views->size(); ++i) {
    if ((*views)[i].Viewpoint.empty()) index[(*views)[i].Name] = i;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("view") == std::string::npos) continue;
    std::optional<platform::PatternMatch> header = patterns::viewHeader.find(lines[i]);
    if (!header) continue;
    auto it = index.find(unquoteIdentifier(header->group(1)));
    if (it == index.end() || lines[i].find('{') == std::string::npos) continue;
    for (const std::string& line : collectBlockLines(lines, i).lines) {
      KnownViewpoint known;
      if (auto typed = typedSatisfy.find(line)) known = knownViewpointName(knownViewpoints, typed->group(1));
      if (!known.known) {
        if (auto plain = plainSatisfy.find(line)) known = knownViewpointName(knownViewpoints, plain->group(1));
      }
      if (known.known) {
        (*views)[it->second].Viewpoint = known.name;
        break;
      }
    }
  }
}

std::map<std::string, std::vector<std::string>> modelElementFQNsByName(const lsp::ModelResult* model) {
  std::map<std::string, std::vector<std::string>> out;
  if (model) indexNames(model->Elements, {}, out);
  return out;
}

List<Sequence> collectSequences(const lsp::ModelResult* model) {
  if (!model || !model->SequenceDiagrams) return std::nullopt;
  // Indexed when a diagram with messages first needs it: most models have none.
  std::optional<std::map<std::string, std::vector<std::string>>> names;
  std::vector<Sequence> out;
  for (const lsp::SequenceDiagram& d : *model->SequenceDiagrams) {
    if (!d.Messages || d.Messages->empty()) continue;
    if (!names) names = modelElementFQNsByName(model);
    Sequence s;
    s.Name = d.Name;
    if (auto it = names->find(d.Name); it != names->end() && it->second.size() == 1) s.FQN = it->second.front();
    std::vector<SequenceParticipant> participants;
    if (d.Participants) {
      for (const lsp::SequenceParticipant& p : *d.Participants) participants.push_back({p.Name, p.Type});
    }
    s.Participants = std::move(participants);
    std::vector<SequenceMessage> messages;
    for (const lsp::SequenceMessage& msg : *d.Messages) {
      messages.push_back({msg.Name, msg.From, msg.To, msg.Payload, msg.Occurrence});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const SequenceMessage& a, const SequenceMessage& b) { return a.Occurrence < b.Occurrence; });
    s.Messages = std::move(messages);
    out.push_back(std::move(s));
  }
  return out;
}

void warnUnresolvedViewExposes(Mapper& m, const List<View>& views) {
  if (!views || views->empty()) return;
  std::optional<Graph> expanded;
  for (const View& v : *views) {
    if (v.File.empty() || v.Line <= 0 || !v.Exposes) continue;
    for (const std::string& expose : *v.Exposes) {
      if (!expanded) expanded = materializeViewMembers(m.graph);
      if (!exposeAnchorIDs(*expanded, expose).empty()) continue;
      m.sourceFile = v.File;
      GraphWarning w;
      w.Code = "view.expose_resolves_to_nothing";
      w.Construct = "expose";
      w.Name = expose;
      w.File = v.File;
      w.Line = v.Line;
      w.Details = viewDetails(v);
      w.Message = "The view `" + v.Name + "` exposes `" + expose +
                  "`, which matches nothing in this model, so it contributes no box to the diagram. Most often the "
                  "element it named was deleted, or was renamed outside Kavor, and the view still asks for the old "
                  "spelling \u2014 the language server reports nothing about that \u2014 or the name is simply "
                  "misspelled. It can also be a reference Kavor does not resolve, such as a `*` in the middle of a "
                  "path.";
      appendGraphWarning(m.graph, std::move(w));
    }
  }
}

void warnViewExposesThatDrawNothing(Mapper& m, const List<View>& views) {
  if (!views || views->empty()) return;
  std::optional<Graph> expanded;
  for (const View& v : *views) {
    if (v.File.empty() || v.Line <= 0 || !v.Exposes) continue;
    if (v.Filters && !v.Filters->empty()) continue;
    for (const std::string& expose : *v.Exposes) {
      if (!splitExposeFilter(expose).filter.empty()) continue;
      if (!expanded) expanded = materializeViewMembers(m.graph);
      if (exposeAnchorIDs(*expanded, expose).empty()) continue;
      View single = v;
      single.Exposes = std::vector<std::string>{expose};
      if (!FilterGraphByView(m.graph, single).Nodes.empty()) continue;
      m.sourceFile = v.File;
      GraphWarning w;
      w.Code = "view.expose_draws_nothing";
      w.Construct = "expose";
      w.Name = expose;
      w.File = v.File;
      w.Line = v.Line;
      w.Details = viewDetails(v);
      w.Message = "The view `" + v.Name + "` exposes `" + expose +
                  "`, which the model does declare, but nothing it names can be drawn on this diagram, so it "
                  "contributes no box. The usual case is a package: the outermost package a view exposes is already "
                  "drawn as the diagram's own frame, so exposing it adds nothing \u2014 expose the elements inside "
                  "it, or a package it contains.";
      appendGraphWarning(m.graph, std::move(w));
    }
  }
}

}  // namespace kavor::graph
