/*
 * Completes a document model, already built from one unit's syntax tree, with what needs names
 * resolved through the index: effective kinds and types, refs, relationship records, view
 * attributes and sequence diagrams. enrichModel runs one Enricher, which walks the elements depth
 * first, changes them in place and appends to the model-wide lists. For an element the kind is
 * settled first, because later steps test e.type. Refs, dependencies, connectors and view
 * attributes also work for a declaration without an index node; the steps after them need one.
 * Token spellings come from the unit's own tree, except where a lookup follows a node into another
 * unit and reads that node's tree.
 */
#include "sema/enrich.h"
#include "sema/reference_positions.h"

#include <algorithm>

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::Expr;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::Tree;

// Flattens left-nested "." expressions into one reference. For `a.b.c` the loop peels off c, then
// b, and stops at a; the names are then appended in reverse of that order, giving the segments a,
// b, c. On false, `out` has not been touched.
bool expressionChain(const Expr* e, Ref& out) {
  std::vector<const Expr*> steps;  // the names after ".", last first
  while (e && e->label == "." && e->kids.size() == 2) {
    const Expr* step = e->kids[1];
    if (!step || step->label != "name" || step->ref.segments.size() != 1) return false;
    steps.push_back(step);
    e = e->kids[0];
  }
  // The base may itself have several segments and keeps its separators, but one with a suffix or a
  // conjugation is refused, since a plain chain could not carry it on.
  if (!e || e->label != "name" || e->ref.segments.empty() || !e->ref.suffix.empty() || e->ref.conjugated) return false;
  out = e->ref;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    out.seps.push_back('.');
    out.segments.push_back((*it)->ref.segments[0]);
    // `first` stays that of the base while `last` moves with each step, so the token range ends up
    // covering the whole chain.
    out.last = (*it)->ref.last;
  }
  return true;
}

namespace {

bool hasWord(const Tree& tree, const Decl& d, std::string_view w) {
  for (auto t : d.prefixWords)
    if (tree.spelling(t) == w) return true;
  return false;
}

// The operators whose targets enrich looks up with resolveFeatureTarget; typings and
// specializations use the ordinary lookup.
bool isFeatureOp(SpecOp op) { return op == SpecOp::Subsets || op == SpecOp::Redefines || op == SpecOp::References; }

// A package; a definition at any depth; a usage owned by a package or the root.
bool nodeLevel(const Node* n) {
  // Library nodes fail here, so a relationship that touches one does not become model-wide by way
  // of this test.
  if (!n || !n->decl || n->unit->tier == Tier::Library) return false;
  if (n->decl->kind == DeclKind::Package || n->decl->kind == DeclKind::Definition) return true;
  if (n->decl->kind != DeclKind::Usage) return false;
  // A parent without a declaration counts as the root, just like no parent at all. A part directly
  // in a package passes; the same part inside a part definition does not.
  return !n->parent || !n->parent->decl || n->parent->decl->kind == DeclKind::Package;
}

// Lives for one run and holds only references, so the index, the unit and its tree must outlast
// it. The unit must have a tree, because the constructor dereferences it.
class Enricher {
 public:
  Enricher(const Index& index, const Unit& unit) : index_(index), unit_(unit), tree_(*unit.tree) {}

  void run(DocumentModel& model) {
    for (Element& e : model.elements) visit(e, model);
  }

 private:
  // A parent is enriched before its children. An element without a declaration is passed over but
  // its children are still visited, while a child outside the model is skipped with its whole
  // subtree.
  void visit(Element& e, DocumentModel& model) {
    if (e.decl) enrich(e, *e.decl, model);
    for (Element& c : e.children) {
      if (c.inModel) visit(c, model);
    }
  }

  // Names in a declaration's head are looked up from its owner, not from the declaration itself. A
  // declaration that has no node of its own gets the scope the index records for it.
  const Node* scopeFor(const Decl& d) const {
    if (const Node* n = index_.nodeOf(&d)) return n->parent;
    return index_.scopeOf(&d);
  }

  Resolution resolveAs(const Node* scope, const Tree& tree, const Ref& ref, bool feature,
                       const Node* self = nullptr) const {
    return feature ? index_.resolveFeatureTarget(scope, tree, ref, self) : index_.resolve(scope, tree, ref, self);
  }

