// Host names and port numbers as this station sees them.
//
// The station keeps its own hosts and services files under
// Windows/System32/drivers/etc/ of the station root. They are consulted before
// the system's, so a station (or a test) can give names to loopback addresses
// and move the trap port off 162 without touching the machine.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace net {

// One version of a file as the file system tells it: identity, size and
// modification time. A file that is not there is a version too.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileVersion& other) const;
};

FileVersion VersionOf(const std::string& path);

// Whether the next edit of the file is sure to give a new version. File
// times are coarse (a clock tick), so an edit within the tick of the last
// one may keep size and time. A file system that keeps times finer than a
// second stamps them from the kernel's coarse clock, at most a few
// milliseconds behind: such a version (its time has nanoseconds) counts as
// settled once the file has been quiet for kFineSettleNs. A time of whole
// seconds may come from a file system that keeps no finer ones: settled after
// two seconds. A missing file is settled.
inline constexpr long kFineSettleNs = 200'000'000;
bool Settled(const FileVersion& version, const timespec& now);

// Registry key and value that name the station when set.
inline constexpr const char* kComputerNameKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
inline constexpr const char* kComputerNameValue = "ComputerName";

// The station's own name: the registry's ComputerName when set and not empty,
// else the machine's host name. Empty only when neither can be had.
std::string StationHostName();

// IPv4 addresses of a host, in file order: the station's hosts file first
// (names compare without regard to case), then the system resolver. A
// dotted-decimal text (any form inet_addr accepts) gives itself. Empty when
// the name does not resolve.
std::vector<in_addr> ResolveHost(const std::string& name);

// The addresses ResolveHost finds without asking a name server: the text's
// own when it is dotted-decimal, else those the station's hosts file gives
// the name. Empty when neither has it.
std::vector<in_addr> LocalAddressesOf(const std::string& name);

// The name of an address: the first name of the first line of the station's
// hosts file that gives this address, else the name the system resolver
// finds for it (a real name only, never the address as text). Empty when
// there is none. The resolver may take as long as its name server does.
std::string HostNameOfAddress(in_addr address);
// Its two steps: the hosts file's name only (never waits on a name server),
// and the system resolver's only.
std::string HostsFileNameOf(in_addr address);
std::string ResolverNameOf(in_addr address);

// Port of a service ("snmp-trap", "udp"): the station's services file first,
// then the system's, else default_port. Names and protocols compare without
// regard to case.
int ServicePort(const std::string& name, const std::string& protocol, int default_port);

// Paths of the station's files (their directory exists afterwards).
std::string HostsFile();
std::string ServicesFile();

// Dotted-decimal text of an address.
std::string AddressText(in_addr address);

}  // namespace net
