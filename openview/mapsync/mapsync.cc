/*
 * Receives SNMP traps through two event sessions and turns them into node statuses in the map's
 * object database, re-issues the product's formatted traps, and tells the painter window which
 * node changed. Run registers with the process manager, opens one session for the product's traps
 * 13 to 24 and one for the console's node-added and node-changed notifications, then loops on
 * select, checking one listed node per turn to set its alert target. The traps read in one select
 * turn form a pass: BeginPass and EndPass bracket OVsnmpRead, UpdateDeviceStatus queues writes
 * meanwhile, and EndPass commits them as one group. All shared state sits in one static State;
 * failed database writes are kept for a later retry, and a failed product session is reopened
 * after growing delays.
 */
#include "openview/mapsync/mapsync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "common/keys/registry_keys.h"
#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/base/os.h"
#include "platform/console/spm/ovspm.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winuser.h"

namespace mapsync {

namespace {

// PDU types the callback handles: Trap-PDU, and the SNMPv2 Trap and Report.
constexpr int kTrapPdu = 0xA4;
// TrapCallback handles only these three PDU types and ignores every other one.
constexpr int kTrapV2Pdu = 0xA7;
constexpr int kInformPdu = 0xA6;

// Severity byte of the PET event, the 12th binding of a formatted trap.
constexpr int kSeverityBinding = 12;

// The formatted traps MapSync takes (13 to 24) are re-issued as 1 to 12.
constexpr int kReissueOffset = 12;

// SetStationHostName keeps at most this many characters of the station's name.
constexpr std::size_t kMaxHostName = 63;

// One queued status: the node's selection name (kept for retries, which look the node up again by
// it), its object, the status field and the status value.
struct StatusWrite {
  std::string node;
  OVwObjectId object;
  OVwFieldId field;
  int value;
};

// The one process-wide state, reached only through TheState(); the trap callback, the loop and the
// pass functions all share it.
struct State {
  std::string station_host;
  OVsnmpSession* product_session = nullptr;
  bool product_failed = false;
  bool ready_sent = false;
  // The pass under way, and the statuses its traps gave, in order.
  bool in_pass = false;
  std::vector<StatusWrite> pending;
  // Statuses of a pass whose write failed, and when to write them again.
  std::vector<std::pair<std::string, int>> retry;
  // Monotonic milliseconds at which the retry list may be written again; 0 means no retry is
  // scheduled.
  std::uint64_t retry_due_ms = 0;
};

// Notes a value in a list that keeps one entry per key, the latest value, in
// the order of first appearance.
template <typename Key, typename Value>
void NoteLatest(std::vector<std::pair<Key, Value>>* list, const Key& key, Value value) {
  // Linear search: a repeated key overwrites its value in place, so keys a, b, a with values 1, 2,
  // 3 leave {a: 3, b: 2}.
  for (auto& [k, v] : *list) {
    if (k == key) {
      v = value;
      return;
    }
  }
  list->emplace_back(key, value);
}

// A function-local static, built on first use, so any caller before or during Run finds the same
// object.
State& TheState() {
  static State state;
  return state;
}

// When the session frees PDUs after the callback itself, freeing here too would free twice; Run
// and the reopen clear that flag on every session they open, so here the PDU is freed.
void ReleasePdu(OVsnmpSession* session, OVsnmpPdu* pdu) {
  if (session != nullptr && (session->flags & OVSNMP_FREE_PDU_AFTER_CALLBACK) != 0) return;
  OVsnmpFreePdu(pdu);
}

// The dotted address of a text, network order; false when it holds none.
bool DottedAddress(const std::string& text, std::uint32_t* address) {
  // inet_pton takes only the full four-part dotted form: "10.1" or a host name gives false.
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

// The buffer starts zeroed, so if inet_ntop fails the result is an empty string.
std::string AddressText(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof(text));
  return text;
}

// Reads the decimal object ID of a notification's third binding (digits up
// to the first other character, as atoi does).
OVwObjectId ObjectIdOfText(const std::string& text) {
  // Leading white space is skipped and reading stops at the first non-digit: "  42x" gives 42,
  // while "" or "x" gives 0.
  unsigned long long value = 0;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after each digit, so "4294967296" (2^32) gives the null ID instead of wrapping.
    if (value > 0xFFFFFFFFull) return kOVwNullObjectId;
  }
  return static_cast<OVwObjectId>(value);
}

// Writes one status; false when it failed (logged; a write the database
// could not take is written again later).
bool WriteStatus(const StatusWrite& write) {
  // Written at once, whether or not a group of writes is open; 0 from the database means success.
  if (OVwDbSetFieldEnumByValue(write.object, write.field, write.value) == 0) return true;
  const int error = OVwError();
  WriteLog("MapSync : OVwDbSetFieldEnumByValue failed: %s", OVwErrorMsg(error));
  // The database could not be written (not a wrong node or value): the
  // status is written again later.
  if (error == kOVwErrorDatabase) {
    // Only the latest value per node is kept, and the due time is set by the first failure alone,
    // so later failures do not push the retry further out.
    State& state = TheState();
    NoteLatest(&state.retry, write.node, write.value);
    if (state.retry_due_ms == 0) state.retry_due_ms = os::MonotonicMs() + kRetryStatusMs;
  }
  return false;
}

void HandleNotification(OVsnmpPdu* pdu) {
  // Binding 2 holds the host name and binding 3 the object ID as decimal text; a notification with
  // fewer bindings is dropped.
  const OVsnmpVarBind* host_binding = Binding(pdu, 2);
  const OVsnmpVarBind* id_binding = Binding(pdu, 3);
  if (host_binding == nullptr || id_binding == nullptr) return;
  const std::string host = BindingText(host_binding);
  OVwObjectId object = ObjectIdOfText(BindingText(id_binding));
  // When the text gives no usable ID, the node is looked up by its host name instead.
  if (OVwIsIdNull(object)) object = OVwDbHostnameToObjectId(host.c_str());
  if (OVwIsIdNull(object)) {
    WriteLog("MapSync : Could not get the OVwID of %s. Not processing this trap.", host.c_str());
    return;
  }
  const char* selection = OVwDbObjectIdToSelectionName(object);
  if (selection == nullptr) {
    WriteLog("MapSync : Object %u has no selection name. Not processing this trap.", object);
    return;
  }
  const std::string name = selection;
  if (name.find("REMOVED") != std::string::npos) return;
  // The check talks to the machine, which may take long: the pass's writes
  // are committed first, so that nobody waits for them meanwhile.
  const bool in_pass = TheState().in_pass;
  // in_pass is read first because EndPass clears it; the pass is reopened afterwards so that traps
  // still handled in this OVsnmpRead go on queueing.
  EndPass();
  CheckNodeAlerting(name.c_str(), object);
  if (in_pass) BeginPass();
}

void HandleFormattedTrap(OVsnmpSession* session, OVsnmpPdu* pdu) {
  State& state = TheState();
  // Product traps arrive as specific types 13 to 24; subtracting 12 maps them to 1 to 12 (17
  // becomes 5); anything outside that range is neither recorded nor re-issued.
  const int specific = pdu->specific_type - kReissueOffset;
  if (specific < 1 || specific > 12) return;
  // The agent address becomes the dotted address in binding 1 when there is one, so both the
  // status below and the re-issued trap name the machine the trap is about.
  pdu->agent_addr = ReissueAgentAddress(pdu);
  pdu->specific_type = specific;
  // A trap without the severity binding (the receiver's one-binding form)
  // says nothing of the machine's state: its node keeps the status it has
  // (a lost heartbeat's Major stays until a trap with a severity changes it).
  // The trap is re-issued all the same.
  if (Binding(pdu, kSeverityBinding) != nullptr) {
    const int status = DeviceStatusOfTrap(pdu);
    in_addr address{};
    address.s_addr = pdu->agent_addr;
    // The status is recorded under the address's host name, or under its dotted text when no name
    // is found; UpdateDeviceStatus looks that up as a selection name.
    std::string node = net::HostNameOfAddress(address);
    if (node.empty()) node = AddressText(pdu->agent_addr);
    UpdateDeviceStatus(node.c_str(), status);
  }
  // Sent on the session the trap came in on, with the specific type and agent address already
  // rewritten above.
  const int result = OVsnmpSend(session, pdu);
  if (result < 0) {
    const int snmp_error = OVsnmpErrno;
    WriteLog("MapSync : OVsnmpSend returned %d, OVsnmpErrorNo returned %d and Specific Error returned %d", result,
             snmp_error, errno);
    // The loop closes the session and opens it again; the next traps are
    // handled as ever.
    state.product_failed = true;
  }
}

// The sweep list: the nodes to check once at start, and the next one.
struct Sweep {
  OVwObjectIdList* list = nullptr;
  int next = 0;
};

// Lists the nodes to check with the filter isNode == true; on failure the list stays null and
// every SweepStep does nothing.
void BuildSweepList(Sweep* sweep) {
  const char* is_node_name = _ovwstringMsg(1, 4013, "isNode");
  const OVwFieldId is_node = OVwDbFieldNameToFieldId(is_node_name);
  if (OVwIsIdNull(is_node)) {
    WriteLog("MapSync : Couldn't get Field ID for \"%s\"", is_node_name);
    // With a process manager attached, Run has already replied ready by now, so ReplyFailure only
    // logs.
    ReplyFailure("Couldn't assign Field ID");
    return;
  }
  auto* binding = static_cast<OVwFieldBinding*>(std::calloc(1, sizeof(OVwFieldBinding)));
  if (binding == nullptr) {
    WriteLog("MapSync : Couldn't allocate for field binding, Not enough memory");
    ReplyFailure("Couldn't allocate for field binding");
    return;
  }
  auto* value = static_cast<OVwFieldValue*>(std::calloc(1, sizeof(OVwFieldValue)));
  if (value == nullptr) {
    WriteLog("MapSync : Couldn't allocate for field value, Not enough memory");
    ReplyFailure("Couldn't allocate for field binding\n");
    std::free(binding);
    return;
  }
  value->is_list = 0;
  value->field_type = kOVwBooleanField;
  value->un.bool_val = 1;
  binding->field_id = is_node;
  binding->field_val = value;
  // The list belongs to sweep and is freed by SweepStep once its last entry has been taken.
  sweep->list = OVwDbListObjectsByFieldValues(1, binding);
  if (sweep->list == nullptr) {
    WriteLog("MapSync : Couldn't list the nodes: %s", OVwErrorMsg(OVwError()));
  }
  sweep->next = 0;
  std::free(value);
  std::free(binding);
}

// One step of the sweep: at most one node.
void SweepStep(Sweep* sweep) {
  // Each call takes one entry and frees the list right after the last one: a list of 3 nodes is
  // done after 3 calls, and an empty list is freed on the first.
  if (sweep->list == nullptr) return;
  if (sweep->next < sweep->list->count) {
    const OVwObjectId object = sweep->list->object_ids[sweep->next++];
    const char* selection = OVwDbObjectIdToSelectionName(object);
    if (selection != nullptr) {
      const std::string name = selection;
      if (name.find("REMOVED") != std::string::npos) {
        // A removed node is only logged, under the name that follows "REMOVED".
        WriteLog("MapSync : Node %s not found", RemovedNodeName(name).c_str());
      } else {
        // This connects to the machine and may take long, which is why the loop checks only one
        // node per turn between selects.
        CheckNodeAlerting(name.c_str(), object);
      }
    } else {
      WriteLog("MapSync : Invalid ObjectId %d", static_cast<int>(object));
    }
  }
  if (sweep->next >= sweep->list->count) {
    OVwDbFreeObjectIdList(sweep->list);
    sweep->list = nullptr;
  }
}

// The wait after the sweep, from the product's key (0: none set).
unsigned long IdleWaitMs() {
  // Any failure (no key, no value, a value that is not a DWORD) reads as 0, and the loop then
  // keeps its short timeout even when idle.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  LONG result = RegQueryValueExA(key, sentravo::keys::kMapSyncIdleWaitValue, nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_DWORD) return 0;
  return value;
}

// The program's file name: its path after the last separator.
std::string EntityName(const char* argv0) {
  // A null argv[0] falls back to "MapSync"; C:\bin\MapSync.exe gives MapSync.exe.
  std::string path = argv0 != nullptr ? argv0 : "MapSync";
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The product session is read through ProductSession, so the current one is closed even after a
// reopen; SetProductSession also clears the failure flag.
void CloseSessions(OVsnmpSession* notify) {
  if (ProductSession() != nullptr) OVsnmpClose(ProductSession());
  SetProductSession(nullptr);
  if (notify != nullptr) OVsnmpClose(notify);
}

// The mode for the "fields" argument: deletes both fields if they exist, logs each delete that
// fails, closes the log and returns 0 whatever happened.
int FieldDeletion() {
  const OVwFieldId enabled = OVwDbFieldNameToFieldId(kAlertEnabledField);
  if (!OVwIsIdNull(enabled) && OVwDbDeleteField(enabled) != 0) {
    WriteLog("MapSync : Could not delete IsZorvAlertEnabled field");
  }
  const OVwFieldId status = OVwDbFieldNameToFieldId(kDeviceStatusField);
  if (!OVwIsIdNull(status) && OVwDbDeleteField(status) != 0) {
    WriteLog("MapSync : Could not delete Zorv Device Status field");
  }
  CloseLog();
  return 0;
}

}  // namespace

// Severity byte to map status: 0x01 and 0x02 give Warning, 0x04 Normal, 0x08 Minor, 0x10 Major,
// 0x20 Critical; any other value, a combination such as 0x03 included, gives Unknown.
int DeviceStatusFromSeverity(unsigned char severity) {
  switch (severity) {
    case 0x01:
    case 0x02:
      return kOVwStatusWarning;
    case 0x04:
      return kOVwStatusNormal;
    case 0x08:
      return kOVwStatusMinor;
    case 0x10:
      return kOVwStatusMajor;
    case 0x20:
      return kOVwStatusCritical;
    default:
      return kOVwStatusUnknown;
  }
}

int DeviceStatusOfTrap(const OVsnmpPdu* pdu) {
  const OVsnmpVarBind* severity = Binding(pdu, kSeverityBinding);
  // Only the first byte of binding 12 counts; a missing or empty binding gives Unknown.
  if (severity == nullptr || severity->val_len == 0 || severity->val.string == nullptr) return kOVwStatusUnknown;
  return DeviceStatusFromSeverity(severity->val.string[0]);
}

std::string BindingText(const OVsnmpVarBind* binding) {
  // Built from the value's length, so embedded NULs are kept and no terminator is needed.
  if (binding == nullptr || binding->val.string == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(binding->val.string), binding->val_len);
}

const OVsnmpVarBind* Binding(const OVsnmpPdu* pdu, int n) {
  const OVsnmpVarBind* binding = pdu != nullptr ? pdu->variables : nullptr;
  // Bindings count from 1: n = 1 is the first, n <= 0 also gives the first, and a list shorter
  // than n gives null.
  for (int i = 1; binding != nullptr && i < n; ++i) binding = binding->next;
  return binding;
}

std::uint32_t ReissueAgentAddress(const OVsnmpPdu* pdu) {
  std::uint32_t address = 0;
  // Falls back to the PDU's own agent address when binding 1 is missing or is not a dotted
  // address.
  if (DottedAddress(BindingText(Binding(pdu, 1)), &address)) return address;
  return pdu->agent_addr;
}

std::string RemovedNodeName(const std::string& selection_name) {
  // The name is what follows "REMOVED" plus one more character: "REMOVED:host" gives "host",
  // "REMOVED" alone gives "", and a name without "REMOVED" comes back unchanged.
  const std::size_t at = selection_name.find("REMOVED");
  if (at == std::string::npos) return selection_name;
  const std::size_t after = at + std::strlen("REMOVED");
  return after < selection_name.size() ? selection_name.substr(after + 1) : std::string();
}

bool IsFieldDeletionArgument(const char* argument) {
  // The first character is skipped whatever it is, so "-fields", "/FIELDS" and "xfields" all
  // match; the rest compares without regard to case.
  if (argument == nullptr || argument[0] == '\0') return false;
  return strcasecmp(argument + 1, "fields") == 0;
}

void ReplyFailure(const char* text) {
  // The process manager gets at most one reply: once ready has been sent, failures are only
  // logged.
  if (TheState().ready_sent) {
    WriteLog("MapSync : Not replied to the process manager (the ready reply stands): %s", text);
    return;
  }
  OVsInitComplete(kOVsInitFailed, text);
}

void ReplyReady() {
  OVsInitComplete(kOVsInitReady, "Initialization Complete.");
  TheState().ready_sent = true;
}

void ResetReplies() { TheState().ready_sent = false; }

// A longer name is cut: a 70-character name keeps its first 63.
void SetStationHostName(const std::string& name) { TheState().station_host = name.substr(0, kMaxHostName); }

// Returns quietly when the machine cannot be reached or has no such component; otherwise marks the
// node alert-enabled and writes this station's first address into the card's alert target
// attribute.
void CheckNodeAlerting(const char* host_name, OVwObjectId object) {
  DmiConnection connection;
  if (MakeRemoteConnection(connection, host_name, kDmiRpcKind, kDmiProtocolSequence) != 0) return;
  DmiStatus status = 0;
  const LONG component = GetComponentId(connection, sentravo::card::kComponentName, &status);
  if (component <= 0) {
    CloseConnection(connection);
    return;
  }
  const OVwFieldId enabled = OVwDbFieldNameToFieldId(kAlertEnabledField);
  if (OVwIsIdNull(enabled)) {
    WriteLog("MapSync : Could not get Field ID for IsZorvAlertEnabled");
    ReplyFailure("Couldn't assign Field ID");
    CloseConnection(connection);
    return;
  }
  if (OVwDbSetFieldBooleanValue(object, enabled, 1) != 0) {
    WriteLog("MapSync : OVwDbSetFieldBooleanValue failed: %s\n", OVwErrorMsg(OVwError()));
  }
  // If the station's own name does not resolve, the node stays marked enabled but no alert target
  // is written.
  const std::vector<in_addr> addresses = net::ResolveHost(TheState().station_host);
  if (!addresses.empty()) {
    unsigned char bytes[4];
    std::memcpy(bytes, &addresses.front().s_addr, sizeof(bytes));
    DmiDataUnion value{};
    if (BuildAttributeValue(connection, 7, bytes, sizeof(bytes), &value, &status)) {
      SetAttributeValue(connection, component, sentravo::card::kAlertsGroup, sentravo::card::kAlertTargetAttribute,
                        &value);
      FreeBuiltValue(connection, &value);
    }
  }
  CloseConnection(connection);
}

void UpdateDeviceStatus(const char* node_name, int value) {
  // Looked up again on every call, retries included, so a node deleted meanwhile is dropped with a
  // log line.
  const OVwObjectId object = OVwDbSelectionNameToObjectId(node_name);
  if (OVwIsIdNull(object)) {
    WriteLog("Node %s no longer exists in the database", node_name);
    return;
  }
  const OVwFieldId field = OVwDbFieldNameToFieldId(kDeviceStatusField);
  if (OVwIsIdNull(field)) {
    WriteLog("MapSync : Couldn't get Field ID for Zorv Device Status");
    ReplyFailure("Couldn't assign Field ID");
    return;
  }
  State& state = TheState();
  // Inside a pass the write waits for EndPass; outside one it is written and announced at once.
  if (state.in_pass) {
    state.pending.push_back({node_name, object, field, value});
    return;
  }
  // The painter is told only after a successful write.
  if (WriteStatus({node_name, object, field, value})) NotifyStatusChanged(object);
}

// Does nothing while a pass is already open. Retries that have come due are replayed after in_pass
// is set, so they queue with this pass's writes and are committed with them.
void BeginPass() {
  State& state = TheState();
  if (state.in_pass) return;
  state.in_pass = true;
  if (!state.retry.empty() && os::MonotonicMs() >= state.retry_due_ms) {
    std::vector<std::pair<std::string, int>> again;
    // The list is emptied and its due time cleared first, so a replayed status that fails again is
    // noted afresh by WriteStatus with a new due time.
    again.swap(state.retry);
    state.retry_due_ms = 0;
    WriteLog("MapSync : Writing the statuses of %zu nodes again", again.size());
    for (const auto& [node, status] : again) UpdateDeviceStatus(node.c_str(), status);
  }
}

void EndPass() {
  State& state = TheState();
  if (!state.in_pass) return;
  state.in_pass = false;
  std::vector<StatusWrite> pending;
  pending.swap(state.pending);
  // An empty pass opens no group of writes.
  if (pending.empty()) return;
  // The pass's statuses in one short write: the lock is held for the writes
  // alone, never while traps are read.
  const bool grouped = OVwDbBeginWrites() == 0;
  // changed holds each object once, in the order of its first successful write; written keeps each
  // node's last successful value, for a retry should the group fail.
  std::vector<OVwObjectId> changed;
  std::vector<std::pair<std::string, int>> written;
  for (const StatusWrite& write : pending) {
    if (!WriteStatus(write)) continue;
    NoteLatest(&written, write.node, write.value);
    if (std::find(changed.begin(), changed.end(), write.object) == changed.end()) changed.push_back(write.object);
  }
  // When the group could not be opened, each write stood alone and there is nothing to end.
  if (grouped && OVwDbEndWrites() != 0) {
    WriteLog("MapSync : Could not write the statuses of %zu nodes: %s; writing them again in %llu ms",
             written.size(), OVwErrorMsg(OVwError()), static_cast<unsigned long long>(kRetryStatusMs));
    // Every node written in the group goes back to the retry list with its latest value, due one
    // retry interval from now, replacing any earlier due time.
    for (const auto& [node, status] : written) NoteLatest(&state.retry, node, status);
    state.retry_due_ms = os::MonotonicMs() + kRetryStatusMs;
    return;  // nothing changed: nobody is told
  }
  // One message per changed object: a node with three traps in one pass is repainted once.
  for (OVwObjectId object : changed) NotifyStatusChanged(object);
}

std::size_t StatusesToRetry() { return TheState().retry.size(); }

void NotifyStatusChanged(OVwObjectId object) {
  // The painter window is looked up by its class each time; when none exists, the change is not
  // announced.
  HWND painter = FindWindowExA(nullptr, nullptr, kPainterWindowClass, nullptr);
  if (painter == nullptr) return;
  // SendMessageA waits until the painter's window procedure has handled the message.
  SendMessageA(painter, kStatusChangedMessage, static_cast<WPARAM>(object), 0);
}

void TrapCallback(int type, OVsnmpSession* session, OVsnmpPdu* pdu, void* /*data*/) {
  // Only the three accepted PDU types go further.
  if (pdu == nullptr || (type != kTrapPdu && type != kInformPdu && type != kTrapV2Pdu)) return;
  // Console notifications (node added or changed) go to the alert check; every other trap, from
  // either session, is treated as a product trap.
  if (pdu->specific_type == console::kNodeChangedSpecific || pdu->specific_type == console::kNodeAddedSpecific) {
    HandleNotification(pdu);
  } else {
    HandleFormattedTrap(session, pdu);
  }
  ReleasePdu(session, pdu);
}

void SetProductSession(OVsnmpSession* session) {
  TheState().product_session = session;
  TheState().product_failed = false;
}

OVsnmpSession* ProductSession() { return TheState().product_session; }

bool ProductSessionFailed() { return TheState().product_failed; }

// Returns kOpen at once while the session is healthy. The first call after a failure closes the
// old session and resets the count with next_ms = now, so the first reopen is tried at once; each
// further failure doubles the wait (kReopenFirstDelayMs, then twice that, and so on) until
// kReopenAttempts failures give up.
Reopen ReopenProductSession(const std::string& entity, const std::string& filter, ReopenState* reopen,
                            std::uint64_t now_ms) {
  State& state = TheState();
  if (!state.product_failed) return Reopen::kOpen;
  if (state.product_session != nullptr) {
    OVsnmpClose(state.product_session);
    state.product_session = nullptr;
    *reopen = ReopenState{0, now_ms};
  }
  if (now_ms < reopen->next_ms) return Reopen::kWaiting;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, entity.c_str(), TrapCallback, &state.station_host, filter.c_str());
  if (session != nullptr) {
    // Sets the same flags as Run does at start, so ReleasePdu frees the PDUs and re-issues do not
    // wait.
    session->flags &= ~OVSNMP_FREE_PDU_AFTER_CALLBACK;
    session->flags |= OVSNMP_SEND_NO_WAIT;
    SetProductSession(session);
    *reopen = ReopenState{};
    WriteLog("MapSync : Reopened the Zorv Trap session");
    return Reopen::kOpen;
  }
  ++reopen->attempts;
  if (reopen->attempts >= kReopenAttempts) {
    WriteLog("MapSync : Could not reopen the Zorv Trap session in %d attempts: %s", reopen->attempts,
             OVsnmpErrorMessage());
    return Reopen::kGaveUp;
  }
  const std::uint64_t delay = kReopenFirstDelayMs << (reopen->attempts - 1);
  reopen->next_ms = now_ms + delay;
  WriteLog("MapSync : Failed to reopen the Zorv Trap session (attempt %d of %d): %s; trying again in %llu ms",
           reopen->attempts, kReopenAttempts, OVsnmpErrorMessage(), static_cast<unsigned long long>(delay));
  return Reopen::kWaiting;
}

