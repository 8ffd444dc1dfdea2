#include "graph/census.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "platform/codec.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::Json;

namespace {

std::string joinFields(std::initializer_list<std::string_view> fields) {
  std::string out;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += kCensusFieldSeparator;
    out += f;
    first = false;
  }
  return out;
}

std::string joinList(const List<std::string>& list) {
  std::string out;
  if (!list) return out;
  for (const std::string& item : *list) {
    if (!out.empty() || &item != &list->front()) out += ",";
    out += item;
  }
  return out;
}

// The text up to the last "::"; empty when there is none or it leads.
std::string ownerOf(const std::string& name) {
  size_t cut = name.rfind("::");
  if (cut == std::string::npos || cut == 0) return "";
  return name.substr(0, cut);
}

std::string fileOf(const FileByName& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? std::string() : it->second;
}

CensusElement featureCensusElement(const Attribute& row, const std::string& ownerKey, const std::string& file) {
  CensusElement e;
  e.Category = "feature";
  e.FQN = row.FQN.empty() ? ownerKey + "::" + row.Name : row.FQN;
  e.Key = "feature:" + e.FQN;
  e.Name = row.Name;
  if (row.Reference) {
    e.Kind = "reference";
  } else if (row.Relation == relationkind::Typing && !row.Type.empty()) {
    e.Kind = "feature";
  } else {
    e.Kind = "attribute";
  }
  e.Owner = ownerKey;
  e.File = file;
  e.Type = row.Type;
  e.Signature = joinFields({row.Name, e.Kind, row.Type, row.Value, row.Direction, row.Relation});
  e.Shape = joinFields({e.Kind, row.Type, row.Value, row.Direction, row.Relation});
  return e;
}

std::string relationName(const Edge& edge, const std::string& backing) {
  if (!edge.Label.empty()) return edge.Label;
  if (backing.empty()) return edge.Kind;
  size_t cut = backing.rfind("::");
  return cut == std::string::npos ? backing : backing.substr(cut + 2);
}

CensusCoverage censusCoverage(const Graph* graph, const std::vector<CensusElement>& records,
                              std::int64_t filesScanned, std::int64_t filesTotal) {
  CensusCoverage c;
  c.FilesScanned = filesScanned;
  c.FilesTotal = std::max(filesTotal, filesScanned);
  for (const CensusElement& e : records) {
    if (e.Category == "element") ++c.Elements;
    if (e.Category == "feature") ++c.Features;
    if (e.Category == "relation") ++c.Relations;
    if (e.Category == "view") ++c.Views;
  }
  c.Blind.push_back(
      {"rename.no_stable_identity", "",
       "Rename cannot be detected. An element's identity in Kavor is its qualified name and the language server "
       "reports no permanent id, so a renamed element is indistinguishable from one removed and another added. The "
       "pair is reported as such, marked \"inferred\" when a rename is plausible. This becomes exact once elements "
       "carry stable identity."});
  c.Blind.push_back({"granularity.intra_element", "",
                     "Changes inside an element that the census does not record \u2014 documentation text, "
                     "compartment prose, imports and sequence messages \u2014 are not reported. Elements, named "
                     "features, relations and views are."});
  if (graph && graph->Warnings) {
    for (const GraphWarning& w : *graph->Warnings) {
      c.Blind.push_back({"mapper.silent_loss", std::string(platform::trimSpace(w.Construct + " " + w.Name)),
                         "The model reader detected this construct but could not fully parse it, so changes to it "
                         "cannot be reported: " +
                             w.Message});
    }
  }
  return c;
}

}  // namespace

std::string_view changeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::removed: return "removed";
    case ChangeKind::added: return "added";
    case ChangeKind::renamed: return "renamed";
    case ChangeKind::retyped: return "retyped";
    case ChangeKind::moved: return "moved";
    case ChangeKind::unknown: break;
  }
  return "unknown";
}

