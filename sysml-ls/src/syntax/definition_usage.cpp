// Definitions and usages: prefixes, kind keywords, identification,
// specialisations, multiplicity, feature values and bodies. Kinds whose
// bodies hold special members (actions, states, requirements …) are read
// here by their heads; their special members come with the rest of the grammar.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {
namespace {

using namespace std::string_view_literals;

// SysML kinds that stand alone before an optional `def`.
constexpr std::array kSysMLKinds = {
    "action"sv, "actor"sv, "allocation"sv, "analysis"sv, "attribute"sv, "binding"sv, "calc"sv, "case"sv,
    "concern"sv, "connection"sv, "constraint"sv, "decide"sv, "enum"sv, "flow"sv, "fork"sv, "interface"sv,
    "item"sv, "join"sv, "merge"sv, "message"sv, "metadata"sv, "objective"sv, "occurrence"sv, "part"sv,
    "port"sv, "rendering"sv, "requirement"sv, "stakeholder"sv, "state"sv, "subject"sv, "succession"sv,
    "verification"sv, "view"sv, "viewpoint"sv,
};
// First words of compound or reference forms.
constexpr std::array kSysMLLeads = {
    "assert"sv, "assume"sv, "event"sv, "exhibit"sv, "frame"sv, "include"sv, "perform"sv,
    "require"sv, "satisfy"sv, "use"sv, "verify"sv,
};
// isMemberStart, atKindKeyword and the cross feature scan in parsePrefixes share this list, so a
// word added here changes all three.
constexpr std::array kKerMLKinds = {
    "assoc"sv, "behavior"sv, "binding"sv, "bool"sv, "class"sv, "classifier"sv, "connector"sv, "datatype"sv,
    "expr"sv, "feature"sv, "flow"sv, "function"sv, "interaction"sv, "inv"sv, "metaclass"sv, "multiplicity"sv,
    "predicate"sv, "step"sv, "struct"sv, "succession"sv, "type"sv,
};
// KerML kinds that declare types: ':>' there means specialisation.
constexpr std::array kKerMLTypeKinds = {
    "assoc"sv, "assoc struct"sv, "behavior"sv, "class"sv, "classifier"sv, "datatype"sv, "function"sv, "interaction"sv,
    "metaclass"sv, "predicate"sv, "struct"sv, "type"sv,
};
// isPrefixWord picks this list or the KerML one by language: `ref` is a modifier only here,
// `composite` only there.
constexpr std::array kSysMLPrefixWords = {
    "abstract"sv, "constant"sv, "derived"sv, "end"sv, "in"sv, "individual"sv, "inout"sv, "out"sv,
    "private"sv, "protected"sv, "public"sv, "ref"sv, "return"sv, "snapshot"sv, "timeslice"sv,
    "variant"sv, "variation"sv,
};
constexpr std::array kKerMLPrefixWords = {
    "abstract"sv, "composite"sv, "const"sv, "derived"sv, "end"sv, "in"sv, "inout"sv, "member"sv,
    "out"sv, "portion"sv, "private"sv, "protected"sv, "public"sv, "return"sv, "var"sv,
};
// Words that start the special members of behaviour, connection and view bodies.
constexpr std::array kSysMLMemberWords = {
    "accept"sv, "allocate"sv, "assign"sv, "bind"sv,   "connect"sv,    "do"sv,    "else"sv,  "entry"sv,
    "exit"sv,   "expose"sv,   "first"sv,  "for"sv,    "if"sv,         "loop"sv,  "render"sv, "send"sv,
    "terminate"sv, "then"sv,  "transition"sv, "while"sv,
};
// These words only tell isMemberStart that a member begins; atKindKeyword does not accept them as
// kinds.
constexpr std::array kKerMLRelationshipWords = {
    "conjugate"sv,   "conjugation"sv, "disjoining"sv, "disjoint"sv, "featuring"sv,     "inverse"sv,
    "inverting"sv,   "redefinition"sv, "specialization"sv, "subclassifier"sv, "subset"sv, "subtype"sv,
    "typing"sv,
};
// Keywords that may directly follow a kind and still end the head; never
// taken for a misplaced reserved name.
constexpr std::array kHeadWords = {"all"sv, "def"sv, "default"sv, "nonunique"sv, "ordered"sv, "parallel"sv};

// A linear search, so the lists need not stay sorted.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& a, std::string_view w) {
  return std::find(a.begin(), a.end(), w) != a.end();
}

}  // namespace

