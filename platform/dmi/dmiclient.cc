/*
 * Client side of the Dmi management calls, spoken over TCP to a provider. Public functions check C
 * structures and turn them into wire Requests. Call sends each Request through a Session that owns
 * one connection and reconnects once if the provider closed it. Replies are rebuilt as C
 * structures inside an Arena and registered with Keep in the single Library, keyed by address, so
 * each Dmi*Free function finds the object, checks its kind and drops the whole arena. The Library
 * mutex guards that registry, the handle table, the memory contexts and the binding, while each
 * Session's own mutex serializes requests on its handle.
 */
#include "platform/dmi/dmiclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/dmi/wire.h"
#include "platform/net/net.h"

// The descriptor: where one machine's provider is.
struct DmiConnectionDescriptor {
  // Kept in network byte order; NewHandle copies it straight into sin_addr.
  in_addr address{};
};

namespace {

using dmi::Value;
using dmi::wire::KeyValue;
using dmi::wire::Request;
using dmi::wire::Response;

constexpr int kDefaultConnectMs = 3000;
constexpr int kDefaultReplyMs = 5000;
// Read at the start of each connect or exchange, so DmiSetClientTimeouts affects later calls on
// every handle.
std::atomic<int> g_connect_ms{kDefaultConnectMs};
std::atomic<int> g_reply_ms{kDefaultReplyMs};

using ascii::EqualNoCase;

// ---------------------------------------------------------------------------
// Objects handed out. Each is an arena: the object and everything it points
// to, freed together. The registry knows every object by its address, so a
// release of something not ours, or of the wrong kind, is refused.

enum class Kind {
  kDescriptor,
  kString,
  kOctets,
  kValue,
  kAttributeList,
  kGroupList,
  kComponentList,
  kRowRequest,
  kRowData,
  kKeyList
};

// Owns every allocation behind one returned object, and destroying the Arena frees them all.
// Pointers into it stay valid until then because each block is a separate heap array.
class Arena {
 public:
  template <class T>
  T* Make(std::size_t n = 1) {
    // Elements are value-initialized, so fresh C structures are all zero and strings end in NUL; a
    // count of 0 still allocates one element, so the pointer is never null.
    std::shared_ptr<T[]> block(new T[n == 0 ? 1 : n]());
    T* raw = block.get();
    blocks_.push_back(std::move(block));
    return raw;
  }

  // size counts the terminating NUL: "abc" gives a 4-byte body and size 4, and "" gives size 1.
  DmiString* String(const std::string& text) {
    auto* s = Make<DmiString>();
    s->body = Make<char>(text.size() + 1);
    std::memcpy(s->body, text.data(), text.size());
    s->size = static_cast<DmiUnsigned>(text.size() + 1);
    return s;
  }

  // body has one spare zero byte past count, while size is count itself; 3 bytes give a 4-byte
  // body and size 3.
  DmiOctetString* Octets(const void* bytes, std::size_t count) {
    auto* o = Make<DmiOctetString>();
    o->body = Make<std::uint8_t>(count + 1);
    if (count > 0) std::memcpy(o->body, bytes, count);
    o->size = static_cast<DmiUnsigned>(count);
    return o;
  }

  void Fill(const Value& v, DmiDataUnion* u) {
    u->type = v.type;
    switch (v.type) {
      case kDmiCounter:
      case kDmiGauge:
        // Counter and gauge values are taken modulo 2^32 and stored in the signed field, so a
        // number of 4294967295 becomes -1.
        u->value.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.number));
        break;
      case kDmiInteger:
        u->value.integer = static_cast<std::int32_t>(v.number);
        break;
      case kDmiCounter64:
      case kDmiInteger64:
        u->value.integer64 = v.number;
        break;
      case kDmiOctetStringType:
        u->value.octets = Octets(v.bytes.data(), v.bytes.size());
        break;
      case kDmiDisplayString:
        u->value.str = String(v.bytes);
        break;
      case kDmiDate:
        // At most one byte less than the text buffer is copied, so the zeroed union keeps a NUL at
        // the end.
        std::memcpy(u->value.date.text, v.bytes.data(), std::min(v.bytes.size(), sizeof u->value.date.text - 1));
        break;
      // Other types keep only the type tag, and the value stays zero.
      default:
        break;
    }
  }

  DmiAttributeValues* Values(const std::vector<KeyValue>& values) {
    auto* list = Make<DmiAttributeValues>();
    list->size = static_cast<DmiUnsigned>(values.size());
    list->list = Make<DmiAttributeData>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      list->list[i].id = values[i].id;
      Fill(values[i].value, &list->list[i].data);
    }
    return list;
  }

 private:
  // shared_ptr<void> keeps each array's T[] deleter, so blocks of different types are freed
  // correctly together.
  std::vector<std::shared_ptr<void>> blocks_;
};

