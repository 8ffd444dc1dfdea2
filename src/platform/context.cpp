/*
 * Carries cancellation, deadlines and values down a tree of contexts. A ContextState is a Signal
 * that fires at most once: end() stores the error and cause, runs the subscribed callbacks, then
 * ends the children in the same way. Children hold their parent strongly, which value lookup
 * relies on, while a parent holds its children weakly. One background thread ends contexts whose
 * deadline has passed, and a WaitSet lets a thread sleep until the first of several signals or a
 * set time. Callbacks run with the signal's own mutex released, and unsubscribing waits for one
 * that is running in another thread.
 */
#include "platform/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

namespace kavor::platform {

const Error& errCanceled() {
  static const Error e("context canceled");
  return e;
}

const Error& errDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

namespace detail {

// ---------------------------------------------------------------- Signal

struct Signal::Entry {
  // Recursive so that a callback may stop its own subscription.
  std::recursive_mutex mu;
  // Emptied when the call is made or prevented, which lets go of what the callback captured.
  std::function<void()> fn;
  bool finished = false;
};

namespace {
void runEntry(const std::shared_ptr<Signal::Entry>& e) {
  std::lock_guard lock(e->mu);
  if (e->finished) return;
  // Set before the call, so a callback that stops its own subscription is told that nothing was
  // prevented.
  e->finished = true;
  // Moved to a local because a callback that stops its own subscription clears e->fn while it is
  // still running.
  std::function<void()> fn = std::move(e->fn);
  e->fn = nullptr;
  fn();
}
}  // namespace

std::shared_ptr<Signal::Entry> Signal::subscribe(std::function<void()> fn) {
  if (!canFire()) return nullptr;
  auto e = std::make_shared<Entry>();
  e->fn = std::move(fn);
  {
    // The test and the insertion share one lock, so a concurrent fire() either takes this entry
    // with it or is noticed here.
    std::lock_guard lock(mu_);
    if (!fired_) {
      entries_.push_back(e);
      return e;
    }
  }
  // The signal has fired already, so the callback runs in the calling thread before subscribe
  // returns.
  runEntry(e);
  return e;
}

bool Signal::unsubscribe(Signal& s, const std::shared_ptr<Entry>& e) {
  if (!e) return false;
  {
    std::lock_guard lock(s.mu_);
    auto it = std::find(s.entries_.begin(), s.entries_.end(), e);
    // The entry may be missing from the list because fire() has taken it; its own flag then
    // decides below.
    if (it != s.entries_.end()) s.entries_.erase(it);
  }
  // Either the call has not started (we stop it) or it is running or done
  // (the lock waits for it).
  std::lock_guard lock(e->mu);
  bool prevented = !e->finished;
  e->finished = true;
  e->fn = nullptr;
  return prevented;
}

bool Signal::fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

bool Signal::fire(const std::function<void()>& update) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mu_);
    if (fired_) return false;
    // Runs under the same lock that sets fired_, so other threads see both changes or neither.
    // update must not take mu_ itself.
    update();
    fired_ = true;
    entries.swap(entries_);
  }
  // Outside the lock, since a callback may query this same signal or subscribe to it again.
  for (const auto& e : entries) runEntry(e);
  return true;
}

// ---------------------------------------------------------------- timers

namespace {

using TimerKey = std::pair<Clock::time_point, std::uint64_t>;

// One thread serves every context deadline. It sleeps on a condition
// variable until the earliest deadline or until an earlier one is added.
class Scheduler {
 public:
  static Scheduler& get() {
    // Leaked on purpose: contexts may end during static destruction.
    static Scheduler* s = new Scheduler;
    return *s;
  }

  TimerKey add(Clock::time_point at, std::weak_ptr<ContextState> target) {
    std::lock_guard lock(mu_);
    // The counter keeps two contexts with the same deadline apart; with the time alone as key, the
    // map would refuse the second.
    TimerKey key{at, ++next_};
    queue_.emplace(key, std::move(target));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    // The thread already wakes in time for an earlier entry, so it is disturbed just for a new
    // first one.
    if (queue_.begin()->first == key) cv_.notify_one();
    return key;
  }