bool Parser::isPrefixWord(unsigned k) const {
  if (kind(k) != TokenKind::Keyword) return false;
  std::string_view w = spell(at(k));
  return lang_ == Language::KerML ? contains(kKerMLPrefixWords, w) : contains(kSysMLPrefixWords, w);
}

// `not` opens a usage only as `not satisfy`; before anything else it is no kind keyword.
bool Parser::atKindKeyword() const {
  if (kind() != TokenKind::Keyword) return false;
  std::string_view w = spell(pos_);
  if (lang_ == Language::KerML) return contains(kKerMLKinds, w);
  if (w == "not") return isKw("satisfy", 1);
  return contains(kSysMLKinds, w) || contains(kSysMLLeads, w);
}

// Tells whether a token can begin a member. '}' counts too, so a caller that needs a real member
// must rule it out itself, as parseThen does. A bare name does not count, although a usage without
// a keyword may begin with one.
bool Parser::isMemberStart(unsigned k) const {
  TokenKind kd = kind(k);
  if (kd == TokenKind::Comment) return true;
  if (kd == TokenKind::Symbol) {
    std::string_view s = spell(at(k));
    return s == "#" || s == "@" || s == "}";
  }
  if (kd != TokenKind::Keyword) return false;
  std::string_view w = spell(at(k));
  static constexpr std::array common = {"alias"sv,   "comment"sv, "dependency"sv, "doc"sv,      "import"sv,
                                        "library"sv, "package"sv, "rep"sv,        "standard"sv, "filter"sv,
                                        "namespace"sv};
  if (contains(common, w) || isPrefixWord(k)) return true;
  if (lang_ == Language::KerML) return contains(kKerMLKinds, w) || contains(kKerMLRelationshipWords, w);
  return contains(kSysMLKinds, w) || contains(kSysMLLeads, w) || contains(kSysMLMemberWords, w);
}

// Collects modifier words and `#M` metadata in any mix until neither follows. It reports no
// outcome: when a bracket after `end` fails, it returns early and `pre` keeps what was read so
// far.
void Parser::parsePrefixes(Prefixes& pre) {
  while (true) {
    if (isPrefixWord()) {
      TokIdx w = advance();
      pre.words.push_back(w);
      // `end touches [0..*] item x …`, `end w [1] subsets ws feature x …`: a
      // cross feature before the end's own declaration, read and set aside
      // when a kind keyword follows it.
      if (spell(w) == "end" && isName()) {
        // Scans ahead for a kind keyword outside brackets before consuming anything. In `end x :
        // T;` the scan stops at `;` and `x` stays unread as the end's own name.
        unsigned k = 1;
        int nest = 0;
        while (kind(k) != TokenKind::End) {
          if (isSym("[", k)) ++nest;
          else if (isSym("]", k) && nest > 0) --nest;
          else if (nest == 0 && (isSym(";", k) || isSym("{", k) || isSym("}", k) || isSym("=", k) || isSym(":=", k)))
            break;
          else if (nest == 0 && kind(k) == TokenKind::Keyword) {
            std::string_view kw = spell(at(k));
            bool kindWord = lang_ == Language::KerML ? contains(kKerMLKinds, kw) : contains(kSysMLKinds, kw);
            // k is the distance to the kind keyword, and the loop below advances exactly k tokens.
            // In KerML `end w [1] subsets ws feature x`, `feature` is at k = 6, so six tokens are
            // dropped and pos_ rests on `feature`.
            if (kindWord) {
              while (k-- > 0) advance();
              break;
            }
          }
          ++k;
        }
      }
      // `end [0..1] item cart …`: a multiplicity for the other ends, read and set aside.
      if (spell(w) == "end" && isSym("[")) {
        TokIdx open = advance();
        // The bound is not stored, but `ordered` and `nonunique` after the bracket are kept among
        // the prefix words.
        if (!isSym("]") && !parseExpression()) return;
        if (!acceptSym("]")) {
          closerMissing(open, {"']'"});
          return;
        }
        while (isKw("ordered") || isKw("nonunique")) pre.words.push_back(advance());
      }
    } else if (isSym("#") && isName(1)) {
      advance();
      Ref r;
      parseRef(r, false);
      pre.metadata.push_back(std::move(r));
    } else {
      return;
    }
  }
}

