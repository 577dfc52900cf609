/*
 * Resolves IPv4 host names and service ports, first from the station's hosts and services files
 * and then from the system resolver and service database. Each file is parsed into word lines,
 * plus a first-name map for hosts, and held in a CachedLines that parses the file again only when
 * its stat identity changes or its last read happened while the file might still have been
 * changing. Callers keep the parsed copy through a shared pointer, so a re-read by another thread
 * never frees lines that are still being walked. The station's name comes from the registry before
 * gethostname.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"

namespace net {
namespace {

using ascii::EqualNoCase;

// Splits one line of a hosts or services file into its words, dropping the
// comment that starts with '#'.
std::vector<std::string> Words(const std::string& line) {
  // A '#' anywhere cuts off the rest of the line; without one, find gives npos and the whole line
  // is kept.
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

using Lines = std::vector<std::vector<std::string>>;

// A file's lines, and for a hosts file the first name each address is given
// (network order), so that a daemon that names every trap's address finds it
// without walking the file.
struct Parsed {
  Lines lines;
  // emplace keeps the first line's name for an address; later lines that list the same address do
  // not replace it.
  std::unordered_map<std::uint32_t, std::string> first_names;
};

// The lines of a small text file, re-read only when the file changed, so a
// daemon that looks names up per trap does not parse the file each time and
// still sees an edit at once: an unsettled version is read again every time.
class CachedLines {
 public:
  // The file is stat'ed before the lock is taken. A missing file gives an empty result and clears
  // path_, so the file is parsed again once it reappears.
  std::shared_ptr<const Parsed> Get(const std::string& path) {
    FileVersion version = VersionOf(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!version.exists) {
      path_.clear();
      lines_ = std::make_shared<const Parsed>();
      return lines_;
    }
    // A new parse happens on a different path, a changed device, inode, size or modification time,
    // or an unsettled earlier read.
    if (path != path_ || !(version == version_) || !settled_) {
      auto parsed = std::make_shared<Parsed>();
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        auto words = Words(line);
        if (words.empty()) continue;
        in_addr address{};
        // Only lines that start with an IPv4 address and give at least one name enter first_names,
        // but every non-empty line is kept in lines, which is what a services file relies on.
        if (words.size() >= 2 && ::inet_pton(AF_INET, words[0].c_str(), &address) == 1) {
          parsed->first_names.emplace(address.s_addr, words[1]);
        }
        parsed->lines.push_back(std::move(words));
      }
      // Replacing the pointer leaves any copy a caller still holds alive until that caller drops
      // it.
      lines_ = std::move(parsed);
      path_ = path;
      version_ = version;
      timespec now{};
      os::Sys().clock_gettime(CLOCK_REALTIME, &now);
      // Uses the realtime clock because st_mtim is measured on it.
      settled_ = Settled(version, now);
    }
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::string path_;
  FileVersion version_;
  bool settled_ = false;  // the file had been quiet for a while when it was read
  std::shared_ptr<const Parsed> lines_ = std::make_shared<const Parsed>();
};

// Function-local statics, each built once on first use even when threads race.
CachedLines& HostsCache() {
  static CachedLines cache;
  return cache;
}

CachedLines& ServicesCache() {
  static CachedLines cache;
  return cache;
}

std::string RegistryComputerName() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComputerNameKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char name[256] = {};
  // One byte is held back, so a value that fills the buffer still ends in the zero that strnlen
  // stops at.
  DWORD size = sizeof name - 1;
  DWORD type = REG_NONE;
  LONG rc = RegQueryValueExA(key, kComputerNameValue, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  // A missing or non-string value gives "", so StationHostName falls back to gethostname.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(name, ::strnlen(name, sizeof name));
}

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
  return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileVersion VersionOf(const std::string& path) {
  FileVersion version;
  struct stat st;
  if (os::Sys().stat(path.c_str(), &st) != 0) return version;
  version.exists = true;
  version.device = st.st_dev;
  version.inode = st.st_ino;
  version.size = st.st_size;
  version.modified = st.st_mtim;
  return version;
}

// An mtime without nanoseconds is treated as whole seconds and needs two of them: modified at 100
// s, now at 101.9 s gives 1, so the file is not settled. Finer mtimes are compared to
// kFineSettleNs.
bool Settled(const FileVersion& version, const timespec& now) {
  // A missing file has nothing that could still change, so it counts as settled.
  if (!version.exists) return true;
  if (version.modified.tv_nsec == 0) return now.tv_sec - version.modified.tv_sec >= 2;
  const long long quiet_ns = (static_cast<long long>(now.tv_sec) - version.modified.tv_sec) * 1'000'000'000LL +
                             (now.tv_nsec - version.modified.tv_nsec);
  return quiet_ns >= kFineSettleNs;
}

std::string HostsFile() { return station::EtcDir() + "hosts"; }
std::string ServicesFile() { return station::EtcDir() + "services"; }

std::string StationHostName() {
  std::string name = RegistryComputerName();
  if (!name.empty()) return name;
  char host[1024] = {};
  // One byte is held back, so the zeroed buffer still ends in a terminator if the name is cut
  // short.
  if (os::Sys().gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::vector<in_addr> LocalAddressesOf(const std::string& name) {
  std::vector<in_addr> result;
  if (name.empty()) return result;
  in_addr literal{};
  // A literal address is returned as it is, without reading the hosts file.
  if (::inet_aton(name.c_str(), &literal) != 0) {
    result.push_back(literal);
    return result;
  }
  // The lines are held for the whole loop: another thread that reads a changed
  // file replaces the cache's copy, which must not free the one walked here.
  const std::shared_ptr<const Parsed> hosts = HostsCache().Get(HostsFile());
  for (const auto& words : hosts->lines) {
    in_addr address{};
    // Every line naming host, by its first name or an alias and in any case, adds its address, so
    // a name listed on two lines gives two addresses.
    if (words.size() < 2 || ::inet_pton(AF_INET, words[0].c_str(), &address) != 1) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (EqualNoCase(words[i], name)) {
        result.push_back(address);
        break;
      }
    }
  }
  return result;
}

std::vector<in_addr> ResolveHost(const std::string& name) {
  std::vector<in_addr> result = LocalAddressesOf(name);
  // The resolver is asked only when the hosts file names no address for host.
  if (!result.empty() || name.empty()) return result;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  // A resolver failure gives an empty list.
  if (os::Sys().getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    in_addr address = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
    bool seen = false;
    // An address the resolver lists more than once is kept once, in the order it first appears.
    for (const auto& a : result) seen = seen || a.s_addr == address.s_addr;
    if (!seen) result.push_back(address);
  }
  ::freeaddrinfo(list);
  return result;
}

std::string HostsFileNameOf(in_addr address) {
  const std::shared_ptr<const Parsed> hosts = HostsCache().Get(HostsFile());
  const auto found = hosts->first_names.find(address.s_addr);
  return found != hosts->first_names.end() ? found->second : std::string();
}

std::string ResolverNameOf(in_addr address) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_addr = address;
  char name[NI_MAXHOST] = {};
  // With NI_NAMEREQD the lookup fails when the address has no name instead of returning the
  // numeric text, so "" always means no name.
  if (os::Sys().getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address, name,
                            sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return name;
}

std::string HostNameOfAddress(in_addr address) {
  std::string name = HostsFileNameOf(address);
  // The hosts file is tried first; the resolver is asked only when it has no name for the address.
  return name.empty() ? ResolverNameOf(address) : name;
}

int ServicePort(const std::string& name, const std::string& protocol, int default_port) {
  const std::shared_ptr<const Parsed> services = ServicesCache().Get(ServicesFile());
  for (const auto& words : services->lines) {
    if (words.size() < 2) continue;
    // Expects "name port/protocol aliases...": "snmptrap 162/udp snmp-trap", looked up as
    // snmp-trap over udp, gives 162.
    auto slash = words[1].find('/');
    if (slash == std::string::npos || !EqualNoCase(words[1].substr(slash + 1), protocol)) continue;
    bool named = EqualNoCase(words[0], name);
    for (std::size_t i = 2; i < words.size() && !named; ++i) named = EqualNoCase(words[i], name);
    if (!named) continue;
    char* end = nullptr;
    std::string digits = words[1].substr(0, slash);
    long port = std::strtol(digits.c_str(), &end, 10);
    // A line whose port is not all digits in 1 to 65535, such as "0/udp" or "70000/udp", is
    // skipped and the search goes on.
    if (!digits.empty() && *end == '\0' && port > 0 && port < 65536) return static_cast<int>(port);
  }
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(name.c_str(), protocol.c_str(), &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    // s_port is in network order, hence the ntohs.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return default_port;
}

std::string AddressText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace net