// Returns -1 on start-up or process-manager failure, 0 on a stop command or after field deletion,
// 1 when no session sockets are left, and select's errno when select fails.
int Run(int argc, char** argv) {
  OpenLog("MapSync.log");
  SetStationHostName(net::StationHostName());

  int manager_fd = -1;
  if (OVsInit(&manager_fd) < 0) {
    WriteLog("MapSync : OVsInit failed");
    CloseLog();
    return -1;
  }
  if (OVwDbInit() != 0) {
    OVsInitComplete(kOVsInitFailed, "OVwDbInit failed");
    WriteLog("MapSync : Couldn't connect to ovwdb");
    CloseLog();
    return -1;
  }
  // Without a process manager (manager_fd negative) no ready reply is sent.
  if (manager_fd >= 0) ReplyReady();
  if (argc > 1 && IsFieldDeletionArgument(argv[1])) return FieldDeletion();

  State& state = TheState();
  const std::string entity = EntityName(argc > 0 ? argv[0] : nullptr);
  // Filter for the product enterprise's specific traps 13 to 24, the ones HandleFormattedTrap maps
  // to 1 to 12.
  const std::string product_filter = std::string(".") + sentravo::kProductEnterpriseText + ".0.13-24";
  OVsnmpSession* product =
      OVsnmpEventOpen(nullptr, entity.c_str(), TrapCallback, &state.station_host, product_filter.c_str());
  if (product == nullptr) {
    WriteLog("MapSync : Failed to open Zorv Trap session");
    CloseLog();
    return -1;
  }
  product->flags &= ~OVSNMP_FREE_PDU_AFTER_CALLBACK;
  // Re-issues do not wait for ovtrapd's answer: a failed link fails a later
  // send, which opens the session again.
  product->flags |= OVSNMP_SEND_NO_WAIT;
  SetProductSession(product);
  // Filter for the console's node-added and node-changed notifications, which TrapCallback passes
  // to HandleNotification.
  char notify_filter[512];
  std::snprintf(notify_filter, sizeof(notify_filter), ".%s.0.%d,%d", console::kConsoleEnterpriseText,
                console::kNodeAddedSpecific, console::kNodeChangedSpecific);
  OVsnmpSession* notify = OVsnmpEventOpen(nullptr, entity.c_str(), TrapCallback, &state.station_host, notify_filter);
  if (notify == nullptr) {
    WriteLog("MapSync : Failed to open Trap Notify session");
    CloseSessions(nullptr);
    CloseLog();
    return -1;
  }
  // No OVSNMP_SEND_NO_WAIT here: nothing is sent on this session.
  notify->flags &= ~OVSNMP_FREE_PDU_AFTER_CALLBACK;

  Sweep sweep;
  BuildSweepList(&sweep);
  const unsigned long idle_wait_ms = IdleWaitMs();
  ReopenState reopen;

  for (;;) {
    // Taking one sweep step per turn keeps a long sweep from holding up trap reading.
    SweepStep(&sweep);

    fd_set readset;
    FD_ZERO(&readset);
    if (manager_fd >= 0) FD_SET(manager_fd, &readset);
    timeval proposed{};
    // A one-hour starting proposal that OVsnmpGetRetryInfo can shorten; it returns the select
    // width for the sessions' sockets, and 0 ends the program with 1.
    proposed.tv_sec = 3600;
    const int width = OVsnmpGetRetryInfo(&readset, &proposed);
    if (width == 0) {
      CloseSessions(notify);
      CloseLog();
      return 1;
    }
    // The default, 2 microseconds, is close to a poll, used while sweeping or when no idle wait is
    // set.
    timeval timeout{0, 2};
    if (sweep.list == nullptr && idle_wait_ms > 0) {
      // Idle: wait for the sessions' sockets, no longer than the library
      // needs for its own work.
      timeval idle{static_cast<time_t>(idle_wait_ms / 1000), static_cast<suseconds_t>((idle_wait_ms % 1000) * 1000)};
      // The shorter of the two: with an idle wait of 5000 ms and a proposal of 2 s, select waits 2
      // s.
      timeout = timercmp(&proposed, &idle, <) ? proposed : idle;
    }
    if (ProductSessionFailed() && ProductSession() == nullptr) {
      // Waiting to open the product session again: no longer than that.
      const std::uint64_t now = os::MonotonicMs();
      // A reopen already due gives a zero timeout, so select returns at once.
      const std::uint64_t left = reopen.next_ms > now ? reopen.next_ms - now : 0;
      const timeval until{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
      if (timercmp(&until, &timeout, <)) timeout = until;
    }
    // The width also covers the manager's descriptor, which may be higher than the sessions'
    // sockets.
    const int ready = ::select(std::max(width, manager_fd + 1), &readset, nullptr, nullptr, &timeout);
    // An interrupted select counts as a turn with nothing read.
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      std::perror("select");
      CloseSessions(notify);
      CloseLog();
      return error;
    }
    if (ready > 0) {
      if (manager_fd >= 0 && FD_ISSET(manager_fd, &readset)) {
        int command = 0;
        if (OVsReceive(&command) < 0) {
          WriteLog("MapSync : OVsReceive failed");
          CloseSessions(notify);
          OVsDone("OVsReceive Failed");
          CloseLog();
          return -1;
        }
        if (command == kOVsCommandStop) {
          CloseSessions(notify);
          OVsDone("Exiting at operator request");
          CloseLog();
          return 0;
        }
        if (command == kOVsCommandDependencyFailed) {
          CloseSessions(notify);
          OVsDone("Dependency Failed... Exiting");
          CloseLog();
          return -1;
        }
      }
      // Everything one OVsnmpRead delivers is one pass; its statuses are committed as one group at
      // EndPass.
      BeginPass();
      OVsnmpRead(&readset);
      EndPass();
    } else if (StatusesToRetry() > 0) {
      BeginPass();
      EndPass();
    }
    // Checked every turn: a failed send in the callback marks the session failed, and this reopens
    // it once its wait is over.
    if (ProductSessionFailed() &&
        ReopenProductSession(entity, product_filter, &reopen, os::MonotonicMs()) == Reopen::kGaveUp) {
      CloseSessions(notify);
      OVsDone("Could not reopen the Zorv Trap session... Exiting");
      CloseLog();
      return -1;
    }
    // Lets the library do its pending retries each turn.
    OVsnmpDoRetry();
  }
}

}  // namespace mapsync