// A registry record holding the kind checked on release, the memory context the object belongs to
// (0 for none) and the arena that owns it.
struct Entry {
  Kind kind;
  DmiMemoryContext context;
  std::unique_ptr<Arena> arena;
};

// One provider connection; fd is -1 while disconnected, and Call opens it again.
struct Session {
  sentravo::Mutex mutex;
  sockaddr_in address{};
  int fd GUARDED_BY(mutex) = -1;
};

// All the library's state: handed-out objects, contexts, handles, binding.
struct Library {
  sentravo::Mutex mutex;
  std::map<const void*, Entry> objects GUARDED_BY(mutex);
  std::set<DmiMemoryContext> contexts GUARDED_BY(mutex);
  // 0 is never handed out: it is the default context, and DmiFreeMemoryContext refuses it.
  DmiMemoryContext next_context GUARDED_BY(mutex) = 1;
  std::map<DmiHandle, std::shared_ptr<Session>> sessions GUARDED_BY(mutex);
  DmiHandle next_handle GUARDED_BY(mutex) = 1;
  bool bound GUARDED_BY(mutex) = false;
  // Set by DmiBindDescriptor; while bound, DmiRegister connects here instead of to the loopback
  // provider.
  DmiConnectionDescriptor binding GUARDED_BY(mutex) = {};
  std::uint32_t next_binding GUARDED_BY(mutex) = 1;
};

Library& Lib() {
  // Constructed on first use; the language makes that initialization thread-safe.
  static Library library;
  return library;
}

bool ValidContext(Library& lib, DmiMemoryContext context) REQUIRES(lib.mutex) {
  // Context 0 is always accepted; any other must come from DmiMakeMemoryContext and not yet be
  // freed.
  return context == 0 || lib.contexts.count(context) != 0;
}

// Registers an arena whose first object is top.
template <class T>
T* Keep(std::unique_ptr<Arena> arena, T* top, Kind kind, DmiMemoryContext context) {
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  lib.objects[top] = Entry{kind, context, std::move(arena)};
  return top;
}

DmiStatus Release(const void* object, Kind kind, DmiMemoryContext context) {
  // Freeing null succeeds and changes nothing.
  if (object == nullptr) return kDmiSuccess;
  Library& lib = Lib();
  std::unique_ptr<Arena> doomed;
  std::vector<std::unique_ptr<Arena>> also;
  {
    sentravo::MutexLock lock(lib.mutex);
    // The context passed is checked only for validity, not against the context the object was made
    // under.
    if (!ValidContext(lib, context)) return kDmiIllegalParameter;
    auto it = lib.objects.find(object);
    // An unknown address, or an object freed as a different kind (a string passed to DmiFreeValue,
    // say), is refused as an illegal handle.
    if (it == lib.objects.end() || it->second.kind != kind) return kDmiIllegalHandle;
    if (kind == Kind::kRowRequest) {
      // Key lists that DmiCopyKeyList made go with the request that holds them.
      const auto* request = static_cast<const DmiMultiRowRequest*>(object);
      // A row's keyList is freed only if it is a registered key list; key lists the caller built
      // some other way are left alone.
      for (DmiUnsigned i = 0; request->list != nullptr && i < request->size; ++i) {
        auto key = lib.objects.find(request->list[i].keyList);
        if (key != lib.objects.end() && key->second.kind == Kind::kKeyList) {
          also.push_back(std::move(key->second.arena));
          lib.objects.erase(key);
        }
      }
      it = lib.objects.find(object);
    }
    doomed = std::move(it->second.arena);
    lib.objects.erase(it);
  }
  return kDmiSuccess;  // the arenas go here, outside the lock
}

// ---------------------------------------------------------------------------
// Values to and from the wire

bool ToWire(const DmiDataUnion& u, Value* v) {
  // Returns false only for a string or octet string that is null, has a nonzero size with a null
  // body, or exceeds kMaxRequestBytes.
  v->type = u.type;
  switch (u.type) {
    case kDmiCounter:
    case kDmiGauge:
      // The signed 32-bit field is read as unsigned: -1 travels as 4294967295, and Fill turns that
      // back into -1.
      v->number = static_cast<std::uint32_t>(u.value.integer);
      return true;
    case kDmiInteger:
      v->number = u.value.integer;
      return true;
    case kDmiCounter64:
    case kDmiInteger64:
      v->number = u.value.integer64;
      return true;
    case kDmiOctetStringType: {
      const DmiOctetString* o = u.value.octets;
      if (o == nullptr || (o->size > 0 && o->body == nullptr)) return false;
      if (o->size > dmi::wire::kMaxRequestBytes) return false;
      v->bytes.assign(reinterpret_cast<const char*>(o->body), o->size);
      return true;
    }
    case kDmiDisplayString: {
      const DmiString* s = u.value.str;
      if (s == nullptr || (s->size > 0 && s->body == nullptr)) return false;
      if (s->size > dmi::wire::kMaxRequestBytes) return false;
      // size includes the NUL, so at most size-1 bytes are taken and an earlier NUL ends the text;
      // size 4 with "ab\0" gives 2 bytes.
      std::size_t n = s->size == 0 ? 0 : ::strnlen(s->body, s->size - 1);
      v->bytes.assign(s->body == nullptr ? "" : s->body, n);
      return true;
    }
    case kDmiDate:
      // The date buffer need not end in NUL, because the whole array bounds the length.
      v->bytes.assign(u.value.date.text, ::strnlen(u.value.date.text, sizeof u.value.date.text));
      return true;
    default:
      return true;  // the provider refuses a type it does not know
  }
}

