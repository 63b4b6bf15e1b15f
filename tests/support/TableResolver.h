#pragma once
// A host-name resolver of the test's own: the names it is given, with one
// address, several or a failure; every other name is not found. Tests of
// units by name never depend on this machine's DNS.

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/HostResolver.h"

namespace corvane::testing {

class TableResolver : public HostResolver {
 public:
  HostLookup LookUpIpv4(const std::string& name, const CancelToken* cancel) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_.push_back(name);
    if (hanging_.count(name) != 0) {
      // As a resolver whose server never answers: only a cancel ends it.
      lock.unlock();
      std::mutex waitMutex;
      std::condition_variable cancelled;
      bool done = false;
      const CancelToken::Registration watch = CancelToken::Watch(cancel, [&] {
        std::lock_guard<std::mutex> waitLock(waitMutex);
        done = true;
        cancelled.notify_all();
      });
      std::unique_lock<std::mutex> waitLock(waitMutex);
      cancelled.wait(waitLock, [&done] { return done; });
      HostLookup stopped;
      stopped.status = HostLookup::Status::kCancelled;
      return stopped;
    }
    auto it = table_.find(name);
    if (it != table_.end()) return it->second;
    HostLookup none;
    none.status = HostLookup::Status::kNotFound;
    return none;
  }

  void Add(const std::string& name, const std::vector<std::string>& addresses) {
    HostLookup lookup;
    lookup.status = HostLookup::Status::kFound;
    for (const std::string& text : addresses) lookup.addresses.push_back(*ParseIpv4(text));
    std::lock_guard<std::mutex> lock(mutex_);
    table_[name] = lookup;
  }
  void AddFailure(const std::string& name, const std::string& error) {
    HostLookup lookup;
    lookup.error = error;
    std::lock_guard<std::mutex> lock(mutex_);
    table_[name] = lookup;
  }
  // A name whose lookup never ends unless it is cancelled.
  void AddHanging(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    hanging_.insert(name);
  }
  // The names looked up so far, in order.
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HostLookup> table_;
  std::set<std::string> hanging_;
  std::vector<std::string> asked_;
};

}  // namespace corvane::testing