ModelCensus BuildCensus(const Graph* graph, const std::string& revision, const FileByName& files,
                        std::int64_t filesScanned, std::int64_t filesTotal) {
  std::vector<CensusElement> records;
  std::set<std::string> keys;
  auto append = [&](CensusElement e) {
    if (e.Key.empty() || !keys.insert(e.Key).second) return;
    records.push_back(std::move(e));
  };
  if (graph) {
    for (const Node& n : graph->Nodes) {
      const std::string& k = n.FQN.empty() ? n.ID : n.FQN;
      if (k.empty()) continue;
      const std::string file = fileOf(files, k);
      CensusElement e;
      e.Category = "element";
      e.Key = "element:" + k;
      e.FQN = k;
      e.Name = n.Name;
      e.Kind = n.Kind;
      e.Owner = ownerOf(k);
      e.File = file;
      e.Type = n.DeclaredType;
      const std::string specializes = joinList(n.Specializes);
      e.Signature = joinFields({n.Name, n.Kind, n.UsageKeyword, n.DeclaredType, specializes, n.Multiplicity, file});
      e.Shape = joinFields({n.Kind, n.UsageKeyword, n.DeclaredType, specializes, n.Multiplicity, file});
      append(std::move(e));
      for (const List<Attribute>* rows : {&n.Parts, &n.Attributes}) {
        if (!*rows) continue;
        for (const Attribute& row : **rows) {
          if (!row.Name.empty()) append(featureCensusElement(row, k, file));
        }
      }
      if (n.Ports) {
        for (const Port& p : *n.Ports) {
          if (p.Name.empty()) continue;
          CensusElement port;
          port.Category = "feature";
          port.Kind = "port";
          port.FQN = k + "::" + p.Name;
          port.Key = "feature:" + port.FQN;
          port.Name = p.Name;
          port.Owner = k;
          port.File = file;
          port.Type = p.Type;
          port.Signature = joinFields({p.Name, "port", p.Type, p.Direction, p.Relation});
          port.Shape = joinFields({"port", p.Type, p.Direction, p.Relation});
          append(std::move(port));
        }
      }
    }
    for (const Edge& edge : graph->Edges) {
      const std::string backing = edge.Backing ? edge.Backing->FQN : std::string();
      const std::string ends =
          edge.Backing ? edge.Backing->SourceEndName + ">" + edge.Backing->TargetEndName : std::string();
      CensusElement e;
      e.Category = "relation";
      e.Key = "relation:" + edge.Kind + ">" + edge.Source + ">" + edge.Target + ">" + backing;
      e.FQN = backing;
      e.Name = relationName(edge, backing);
      e.Kind = edge.Kind;
      e.Owner = edge.Source;
      e.File = fileOf(files, edge.Source);
      e.Signature = joinFields({edge.Kind, edge.Source, edge.Target, edge.Label, edge.SourceMultiplicity,
                                edge.TargetMultiplicity, ends});
      e.Shape =
          joinFields({edge.Kind, edge.Source, edge.Target, edge.SourceMultiplicity, edge.TargetMultiplicity});
      append(std::move(e));
    }
    if (graph->Views) {
      for (const View& v : *graph->Views) {
        const std::string& k = v.FQN.empty() ? v.Name : v.FQN;
        if (k.empty()) continue;
        CensusElement e;
        e.Category = "view";
        e.Kind = "view";
        e.Key = "view:" + k;
        e.FQN = k;
        e.Name = v.Name;
        e.Owner = ownerOf(k);
        e.File = fileOf(files, k);
        e.Type = v.Definition;
        const std::string exposes = joinList(v.Exposes), filters = joinList(v.Filters);
        e.Signature = joinFields({v.Name, v.Definition, v.Rendering, v.Viewpoint, exposes, filters});
        e.Shape = joinFields({v.Definition, v.Rendering, v.Viewpoint, exposes, filters});
        append(std::move(e));
      }
    }
  }
  std::sort(records.begin(), records.end(),
            [](const CensusElement& a, const CensusElement& b) { return a.Key < b.Key; });
  ModelCensus out;
  out.Revision = revision;
  out.Coverage = censusCoverage(graph, records, filesScanned, filesTotal);
  out.Elements = std::move(records);
  return out;
}

