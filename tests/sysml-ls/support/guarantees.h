#pragma once
// The publication guarantees, checked over a transcript: what the client
// wrote (notifications and requests, in order) against what the server
// wrote (publishes and responses, in order). Only counts and order decide,
// never time:
// - G1: every didOpen/didChange gets a publish for its URI after it; later
//   changes of the same batch may share it; a document closed again within
//   the batch may get none;
// - G2: a publish carries the newest version received before it, and its
//   diagnostics fit that text (its syntax diagnostics, and the test's own
//   expectation when it gives one);
// - G3: no publish for a URI that is not open (retained, forgotten, library,
//   never opened), and none that only a didClose could have caused;
// - G4: a publish that no open or change of its own document asked for
//   carries a list that differs from the last one published for it;
// - G5: a publish owed for notifications before a request comes before that
//   request's response;
// - G7: a failed analysis publishes the text's syntax diagnostics plus one
//   warning "internal.analysis-failed", and every request is answered.
//
// The client cannot see how the server splits its input into drained
// batches. What it knows is that every request is answered only after a
// flush, so a "batch" here is everything written between two answered
// requests, and the publishes written between their two responses are the
// ones that batch caused.
#include <functional>
#include <string>
#include <vector>

#include "transcript/transcript.h"

namespace sysmlls::testing {

struct GuaranteeViolation {
  std::string guarantee;  // "G1" .. "G7"
  // Which stream `frame` indexes: the client's messages or the server's frames.
  bool clientFrame = false;
  size_t frame = 0;
  std::string what;
};

struct GuaranteeOptions {
  // The server's output was read to its end, so the notifications after the
  // last answered request are owed their publishes too.
  bool outputEnded = false;
  // G2: every publish holds exactly the syntax diagnostics of the text it
  // stands for, as the parser gives them here.
  bool syntaxOfText = true;
  // G2, the test's own expectation: why `diagnostics` do not fit `text`, or
  // "" when they do.
  std::function<std::string(const std::string& uri, const std::string& text, const Json& diagnostics)> reflects;
};

std::vector<GuaranteeViolation> checkGuarantees(const std::vector<Json>& sent, const std::vector<Json>& received,
                                                const GuaranteeOptions& options = {});

// One line per violation: "G4 at server frame 17: ...".
std::string describe(const std::vector<GuaranteeViolation>& violations);

// Fences what was written with a state request (unless the output already
// ended), then checks the whole transcript and fails the test with every
// violation found.
void expectGuarantees(Transcript& t, GuaranteeOptions options = {});

}  // namespace sysmlls::testing
