// Asking the running map session to hand an application one of its actions,
// as the operator's choice in the viewer would: for "ovmap action" and for
// scripts that drive the map applications without a window.
#pragma once

#include <string>
#include <vector>

#include "platform/console/ovw.h"

namespace console::map {

// Needs this process connected (_OVwInit). 0 when the session handed the
// action on; below 0 with OVwError set otherwise (kOVwErrorBadArgument when
// the application is not connected or does not serve the action).
int InvokeAction(const std::string& application, const std::string& action, const std::string& menu_item,
                 const std::vector<OVwObjectId>& selections);

}  // namespace console::map