std::string ChangeRecordID(std::string_view fromRevision, std::string_view toRevision, ChangeKind kind,
                           std::string_view key) {
  std::string data;
  data.append(fromRevision).push_back('\0');
  data.append(toRevision).push_back('\0');
  data.append(changeKindName(kind)).push_back('\0');
  data.append(key);
  return platform::sha256Hex(data).substr(0, 16);
}

namespace {

ChangeRecord changeRecord(const CensusElement& e, ChangeKind kind, const std::string& from, const std::string& to) {
  ChangeRecord r;
  r.ID = ChangeRecordID(from, to, kind, e.Key);
  r.Kind = kind;
  r.Confidence = "certain";
  r.Category = e.Category;
  r.ElementKind = e.Kind;
  r.FQN = e.FQN;
  r.Name = e.Name;
  r.Owner = e.Owner;
  r.File = e.File;
  r.FromRevision = from;
  r.ToRevision = to;
  r.Cause = "unknown";
  return r;
}

std::string retypeDetail(const std::string& before, const std::string& after) {
  if (before.empty()) return "now typed by " + after;
  if (after.empty()) return "no longer typed by " + before;
  return "typed by " + after + " instead of " + before;
}

// A removal and an addition alone in their bucket (category, kind, owner)
// with equal shapes are probably one rename. `sources[i]` is the census
// record records[i] was built from.
void markPlausibleRenames(std::vector<ChangeRecord>& records, const std::vector<const CensusElement*>& sources) {
  struct Bucket {
    std::vector<std::size_t> removed, added;
  };
  std::map<std::string, Bucket> buckets;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ChangeRecord& r = records[i];
    if (r.Kind != ChangeKind::removed && r.Kind != ChangeKind::added) continue;
    const CensusElement& e = *sources[i];
    Bucket& b = buckets[joinFields({e.Category, e.Kind, e.Owner})];
    (r.Kind == ChangeKind::removed ? b.removed : b.added).push_back(i);
  }
  const std::string unsure = " \u2014 Kavor cannot tell a rename from a removal plus an addition";
  for (auto& [_, b] : buckets) {
    if (b.removed.size() != 1 || b.added.size() != 1) continue;
    const std::size_t gone = b.removed.front(), came = b.added.front();
    if (sources[gone]->Shape != sources[came]->Shape) continue;
    ChangeRecord& removed = records[gone];
    ChangeRecord& added = records[came];
    removed.Confidence = added.Confidence = "inferred";
    removed.PairedWith = added.ID;
    added.PairedWith = removed.ID;
    removed.Detail = "possibly renamed to " + added.Name + unsure;
    added.Detail = "possibly " + removed.Name + " renamed" + unsure;
  }
}

}  // namespace