// A null key list means no keys and leaves has_keys false; more than 1024 keys, or a null array
// with a nonzero size, is refused.
bool KeysToWire(const DmiAttributeValues* keys, Request* r) {
  if (keys == nullptr) return true;
  if (keys->size > 0 && keys->list == nullptr) return false;
  if (keys->size > 1024) return false;
  r->has_keys = true;
  for (DmiUnsigned i = 0; i < keys->size; ++i) {
    KeyValue kv;
    kv.id = keys->list[i].id;
    if (!ToWire(keys->list[i].data, &kv.value)) return false;
    r->keys.push_back(std::move(kv));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Talking to a provider

using Clock = std::chrono::steady_clock;

// Never negative, so after the deadline poll gets 0 and returns at once.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

int Connect(const sockaddr_in& address) {
  // Nonblocking so the connect can be bounded by the connect time-out; TCP_NODELAY because each
  // request waits for its answer before the next is sent.
  int fd = os::Sys().socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  os::Sys().setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (os::Sys().connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      os::Sys().close(fd);
      return -1;
    }
    // The connect completes in the background. Writability within the time-out followed by a zero
    // SO_ERROR marks success, and anything else closes the socket and returns -1.
    auto deadline = Clock::now() + std::chrono::milliseconds(g_connect_ms.load());
    pollfd p{fd, POLLOUT, 0};
    int rc = os::RetryOnEintr([&] { return os::Sys().poll(&p, 1, MillisLeft(deadline)); });
    int error = 0;
    socklen_t len = sizeof error;
    if (rc <= 0 || os::Sys().getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      os::Sys().close(fd);
      return -1;
    }
  }
  return fd;
}

enum class Io { kOk, kClosed, kFailed };  // kClosed: the provider closed a connection

// Sends one request and reads its response within the reply time-out.
Io Exchange(int fd, const Request& request, Response* response) {
  std::string out = dmi::wire::Frame(dmi::wire::EncodeRequest(request));
  auto deadline = Clock::now() + std::chrono::milliseconds(g_reply_ms.load());
  std::size_t sent = 0;
  // send may take only part of the frame, so the loop continues from sent until everything is
  // written.
  while (sent < out.size()) {
    ssize_t n =
        os::RetryOnEintr([&] { return os::Sys().send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL); });
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A reset or broken pipe before the reply means the provider closed the connection, which Call
    // may answer by reconnecting.
    if (n < 0 && errno != EAGAIN) return (errno == EPIPE || errno == ECONNRESET) ? Io::kClosed : Io::kFailed;
    pollfd p{fd, POLLOUT, 0};
    // Waits for room to write; only a poll that finds the deadline passed ends the exchange, and
    // any other wake-up retries the send.
    if (os::Sys().poll(&p, 1, MillisLeft(deadline)) <= 0 && MillisLeft(deadline) == 0) return Io::kFailed;
  }
  std::string in;
  // Receives until ParseFrame reports a whole frame, growing in as data arrives; a frame it
  // reports as bad fails the exchange.
  while (true) {
    std::string_view payload;
    std::size_t used = 0;
    auto result = dmi::wire::ParseFrame(in, dmi::wire::kMaxResponseBytes, &payload, &used);
    if (result == dmi::wire::FrameResult::kBad) return Io::kFailed;
    if (result == dmi::wire::FrameResult::kGood) {
      if (used != in.size()) return Io::kFailed;  // answers come one per request
      if (!dmi::wire::DecodeResponse(payload, response)) return Io::kFailed;
      // A request the provider could not decode is answered with op 0 and
      // its status; any other answer must be to this request.
      return response->op == request.op || response->status != kDmiSuccess ? Io::kOk : Io::kFailed;
    }
    // The time-out covers the whole exchange, sending included, not each read separately.
    int left = MillisLeft(deadline);
    if (left == 0) return Io::kFailed;
    pollfd p{fd, POLLIN, 0};
    int rc = os::Sys().poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return Io::kFailed;
    char buffer[16384];
    ssize_t n = os::Sys().recv(fd, buffer, sizeof buffer, 0);
    // A close before any reply byte counts as kClosed because the connection went stale; a close
    // in the middle of a reply is a failure.
    if (n == 0) return in.empty() ? Io::kClosed : Io::kFailed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return (errno == ECONNRESET && in.empty()) ? Io::kClosed : Io::kFailed;
    }
    in.append(buffer, static_cast<std::size_t>(n));
  }
}