// Moves the lists out of `pre`, so whatever a caller needs from them must be read first;
// parseDefinitionOrUsage takes the metadata keyword and `individual` beforehand. It also
// overwrites the lists of `d`, so words found later in the head must be pushed after this call.
void Parser::applyPrefixes(Decl* d, Prefixes& pre) {
  d->prefixWords = std::move(pre.words);
  d->prefixMetadata = std::move(pre.metadata);
}

// Reads `<short> name`, where both parts are optional and an anonymous declaration simply leaves
// them unset. Problems are reported here and do not stop the caller. `d->keyword` and `d->kind`
// must already be set, because they decide which keywords belong to the next part of the head.
void Parser::parseIdentification(Decl* d) {
  if (isSym("<")) {
    advance();
    // A reserved word is accepted as a short name without a report, unlike one used as the name.
    if (isName() || kind() == TokenKind::Keyword) {
      d->shortName = advance();
    } else {
      unexpected({"a short name"});
    }
    if (!acceptSym(">")) unexpected({"'>'"});
  }
  if (isName()) {
    d->name = advance();
    return;
  }
  // `connector from a to b`: the declaration is empty and `from` starts the ends.
  if (isKw("from") && d->keyword == "connector") return;
  // `interface connect [1] w ::> a.p to …`, `allocation allocate [1] a to …`:
  // likewise, even when a multiplicity follows the connecting word.
  if (isKw("connect") && (d->keyword == "connection" || d->keyword == "interface")) return;
  if (isKw("allocate") && d->keyword == "allocation") return;
  if (kind() == TokenKind::Keyword && !contains(kHeadWords, spell(pos_))) {
    // A keyword is taken for a misplaced name only when the token after it could follow a name. In
    // `part state;` the `;` after `state` settles it: the word is reported and still becomes the
    // name, so the rest of the head parses as usual.
    bool endsHead = isSym(";", 1) || isSym("{", 1) || isSym(":", 1) || isSym(":>", 1) || isSym(":>>", 1) ||
                    isSym("::>", 1) || isSym("[", 1) || isSym("=", 1) || isSym(":=", 1) ||
                    (d->kind == DeclKind::Alias && isKw("for", 1)) || (d->kind == DeclKind::Dependency && isKw("from", 1));
    if (endsHead) {
      std::string w(spell(pos_));
      errorAt(pos_, "syntax.reserved-name",
              fmt::format("'{}' is a reserved word; write it as a quoted name '{}'", w, w));
      d->name = advance();
    }
  }
}

// Reads a qualified name or feature chain. On failure it reports nothing, restores pos_ and clears
// `r`, so callers can try another form or word the error themselves.
bool Parser::parseRef(Ref& r, bool allowConjugation, bool allowWildcard) {
  TokIdx start = pos_;
  r.first = pos_;
  if (allowConjugation && isSym("~")) {
    r.conjugated = true;
    advance();
  }
  // `$::` sets only the flag and adds no entry to `seps`, which keeps `seps` one shorter than
  // `segments`.
  if (isSym("$") && isSym("::", 1) && isName(2)) {
    r.global = true;
    advance();
    advance();
  }
  if (!isName()) {
    pos_ = start;
    r = Ref{};
    return false;
  }
  r.segments.push_back(advance());
  while (true) {
    // A separator is consumed only when a name follows it, so the dot in an unfinished `a.` is
    // left unread. `A::B.c` gives the segments A, B, c and the separators ':' and '.'.
    if (isSym("::") && isName(1)) {
      advance();
      r.seps.push_back(':');
      r.segments.push_back(advance());
    } else if (isSym("::") && allowWildcard && (isSym("*", 1) || isSym("**", 1))) {
      advance();
      if (acceptSym("**")) {
        r.suffix = "::**";
      } else {
        advance();
        r.suffix = "::*";
        if (isSym("::") && isSym("**", 1)) {
          advance();
          advance();
          r.suffix = "::*::**";
        }
      }
      break;
    } else if (isSym(".") && isName(1)) {
      advance();
      r.seps.push_back('.');
      r.segments.push_back(advance());
    } else {
      break;
    }
  }
  r.last = pos_ - 1;
  return true;
}

