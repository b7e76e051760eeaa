// A context carries a deadline and a cancellation signal down every call. Contexts
// form a tree: a child ends when its parent ends, when its own deadline passes, or
// when its cancel function runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace nv::base {

// Wrapped by the error of a call whose context was cancelled or ran out of time.
extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFn = std::function<void()>;

  static Context background();

  Context with_deadline(Clock::time_point deadline) const;
  Context with_timeout(Clock::duration timeout) const { return with_deadline(Clock::now() + timeout); }
  std::pair<Context, CancelFn> with_cancel() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;
  // None while the context runs; kCanceled or kDeadlineExceeded once it has ended.
  Error err() const;

  // Runs fn once when the context is cancelled (at once when it already is); a
  // deadline does not trigger it. The registration ends with the returned handle,
  // whose end waits for fn if another thread is running it.
  class Watch;
  Watch on_cancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Context::Watch {
 public:
  Watch() = default;
  Watch(Watch&&) noexcept;
  Watch& operator=(Watch&&) noexcept;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch();

 private:
  friend class Context;
  void release();
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};

}  // namespace nv::base
