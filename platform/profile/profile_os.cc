#include "platform/profile/profile_os.h"

namespace profile::os {
namespace {

// The profile files' own table: failures armed here reach no other layer.
struct Tag;
using Table = sysfile::FaultableCalls<Tag>;

}  // namespace

Calls& Current() { return Table::Current(); }

void FailCall(Call which, int nth, int err, bool persistent) { Table::FailCall(which, nth, err, persistent); }

void Reset() { Table::Reset(); }

}  // namespace profile::os