// Each name becomes a Spec of its own that repeats the operator token: `:> A, B` yields two specs
// with the same `opTok`. Only a typing may be conjugated, as in `: ~P`.
bool Parser::parseRefList(std::vector<Spec>& specs, SpecOp op, TokIdx opTok) {
  do {
    Spec s{op, opTok, {}};
    if (!parseRef(s.ref, op == SpecOp::Typing)) {
      unexpected({"a name"});
      return false;
    }
    specs.push_back(std::move(s));
  } while (acceptSym(","));
  return true;
}

// The current token must be '['. `[]` succeeds with both bracket tokens set and `multiplicity`
// left null, so test `multOpen` to learn whether brackets were written.
bool Parser::parseMultiplicity(Decl* d) {
  d->multOpen = advance();  // '['
  if (isSym("]")) {
    d->multClose = advance();
    return true;
  }
  d->multiplicity = parseExpression();
  if (!d->multiplicity) return false;
  if (!isSym("]")) {
    closerMissing(d->multOpen, {"']'", "'..'"});
    return false;
  }
  d->multClose = advance();
  return true;
}

// Loops over the clauses in any order and returns true at the first token that starts none, so a
// head without clauses succeeds. False means that a clause was begun and could not be finished.
bool Parser::parseSpecializations(Decl* d) {
  bool kermlType = lang_ == Language::KerML && contains(kKerMLTypeKinds, std::string_view(d->keyword));
  // `:>` changes meaning with what is declared: `part def A :> B` specialises, `part a :> b`
  // subsets. KerML declarations have no `def` and keep the Usage kind, so there the keyword
  // decides, and `class A :> B` specialises. Both fields must therefore be set before this call.
  bool generalizes = d->kind == DeclKind::Definition || kermlType;
  while (true) {
    TokIdx opTok = pos_;
    SpecOp op;
    if (isSym(":")) {
      op = SpecOp::Typing;
      advance();
    } else if ((isKw("defined") || (isKw("typed") && lang_ == Language::KerML)) && isKw("by", 1)) {
      op = SpecOp::Typing;
      advance();
      advance();
    } else if (isSym(":>")) {
      op = generalizes ? SpecOp::Specializes : SpecOp::Subsets;
      advance();
    } else if (isKw("specializes")) {
      op = SpecOp::Specializes;
      advance();
    } else if (isKw("subsets")) {
      op = SpecOp::Subsets;
      advance();
    } else if (isSym(":>>") || isKw("redefines")) {
      op = SpecOp::Redefines;
      advance();
    } else if (isSym("::>") || isKw("references")) {
      op = SpecOp::References;
      advance();
    } else if (isSym("=>") || isKw("crosses")) {
      op = SpecOp::Crosses;
      advance();
    } else if (lang_ == Language::KerML && (isSym("~") || isKw("conjugates"))) {
      op = SpecOp::Conjugates;
      advance();
    } else if (lang_ == Language::KerML && isKw("disjoint") && isKw("from", 1)) {
      op = SpecOp::Disjoint;
      advance();
      advance();
    } else if (lang_ == Language::KerML && isKw("unions")) {
      op = SpecOp::Unions;
      advance();
    } else if (lang_ == Language::KerML && isKw("intersects")) {
      op = SpecOp::Intersects;
      advance();
    } else if (lang_ == Language::KerML && isKw("differences")) {
      op = SpecOp::Differences;
      advance();
    } else if (lang_ == Language::KerML && isKw("chains")) {
      op = SpecOp::Chains;
      advance();
    } else if (lang_ == Language::KerML && isKw("featured") && isKw("by", 1)) {
      op = SpecOp::FeaturedBy;
      advance();
      advance();
    } else if (lang_ == Language::KerML && isKw("inverse") && isKw("of", 1)) {
      op = SpecOp::Inverse;
      advance();
      advance();
    } else if (isSym("[") && d->multOpen == kNoTok) {
      // Only one multiplicity is taken. A second '[' ends the loop and stays unread for the
      // caller.
      if (!parseMultiplicity(d)) return false;
      continue;
    } else if (isKw("ordered") || isKw("nonunique")) {
      // Suffix words join the prefix words, so that list follows the source order across the head.
      d->prefixWords.push_back(advance());
      continue;
    } else {
      return true;
    }
    if (op == SpecOp::Typing && d->kind == DeclKind::Definition) {
      d->typedDefinition = true;
    }
    if (!parseRefList(d->specs, op, opTok)) return false;
  }
}

