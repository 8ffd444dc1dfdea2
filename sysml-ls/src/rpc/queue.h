#pragma once
// The queue between the reader thread and the main loop. The reader pushes
// every message in arrival order and, last, one end marker; the main loop
// waits for at least one item and then takes everything already queued.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "rpc/framing.h"

namespace sysmlls::rpc {

struct Incoming {
  enum class Kind { Message, End };
  Kind kind = Kind::Message;
  Json message;
  std::string reason;  // End: why the input ended (empty at end of file)
};

class MessageQueue {
 public:
  void push(Incoming item);
  // Queues several items at once: a drain sees all of them or none.
  void pushAll(std::vector<Incoming> items);
  // Blocks until something is queued, then takes all of it.
  std::vector<Incoming> waitDrain();
  // Takes whatever is queued now, possibly nothing.
  std::vector<Incoming> tryDrain();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Incoming> items_;
};

}  // namespace sysmlls::rpc