  // The written typings of a usage, else those of the feature it redefines,
  // subsets or references, followed to a limited depth.
  std::string effectiveType(const Node* n, int depth) const {
    // The depth limit also ends circular chains, such as two features that subset each other. The
    // result is then empty, and setAttr writes nothing for it.
    if (!n || !n->decl || depth > kMaxEffectiveTypeDepth) return {};
    const Decl& d = *n->decl;
    const Tree& tree = *n->unit->tree;
    std::string typed;
    // Typings win over anything inherited. Several are joined in source order, so `: A, B` yields
    // "A, B", with conjugation kept.
    for (const auto& s : d.specs) {
      if (s.op != SpecOp::Typing) continue;
      if (!typed.empty()) typed += ", ";
      typed += writtenForm(tree, s.ref, true);
    }
    if (!typed.empty()) return typed;
    // The operator decides the order, not the source: a redefinition is followed before a
    // subsetting even when written after it.
    for (SpecOp op : {SpecOp::Redefines, SpecOp::Subsets, SpecOp::References}) {
      for (const auto& s : d.specs) {
        if (s.op != op) continue;
        Resolution r = index_.resolveFeatureTarget(n->parent, tree, s.ref, n);
        if (r.outcome == Outcome::Resolved && r.node != n) return effectiveType(r.node, depth + 1);
        // Only the first specialization of the first operator present is tried. If a redefinition
        // does not resolve, the result is empty, even when a subsetting beside it would have led
        // to a type.
        return {};
      }
    }
    return {};
  }

  // The kind phrase a feature lends to a keyword-less usage that names it.
  std::string lentKind(const Node* n, int depth) const {
    // Works in turn with effectiveKind: this function raises the depth and the other passes it on,
    // so a chain of keyword-less usages ends at the limit.
    if (!n || !n->decl || n->decl->kind != DeclKind::Usage || depth > kMaxEffectiveTypeDepth) return {};
    const Decl& d = *n->decl;
    const Tree& tree = *n->unit->tree;
    std::string kw = d.keyword;
    // A `ref` prefix outweighs the keyword for these kinds: `ref part p` lends "ref", not "part".
    if (hasWord(tree, d, "ref") && (kw == "part" || kw == "item" || kw == "occurrence" || kw.empty())) return "ref";
    if (kw.empty()) return effectiveKind(n, depth + 1);
    static const std::vector<std::string> kinds = {"attribute", "enum", "part", "item", "occurrence", "port", "ref"};
    // Any other keyword lends nothing, and effectiveKind turns that empty answer into "ref".
    return std::find(kinds.begin(), kinds.end(), kw) != kinds.end() ? kw : std::string();
  }

  // Needs a node with a declaration; callers check this first. The result is never empty: a usage
  // that redefines a `part` becomes "part", and one whose target is unresolved, is itself or lends
  // no kind stays "ref".
  std::string effectiveKind(const Node* n, int depth) const {
    const Decl& d = *n->decl;
    const Tree& tree = *n->unit->tree;
    for (SpecOp op : {SpecOp::Redefines, SpecOp::Subsets, SpecOp::References}) {
      for (const auto& s : d.specs) {
        if (s.op != op) continue;
        Resolution r = index_.resolveFeatureTarget(n->parent, tree, s.ref, n);
        if (r.outcome != Outcome::Resolved || r.node == n) return "ref";
        std::string k = lentKind(r.node, depth);
        return k.empty() ? "ref" : k;
      }
    }
    return "ref";
  }

  void setAttr(Element& e, std::string_view key, std::string value) {
    // An empty value does not erase: an entry already there under this key keeps its old value.
    if (value.empty()) return;
    for (auto& [k, v] : e.attributes)
      if (k == key) {
        v = std::move(value);
        return;
      }
    // The list is in rank order with one entry per key (the records are
    // built so, and every change keeps it so): a new key goes after the
    // entries that do not rank after it, where a stable sort would put it.
    const auto at = std::upper_bound(e.attributes.begin(), e.attributes.end(), rank(key),
                                     [](std::ptrdiff_t r, const auto& a) { return r < rank(a.first); });
    // With "multiplicity" (rank 2) and "documentation" (rank 6) present, a new "value" (rank 3)
    // lands between them.
    e.attributes.emplace(at, std::string(key), std::move(value));
  }

