#pragma once
// How JSON endpoints answer: the content type first, then one JSON value and
// a newline, with < > & escaped inside strings.
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "server/http/http.h"

namespace kavor::handlers {

// Sets "Content-Type: application/json".
void setJSONContentType(server::Response& res);

// Writes `status` and `value` (compact, escaped, final newline). Sets
// "application/json" unless the endpoint set another content type first.
void writeJSONBody(server::Response& res, int status, const platform::Json& value);
// The same for a value already written as compact, escaped JSON `text`
// (graph::writeGraphJSON): it becomes the body with the final newline.
void writeJSONText(server::Response& res, int status, std::string text);

// How a refusal's message reaches the client.
enum class RefusalMessage {
  scrubbed,  // through publicText: paths, queries and internal names replaced, capped
  verbatim,  // as given, for texts that already name only what the user may see
};

// Every refusal of the engine: `status`, then {"message", "status"} in sorted
// key order, the message left out when empty, as "application/json".
void writeJSONStatus(server::Response& res, int status, std::string_view code, std::string_view message,
                     RefusalMessage form = RefusalMessage::scrubbed);

// The answer to work refused by the memory budget (`refusal` counts as
// platform::errOverMemoryBudget()), naming the limit: 413 "model_too_large"
// when the request alone needs more than its limit, 503 "memory_busy" with
// "Retry-After" when other work holds the engine's memory. What the work
// took is freed by then; nothing was changed.
void writeMemoryRefusal(server::Response& res, const platform::Error& refusal);

// The answer to work that ran out of memory outright: 503 "out_of_memory"
// with "Retry-After".
void writeOutOfMemory(server::Response& res);

}  // namespace kavor::handlers