// No value is a success; false means that the expression after the operator failed. For `default =
// 5` the operator token is `default`, and the `=` after it is skipped.
bool Parser::parseValue(Decl* d) {
  if (isSym("=") || isSym(":=")) {
    d->valueOp = advance();
  } else if (isKw("default")) {
    d->valueOp = advance();
    if (!acceptSym("=")) acceptSym(":=");
  } else {
    return true;
  }
  d->value = parseExpression();
  return d->value != nullptr;
}

// Reads a head strictly in source order: kind phrase, `def`, ends or name, specialisations, value,
// connector part, body. Later steps test what earlier ones stored in `d`, above all `keyword` and
// `kind`. Each failure goes through recoverHead and still returns the node, and parseStateAction
// relies on that by using the result without a null test.
Decl* Parser::parseDefinitionOrUsage(Prefixes& pre, Decl*) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  bool extended = isKw("def") && !pre.metadata.empty();
  std::string extendedKeyword;
  if (extended) {
    // The last metadata prefix names the kind by its last segment: `#Pkg::Safety def X` gets the
    // keyword "#Safety". parsePrefixes stores a reference only after seeing a name, so `segments`
    // is not empty here.
    const Ref& k = pre.metadata.back();
    extendedKeyword = "#" + std::string(spell(k.segments.back()));
  }
  bool individual = pre.has(*this, "individual");
  applyPrefixes(d, pre);
  d->kindTok = pos_;
  bool referenceForm = false;  // `perform x`, `exhibit x` …: the target is a reference
  std::string kw;
  if (isKw("def")) {
    // `individual def X` has no kind keyword of its own and counts as an occurrence definition.
    kw = extended ? extendedKeyword : individual ? "occurrence" : "";
    if (kw.empty()) {
      unexpected({"a definition keyword"});
      recoverHead(d);
      return d;
    }
  } else {
    std::string_view w = spell(advance());
    // Handles an optional second keyword. `perform action x` declares x, while `perform x` refers
    // to an existing x; both get the keyword "perform action", and referenceForm alone holds the
    // difference.
    auto optional = [&](std::string_view second, std::string phrase) {
      referenceForm = !acceptKw(second);
      kw = std::move(phrase);
    };
    if (w == "use") {
      if (!acceptKw("case")) {
        unexpected({"'case'"});
        recoverHead(d);
        return d;
      }
      kw = "use case";
    } else if (w == "assoc" && lang_ == Language::KerML && isKw("struct")) {
      advance();
      kw = "assoc struct";
    } else if (w == "succession") {
      kw = acceptKw("flow") ? "succession flow" : "succession";
    } else if (w == "event") {
      optional("occurrence", "event occurrence");
    } else if (w == "perform") {
      optional("action", "perform action");
    } else if (w == "exhibit") {
      optional("state", "exhibit state");
    } else if (w == "include") {
      // Both words are checked before either is consumed, so a lone `use` stays in place.
      if (isKw("use") && isKw("case", 1)) {
        advance();
        advance();
        kw = "include use case";
      } else {
        kw = "include use case";
        referenceForm = true;
      }
    } else if (w == "satisfy") {
      optional("requirement", "satisfy requirement");
    } else if (w == "verify") {
      optional("requirement", "verify requirement");
    } else if (w == "not") {  // `not satisfy r by p;`
      // The token just consumed is `not`, and atKindKeyword accepts it only before `satisfy`,
      // which the next advance() skips.
      d->prefixWords.push_back(pos_ - 1);
      advance();
      optional("requirement", "satisfy requirement");
    } else if (w == "assert") {
      if (isKw("not")) d->prefixWords.push_back(advance());
      if (acceptKw("satisfy")) {
        optional("requirement", "satisfy requirement");
      } else {
        optional("constraint", "assert constraint");
      }
    } else if (w == "require" || w == "assume" || w == "frame") {
      // The lead word is kept because the keyword alone loses it: `require constraint c` and a
      // plain `constraint c` both end up as "constraint". The leadForm test further down tells
      // them apart by these prefix words.
      d->prefixWords.push_back(pos_ - 1);
      if (w == "frame") optional("concern", "concern");
      else optional("constraint", w == "assume" ? "assumption" : "constraint");
    } else {
      kw = std::string(w);
    }
  }
  d->keyword = kw;
  // `def` makes a definition only where a declaration is possible. After a reference form it stays
  // unread and is reported below.
  if (isKw("def") && !referenceForm && lang_ == Language::SysML) {
    d->kind = DeclKind::Definition;
    advance();
  }
  // `assume #goal constraint c;`: metadata between the lead word and the kind.
  while (isSym("#") && isName(1) && !d->prefixWords.empty()) {
    advance();
    Ref r;
    parseRef(r, false);
    d->prefixMetadata.push_back(std::move(r));
    // Without `constraint` right after `assume`, referenceForm is already true here. In `assume
    // #goal constraint c` the keyword turns up after the metadata and resets it, so c is declared;
    // in `assume #goal c` it stays true and c is a reference.
    if (kw == "assumption" || kw == "constraint") referenceForm = !acceptKw("constraint") && referenceForm;
  }
  if (d->kind == DeclKind::Usage) {
    // KerML sufficient types and features: `class all C`, `connector all c …`.
    if (isKw("all")) d->prefixWords.push_back(advance());
    // This must come before the identification: in `flow a.p to b.q`, parseIdentification would
    // take `a` as the name of the flow.
    if (int ends = parseEndsInsteadOfDeclaration(d); ends != 0) {
      if (ends > 0) parseBody(d);
      else recoverHead(d);
      return d;
    }
  }
  // `verify requirement Pkg::R;`, `include use case Pkg::T;`: with the
  // second keyword a qualified name or chain still names what is referenced.
  bool leadForm = kw == "perform action" || kw == "exhibit state" || kw == "include use case" ||
                  kw == "satisfy requirement" || kw == "verify requirement" || kw == "assert constraint" ||
                  kw == "event occurrence" || kw == "assumption" ||
                  (kw == "constraint" && !d->prefixWords.empty()) || (kw == "concern" && !d->prefixWords.empty());
  if (leadForm && !referenceForm && isName() && (isSym("::", 1) || isSym(".", 1))) referenceForm = true;
  // A reference form may lack a name, as in `assert { … }`. It then goes through
  // parseIdentification and stays anonymous.
  if (referenceForm && isName()) {
    if (!parseRef(d->target, false)) {
      unexpected({"a name"});
      recoverHead(d);
      return d;
    }
  } else {
    // `inv true i { … }`, `inv false j { … }`: whether the invariant holds or
    // is negated comes before its name.
    if (lang_ == Language::KerML && kw == "inv" && (isKw("true") || isKw("false"))) advance();
    parseIdentification(d);
  }
  if (d->kind == DeclKind::Usage && isKw("def") && lang_ == Language::SysML) {
    // `machine` has already been read as the name, so both names are cleared and the
    // identification is read again after `def`. The kind changes first, so that a following `:>`
    // is read as specialisation.
    if (d->keyword == "state" && d->name != kNoTok && spell(d->name) == "machine") {
      // `state machine def X` is not the language; read it as `state def X`.
      std::string x = isName(1) ? std::string(spell(at(1))) : std::string("X");
      errorAt(pos_, "syntax.unexpected", fmt::format("'state machine def' is not SysML; write 'state def {}'", x));
      advance();
      d->kind = DeclKind::Definition;
      d->name = kNoTok;
      d->shortName = kNoTok;
      parseIdentification(d);
    } else {
      unexpected({"';'", "'{'", "':'"});
      recoverHead(d);
      return d;
    }
  }
  if (!parseSpecializations(d)) {
    recoverHead(d);
    return d;
  }
  if (isKw("parallel")) d->prefixWords.push_back(advance());
  // A SysML definition takes no value, so an `=` after its head is not consumed here.
  if (d->kind == DeclKind::Usage || lang_ == Language::KerML) {
    if (!parseValue(d)) {
      recoverHead(d);
      return d;
    }
  }
  if (d->kind == DeclKind::Usage) {
    // The connecting word follows the whole declaration, as in `connection c : C connect a to b`,
    // so this runs once the specialisations and the value are done.
    if (!parseConnectorTail(d)) {
      recoverHead(d);
      return d;
    }
    // `action trigger accept s : S via p;`, `action a if c { … }`.
    if (d->keyword == "action" && isActionNodeKeyword()) {
      // Recorded before the call, because parseActionNode consumes the word and overwrites
      // `d->keyword` with it.
      bool structured = isKw("if") || isKw("while") || isKw("loop") || isKw("for");
      if (!parseActionNode(d, false)) {
        recoverHead(d);
        return d;
      }
      // These forms have already read their own braces inside parseActionNode. An `accept` or
      // `send` has not, and goes on to parseBody below.
      if (structured) return d;
    }
  }
  if (d->keyword == "verify requirement" && isKw("by")) {
    // `verify r by x;` is not the language; report it and read `verify r;`.
    errorAt(pos_, "syntax.unexpected", "'verify' has no 'by' clause; satisfy is written 'satisfy R by x'");
    advance();
    Ref ignored;
    parseRef(ignored, false);
  }
  if (d->keyword == "satisfy requirement" && acceptKw("by")) {
    Ref by;
    if (!parseRef(by, false)) {
      unexpected({"a name"});
      recoverHead(d);
      return d;
    }
    // The satisfying element goes into `suppliers`, while the requirement stays in `target` or the
    // name.
    d->suppliers.push_back(std::move(by));
  }
  parseBody(d);
  return d;
}