// Leaves fd at -1 so the next Call reconnects.
void Disconnect(Session* s) REQUIRES(s->mutex) {
  if (s->fd >= 0) os::Sys().close(s->fd);
  s->fd = -1;
}

// Connects and greets.
DmiStatus Open(Session* s) REQUIRES(s->mutex) {
  // A failed connect and a hello that gets no valid answer both report kDmiProviderInactive; a
  // provider that answers the hello with an error status is disconnected, and that status is
  // returned.
  s->fd = Connect(s->address);
  if (s->fd < 0) return kDmiProviderInactive;
  Request hello;
  hello.op = dmi::wire::kHello;
  hello.version = dmi::wire::kWireVersion;
  Response answer;
  if (Exchange(s->fd, hello, &answer) != Io::kOk) {
    Disconnect(s);
    return kDmiProviderInactive;
  }
  if (answer.status != kDmiSuccess) Disconnect(s);
  return answer.status;
}

// One request on a handle. A connection that the provider closed since the
// last call (it restarted, say) is made again once; a provider that does not
// answer in time is not asked twice.
DmiStatus Call(DmiHandle handle, const Request& request, Response* response) {
  // The session is taken as a shared_ptr and the Library lock is released, so a slow provider
  // holds up only this handle, and DmiUnregister cannot free the session while the call runs.
  std::shared_ptr<Session> session;
  {
    Library& lib = Lib();
    sentravo::MutexLock lock(lib.mutex);
    auto it = lib.sessions.find(handle);
    if (it == lib.sessions.end()) return kDmiIllegalHandle;
    session = it->second;
  }
  sentravo::MutexLock lock(session->mutex);
  // At most two passes. If a reused connection turns out closed before any reply byte, the second
  // pass reconnects and sends again; a fresh connection, a time-out or a bad reply stops after one
  // pass.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = session->fd < 0;
    if (fresh) {
      if (DmiStatus status = Open(session.get()); status != kDmiSuccess) return status;
    }
    Io io = Exchange(session->fd, request, response);
    // A completed exchange returns the provider's own status, which may itself be an error.
    if (io == Io::kOk) return response->status;
    Disconnect(session.get());
    if (io != Io::kClosed || fresh) break;
  }
  return kDmiProviderInactive;
}

// The connection and the hello happen before a handle number is given, so a failing provider
// yields no handle.
DmiStatus NewHandle(const DmiConnectionDescriptor& where, DmiHandle* handle) {
  if (handle == nullptr) return kDmiIllegalParameter;
  auto session = std::make_shared<Session>();
  session->address.sin_family = AF_INET;
  session->address.sin_addr = where.address;
  // The port comes from the service lookup for kDmiServiceName over tcp, or else kDmiDefaultPort.
  session->address.sin_port =
      htons(static_cast<std::uint16_t>(net::ServicePort(kDmiServiceName, "tcp", kDmiDefaultPort)));
  {
    sentravo::MutexLock lock(session->mutex);
    if (DmiStatus status = Open(session.get()); status != kDmiSuccess) return status;
  }
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  DmiHandle h = lib.next_handle++;
  // Skips 0 if the counter wraps, so 0 is never a valid handle.
  if (h == 0) h = lib.next_handle++;
  lib.sessions[h] = std::move(session);
  *handle = h;
  return kDmiSuccess;
}

DmiConnectionDescriptor LocalProvider() {
  DmiConnectionDescriptor d;
  d.address.s_addr = htonl(INADDR_LOOPBACK);
  return d;
}

