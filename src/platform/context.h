#pragma once
// Contexts and waiting on several events.
//
// A Context is a cheap shared handle that says when a piece of work must stop:
// it ends when it is cancelled, when its deadline passes or when its parent
// ends, and it then keeps the error that says why ("context canceled",
// "context deadline exceeded") plus an optional cause given at cancel time.
//
//   auto [ctx, cancel] = withTimeout(parent, 2s);
//   Slot<std::string> reply;              // filled by a reader thread
//   switch (waitAny(ctx, reply, stopped)) {
//     case 0: return fail(*ctx.err());    // argument 0 is the context itself
//     case 1: return *reply.take();
//     case 2: return fail(stopError);
//   }
//
// Deadlines fire from one shared timer thread (started on first use), never
// from a thread per context and never by polling. Waits register with every
// event before looking at its state, so a wake-up can never be lost.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kavor::platform {

using Clock = std::chrono::steady_clock;

// The error of a context that was cancelled (also when a cause was given).
const Error& errCanceled();
// The error of a context whose deadline passed.
const Error& errDeadlineExceeded();

// What the error of a context whose own deadline passed carries (as<>): the
// time the work was given, so that a refusal can name it. That error counts
// as errDeadlineExceeded() and has its text.
struct DeadlinePassed {
  Clock::duration limit;
};

namespace detail {

// A one-shot event others can subscribe to. Subscribers run exactly once,
// outside the signal's lock, on the thread that fires it (or on the
// subscribing thread when it has fired already).
class Signal {
 public:
  struct Entry;
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  virtual ~Signal() = default;

  // nullptr when this signal can never fire (nothing is kept then).
  std::shared_ptr<Entry> subscribe(std::function<void()> fn);
  // Removes a subscription; true when that kept the call from happening.
  // Waits for a call that is running on another thread to finish.
  static bool unsubscribe(Signal& s, const std::shared_ptr<Entry>& e);
  bool fired() const;

 protected:
  // Marks the signal fired (running `update` under the lock first) and runs
  // the subscribers. False, and nothing done, when it had fired already.
  bool fire(const std::function<void()>& update);
  // Whether subscriptions are kept at all (false for contexts that never end).
  virtual bool canFire() const { return true; }
  mutable std::mutex mu_;

 private:
  bool fired_ = false;
  std::vector<std::shared_ptr<Entry>> entries_;
};

template <class T>
class SlotState : public Signal {
 public:
  bool put(T v) {
    return fire([&] { value_.emplace(std::move(v)); });
  }
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::optional<T> value_;
};

class ContextState;
struct ContextAccess;
struct WaitAccess;

}  // namespace detail

// Identity of a value carried by contexts. Keep keys in statics: the key's
// address is what lookups compare.
template <class T>
struct ContextKey {
  const char* name = "";
};

// A callback registered with Context::onDone. Destroying it (or calling
// stop) unregisters the callback; when the callback is already running on
// another thread, stop waits for it to finish.
class Subscription {
 public:
  Subscription() = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& o) noexcept { *this = std::move(o); }
  Subscription& operator=(Subscription&& o) noexcept;
  ~Subscription() { stop(); }
  // True when this kept the callback from running.
  bool stop();

 private:
  friend class Context;
  Subscription(std::shared_ptr<detail::Signal> s, std::shared_ptr<detail::Signal::Entry> e)
      : signal_(std::move(s)), entry_(std::move(e)) {}
  std::shared_ptr<detail::Signal> signal_;
  std::shared_ptr<detail::Signal::Entry> entry_;
};

class Context {
 public:
  // The background context: never ends, has no deadline.
  Context();

  bool done() const;
  // Why the context ended: errCanceled() or errDeadlineExceeded() (or the
  // parent's reason); nullopt while it runs.
  std::optional<Error> err() const;
  // The cause given at cancel time; otherwise the same as err().
  std::optional<Error> cause() const;
  std::optional<Clock::time_point> deadline() const;

  // The value stored under `key` by this context or an ancestor, or nullptr.
  template <class T>
  const T* value(const ContextKey<T>& key) const {
    return static_cast<const T*>(lookup(&key));
  }

  // Runs `fn` once when the context ends: on the ending thread (the shared
  // timer thread for a deadline, so keep it short and never block in it), or
  // right now on this thread when it has ended already. Never runs for a
  // context that cannot end (background, detached).
  [[nodiscard]] Subscription onDone(std::function<void()> fn) const;

  // Whether both handles refer to the same context.
  bool sameAs(const Context& o) const { return s_ == o.s_; }

 private:
  friend struct detail::ContextAccess;
  friend struct detail::WaitAccess;
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  const void* lookup(const void* key) const;
  std::shared_ptr<detail::ContextState> s_;
};