  bool hasAttr(const Element& e, std::string_view key) const {
    for (const auto& [k, v] : e.attributes)
      if (k == key) return true;
    return false;
  }

  // The position in the list is the rank. A key not listed gets the list's size, 19, so it goes
  // after the listed ones, and several such keys stay in the order they were added.
  static std::ptrdiff_t rank(std::string_view key) {
    static const std::vector<std::string_view> order = {
        "partType", "portType", "multiplicity", "value", "direction", "modifier", "documentation",
        "metadataAnnotations", "specializes", "subsets", "redefines", "references", "aliasFor",
        "importTarget", "refs", "shortName", "exposeTargets", "viewFilters", "viewRendering",
    };
    return std::find(order.begin(), order.end(), key) - order.begin();
  }

  // Each resolved prefix of a reference (the written prefix where it stops
  // resolving), skipping library elements.
  void addRefs(const Node* scope, const Ref& ref, bool feature, std::vector<std::string>& out,
               const Node* self) const {
    // For `A::b.c` this tries A, then A::b, then A::b.c. If A resolves and A::b does not, `out`
    // receives A's qualified name and the written "A::b", and the walk stops before c.
    if (ref.segments.empty()) return;
    Ref prefix;
    prefix.conjugated = ref.conjugated;
    prefix.global = ref.global;
    for (std::size_t i = 0; i < ref.segments.size(); ++i) {
      prefix.segments.push_back(ref.segments[i]);
      if (i > 0) prefix.seps.push_back(ref.seps[i - 1]);
      prefix.first = ref.first;
      prefix.last = ref.segments[i];
      // Only the one-segment prefix may use the feature lookup; longer prefixes are resolved in
      // the ordinary way.
      Resolution r = resolveAs(scope, tree_, prefix, feature && i == 0, self);
      std::string value;
      if (r.outcome == Outcome::Resolved && r.node == self) r.outcome = Outcome::Unresolved;  // never itself
      if (r.outcome == Outcome::Resolved) {
        // A library or unnamed element adds nothing but does not end the walk, so later segments
        // are still tried.
        if (index_.inLibrary(r.node) || r.node->name.empty()) continue;
        value = r.node->qname;
      } else {
        value = writtenForm(tree_, prefix, false);
      }
      // `out` is shared by all references of the element, so a name reached twice is listed once,
      // at its first place.
      if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
      if (r.outcome != Outcome::Resolved) return;
    }
  }

  // Both nodes must be non-null. The element receives the record whatever `modelWide` says; the
  // model's list gets a copy first, because the record is then moved into the element.
  void addRelationship(Element& e, DocumentModel& model, std::string type, const Node* source, const Node* target,
                       std::string name, bool modelWide) {
    Relationship rel{std::move(type), source->qname, target->qname, std::move(name)};
    if (modelWide) model.relationships.push_back(rel);
    e.relationships.push_back(std::move(rel));
  }