// Fills the fields that every list request shares; each DmiBoolean becomes true when it is
// nonzero.
Request ListRequest(std::uint32_t op, std::uint32_t mode, DmiUnsigned max_count, DmiBoolean pragma,
                    DmiBoolean description) {
  Request r;
  r.op = op;
  r.mode = mode;
  r.max_count = max_count;
  r.pragma = pragma != 0;
  r.description = description != 0;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection and registration

DmiConnectionDescriptor* DmiMakeConnectionDescriptor(const char* host, const char* rpc, const char* protocol,
                                                     DmiMemoryContext context, DmiStatus* status) {
  // status may be null; results then go to a local value that is discarded.
  DmiStatus ignored = 0;
  DmiStatus& st = status != nullptr ? *status : ignored;
  // Every refusal below keeps kDmiIllegalParameter unless a host fails to resolve.
  st = kDmiIllegalParameter;
  bool empty_host = host == nullptr || *host == '\0';
  bool empty_protocol = protocol == nullptr || *protocol == '\0';
  DmiConnectionDescriptor where;
  // rpc "local" takes no host and means the loopback provider. "dce" needs a host and the protocol
  // "ncacn_ip_tcp", both compared without regard to case. Any other rpc is refused.
  if (rpc != nullptr && EqualNoCase(rpc, "local")) {
    if (!empty_host) return nullptr;
    where = LocalProvider();
  } else if (rpc != nullptr && EqualNoCase(rpc, "dce")) {
    if (empty_host || empty_protocol || !EqualNoCase(protocol, "ncacn_ip_tcp")) return nullptr;
    auto addresses = net::ResolveHost(host);
    if (addresses.empty()) {
      // A host that resolves to nothing reports the provider inactive; otherwise the first address
      // is used.
      st = kDmiProviderInactive;
      return nullptr;
    }
    where.address = addresses.front();
  } else {
    return nullptr;
  }
  {
    Library& lib = Lib();
    sentravo::MutexLock lock(lib.mutex);
    // The context is checked after any name resolution, so a bad context still costs a lookup.
    if (!ValidContext(lib, context)) return nullptr;
  }
  auto arena = std::make_unique<Arena>();
  // The descriptor is an ordinary registered object: DmiFreeConnectionDescriptor frees it, and so
  // does freeing its context.
  auto* d = arena->Make<DmiConnectionDescriptor>();
  *d = where;
  st = kDmiSuccess;
  return Keep(std::move(arena), d, Kind::kDescriptor, context);
}

DmiStatus DmiFreeConnectionDescriptor(DmiConnectionDescriptor* descriptor, DmiMemoryContext context) {
  return Release(descriptor, Kind::kDescriptor, context);
}

DmiStatus DmiOpenManagementHandle(DmiHandle* handle, const DmiConnectionDescriptor* descriptor) {
  // The descriptor is looked up and copied under the lock, so a concurrent free cannot leave
  // NewHandle reading released memory.
  if (descriptor == nullptr) return kDmiIllegalParameter;
  DmiConnectionDescriptor where;
  {
    Library& lib = Lib();
    sentravo::MutexLock lock(lib.mutex);
    auto it = lib.objects.find(descriptor);
    if (it == lib.objects.end() || it->second.kind != Kind::kDescriptor) return kDmiIllegalHandle;
    where = *descriptor;
  }
  return NewHandle(where, handle);
}

// Keeps a copy, so the descriptor may be freed afterwards; each bind replaces the previous target
// and gets a new nonzero number.
DmiStatus DmiBindDescriptor(const DmiConnectionDescriptor* descriptor, std::uint32_t* binding) {
  if (descriptor == nullptr) return kDmiIllegalParameter;
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  auto it = lib.objects.find(descriptor);
  if (it == lib.objects.end() || it->second.kind != Kind::kDescriptor) return kDmiIllegalHandle;
  lib.binding = *descriptor;
  lib.bound = true;
  std::uint32_t number = lib.next_binding++;
  if (number == 0) number = lib.next_binding++;
  if (binding != nullptr) *binding = number;
  return kDmiSuccess;
}

DmiStatus DmiRegister(DmiHandle* handle) {
  // Without a bind, registers with the provider on the loopback address.
  DmiConnectionDescriptor where = LocalProvider();
  {
    Library& lib = Lib();
    sentravo::MutexLock lock(lib.mutex);
    if (lib.bound) where = lib.binding;
  }
  return NewHandle(where, handle);
}

DmiStatus DmiUnregister(DmiHandle handle) {
  std::shared_ptr<Session> session;
  {
    Library& lib = Lib();
    sentravo::MutexLock lock(lib.mutex);
    auto it = lib.sessions.find(handle);
    if (it == lib.sessions.end()) return kDmiIllegalHandle;
    // The session leaves the table first, so new Calls on this handle fail at once; the session
    // lock then waits for any call in progress before the connection closes.
    session = std::move(it->second);
    lib.sessions.erase(it);
  }
  sentravo::MutexLock lock(session->mutex);
  Disconnect(session.get());
  return kDmiSuccess;
}

void DmiSetClientTimeouts(int connect_ms, int reply_ms) {
  // A value below 1 restores the default: 0 gives 3000 ms to connect and 5000 ms for a reply.
  g_connect_ms = connect_ms < 1 ? kDefaultConnectMs : connect_ms;
  g_reply_ms = reply_ms < 1 ? kDefaultReplyMs : reply_ms;
}

// ---------------------------------------------------------------------------
// Listing

namespace {

// Shared by both component listings; *reply is nulled first so that a failure leaves nothing to
// free.
DmiStatus Components(DmiHandle handle, const Request& r, DmiComponentList** reply) {
  if (reply == nullptr) return kDmiIllegalParameter;
  *reply = nullptr;
  Response answer;
  if (DmiStatus status = Call(handle, r, &answer); status != kDmiSuccess) return status;
  auto arena = std::make_unique<Arena>();
  auto* list = arena->Make<DmiComponentList>();
  list->size = static_cast<DmiUnsigned>(answer.components.size());
  list->list = arena->Make<DmiComponentInfo>(answer.components.size());
  for (std::size_t i = 0; i < answer.components.size(); ++i) {
    const auto& c = answer.components[i];
    DmiComponentInfo& info = list->list[i];
    info.id = c.id;
    info.name = arena->String(c.name);
    info.pragma = c.has_pragma ? arena->String(c.pragma) : nullptr;
    info.description = c.has_description ? arena->String(c.description) : nullptr;
    info.exactMatch = c.exact ? 1 : 0;
  }
  *reply = Keep(std::move(arena), list, Kind::kComponentList, 0);
  return kDmiSuccess;
}

}  // namespace

DmiStatus DmiListComponents(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                            DmiBoolean getDescription, DmiId compId, DmiComponentList** reply) {
  Request r = ListRequest(dmi::wire::kListComponents, requestMode, maxCount, getPragma, getDescription);
  r.comp = compId;
  return Components(handle, r, reply);
}

DmiStatus DmiListComponentsByClass(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount,
                                   DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                   const DmiString* className, const DmiAttributeValues* keyList,
                                   DmiComponentList** reply) {
  // className's size counts its NUL, as a DmiString from DmiMakeString does; a null class or body,
  // or one over kMaxRequestBytes, is refused before anything is sent.
  if (reply != nullptr) *reply = nullptr;
  if (className == nullptr || (className->size > 0 && className->body == nullptr) ||
      className->size > dmi::wire::kMaxRequestBytes) {
    return kDmiIllegalParameter;
  }
  Request r = ListRequest(dmi::wire::kListComponents, requestMode, maxCount, getPragma, getDescription);
  r.comp = compId;
  r.has_class = true;
  if (className->size > 0) r.class_name.assign(className->body, ::strnlen(className->body, className->size - 1));
  if (!KeysToWire(keyList, &r)) return kDmiIllegalParameter;
  return Components(handle, r, reply);
}

DmiStatus DmiListGroups(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                        DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiGroupList** reply) {
  if (reply == nullptr) return kDmiIllegalParameter;
  *reply = nullptr;
  Request r = ListRequest(dmi::wire::kListGroups, requestMode, maxCount, getPragma, getDescription);
  r.comp = compId;
  r.group = groupId;
  Response answer;
  if (DmiStatus status = Call(handle, r, &answer); status != kDmiSuccess) return status;
  auto arena = std::make_unique<Arena>();
  auto* list = arena->Make<DmiGroupList>();
  list->size = static_cast<DmiUnsigned>(answer.groups.size());
  list->list = arena->Make<DmiGroupInfo>(answer.groups.size());
  for (std::size_t i = 0; i < answer.groups.size(); ++i) {
    const auto& g = answer.groups[i];
    DmiGroupInfo& info = list->list[i];
    info.id = g.id;
    info.name = arena->String(g.name);
    info.pragma = g.has_pragma ? arena->String(g.pragma) : nullptr;
    info.className = arena->String(g.class_name);
    info.description = g.has_description ? arena->String(g.description) : nullptr;
    // A group without keys keeps a null keyList.
    if (!g.keys.empty()) {
      info.keyList = arena->Make<DmiAttributeIds>();
      info.keyList->size = static_cast<DmiUnsigned>(g.keys.size());
      info.keyList->list = arena->Make<DmiId>(g.keys.size());
      std::copy(g.keys.begin(), g.keys.end(), info.keyList->list);
    }
  }
  *reply = Keep(std::move(arena), list, Kind::kGroupList, 0);
  return kDmiSuccess;
}

DmiStatus DmiListAttributes(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                            DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiId attribId,
                            DmiAttributeList** reply) {
  if (reply == nullptr) return kDmiIllegalParameter;
  *reply = nullptr;
  Request r = ListRequest(dmi::wire::kListAttributes, requestMode, maxCount, getPragma, getDescription);
  r.comp = compId;
  r.group = groupId;
  r.attr = attribId;
  Response answer;
  if (DmiStatus status = Call(handle, r, &answer); status != kDmiSuccess) return status;
  auto arena = std::make_unique<Arena>();
  auto* list = arena->Make<DmiAttributeList>();
  list->size = static_cast<DmiUnsigned>(answer.attributes.size());
  list->list = arena->Make<DmiAttributeInfo>(answer.attributes.size());
  for (std::size_t i = 0; i < answer.attributes.size(); ++i) {
    const auto& a = answer.attributes[i];
    DmiAttributeInfo& info = list->list[i];
    info.id = a.id;
    info.name = arena->String(a.name);
    info.pragma = a.has_pragma ? arena->String(a.pragma) : nullptr;
    info.description = a.has_description ? arena->String(a.description) : nullptr;
    info.storage = a.storage;
    info.access = a.access;
    info.type = a.type;
    info.maxSize = a.max_size;
    // enumList is made only for enumerated attributes, even when their list is empty; for other
    // attributes it stays null.
    if (a.enumerated) {
      info.enumList = arena->Make<DmiEnumList>();
      info.enumList->size = static_cast<DmiUnsigned>(a.enums.size());
      info.enumList->list = arena->Make<DmiEnumInfo>(a.enums.size());
      for (std::size_t e = 0; e < a.enums.size(); ++e) {
        info.enumList->list[e].name = arena->String(a.enums[e].name);
        info.enumList->list[e].value = a.enums[e].value;
      }
    }
  }
  *reply = Keep(std::move(arena), list, Kind::kAttributeList, 0);
  return kDmiSuccess;
}

// ---------------------------------------------------------------------------
// Values

DmiStatus DmiGetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                          const DmiAttributeValues* keyList, DmiDataUnion** value) {
  if (value == nullptr) return kDmiIllegalParameter;
  *value = nullptr;
  Request r;
  r.op = dmi::wire::kGetAttribute;
  r.comp = compId;
  r.group = groupId;
  r.attr = attribId;
  if (!KeysToWire(keyList, &r)) return kDmiIllegalParameter;
  Response answer;
  if (DmiStatus status = Call(handle, r, &answer); status != kDmiSuccess) return status;
  auto arena = std::make_unique<Arena>();
  auto* u = arena->Make<DmiDataUnion>();
  // Fill copies numbers and builds string and octet bodies inside the same arena as the union, so
  // DmiFreeValue releases them all.
  arena->Fill(answer.value, u);
  *value = Keep(std::move(arena), u, Kind::kValue, 0);
  return kDmiSuccess;
}