// Ends a context made by withCancel/withDeadline/withTimeout (and, through
// it, every context derived from it). Calling it again does nothing.
// Forgetting to call it leaks nothing: the context's registrations go away
// with its last handle.
class CancelFunc {
 public:
  // Does nothing when called; for members filled in later.
  CancelFunc() = default;
  void operator()() const;
  // err() stays errCanceled(); cause() becomes `cause`.
  void operator()(const Error& cause) const;

 private:
  friend struct detail::ContextAccess;
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

Context background();
std::pair<Context, CancelFunc> withCancel(const Context& parent);
// The child's deadline is the earlier of `deadline` and the parent's.
std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration timeout);
// A context the parent's end does not reach and that has no deadline, but
// that keeps the parent's values: for clean-up under its own timeout, e.g.
// withTimeout(detached(ctx), 2s).
Context detached(const Context& parent);

namespace detail {
Context withValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);
}
// A child carrying `value` under `key`; it ends with its parent.
template <class T>
Context withValue(const Context& parent, const ContextKey<T>& key, T value) {
  return detail::withValueErased(parent, &key, std::make_shared<const T>(std::move(value)));
}

// A one-shot flag: set once, stays set. Copies share the flag.
class Flag {
 public:
  Flag() : s_(std::make_shared<State>()) {}
  // True when this call set it.
  bool set() const { return s_->set(); }
  bool isSet() const { return s_->fired(); }

 private:
  friend struct detail::WaitAccess;
  struct State : detail::Signal {
    bool set() {
      return fire([] {});
    }
  };
  std::shared_ptr<State> s_;
};

// A single-value slot: the first put wins and never blocks; the consumer
// takes the value after a wait. Copies share the slot.
template <class T>
class Slot {
 public:
  Slot() : s_(std::make_shared<detail::SlotState<T>>()) {}
  // True when this call filled the slot; false (value dropped) when it was
  // filled already.
  bool put(T v) const { return s_->put(std::move(v)); }
  bool ready() const { return s_->fired(); }
  // Moves the value out; nullopt before a put or after an earlier take.
  std::optional<T> take() const { return s_->take(); }

 private:
  friend struct detail::WaitAccess;
  std::shared_ptr<detail::SlotState<T>> s_;
};

// A point in time to wait for; a plain duration passed to waitAny means
// "that long from the start of the wait".
struct Timer {
  Clock::time_point at;
  static Timer after(Clock::duration d) { return Timer{Clock::now() + d}; }
};

namespace detail {

struct WaitAccess {
  static std::shared_ptr<Signal> shared(const Context& c);
  static std::shared_ptr<Signal> shared(const Flag& f) { return f.s_; }
  template <class T>
  static std::shared_ptr<Signal> shared(const Slot<T>& s) {
    return s.s_;
  }
};

// One waitAny call: subscribes to events, then sleeps until one fires or the
// earliest timer passes. Unsubscribes everything when destroyed.
class WaitSet {
 public:
  WaitSet();
  ~WaitSet();
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  void add(const std::shared_ptr<Signal>& s, int index);
  void addTimer(Clock::time_point at, int index);
  int wait();

 private:
  struct Waiter;
  std::shared_ptr<Waiter> waiter_;
  std::vector<std::pair<std::shared_ptr<Signal>, std::shared_ptr<Signal::Entry>>> subs_;
  std::optional<Clock::time_point> timerAt_;
  int timerIndex_ = -1;
};

inline void addEvent(WaitSet& w, const Context& c, int i) { w.add(WaitAccess::shared(c), i); }
inline void addEvent(WaitSet& w, const Flag& f, int i) { w.add(WaitAccess::shared(f), i); }
template <class T>
void addEvent(WaitSet& w, const Slot<T>& s, int i) {
  w.add(WaitAccess::shared(s), i);
}
inline void addEvent(WaitSet& w, const Timer& t, int i) { w.addTimer(t.at, i); }
template <class Rep, class Period>
void addEvent(WaitSet& w, const std::chrono::duration<Rep, Period>& d, int i) {
  w.addTimer(Clock::now() + std::chrono::duration_cast<Clock::duration>(d), i);
}

}  // namespace detail

// Blocks until the context or one of the events fires and returns the
// position of what fired: 0 for `ctx`, 1 for the first event, and so on.
// Events are Flag, Slot<T>, Timer, a std::chrono duration, or another
// Context. When several have fired already, the earliest argument wins;
// timers count only when nothing else has fired.
template <class... Events>
int waitAny(const Context& ctx, const Events&... events) {
  detail::WaitSet set;
  detail::addEvent(set, ctx, 0);
  int i = 1;
  (detail::addEvent(set, events, i++), ...);
  return set.wait();
}

}  // namespace kavor::platform