  void enrich(Element& e, const Decl& d, DocumentModel& model) {
    const Node* self = index_.nodeOf(&d);
    const Node* scope = scopeFor(d);

    // Effective kind and type.
    if (self && d.kind == DeclKind::Usage && d.keyword.empty() && e.type == "ref" && !hasWord(tree_, d, "ref")) {
      // Applies only where "ref" was the default for a missing keyword; a written `ref` stays. It
      // must come before the partType step, since a usage that turns out to be a port gets no
      // partType there.
      e.type = effectiveKind(self, 0);
    }
    // A partType set when the model was built is kept; only a missing one is derived.
    if (self && d.kind == DeclKind::Usage && e.type != "port" && !hasAttr(e, "partType")) {
      setAttr(e, "partType", effectiveType(self, 0));
    }

    // refs: the element's own references, never its members'. Names in
    // the element's own expressions (value, multiplicity, guards, triggers,
    // filters) are seen from the element, as in a rename.
    std::vector<std::string> refs;
    const Node* exprScope = self ? self : scope;
    // Collects from one declaration: references outside expressions are seen from `from`, names
    // inside expressions from exprScope. It is used for the element itself and for the members
    // whose references it takes over.
    auto carry = [&](const Decl& m, const Node* from) {
      forEachReference(m, [&](const Ref& r, Position p) {
        addRefs(from, r, positionOf(p).lookup == Lookup::OwnFeature, refs, self);
      });
      auto names = [&](const Expr* x, Position context) {
        forEachExpressionReference(x, context, [&](const Ref& r, Position p, bool) {
          // A "." step after anything but a name chain (a call, a cast) has
          // no name to resolve from: it counts as written.
          if (p != Position::ComputedStep) return addRefs(exprScope, r, false, refs, self);
          std::string written = writtenForm(tree_, r, false);
          if (!written.empty() && std::find(refs.begin(), refs.end(), written) == refs.end()) refs.push_back(written);
        });
      };
      names(m.value, Position::Expression);
      names(m.multiplicity, Position::Expression);
      for (std::size_t i = 0; i < m.exprs.size(); ++i) names(m.exprs[i], expressionPosition(m, i));
    };
    // The element's own references go in first, so they precede those taken from its body in the
    // joined list.
    carry(d, scope);
    for (const Decl* m : d.members) {
      // Metadata that annotates the element from its body is no element of
      // its own: the element carries it, as it carries a `#M` prefix.
      if (m->kind == DeclKind::Annotation && !m->target.empty()) addRefs(exprScope, m->target, false, refs, self);
      // Nor is a transition's effect, or a view's expose, filter and render
      // members: the element carries them, and their references with them.
      const bool carried =
          (d.keyword == "transition" && m->hidden) ||
          ((e.type == "view" || e.type == "view def") &&
           (m->kind == DeclKind::Filter ||
            (m->hidden && (m->keyword == "expose" || m->keyword == "render" || m->keyword == "rendering"))));
      if (carried) carry(*m, exprScope);
    }
    std::string joined;
    for (const auto& r : refs) joined += (joined.empty() ? "" : ", ") + r;
    setAttr(e, "refs", joined);

    const std::string declared = d.name != kNoTok ? unquoteName(tree_.spelling(d.name)) : std::string();
    if (d.kind == DeclKind::Dependency) {
      // Each resolved client is paired with each resolved supplier, so two clients and three
      // suppliers give six records. An end that does not resolve drops only its own pairs.
      for (const Ref& c : d.clients) {
        Resolution client = index_.resolve(scope, tree_, c);
        if (client.outcome != Outcome::Resolved) continue;
        for (const Ref& s : d.suppliers) {
          Resolution supplier = index_.resolve(scope, tree_, s);
          if (supplier.outcome != Outcome::Resolved) continue;
          addRelationship(e, model, "dependency", client.node, supplier.node, declared,
                          nodeLevel(client.node) && nodeLevel(supplier.node));
        }
      }
    }
    connectorRecords(e, d, scope, declared, model);
    viewAttributes(e, d);
    // The steps below use the element's own node as a relationship end or as the start of a
    // search, so they cannot run without one.
    if (!self) return;
    verifyRecord(e, d, self, scope, model);
    sequenceDiagram(e, d, self, model);
    // Own relationships (unfiltered) and the model-wide ones the engine can draw.
    const bool definition = d.kind == DeclKind::Definition;
    // On a definition, a typing and a specialization both give "subclassification"; on other
    // declarations they give "typing" and "subsetting". Operators outside the switch leave no
    // record.
    for (const auto& s : d.specs) {
      std::string type;
      switch (s.op) {
        case SpecOp::Typing: type = definition ? "subclassification" : "typing"; break;
        case SpecOp::Specializes: type = definition ? "subclassification" : "subsetting"; break;
        case SpecOp::Subsets: type = "subsetting"; break;
        case SpecOp::Redefines: type = "redefinition"; break;
        case SpecOp::References: type = "reference_subsetting"; break;
        default: continue;
      }
      Resolution r = resolveAs(scope, tree_, s.ref, isFeatureOp(s.op), self);
      if (r.outcome != Outcome::Resolved || r.node == self || r.node->qname.empty()) continue;
      // A subclassification is model-wide at any nesting depth, provided neither side is in the
      // library. The other types need both ends at node level, so the typing of a part nested in a
      // part definition is recorded on the element only.
      bool wide = type == "subclassification" ? !index_.inLibrary(r.node) && !index_.inLibrary(self)
                                              : nodeLevel(self) && nodeLevel(r.node);
      addRelationship(e, model, type, self, r.node, "", wide);
    }
    // The record runs from the satisfying element to the requirement, the reverse of the written
    // order: `satisfy R by p` gives source p and target R. With several satisfiers, each that
    // resolves gets its own record.
    if (d.kind == DeclKind::Usage && d.keyword == "satisfy requirement" && !d.target.empty()) {
      Resolution req = index_.resolve(scope, tree_, d.target);
      for (const Ref& by : d.suppliers) {
        Resolution who = index_.resolve(scope, tree_, by);
        if (req.outcome != Outcome::Resolved || who.outcome != Outcome::Resolved) continue;
        addRelationship(e, model, "satisfy", who.node, req.node, declared, nodeLevel(who.node) && nodeLevel(req.node));
      }
    }
  }