  void remove(const TimerKey& key) {
    std::lock_guard lock(mu_);
    // No wake-up is needed: at worst the thread wakes at the old time, finds nothing due and
    // sleeps on. A key that has been taken out already is ignored.
    queue_.erase(key);
  }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<ContextState>> queue_;
  std::uint64_t next_ = 0;
  bool started_ = false;
};

}  // namespace

// ---------------------------------------------------------------- contexts

class ContextState : public Signal {
 public:
  ContextState(bool canEnd, std::shared_ptr<ContextState> parent)
      : canEnd_(canEnd), parent_(std::move(parent)) {}

  ~ContextState() override {
    // The parent's weak entry would otherwise stay in its map after this child is gone.
    if (registered_) parent_->removeChild(childId_);
    if (hasTimer_) Scheduler::get().remove(timerKey_);
  }

  // Ends the context (and its children) unless it has ended already.
  void end(const Error& err, const Error& cause) {
    std::vector<std::shared_ptr<ContextState>> kids;
    bool hadTimer = false;
    TimerKey key;
    bool ended = fire([&] {
      err_ = err;
      cause_ = cause;
      // Strong handles are taken under the lock, so the children live until they are ended below;
      // lock() gives null for one already being destroyed.
      for (auto& [id, weak] : children_) {
        if (auto k = weak.lock()) kids.push_back(std::move(k));
      }
      children_.clear();
      hadTimer = hasTimer_;
      key = timerKey_;
      hasTimer_ = false;
    });
    // An earlier call got here first, and its error and cause stay.
    if (!ended) return;
    if (hadTimer) Scheduler::get().remove(key);
    if (registered_) {
      registered_ = false;
      parent_->removeChild(childId_);
    }
    // Comes after this context's own callbacks, which may therefore still see a child that is not
    // done.
    for (const auto& k : kids) k->end(err, cause);
  }

  // Registers `child` so that this context's end reaches it; ends it at
  // once when this context has ended already.
  void adopt(const std::shared_ptr<ContextState>& child) {
    if (!canEnd_) return;
    std::optional<Error> err, cause;
    {
      // Checking for the end and registering happen under the lock that end() uses, so a child
      // cannot slip in unnoticed after the parent has collected its children.
      std::lock_guard lock(mu_);
      if (err_) {
        err = err_;
        cause = cause_;
      } else {
        std::uint64_t id = ++nextChild_;
        children_.emplace(id, child);
        child->registered_ = true;
        child->childId_ = id;
      }
    }
    // err_ and cause_ are set together, so cause is present whenever err is.
    if (err) child->end(*err, *cause);
  }

  void removeChild(std::uint64_t id) {
    std::lock_guard lock(mu_);
    children_.erase(id);
  }

  // Has no effect if the context was cancelled or ended by its parent first, since end() keeps the
  // earlier error.
  void endAtDeadline() {
    const Error err = Error::typed(errDeadlineExceeded().message(), DeadlinePassed{limit_}, {}, {errDeadlineExceeded()});
    end(err, err);
  }

  void scheduleDeadline(const std::shared_ptr<ContextState>& self) {
    // Held across add(): should the timer go off at once, the scheduler's end() waits in fire()
    // until timerKey_ and hasTimer_ are set. The context's lock is taken before the scheduler's
    // here, so the scheduler must not call into a context while holding its own.
    std::lock_guard lock(mu_);
    // adopt() may have ended the context already, in which case no timer is wanted.
    if (err_) return;
    timerKey_ = Scheduler::get().add(*deadline_, self);
    hasTimer_ = true;
  }

  std::optional<Error> err() const {
    std::lock_guard lock(mu_);
    return err_;
  }
  std::optional<Error> cause() const {
    std::lock_guard lock(mu_);
    return cause_;
  }

  // Fixed at construction.
  const bool canEnd_;
  const std::shared_ptr<ContextState> parent_;
  std::optional<Clock::time_point> deadline_;
  Clock::duration limit_{};  // the time given, when the deadline is this context's own
  const void* valueKey_ = nullptr;
  std::shared_ptr<const void> value_;

 protected:
  bool canFire() const override { return canEnd_; }

