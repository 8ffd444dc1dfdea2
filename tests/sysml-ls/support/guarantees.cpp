/*
 * Replays a recorded client and server conversation and reports each place where the published
 * diagnostics break one of the rules labelled G1 to G5 and G7. Requests are first paired with
 * their responses, and the pairs cut both recordings into batches. For every batch the document
 * notifications are applied to a simulated store, which yields the states each document passes
 * through, and each publish is then matched to one of those states. The store and the last
 * published lists carry over from batch to batch, so batches must be checked in order. A
 * test-facing wrapper closes the conversation with one more request and turns the violations into
 * a test failure.
 */
#include "support/guarantees.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/document_store.h"

namespace sysmlls::testing {

namespace {

constexpr std::string_view kPublish = "textDocument/publishDiagnostics";
constexpr std::string_view kLibraryScheme = "sysml-ls-library:";
constexpr std::string_view kFailedCode = "internal.analysis-failed";
constexpr std::string_view kFailedPrefix = "sysml-ls could not complete the analysis of this file: ";

// The replace handler substitutes invalid UTF-8 instead of throwing, so a malformed message can
// still be compared and quoted in a report.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A missing or non-string method gives the empty string, which equals none of the names compared
// here.
std::string method(const Json& m) {
  const auto it = m.find("method");
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// In JSON-RPC a notification has a method but no id, so it is neither a request nor a response by
// these tests.
bool isRequest(const Json& m) { return m.contains("id") && m.contains("method"); }
bool isResponse(const Json& m) { return m.contains("id") && !m.contains("method"); }
// Requiring an object here lets callers index "params" on a const message, where nlohmann's
// operator[] must not be given an absent key.
bool isPublish(const Json& m) { return method(m) == kPublish && m.contains("params") && m["params"].is_object(); }

std::string stringAt(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing version reads as 0, so a publish without a version matches a state whose notification
// carried version 0 or none.
int64_t versionAt(const Json& j) {
  const auto it = j.find("version");
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// A diagnostic as the guarantees compare it: range, severity, code, message
// and data.
std::string projected(const Json& d) {
  // Keys are copied in the fixed order of this list, so the order of the diagnostic's own
  // top-level keys cannot affect the comparison, and fields outside the list are ignored.
  Json out = Json::object();
  for (const char* key : {"range", "severity", "code", "message", "data"}) {
    if (d.is_object() && d.contains(key)) out[key] = d[key];
  }
  return dump(out);
}

// A list as a multiset: reordering the same diagnostics changes nothing.
std::vector<std::string> projectedList(const Json& diagnostics) {
  // Anything but an array gives the same empty result as an empty array.
  std::vector<std::string> out;
  if (diagnostics.is_array()) {
    for (const Json& d : diagnostics) out.push_back(projected(d));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isFailureWarning(const Json& d) { return d.is_object() && stringAt(d, "code") == kFailedCode; }

enum class Kind { Open, Change, Close, Forget, Other };

// The message pointer refers into the list of sent messages, which must outlive the event. A
// Forget event fills the list of URIs instead of the single one.
struct Event {
  size_t frame = 0;
  Kind kind = Kind::Other;
  std::string uri;
  int64_t version = 0;
  const Json* message = nullptr;
  std::vector<std::string> forgotten;
};

// Whatever does not change the store comes back as Kind::Other, including requests and
// notifications with malformed params; the caller skips these entirely.
Event readEvent(size_t frame, const Json& m) {
  Event e;
  e.frame = frame;
  e.message = &m;
  if (isRequest(m) || !m.contains("params") || !m["params"].is_object()) return e;
  const Json& params = m["params"];
  const std::string name = method(m);
  const Json doc = params.value("textDocument", Json::object());
  if (name == "textDocument/didOpen" || name == "textDocument/didChange" || name == "textDocument/didClose") {
    if (!doc.is_object() || stringAt(doc, "uri").empty()) return e;
    e.uri = stringAt(doc, "uri");
    e.version = versionAt(doc);
    e.kind = name == "textDocument/didOpen"     ? Kind::Open
             : name == "textDocument/didChange" ? Kind::Change
                                                : Kind::Close;
    if (e.kind == Kind::Open && !doc.contains("text")) e.kind = Kind::Other;  // the server ignores it
    if (e.kind == Kind::Change && !(params.contains("contentChanges") && params["contentChanges"].is_array())) {
      e.kind = Kind::Other;
    }
    return e;
  }
  // Type 3 is "Deleted" in the Language Server Protocol. A message reporting just created or
  // changed files stays Other, so it cannot later count as the cause of a publish.
  if (name == "workspace/didChangeWatchedFiles" && params.contains("changes") && params["changes"].is_array()) {
    for (const Json& c : params["changes"]) {
      if (c.is_object() && c.value("type", Json()) == 3 && !stringAt(c, "uri").empty()) {
        e.forgotten.push_back(stringAt(c, "uri"));
      }
    }
    if (!e.forgotten.empty()) e.kind = Kind::Forget;
  }
  return e;
}

// What the server's store holds for one URI.
struct Doc {
  bool open = false;
  bool stored = false;  // open or retained
  bool everOpened = false;
  bool forgotten = false;
  int64_t version = 0;
  // No value means the text is unknown, and the content checks that need a text are then skipped.
  std::optional<std::string> text;
};

// Applies the changes in order, each to the result of the one before, starting from the stored
// text or from an empty one when nothing is stored. A change with a usable start and end edits in
// place; any other replaces the whole text. An unknown text stays unknown through range edits
// until a full replacement: unknown, then a range edit, then a full "ab" ends as "ab".
std::optional<std::string> textAfterChange(const Doc& doc, const Json& changes) {
  std::optional<std::string> text = doc.stored ? doc.text : std::optional<std::string>(std::string());
  for (const Json& c : changes) {
    if (!c.is_object() || !c.contains("text") || !c["text"].is_string()) continue;
    const std::string replacement = c["text"].get<std::string>();
    const Json range = c.value("range", Json());
    auto position = [&](const char* key) -> std::optional<text::Position> {
      const Json p = range.is_object() ? range.value(key, Json()) : Json();
      if (!p.is_object() || !p.value("line", Json()).is_number_integer() ||
          !p.value("character", Json()).is_number_integer()) {
        return std::nullopt;
      }
      return text::Position{p["line"].get<int64_t>(), p["character"].get<int64_t>()};
    };
    const auto start = position("start"), end = position("end");
    if (start && end) {
      if (text) text::applyRangeChange(*text, *start, *end, replacement);
    } else {
      text = replacement;
    }
  }
  return text;
}

// One state of a document that a publish within a batch may stand for: the
// state it entered the batch with, or one its own open or change produced.
struct State {
  bool event = false;  // produced by an open or change in this batch
  size_t frame = 0;    // that message
  int64_t version = 0;
  std::optional<std::string> text;
  bool owed = false;  // G1: the document is still open at the end of the batch
};

// Both frames belong to no batch themselves; batches are the stretches between them.
struct Boundary {
  size_t client = 0;  // the answered request
  size_t server = 0;  // its response
  std::string method;
};

// Keeps references to both recordings and the options, so these must outlive it. An instance is
// good for one run, since the run moves the violations out and leaves the document state changed.
class Checker {
 public:
  Checker(const std::vector<Json>& sent, const std::vector<Json>& received, const GuaranteeOptions& options)
      : sent_(sent), received_(received), options_(options) {}

  // With n boundaries there are n + 1 batches, as half-open ranges. If the requests at client
  // frames 2 and 5 are answered at server frames 1 and 4, the batches pair client 0-1 with server
  // 0, client 3-4 with server 2-3, and client 6 onwards with server 5 onwards.
  std::vector<GuaranteeViolation> run() {
    findBoundaries();
    bool initialized = false;
    for (size_t j = 0; j <= boundaries_.size(); ++j) {
      const size_t clientFrom = j == 0 ? 0 : boundaries_[j - 1].client + 1;
      const size_t clientTo = j < boundaries_.size() ? boundaries_[j].client : sent_.size();
      const size_t serverFrom = j == 0 ? 0 : boundaries_[j - 1].server + 1;
      const size_t serverTo = j < boundaries_.size() ? boundaries_[j].server : received_.size();
      // Document notifications sent before the answer to "initialize" are left out of the
      // simulation, so the flag turns on with the batch that follows it.
      if (j > 0 && boundaries_[j - 1].method == "initialize") initialized = true;
      // The last batch has no closing response. Its missing publishes count as violations if the
      // output has ended, as otherwise they might still arrive; SIZE_MAX marks the absent
      // boundary.
      batch(clientFrom, clientTo, serverFrom, serverTo, initialized,
            j < boundaries_.size() || options_.outputEnded, j < boundaries_.size() ? j : SIZE_MAX);
    }
    return std::move(violations_);
  }

 private:
  // The flag tells which recording the frame number indexes: true for sent messages, false for
  // received ones.
  void fail(const char* guarantee, bool clientFrame, size_t frame, std::string what) {
    violations_.push_back({guarantee, clientFrame, frame, std::move(what)});
  }

  // The requests answered, in order. A request left unanswered while a later
  // one was answered means the server skipped it.
  void findBoundaries() {
    // The search for a response resumes after the last one found, so answers must come in request
    // order. For requests 1 and 2 answered as 2, 1, request 1 matches the second frame and request
    // 2 then counts as unanswered.
    size_t from = 0;
    bool exited = false;
    // No std::optional here: g++ -O2 takes its value for uninitialised.
    constexpr size_t kNone = SIZE_MAX;
    size_t unanswered = kNone;
    for (size_t i = 0; i < sent_.size(); ++i) {
      const Json& m = sent_[i];
      if (method(m) == "exit" && !m.contains("id")) exited = true;
      if (!isRequest(m)) continue;
      size_t k = from;
      while (k < received_.size() && !(isResponse(received_[k]) && received_[k]["id"] == m["id"])) ++k;
      if (k == received_.size()) {
        // The first of several unanswered requests is remembered, and one sent after "exit" is
        // owed no answer. An unanswered request makes no boundary, so its notifications fall into
        // the batch of the next answered one.
        if (!exited && unanswered == kNone) unanswered = i;
        continue;
      }
      if (unanswered != kNone) {
        fail("G7", true, unanswered,
             fmt::format("request {} was never answered, but the later request {} was", dump(sent_[unanswered]["id"]),
                         dump(m["id"])));
        unanswered = kNone;
      }
      boundaries_.push_back({i, k, method(m)});
      from = k + 1;
    }
    if (unanswered != kNone && options_.outputEnded) {
      fail("G7", true, unanswered,
           fmt::format("request {} was never answered before the output ended", dump(sent_[unanswered]["id"])));
    }
  }

  // Words the G3 report. It reads the store as it was when the batch began, and needs no "open"
  // case because an open document enters the batch with a state and so is not reported there.
  std::string stateOf(const std::string& uri) const {
    if (uri.starts_with(kLibraryScheme)) return "a library document";
    const auto it = docs_.find(uri);
    if (it == docs_.end() || !it->second.everOpened) return "never opened";
    if (it->second.forgotten) return "forgotten";
    return "closed (retained)";
  }

  // The text's syntax diagnostics, or null when the parser fails on it here
  // too (the server then has none to publish either).
  const Json& syntaxOf(const std::string& uri, const std::string& text) {
    // The URI is part of the key because it decides the language the text is parsed as.
    const std::string key = uri + '\n' + text;
    auto it = syntax_.find(key);
    if (it == syntax_.end()) {
      Json diagnostics;
      try {
        auto parsed = analysis::parseDocument(uri, analysis::languageForUri(uri), text);
        diagnostics = analysis::syntaxDiagnostics(*parsed);
      } catch (...) {
        // The null is cached like a result, so a text that fails is not parsed again.
        diagnostics = nullptr;
      }
      it = syntax_.emplace(key, std::move(diagnostics)).first;
    }
    // The reference stays valid after later insertions, because std::map does not move its
    // elements.
    return it->second;
  }

  // G2 and G7: the diagnostics fit the text the publish stands for.
  void checkContent(size_t at, const std::string& uri, const State& state, const Json& diagnostics) {
    // Failure warnings are set apart first, because they decide how strict the comparison is. With
    // one present the remaining diagnostics must equal the syntax diagnostics exactly; without
    // one, further diagnostics may appear as long as they are not errors.
    size_t failures = 0;
    Json rest = Json::array();
    for (const Json& d : diagnostics) {
      if (!isFailureWarning(d)) {
        rest.push_back(d);
        continue;
      }
      ++failures;
      if (d.value("severity", Json()) != 2 || !stringAt(d, "message").starts_with(kFailedPrefix)) {
        fail("G7", false, at, "the failed-analysis warning is not a severity-2 \"" + std::string(kFailedPrefix) +
                                  "...\" warning: " + dump(d));
      }
    }
    if (failures > 1) fail("G7", false, at, fmt::format("{} failed-analysis warnings in one publish", failures));
    if (!state.text) return;
    if (options_.syntaxOfText && !syntaxOf(uri, *state.text).is_null()) {
      const auto want = projectedList(syntaxOf(uri, *state.text));
      const auto got = projectedList(rest);
      if (failures > 0) {
        if (got != want) {
          fail("G7", false, at,
               fmt::format("a failed analysis must publish exactly the syntax diagnostics of version {} ({}) "
                           "beside its warning; got {}",
                           state.version, want.size(), got.size()));
        }
      } else {
        // Each match is erased, so duplicates count: a syntax diagnostic expected twice must be
        // published twice.
        std::multiset<std::string> have(got.begin(), got.end());
        for (const std::string& d : want) {
          auto hit = have.find(d);
          if (hit == have.end()) {
            fail("G2", false, at,
                 fmt::format("the syntax diagnostic {} of version {} of {} is missing", d, state.version, uri));
            return;
          }
          have.erase(hit);
        }
        // Severity 1 is an error in the protocol. Errors must come from the syntax diagnostics of
        // this text, while lower severities may be added by other analysis.
        for (const Json& d : rest) {
          if (d.value("severity", Json()) == 1 &&
              std::find(want.begin(), want.end(), projected(d)) == want.end()) {
            fail("G2", false, at,
                 fmt::format("the error {} is not one of the text of version {} of {}", projected(d), state.version,
                             uri));
            return;
          }
        }
      }
    }
    // The caller's own check gets the full list, failure warnings included, and answers with an
    // empty string when satisfied.
    if (options_.reflects) {
      if (std::string why = options_.reflects(uri, *state.text, diagnostics); !why.empty()) {
        fail("G2", false, at,
             fmt::format("the publish does not reflect version {} of {}: {}", state.version, uri, why));
      }
    }
  }

  // Works in three passes that depend on each other: build the states from the client's
  // notifications, match the publishes to them, then look for states that were owed a publish and
  // got none.
  void batch(size_t clientFrom, size_t clientTo, size_t serverFrom, size_t serverTo, bool initialized, bool closed,
             size_t boundary) {
    // The states each document passes through in this batch, as the server
    // applies the notifications in order.
    std::map<std::string, std::vector<State>> states;
    std::map<std::string, size_t> firstClose;
    std::vector<size_t> documentEvents;
    // The notifications are applied to a copy, so the reports made while matching still see the
    // store as it was before the batch.
    std::map<std::string, Doc> sim = docs_;
    for (const auto& [uri, doc] : docs_) {
      // The state a document enters with permits a publish but does not demand one, hence neither
      // event nor owed is set.
      if (doc.open) states[uri].push_back(State{false, SIZE_MAX, doc.version, doc.text, false});
    }
    for (size_t i = clientFrom; i < clientTo && initialized; ++i) {
      const Event e = readEvent(i, sent_[i]);
      if (e.kind == Kind::Other) continue;
      // Forget events and closes of documents that are not open are recorded too, as possible
      // causes of a publish for another document.
      documentEvents.push_back(i);
      if (e.kind == Kind::Forget) {
        for (const std::string& uri : e.forgotten) {
          Doc& d = sim[uri];
          // A deletion drops a closed document's retained text; an open document keeps its state.
          if (d.stored && !d.open) {
            d.stored = false;
            d.forgotten = true;
            d.text.reset();
          }
        }
        continue;
      }
      Doc& d = sim[e.uri];
      if (e.kind == Kind::Close) {
        if (!d.open) continue;
        d.open = false;
        if (!firstClose.count(e.uri)) firstClose[e.uri] = i;
        // A close cancels the publishes still due, but the states stay in the list so that a
        // publish sent before the close can be matched. Reopening later adds a new state that is
        // owed again.
        for (State& s : states[e.uri]) s.owed = false;
        continue;
      }
      const Json& params = (*e.message)["params"];
      std::optional<std::string> text;
      if (e.kind == Kind::Open) {
        const Json t = params["textDocument"].value("text", Json());
        if (t.is_string()) text = t.get<std::string>();
      } else {
        text = textAfterChange(d, params["contentChanges"]);
      }
      // A change marks the document open just as an open does, even if it was closed before, with
      // the retained text as its base.
      d.open = d.stored = d.everOpened = true;
      d.forgotten = false;
      d.version = e.version;
      d.text = text;
      states[e.uri].push_back(State{true, i, e.version, text, true});
    }

    // Each publish stands for the earliest state of its document, at or
    // after the one the previous publish stood for, that has its version.
    std::map<std::string, size_t> cursor;
    for (size_t s = serverFrom; s < serverTo; ++s) {
      if (!isPublish(received_[s])) continue;
      const Json& params = received_[s]["params"];
      const std::string uri = stringAt(params, "uri");
      const int64_t version = versionAt(params);
      const Json diagnostics = params.value("diagnostics", Json::array());
      const auto list = projectedList(diagnostics);
      // The lookup may create an empty entry for an unknown URI; the later pass over owed states
      // finds nothing in it.
      auto& candidates = states[uri];
      if (uri.starts_with(kLibraryScheme) || candidates.empty()) {
        fail("G3", false, s, fmt::format("a publish for {}, which is {}", uri, stateOf(uri)));
        continue;
      }
      const bool first = !cursor.count(uri);
      const size_t from = first ? 0 : cursor[uri];
      // The search starts at the current state, not after it, so a repeated version matches the
      // same state again. With versions 1, 2, 3 a publish for 3 moves the cursor to index 2, and a
      // following one for 2 is found just among the older states and reported as out of order.
      size_t k = from;
      while (k < candidates.size() && candidates[k].version != version) ++k;
      if (k == candidates.size()) {
        bool older = false;
        for (size_t e = 0; e < from; ++e) older = older || candidates[e].version == version;
        fail("G2", false, s,
             older ? fmt::format("version {} of {} is published after a newer version", version, uri)
                   : fmt::format("version {} of {} is published, but the newest received is {}", version, uri,
                                 candidates.back().version));
        // The list is recorded although the version was wrong, so the next repetition check
        // compares with what the client last received.
        lastList_[uri] = list;
        continue;
      }
      const State& state = candidates[k];
      // True for the first publish to reach a state made by an open or change. Such a publish is
      // due even when its list equals the previous one: version 2 may repeat the empty list of
      // version 1, but a second identical publish for version 2 is a G4 violation.
      const bool owedByItsOwn = state.event && (first || k > cursor[uri]);
      if (!state.event) {
        // Only another document's notification can change the list of a
        // document that received nothing itself.
        const size_t closedAt = firstClose.count(uri) ? firstClose[uri] : SIZE_MAX;
        // Events from the document's own first close onwards do not count. With the close at frame
        // 6, another document's change at frame 4 is a cause but one at frame 8 is not; without a
        // close, any document event in the batch will do.
        const bool caused = std::any_of(documentEvents.begin(), documentEvents.end(),
                                        [&](size_t f) { return f < closedAt; });
        if (!caused) {
          if (closedAt != SIZE_MAX) {
            fail("G3", false, s, fmt::format("a publish for {} that only its didClose (client frame {}) preceded",
                                             uri, closedAt));
          } else {
            fail("G5", false, s,
                 fmt::format("a publish for {} although nothing was received since the last response: it was due "
                             "before that response",
                             uri));
          }
        }
      }
      if (!owedByItsOwn) {
        const auto last = lastList_.find(uri);
        if (last != lastList_.end() && last->second == list) {
          fail("G4", false, s,
               fmt::format("{} is published again with the list it was last published with ({} diagnostics)", uri,
                           list.size()));
        }
      }
      checkContent(s, uri, state, diagnostics);
      cursor[uri] = k;
      lastList_[uri] = list;
    }

    // G1, and G5 where the owed publish came after the response.
    if (closed) {
      for (const auto& [uri, candidates] : states) {
        for (size_t k = 0; k < candidates.size(); ++k) {
          const State& state = candidates[k];
          if (!state.event || !state.owed) continue;
          // A publish for a later state also settles the earlier ones, so after changes to
          // versions 2, 3 and 4 a single publish for 4 is enough.
          if (cursor.count(uri) && cursor[uri] >= k) continue;
          const int64_t newest = candidates.back().version;
          bool late = false;
          // Looks beyond the batch for the newest version, to tell a publish that came too late
          // (G5) from one that did not come (G1).
          for (size_t s = serverTo; s < received_.size() && !late; ++s) {
            late = isPublish(received_[s]) && stringAt(received_[s]["params"], "uri") == uri &&
                   versionAt(received_[s]["params"]) == newest;
          }
          const std::string what = fmt::format("{} version {}", method(sent_[state.frame]), state.version);
          // The boundary index is valid here: the last batch reaches to the end of the received
          // messages, so the search above has nothing to scan and cannot report lateness when
          // there is no boundary.
          if (late) {
            fail("G5", true, state.frame,
                 fmt::format("the publish owed for {} of {} came after the response to request {}", what, uri,
                             dump(sent_[boundaries_[boundary].client]["id"])));
          } else if (boundary != SIZE_MAX) {
            fail("G1", true, state.frame,
                 fmt::format("no publish for {} of {} before the response to request {}", what, uri,
                             dump(sent_[boundaries_[boundary].client]["id"])));
          } else {
            fail("G1", true, state.frame, fmt::format("no publish for {} of {} before the output ended", what, uri));
          }
        }
      }
    }

    // A document that ends the batch closed loses its last list, so a later reopening is not
    // compared with what was published before the close.
    for (const auto& [uri, doc] : sim) {
      if (!doc.open) lastList_.erase(uri);
    }
    // Committed last, because the matching above reads the old store.
    docs_ = std::move(sim);
  }

  const std::vector<Json>& sent_;
  const std::vector<Json>& received_;
  const GuaranteeOptions& options_;
  std::vector<Boundary> boundaries_;
  std::map<std::string, Doc> docs_;
  // Sorted, projected diagnostics of the latest publish for each URI, kept across batches for the
  // repetition check.
  std::map<std::string, std::vector<std::string>> lastList_;
  std::map<std::string, Json> syntax_;
  std::vector<GuaranteeViolation> violations_;
};

}  // namespace

std::vector<GuaranteeViolation> checkGuarantees(const std::vector<Json>& sent, const std::vector<Json>& received,
                                                const GuaranteeOptions& options) {
  return Checker(sent, received, options).run();
}

// Gives one line per violation, and an empty string when there are none.
std::string describe(const std::vector<GuaranteeViolation>& violations) {
  std::string out;
  for (const GuaranteeViolation& v : violations) {
    out += fmt::format("{} at {} frame {}: {}\n", v.guarantee, v.clientFrame ? "client" : "server", v.frame, v.what);
  }
  return out;
}

void expectGuarantees(Transcript& t, GuaranteeOptions options) {
  const bool exited = std::any_of(t.sent().begin(), t.sent().end(),
                                  [](const Json& m) { return method(m) == "exit" && !m.contains("id"); });
  // The answer to this extra request closes the last batch, so publishes owed for the latest
  // notifications can be demanded. It must come before the recordings are read below, and is left
  // out once the output has ended or "exit" was sent.
  if (!t.outputEnded() && !exited) t.call("sysml-ls/state");
  // Overrides whatever the caller set, since the transcript knows whether more output can come.
  options.outputEnded = t.outputEnded();
  const auto violations = checkGuarantees(t.sent(), t.frames(), options);
  EXPECT_TRUE(violations.empty()) << describe(violations);
}

}  // namespace sysmlls::testing