  // Binary connections and interfaces: the ends' chains as written;
  // allocations: the qualified names of what the ends resolve to.
  void connectorRecords(Element& e, const Decl& d, const Node* scope, const std::string& declared,
                        DocumentModel& model) {
    if (d.kind != DeclKind::Usage || d.ends.size() != 2) return;
    if (d.keyword == "connection" || d.keyword == "interface") {
      // The ends are kept as paths, because the qualified name of the resolved feature would lose
      // which part it was reached through. Nothing is resolved, and the record goes into the
      // model-wide list without a node-level test.
      Relationship rel{"connection", writtenForm(tree_, d.ends[0], false), writtenForm(tree_, d.ends[1], false), declared};
      if (rel.source.empty() || rel.target.empty()) return;
      model.relationships.push_back(rel);
      e.relationships.push_back(std::move(rel));
      return;
    }
    if (d.keyword == "allocation") {
      Resolution a = index_.resolve(scope, tree_, d.ends[0]);
      Resolution b = index_.resolve(scope, tree_, d.ends[1]);
      if (a.outcome != Outcome::Resolved || b.outcome != Outcome::Resolved) return;
      addRelationship(e, model, "allocation", a.node, b.node, declared, nodeLevel(a.node) && nodeLevel(b.node));
    }
  }

  // A requirement verified inside a verification case: from the case to the
  // requirement definition that types the verified usage, else to the
  // requirement it names.
  void verifyRecord(Element& e, const Decl& d, const Node* self, const Node* scope, DocumentModel& model) {
    if (d.kind != DeclKind::Usage || d.keyword != "verify requirement") return;
    const Node* verification = nullptr;
    // Climbs to the nearest enclosing verification, so the verified requirement may sit deeper in
    // its body, for example within an objective.
    for (const Node* p = self->parent; p && p->decl; p = p->parent) {
      if (p->decl->keyword == "verification") {
        verification = p;
        break;
      }
    }
    if (!verification) return;
    Resolution target;
    // Only the first typing is tried. If it does not resolve, the written target is the next
    // choice.
    for (const auto& s : d.specs) {
      if (s.op != SpecOp::Typing) continue;
      target = index_.resolve(scope, tree_, s.ref, self);
      break;
    }
    if (target.outcome != Outcome::Resolved && !d.target.empty()) target = index_.resolve(scope, tree_, d.target, self);
    // The declared name counts as a reference only when there is neither a target nor any
    // specialization. Otherwise the name introduces the usage and says nothing about what is
    // verified.
    if (target.outcome != Outcome::Resolved && d.target.empty() && d.name != kNoTok && d.specs.empty()) {
      Ref named;  // `verify R;` names the requirement it verifies
      named.segments.push_back(d.name);
      named.first = named.last = d.name;
      target = index_.resolve(scope, tree_, named, self);
    }
    if (target.outcome != Outcome::Resolved) return;
    addRelationship(e, model, "verify", verification, target.node, "",
                    nodeLevel(verification) && nodeLevel(target.node));
  }