DmiStatus DmiSetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, std::uint32_t setMode,
                          const DmiAttributeValues* keyList, const DmiDataUnion* value) {
  if (value == nullptr) return kDmiIllegalParameter;
  Request r;
  r.op = dmi::wire::kSetAttribute;
  r.comp = compId;
  r.group = groupId;
  r.attr = attribId;
  r.set_mode = setMode;
  // Keys and value are both checked before anything is sent, so a bad one fails the set locally.
  if (!KeysToWire(keyList, &r) || !ToWire(*value, &r.value)) return kDmiIllegalParameter;
  Response answer;
  return Call(handle, r, &answer);
}

DmiStatus DmiGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** rowData) {
  if (rowData == nullptr) return kDmiIllegalParameter;
  *rowData = nullptr;
  // Only a single-row request is accepted; that row's keyList and ids go on the wire.
  if (request == nullptr || request->size != 1 || request->list == nullptr) return kDmiIllegalParameter;
  const DmiRowRequest& entry = request->list[0];
  Request r;
  r.op = dmi::wire::kGetRow;
  r.comp = entry.compId;
  r.group = entry.groupId;
  r.mode = entry.requestMode;
  if (!KeysToWire(entry.keyList, &r)) return kDmiIllegalParameter;
  if (entry.ids != nullptr) {
    // ids are limited to 4096 entries and must have an array when nonempty.
    if ((entry.ids->size > 0 && entry.ids->list == nullptr) || entry.ids->size > 4096) return kDmiIllegalParameter;
    r.has_ids = true;
    r.ids.assign(entry.ids->list, entry.ids->list + entry.ids->size);
  }
  Response answer;
  if (DmiStatus status = Call(handle, r, &answer); status != kDmiSuccess) return status;
  auto arena = std::make_unique<Arena>();
  auto* data = arena->Make<DmiMultiRowData>();
  data->size = 1;
  data->list = arena->Make<DmiRowData>();
  DmiRowData& row = data->list[0];
  row.compId = answer.row.comp;
  row.groupId = answer.row.group;
  row.className = arena->String(answer.row.class_name);
  // keyList stays null when the provider returns no keys; values is always made, even when empty.
  row.keyList = answer.row.keys.empty() ? nullptr : arena->Values(answer.row.keys);
  row.values = arena->Values(answer.row.values);
  *rowData = Keep(std::move(arena), data, Kind::kRowData, 0);
  return kDmiSuccess;
}