std::vector<ChangeRecord> DiffCensus(const ModelCensus& baseline, const ModelCensus& current) {
  std::map<std::string_view, const CensusElement*> before, after;
  for (const CensusElement& e : baseline.Elements) before.emplace(e.Key, &e);
  for (const CensusElement& e : current.Elements) after.emplace(e.Key, &e);
  const std::string& from = baseline.Revision;
  const std::string& to = current.Revision;
  std::vector<ChangeRecord> records;
  std::vector<const CensusElement*> sources;
  auto add = [&](const CensusElement& e, ChangeKind kind, std::string detail) {
    ChangeRecord r = changeRecord(e, kind, from, to);
    r.Detail = std::move(detail);
    records.push_back(std::move(r));
    sources.push_back(&e);
  };
  for (const CensusElement& now : current.Elements) {
    auto it = before.find(now.Key);
    if (it == before.end()) {
      add(now, ChangeKind::added, "");
      continue;
    }
    const CensusElement& old = *it->second;
    if (old.Signature == now.Signature) continue;
    if (old.Type != now.Type) {
      add(now, ChangeKind::retyped, retypeDetail(old.Type, now.Type));
    } else if (old.File != now.File && !old.File.empty() && !now.File.empty()) {
      add(now, ChangeKind::moved, "moved from " + old.File + " to " + now.File);
    } else {
      add(now, ChangeKind::unknown, "its declaration changed");
    }
  }
  for (const CensusElement& old : baseline.Elements) {
    if (!after.contains(old.Key)) add(old, ChangeKind::removed, "");
  }
  markPlausibleRenames(records, sources);
  std::stable_sort(records.begin(), records.end(), [](const ChangeRecord& a, const ChangeRecord& b) {
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    if (a.FQN != b.FQN) return a.FQN < b.FQN;
    return a.ID < b.ID;
  });
  return records;
}

void StampChangeRecords(std::vector<ChangeRecord>& records, const std::string& observedAt, const ChangeCause& cause) {
  for (ChangeRecord& r : records) {
    r.ObservedAt = observedAt;
    r.Cause = cause;
  }
}

ChangeCause ParseChangeCause(std::string_view text) {
  std::string word = platform::lowerUnicode(platform::trimSpace(text));
  if (word == "save" || word == "gesture" || word == "external") return word;
  return "unknown";
}

using platform::ObjectWriter;
using platform::omitEmpty;

Json toJSON(const CensusElement& e) {
  return ObjectWriter()
      .field("key", e.Key)
      .field("category", e.Category)
      .field("fqn", e.FQN)
      .field("name", e.Name)
      .field("kind", e.Kind)
      .field("owner", e.Owner, omitEmpty)
      .field("file", e.File, omitEmpty)
      .field("type", e.Type, omitEmpty)
      .field("signature", e.Signature)
      .field("shape", e.Shape)
      .take();
}

Json toJSON(const BlindSpot& b) {
  return ObjectWriter().field("code", b.Code).field("subject", b.Subject, omitEmpty).field("message", b.Message).take();
}

Json toJSON(const CensusCoverage& c) {
  return ObjectWriter()
      .field("filesScanned", c.FilesScanned)
      .field("filesTotal", c.FilesTotal)
      .field("elements", c.Elements)
      .field("features", c.Features)
      .field("relations", c.Relations)
      .field("views", c.Views)
      .field("blind", c.Blind)
      .take();
}

Json toJSON(const ModelCensus& c) {
  return ObjectWriter().field("revision", c.Revision).field("elements", c.Elements).field("coverage", c.Coverage).take();
}

Json toJSON(const ChangeRecord& r) {
  return ObjectWriter()
      .field("id", r.ID)
      .put("kind", std::string(changeKindName(r.Kind)))
      .field("confidence", r.Confidence)
      .field("category", r.Category)
      .field("elementKind", r.ElementKind)
      .field("fqn", r.FQN)
      .field("name", r.Name)
      .field("owner", r.Owner, omitEmpty)
      .field("file", r.File, omitEmpty)
      .field("detail", r.Detail, omitEmpty)
      .field("pairedWith", r.PairedWith, omitEmpty)
      .field("fromRevision", r.FromRevision)
      .field("toRevision", r.ToRevision)
      .field("observedAt", r.ObservedAt)
      .field("cause", r.Cause)
      .take();
}

Json toJSON(const ChangeSet& s) {
  return ObjectWriter()
      .field("status", s.Status)
      .field("fromRevision", s.FromRevision)
      .field("toRevision", s.ToRevision)
      .field("observedAt", s.ObservedAt)
      .field("cause", s.Cause)
      .field("records", s.Records)
      .field("coverage", s.Coverage)
      .take();
}

}  // namespace kavor::graph