  // exposeTargets, viewFilters and viewRendering, from a view's own members.
  void viewAttributes(Element& e, const Decl& d) {
    if (e.type != "view" && e.type != "view def") return;
    const auto& toks = tree_.tokens;
    std::string exposes, filters, rendering;
    auto join = [](std::string& into, const std::string& v) {
      if (v.empty()) return;
      if (!into.empty()) into += ", ";
      into += v;
    };
    for (const Decl* m : d.members) {
      if (m->keyword == "expose" && !m->target.empty()) {
        std::string t = writtenForm(tree_, m->target, false);
        // The bracketed part is copied as written, from the opening token to the end of the
        // closing one, so its inner spacing is kept.
        if (m->multOpen != kNoTok && m->multClose != kNoTok)
          t += std::string_view(tree_.text).substr(toks[m->multOpen].begin, toks[m->multClose].end - toks[m->multOpen].begin);
        join(exposes, t);
      } else if (m->kind == DeclKind::Filter && m->value) {
        join(filters, normalisedText(tree_, m->value->first, m->value->last));
      } else if (m->keyword == "render" && !m->target.empty() && rendering.empty()) {
        // The first rendering found wins, whether it comes from this form or the next; exposes and
        // filters accumulate instead.
        rendering = writtenForm(tree_, m->target, false);
      } else if (m->keyword == "rendering" && m->hidden && rendering.empty()) {
        // The type of a declared rendering is preferred, and its own name serves only when no
        // typing gave a text.
        for (const auto& s : m->specs)
          if (s.op == SpecOp::Typing && rendering.empty()) rendering = writtenForm(tree_, s.ref, false);
        if (rendering.empty() && m->name != kNoTok) rendering = unquoteName(tree_.spelling(m->name));
      }
    }
    setAttr(e, "exposeTargets", exposes);
    setAttr(e, "viewFilters", filters);
    setAttr(e, "viewRendering", rendering);
  }

  // Reduces a message end to its lifeline: `a.port.x` gives "a". The name is unquoted so that it
  // can be compared with node names.
  std::string firstSegment(const Ref& r) const {
    return r.segments.empty() ? std::string() : unquoteName(tree_.spelling(r.segments.front()));
  }

