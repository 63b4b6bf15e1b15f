#pragma once
// A host-name resolver of the test's own: the names it is given, with one
// address, several or a failure; every other name is not found. Tests of
// units by name never depend on this machine's DNS.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostResolver.h"

namespace corvane::testing {

class TableResolver : public HostResolver {
 public:
  HostLookup LookUpIpv4(const std::string& name, const CancelToken*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(name);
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
  // The names looked up so far, in order.
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HostLookup> table_;
  std::vector<std::string> asked_;
};

}  // namespace corvane::testing