// Reads a usage whose head begins with its name or a clause; `keyword` is supplied by the caller
// and stored as given.
Decl* Parser::parseKeywordlessUsage(Prefixes& pre, std::string keyword) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->keyword = std::move(keyword);
  // `variant x;` and `variant a::b;` name the variant by reference.
  bool variantRef = false;
  // `variant` is looked up in `d`, because applyPrefixes has emptied `pre` by now.
  for (TokIdx w : d->prefixWords) variantRef = variantRef || spell(w) == "variant";
  if (variantRef && isName()) {
    parseRef(d->target, false);
  } else {
    parseIdentification(d);
  }
  if (d->name != kNoTok && spell(d->name) == "association" && isKw("def") && d->specs.empty()) {
    // `association def X` is not SysML; report it and read `connection def X`.
    std::string x = isName(1) ? std::string(spell(at(1))) : std::string("X");
    errorAt(pos_, "syntax.unexpected", fmt::format("'association def' is not SysML; use 'connection def {}'", x));
    d->kind = DeclKind::Definition;
    d->keyword = "connection";
    // The order matters: the word `association` was read as the name, so its token moves to
    // `kindTok` before `name` is cleared for the identification that follows `def`.
    d->kindTok = d->name;
    d->name = kNoTok;
    advance();
    parseIdentification(d);
  }
  if (!parseSpecializations(d) || !parseValue(d)) {
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