  // One diagram per element that directly owns a message.
  void sequenceDiagram(const Element& e, const Decl& d, const Node* self, DocumentModel& model) {
    std::vector<const Decl*> messages;
    for (const Decl* m : d.members)
      if (!m->hidden && m->kind == DeclKind::Usage && m->keyword == "message") messages.push_back(m);
    // No diagram is made without messages or for an unnamed owner.
    if (messages.empty() || self->name.empty()) return;
    SequenceDiagram diagram;
    diagram.name = e.plainName.empty() ? self->name : e.plainName;
    auto messageName = [&](const Decl* m) {
      return m->name != kNoTok ? unquoteName(tree_.spelling(m->name)) : std::string();
    };
    // Lifelines declared by events: `part p { event m.sourceEvent; }`.
    auto lifeline = [&](const std::string& message, std::string_view end) -> std::string {
      // An unnamed message cannot be named by an event, so no lifeline can be found for it.
      if (message.empty()) return {};
      for (const Decl* u : d.members) {
        if (u->kind != DeclKind::Usage || u->hidden) continue;
        for (const Decl* ev : u->members) {
          if (ev->keyword != "event occurrence" || ev->target.segments.size() != 2) continue;
          if (unquoteName(tree_.spelling(ev->target.segments[0])) == message &&
              tree_.spelling(ev->target.segments[1]) == end && u->name != kNoTok)
            return unquoteName(tree_.spelling(u->name));
        }
      }
      return {};
    };
    for (const Decl* m : messages) {
      SequenceMessage msg;
      msg.name = messageName(m);
      // Two written ends settle the lifelines directly. Otherwise they are searched among the
      // events, and an end that no event names stays empty.
      if (m->ends.size() == 2) {
        msg.from = firstSegment(m->ends[0]);
        msg.to = firstSegment(m->ends[1]);
      } else {
        msg.from = lifeline(msg.name, "sourceEvent");
        msg.to = lifeline(msg.name, "targetEvent");
      }
      if (!m->payload.empty()) msg.payload = writtenForm(tree_, m->payload, false);
      diagram.messages.push_back(std::move(msg));
    }
    // Occurrence: a stable topological order of source order, constrained
    // by the successions between the messages or their events, and by the
    // events each lifeline orders with `then`.
    const std::size_t n = diagram.messages.size();
    // `after[a]` lists the messages that must follow a, and `indegree[b]` counts how many
    // constraints on b are still open.
    std::vector<std::vector<std::size_t>> after(n);
    std::vector<int> indegree(n, 0);
    // The message a succession end or an event names: `m`, `m.sourceEvent`
    // or `m.targetEvent`.
    auto indexOf = [&](const Ref& r) -> std::size_t {
      // The value n stands for "no message" and is dropped by `order`. If two messages share a
      // name, the first in source order is taken.
      if (r.segments.empty() || r.segments.size() > 2) return n;
      if (r.segments.size() == 2) {
        std::string_view end = tree_.spelling(r.segments[1]);
        if (end != "sourceEvent" && end != "targetEvent") return n;
      }
      std::string name = unquoteName(tree_.spelling(r.segments[0]));
      for (std::size_t i = 0; i < n; ++i)
        if (!name.empty() && diagram.messages[i].name == name) return i;
      return n;
    };
    auto order = [&](std::size_t a, std::size_t b) {
      // Two events of the same message give no constraint; an edge from a message to itself would
      // keep its count above zero.
      if (a == n || b == n || a == b) return;
      after[a].push_back(b);
      ++indegree[b];
    };
    for (const Decl* s : d.members) {
      if (s->keyword == "succession" && s->ends.size() == 2) order(indexOf(s->ends[0]), indexOf(s->ends[1]));
      if (s->kind != DeclKind::Usage || s->hidden) continue;
      // `event m1.sourceEvent; then event m2.targetEvent;` on a lifeline.
      const Decl* previous = nullptr;
      // `then` binds an event only to the one just before it. For the events m1, then m2, m3, then
      // m4, this adds m1 before m2 and m3 before m4, but nothing between m2 and m3.
      for (const Decl* ev : s->members) {
        if (ev->keyword != "event occurrence") continue;
        if (previous && ev->thenTok != kNoTok) order(indexOf(previous->target), indexOf(ev->target));
        previous = ev;
      }
    }
    std::vector<bool> placed(n, false);
    std::int64_t rank = 0;
    // Each round places the first message in source order that waits for nothing. With a, b, c and
    // a succession from c to a, the picks are b, c, a, numbered 1, 2, 3. The message list itself
    // stays in source order; only `occurrence` carries the result.
    for (std::size_t round = 0; round < n; ++round) {
      std::size_t pick = n;
      for (std::size_t i = 0; i < n && pick == n; ++i)
        if (!placed[i] && indegree[i] == 0) pick = i;
      if (pick == n)  // a cycle: the rest in source order
        for (std::size_t i = 0; i < n && pick == n; ++i)
          if (!placed[i]) pick = i;
      placed[pick] = true;
      diagram.messages[pick].occurrence = ++rank;
      // A constraint stated twice raised the count twice and is also listed twice, so the count
      // still comes down to zero. After a pick forced by a cycle, this may free others, which the
      // next rounds then place by the normal rule.
      for (std::size_t b : after[pick]) --indegree[b];
    }
    // Participants: the directly owned part, ref, item and occurrence usages named by an end.
    for (const Decl* u : d.members) {
      if (u->hidden || u->kind != DeclKind::Usage) continue;
      const Node* un = index_.nodeOf(u);
      if (!un || un->name.empty()) continue;
      std::string kind = u->keyword;
      // The kind is worked out again here as in enrich, because owners are visited before their
      // members and the member's element has not been updated yet.
      if (kind.empty()) kind = hasWord(tree_, *u, "ref") ? "ref" : effectiveKind(un, 0);
      if (kind != "part" && kind != "ref" && kind != "item" && kind != "occurrence") continue;
      bool named = false;
      for (const auto& m : diagram.messages) named = named || m.from == un->name || m.to == un->name;
      // A usage that is no end of any message is left out, so the diagram has no idle lifelines.
      if (!named) continue;
      std::string type = effectiveType(un, 0);
      // A participant shows one type: "A, B" is cut to "A".
      if (auto comma = type.find(", "); comma != std::string::npos) type.resize(comma);
      diagram.participants.push_back({un->name, type});
    }
    model.sequences.push_back(std::move(diagram));
  }

  const Index& index_;
  const Unit& unit_;
  const Tree& tree_;
};

}  // namespace

// Meant to run once per model: the relationship and sequence lists are appended to, not cleared,
// so a second run would add their entries again.
void enrichModel(DocumentModel& model, const Index& index, const Unit& unit) { Enricher(index, unit).run(model); }

}  // namespace sysmlls::sema
