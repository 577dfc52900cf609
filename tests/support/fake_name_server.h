// Test support: a name server in the platform's table of system calls, whose
// answers a test sets and which can be made to hold any look-up until the
// test lets it go (a name server that answers late, or never).
//
// Install() puts it into os::Backend()'s getnameinfo and getaddrinfo; the
// test's end must call Uninstall(), which lets every held look-up go so that
// the resolver's threads end, and puts the system's calls back.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/os.h"

namespace sentravo::testing {

class FakeNameServer {
 public:
  static FakeNameServer& Get() {
    // Never destroyed: a resolver thread may still be leaving it when the
    // process ends.
    static auto* server = new FakeNameServer;
    return *server;
  }

  static void Install() {
    Get().Reset();
    os::Backend().getnameinfo = &NameInfo;
    os::Backend().getaddrinfo = &AddrInfo;
  }
  static void Uninstall() {
    Get().LetAllGo();
    os::Backend().getnameinfo = os::SystemCalls().getnameinfo;
    os::Backend().getaddrinfo = os::SystemCalls().getaddrinfo;
  }

  // The name of an address, and the address of a host name (dotted).
  void SetName(const std::string& address, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[Key(address)] = name;
  }
  void SetAddress(const std::string& host, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_[host] = address;
  }
  // Look-ups of the address (or host name) wait until Answer().
  void Hold(const std::string& address_or_host) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(address_or_host);
  }
  void Answer(const std::string& address_or_host) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(address_or_host);
    changed_.notify_all();
  }
  void LetAllGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    let_all_go_ = true;
    changed_.notify_all();
  }
  // Look-ups asked of it so far (held ones included), by address or host.
  int Asked(const std::string& address_or_host) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[address_or_host];
  }
  // Waits (bounded) until n look-ups of it have been asked.
  bool WaitAsked(const std::string& address_or_host, int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return asked_[address_or_host] >= n; });
  }

 private:
  static std::uint32_t Key(const std::string& dotted) { return ::inet_addr(dotted.c_str()); }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.clear();
    addresses_.clear();
    held_.clear();
    asked_.clear();
    let_all_go_ = false;
  }

  // Counts the look-up and waits while it is held; with the lock held after.
  void Ask(std::unique_lock<std::mutex>& lock, const std::string& what) {
    ++asked_[what];
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_all_go_ || held_.count(what) == 0; });
  }

  static int NameInfo(const sockaddr* address, socklen_t, char* host, socklen_t host_size, char*, socklen_t, int) {
    FakeNameServer& server = Get();
    const in_addr in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    std::unique_lock<std::mutex> lock(server.mutex_);
    server.Ask(lock, text);
    const auto found = server.names_.find(in.s_addr);
    if (found == server.names_.end() || found->second.size() + 1 > host_size) return EAI_NONAME;
    std::memcpy(host, found->second.c_str(), found->second.size() + 1);
    return 0;
  }

  static int AddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    FakeNameServer& server = Get();
    std::string address;
    {
      std::unique_lock<std::mutex> lock(server.mutex_);
      server.Ask(lock, node != nullptr ? node : "");
      const auto found = server.addresses_.find(node != nullptr ? node : "");
      if (found == server.addresses_.end()) return EAI_NONAME;
      address = found->second;
    }
    // A list freeaddrinfo can free: the system's own, of the dotted address.
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return os::SystemCalls().getaddrinfo(address.c_str(), service, &numeric, result);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::string> names_;
  std::map<std::string, std::string> addresses_;
  std::set<std::string> held_;
  std::map<std::string, int> asked_;
  bool let_all_go_ = false;
};

}  // namespace sentravo::testing