// ---------------------------------------------------------------------------
// Making and releasing objects

namespace {

// On failure sets *status to kDmiIllegalParameter; on success leaves *status for the caller to
// set.
bool ContextOk(DmiMemoryContext context, DmiStatus* status) {
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  if (ValidContext(lib, context)) return true;
  if (status != nullptr) *status = kDmiIllegalParameter;
  return false;
}

}  // namespace

DmiString* DmiMakeString(const char* text, DmiMemoryContext context, DmiStatus* status) {
  if (!ContextOk(context, status)) return nullptr;
  auto arena = std::make_unique<Arena>();
  // A null text is made as the empty string, with size 1.
  DmiString* s = arena->String(text == nullptr ? "" : text);
  if (status != nullptr) *status = kDmiSuccess;
  return Keep(std::move(arena), s, Kind::kString, context);
}

DmiStatus DmiFreeString(DmiString* str, DmiMemoryContext context) { return Release(str, Kind::kString, context); }

DmiOctetString* DmiMakeOctetString(DmiUnsigned count, const void* bytes, DmiMemoryContext context, DmiStatus* status) {
  // Zero bytes with a null pointer is allowed and gives an empty octet string.
  if (count > 0 && bytes == nullptr) {
    if (status != nullptr) *status = kDmiIllegalParameter;
    return nullptr;
  }
  if (!ContextOk(context, status)) return nullptr;
  auto arena = std::make_unique<Arena>();
  DmiOctetString* o = arena->Octets(bytes, count);
  if (status != nullptr) *status = kDmiSuccess;
  return Keep(std::move(arena), o, Kind::kOctets, context);
}

