#include "server/handlers/respond.h"

#include "platform/memory_budget.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

void setJSONContentType(server::Response& res) { res.headers.set("Content-Type", "application/json"); }

void writeJSONBody(server::Response& res, int status, const platform::Json& value) {
  writeJSONText(res, status, platform::writeJSON(value));
}

void writeJSONText(server::Response& res, int status, std::string text) {
  if (!res.headers.get("Content-Type")) setJSONContentType(res);
  res.status = status;
  res.body = std::move(text);
  res.body += '\n';
}

void writeJSONStatus(server::Response& res, int status, std::string_view code, std::string_view message,
                     RefusalMessage form) {
  platform::Json body = platform::Json::object();
  // A refusal is JSON whatever the endpoint set before it failed.
  setJSONContentType(res);
  std::string text = form == RefusalMessage::scrubbed ? publicText(message) : std::string(message);
  if (!text.empty()) body["message"] = std::move(text);
  body["status"] = std::string(code);
  res.status = status;
  res.body = platform::writeJSON(body, {.sortKeys = true});
  res.body += '\n';
}

namespace {

// Seconds a client waits before it asks again for work other work crowded out.
constexpr const char* kMemoryRetrySeconds = "5";

// An answer of its own: what the handler wrote before the refusal goes.
void clearAnswer(server::Response& res) {
  res.headers.remove("Content-Encoding");
  res.headers.remove("Content-Length");
  res.body.clear();
}

}  // namespace

void writeMemoryRefusal(server::Response& res, const platform::Error& refusal) {
  clearAnswer(res);
  const platform::MemoryRefusal* why = platform::as<platform::MemoryRefusal>(refusal);
  if (why != nullptr && why->kind == platform::MemoryRefusal::Kind::request) {
    writeJSONStatus(res, 413, "model_too_large",
                    refusal.message() + ". Nothing was changed; raise KAVOR_MEMORY_LIMIT_MB (and "
                                        "KAVOR_REQUEST_MEMORY_LIMIT_MB, when set) or open a smaller part of the model.",
                    RefusalMessage::verbatim);
    return;
  }
  res.headers.set("Retry-After", kMemoryRetrySeconds);
  writeJSONStatus(res, 503, "memory_busy",
                  refusal.message() + ". Nothing was changed; try again once the other work has finished.",
                  RefusalMessage::verbatim);
}

void writeOutOfMemory(server::Response& res) {
  clearAnswer(res);
  res.headers.set("Retry-After", kMemoryRetrySeconds);
  writeJSONStatus(res, 503, "out_of_memory",
                  "The engine ran out of memory for this request and gave back what it had taken. Nothing was "
                  "changed; try again, or lower KAVOR_MEMORY_LIMIT_MB so that large work is refused sooner.",
                  RefusalMessage::verbatim);
}

}  // namespace kavor::handlers
