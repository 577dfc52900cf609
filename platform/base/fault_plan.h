// Failures armed for tests in the tables of system calls that the platform
// layers go through: "the nth call of this kind from now on fails with this
// errno" (and, persistent, every call after it). One plan per table; kinds
// are the table's call numbers.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

template <std::size_t Kinds>
class FaultPlan {
 public:
  // nth = 1 makes the next call of that kind fail.
  void Arm(std::size_t kind, int nth, int err, bool persistent) {
    Fault& f = faults_[kind];
    f.err = err;
    f.persistent = persistent;
    f.left.store(nth);
  }

  void Clear() {
    for (auto& f : faults_) f.left.store(0);
  }

  // Whether this call is the one to fail; sets errno when it is.
  bool Fails(std::size_t kind) {
    Fault& f = faults_[kind];
    int left = f.left.load();
    if (left <= 0) return false;
    if (left > 1) {
      f.left.fetch_sub(1);
      return false;
    }
    if (!f.persistent) f.left.store(0);
    errno = f.err;
    return true;
  }

 private:
  struct Fault {
    std::atomic<int> left{0};  // calls until the failing one; 0 = none armed
    int err = 0;
    bool persistent = false;
  };
  Fault faults_[Kinds];
};