DmiStatus DmiFreeOctetString(DmiOctetString* octets, DmiMemoryContext context) {
  return Release(octets, Kind::kOctets, context);
}

DmiStatus DmiFreeValue(DmiDataUnion* value, DmiMemoryContext context) { return Release(value, Kind::kValue, context); }

DmiStatus DmiFreeAttributeList(DmiAttributeList* list, DmiMemoryContext context) {
  return Release(list, Kind::kAttributeList, context);
}

DmiStatus DmiFreeGroupList(DmiGroupList* list, DmiMemoryContext context) {
  return Release(list, Kind::kGroupList, context);
}

DmiStatus DmiFreeComponentList(DmiComponentList* list, DmiMemoryContext context) {
  return Release(list, Kind::kComponentList, context);
}

DmiMultiRowRequest* DmiMakeRowRequest(DmiUnsigned count, DmiMemoryContext context, DmiStatus* status) {
  // At most 4096 rows; each row request starts zeroed, with a null keyList and null ids.
  if (count > 4096) {
    if (status != nullptr) *status = kDmiIllegalParameter;
    return nullptr;
  }
  if (!ContextOk(context, status)) return nullptr;
  auto arena = std::make_unique<Arena>();
  auto* request = arena->Make<DmiMultiRowRequest>();
  request->size = count;
  request->list = arena->Make<DmiRowRequest>(count);
  if (status != nullptr) *status = kDmiSuccess;
  return Keep(std::move(arena), request, Kind::kRowRequest, context);
}

DmiStatus DmiFreeRowRequest(DmiMultiRowRequest* request, DmiMemoryContext context) {
  return Release(request, Kind::kRowRequest, context);
}

DmiStatus DmiFreeRowData(DmiMultiRowData* rowData, DmiMemoryContext context) {
  return Release(rowData, Kind::kRowData, context);
}

DmiStatus DmiCopyKeyList(DmiAttributeValues** destination, const DmiAttributeValues* source, DmiMemoryContext context) {
  if (destination == nullptr) return kDmiIllegalParameter;
  *destination = nullptr;
  DmiStatus status = kDmiSuccess;
  // An invalid context is returned as kDmiIllegalParameter; a null source then succeeds with a
  // null copy.
  if (!ContextOk(context, &status)) return status;
  if (source == nullptr) return kDmiSuccess;
  Request copy;
  // Copying through the wire form applies the same checks as a request, so null bodies, oversize
  // strings and more than 1024 keys are refused. The copy is a kKeyList, so freeing a row request
  // that lists it frees it too.
  if (!KeysToWire(source, &copy)) return kDmiIllegalParameter;
  auto arena = std::make_unique<Arena>();
  DmiAttributeValues* list = arena->Values(copy.keys);
  *destination = Keep(std::move(arena), list, Kind::kKeyList, context);
  return kDmiSuccess;
}

DmiStatus DmiFreeKeyList(DmiAttributeValues* keyList, DmiMemoryContext context) {
  return Release(keyList, Kind::kKeyList, context);
}

DmiMemoryContext DmiMakeMemoryContext(std::uint32_t /*reserved*/) {
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  // Numbers count up and skip 0; if the counter has wrapped onto a context still in use, 0 is
  // returned.
  DmiMemoryContext context = lib.next_context++;
  if (context == 0) context = lib.next_context++;
  if (!lib.contexts.insert(context).second) return 0;
  return context;
}

DmiStatus DmiFreeMemoryContext(DmiMemoryContext context) {
  // Declared before the lock, so the arenas are destroyed after the lock is released.
  std::vector<std::unique_ptr<Arena>> doomed;
  Library& lib = Lib();
  sentravo::MutexLock lock(lib.mutex);
  // Context 0 and unknown or already freed contexts are refused; every object registered under the
  // context is freed, so none of its pointers may be used afterwards.
  if (context == 0 || lib.contexts.erase(context) == 0) return kDmiIllegalParameter;
  for (auto it = lib.objects.begin(); it != lib.objects.end();) {
    if (it->second.context == context) {
      doomed.push_back(std::move(it->second.arena));
      it = lib.objects.erase(it);
    } else {
      ++it;
    }
  }
  return kDmiSuccess;
}