 private:
  std::optional<Error> err_;
  std::optional<Error> cause_;
  std::map<std::uint64_t, std::weak_ptr<ContextState>> children_;
  std::uint64_t nextChild_ = 0;
  // Written before the context is shared or by the one thread that ends it.
  bool registered_ = false;
  std::uint64_t childId_ = 0;
  // Guarded by mu_.
  bool hasTimer_ = false;
  TimerKey timerKey_{};
};

namespace {

void Scheduler::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      // After any wake-up the loop looks at the queue afresh, so a spurious one does no harm.
      cv_.wait(lock);
      continue;
    }
    auto it = queue_.begin();
    if (it->first.first > Clock::now()) {
      // A copy: wait_until reads the time again after waking, when another
      // thread may have erased this entry.
      const Clock::time_point when = it->first.first;
      cv_.wait_until(lock, when);
      continue;
    }
    std::weak_ptr<ContextState> target = std::move(it->second);
    queue_.erase(it);
    // endAtDeadline() reaches remove(), which takes this lock. Callbacks run on this thread as
    // well, so a slow one holds back the deadlines behind it.
    lock.unlock();
    {
      // The last handle may go here; its destructor takes mu_ itself.
      std::shared_ptr<ContextState> s = target.lock();
      target.reset();
      if (s) s->endAtDeadline();
    }
    lock.lock();
  }
}

}  // namespace

struct ContextAccess {
  static Context make(std::shared_ptr<ContextState> s) { return Context(std::move(s)); }
  static const std::shared_ptr<ContextState>& state(const Context& c) { return c.s_; }
  static CancelFunc cancelFunc(std::shared_ptr<ContextState> s) { return CancelFunc(std::move(s)); }
};

std::shared_ptr<Signal> WaitAccess::shared(const Context& c) { return c.s_; }

// ---------------------------------------------------------------- waits

struct WaitSet::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  // The index of the first signal that fired, or -1 for none, so the indices given to add() must
  // not be negative.
  int fired = -1;
};

WaitSet::WaitSet() : waiter_(std::make_shared<Waiter>()) {}

WaitSet::~WaitSet() {
  for (auto& [signal, entry] : subs_) Signal::unsubscribe(*signal, entry);
}

void WaitSet::add(const std::shared_ptr<Signal>& s, int index) {
  {
    std::lock_guard lock(waiter_->mu);
    // A winner is known, so further signals need no subscription. The lock ends with this block
    // because subscribe() may run the callback at once in this thread, and the callback takes the
    // same mutex.
    if (waiter_->fired >= 0) return;
  }
  std::shared_ptr<Waiter> w = waiter_;
  auto entry = s->subscribe([w, index] {
    std::lock_guard lock(w->mu);
    // The first signal wins; later ones leave the index alone.
    if (w->fired < 0) w->fired = index;
    w->cv.notify_all();
  });
  // A signal that cannot fire gives no entry, so there is nothing to undo for it.
  if (entry) subs_.emplace_back(s, std::move(entry));
}

void WaitSet::addTimer(Clock::time_point at, int index) {
  // One timer is enough, as the earliest ends the wait. With equal times, the first one added
  // keeps its index.
  if (!timerAt_ || at < *timerAt_) {
    timerAt_ = at;
    timerIndex_ = index;
  }
}

int WaitSet::wait() {
  std::unique_lock lock(waiter_->mu);
  auto fired = [&] { return waiter_->fired >= 0; };
  if (timerAt_) {
    // The predicate is tested once more at the time limit, so a signal that has fired wins over
    // the timer even when the time has passed.
    if (!waiter_->cv.wait_until(lock, *timerAt_, fired)) return timerIndex_;
  } else {
    // With no timer this blocks until a signal fires, and for good if none can.
    waiter_->cv.wait(lock, fired);
  }
  return waiter_->fired;
}

Context withValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  const auto& p = ContextAccess::state(parent);
  // A value context can end exactly when its parent can; under a parent that cannot, adopt() does
  // nothing.
  auto s = std::make_shared<ContextState>(p->canEnd_, p);
  s->deadline_ = p->deadline_;
  s->valueKey_ = key;
  s->value_ = std::move(value);
  p->adopt(s);
  return ContextAccess::make(std::move(s));
}

}  // namespace detail

