/*
 * Cancel sets the flag once and runs the registered actions under the token's mutex; Watch and
 * Registration::Reset add and erase actions under that same mutex.
 */
#include "platform/Cancel.h"

#include <utility>

namespace corvane {

void CancelToken::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  // Under the lock: an unregistering owner waits here before it closes what
  // the action touches.
  for (auto& entry : actions_) entry.second();
}

CancelToken::Registration CancelToken::Watch(const CancelToken* token, std::function<void()> action) {
  if (token == nullptr || !action) return {};
  std::lock_guard<std::mutex> lock(token->mutex_);
  // Because this check is made under the lock, a racing Cancel either finds this action registered
  // or has already set the flag.
  if (token->Cancelled()) {
    action();
    return {};
  }
  const uint64_t id = token->nextId_++;
  token->actions_.emplace(id, std::move(action));
  return Registration(token, id);
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Drops this object's own action first; the moved-from object is left with a null token, so
    // its Reset erases nothing.
    Reset();
    token_ = other.token_;
    id_ = other.id_;
    other.token_ = nullptr;
  }
  return *this;
}

void CancelToken::Registration::Reset() {
  if (token_ == nullptr) return;
  std::lock_guard<std::mutex> lock(token_->mutex_);
  token_->actions_.erase(id_);
  token_ = nullptr;
}

}  // namespace corvane
