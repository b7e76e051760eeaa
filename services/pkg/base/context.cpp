#include "base/context.h"

#include <map>
#include <mutex>
#include <vector>

namespace nv::base {

const Error kCanceled = new_error("context canceled");
const Error kDeadlineExceeded = new_error("context deadline exceeded");

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::mutex mu;
  // Held while watchers run, so ending a watch waits for its running callback.
  std::recursive_mutex fire_mu;
  bool canceled = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> watchers;
  // This state's registration with its parent, so a parent's cancel reaches it.
  uint64_t parent_watch = 0;

  ~State() {
    if (parent && parent_watch) {
      std::lock_guard lock(parent->mu);
      parent->watchers.erase(parent_watch);
    }
  }

  void cancel() {
    std::lock_guard firing(fire_mu);
    std::map<uint64_t, std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      fire.swap(watchers);
    }
    for (auto& [id, fn] : fire) fn();
  }

  bool is_canceled() {
    for (State* s = this; s; s = s->parent.get()) {
      std::lock_guard lock(s->mu);
      if (s->canceled) return true;
    }
    return false;
  }
};

namespace {

std::shared_ptr<Context::State> child_of(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  if (!parent) return child;
  std::weak_ptr<Context::State> weak = child;
  std::lock_guard lock(parent->mu);
  if (parent->canceled) {
    child->canceled = true;
  } else {
    child->parent_watch = parent->next_id++;
    parent->watchers.emplace(child->parent_watch, [weak] {
      if (auto c = weak.lock()) c->cancel();
    });
  }
  return child;
}

}  // namespace

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::with_deadline(Clock::time_point deadline) const {
  auto child = child_of(state_);
  child->deadline = deadline;
  return Context(child);
}

std::pair<Context, Context::CancelFn> Context::with_cancel() const {
  auto child = child_of(state_);
  std::weak_ptr<State> weak = child;
  return {Context(child), [weak] {
            if (auto c = weak.lock()) c->cancel();
          }};
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best;
  for (State* s = state_.get(); s; s = s->parent.get())
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  return best;
}

Error Context::err() const {
  if (state_ && state_->is_canceled()) return kCanceled;
  auto d = deadline();
  if (d && Clock::now() >= *d) return kDeadlineExceeded;
  return {};
}

Context::Watch Context::on_cancel(std::function<void()> fn) const {
  Watch w;
  {
    std::unique_lock lock(state_->mu);
    if (!state_->canceled) {
      w.state_ = state_;
      w.id_ = state_->next_id++;
      state_->watchers.emplace(w.id_, std::move(fn));
      return w;
    }
  }
  fn();
  return w;
}

Context::Watch::Watch(Watch&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) { other.id_ = 0; }

Context::Watch& Context::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Watch::~Watch() { release(); }

void Context::Watch::release() {
  if (state_ && id_) {
    std::lock_guard firing(state_->fire_mu);
    std::lock_guard lock(state_->mu);
    state_->watchers.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace nv::base