using detail::ContextAccess;
using detail::ContextState;

// ---------------------------------------------------------------- handles

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    // The old subscription is stopped first, which can wait for its callback in another thread.
    // The self-move test keeps a handle from stopping its own subscription.
    stop();
    signal_ = std::move(o.signal_);
    entry_ = std::move(o.entry_);
  }
  return *this;
}

bool Subscription::stop() {
  // A second stop, or one on an empty handle, returns false.
  if (!entry_) return false;
  bool prevented = detail::Signal::unsubscribe(*signal_, entry_);
  entry_.reset();
  signal_.reset();
  return prevented;
}

namespace {
const std::shared_ptr<ContextState>& backgroundState() {
  // Leaked on purpose, like the scheduler.
  static auto* s = new std::shared_ptr<ContextState>(std::make_shared<ContextState>(false, nullptr));
  return *s;
}
}  // namespace

Context::Context() : s_(backgroundState()) {}

bool Context::done() const { return s_->fired(); }
std::optional<Error> Context::err() const { return s_->err(); }
std::optional<Error> Context::cause() const { return s_->cause(); }
std::optional<Clock::time_point> Context::deadline() const { return s_->deadline_; }

const void* Context::lookup(const void* key) const {
  for (const ContextState* s = s_.get(); s != nullptr; s = s->parent_.get()) {
    // The nearest context wins, so a child's value hides its parent's under the same key. A stored
    // null reads like a missing value.
    if (s->valueKey_ == key) return s->value_.get();
  }
  return nullptr;
}

// If the context has ended, fn runs before this returns. For one that cannot end, fn is dropped
// and the handle is empty.
Subscription Context::onDone(std::function<void()> fn) const {
  auto entry = s_->subscribe(std::move(fn));
  if (!entry) return Subscription();
  return Subscription(s_, std::move(entry));
}

void CancelFunc::operator()() const {
  if (s_) s_->end(errCanceled(), errCanceled());
}

// err() still reads as canceled; the given error shows up in cause(). If the context has ended
// already, neither changes.
void CancelFunc::operator()(const Error& cause) const {
  if (s_) s_->end(errCanceled(), cause);
}

Context background() { return Context(); }

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  const auto& p = ContextAccess::state(parent);
  auto s = std::make_shared<ContextState>(true, p);
  s->deadline_ = p->deadline_;
  // Comes after deadline_ is set, because adopt() makes the child reachable from other threads and
  // may end it at once.
  p->adopt(s);
  return {ContextAccess::make(s), ContextAccess::cancelFunc(s)};
}

namespace {

std::pair<Context, CancelFunc> deadlineContext(const Context& parent, Clock::time_point deadline,
                                               Clock::duration limit) {
  const auto& p = ContextAccess::state(parent);
  // An earlier parent deadline holds; the parent's end then reaches the
  // child, so it needs no timer of its own.
  if (p->deadline_ && *p->deadline_ <= deadline) return withCancel(parent);
  auto s = std::make_shared<ContextState>(true, p);
  s->deadline_ = deadline;
  // A negative time is carried as zero in the deadline error.
  s->limit_ = std::max(limit, Clock::duration::zero());
  p->adopt(s);
  // A deadline already passed needs no timer: the context is done before the caller gets it. If
  // the parent had ended first, adopt() has already passed on the parent's error, and it stays.
  if (deadline <= Clock::now()) {
    s->endAtDeadline();
  } else {
    s->scheduleDeadline(s);
  }
  return {ContextAccess::make(s), ContextAccess::cancelFunc(s)};
}

}  // namespace

std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point deadline) {
  // In whole milliseconds: the time given is named to people.
  return deadlineContext(parent, deadline, std::chrono::round<std::chrono::milliseconds>(deadline - Clock::now()));
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration timeout) {
  return deadlineContext(parent, Clock::now() + timeout, timeout);
}

Context detached(const Context& parent) {
  // Never ends and has no deadline, but keeps the parent as the place where
  // values are looked up.
  return ContextAccess::make(std::make_shared<ContextState>(false, ContextAccess::state(parent)));
}

}  // namespace kavor::platform
