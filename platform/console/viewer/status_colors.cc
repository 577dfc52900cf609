/*
 * Maps an integer status to the colour and name the map viewer shows for it, falling back to the
 * last legend entry for any value the legend does not hold.
 */
#include "platform/console/viewer/status_colors.h"

#include "platform/console/ovw.h"

namespace console::viewer {

const std::vector<StatusLegendEntry>& StatusLegend() {
  // Built once, on the first call; EntryOf relies on Unknown being the last entry.
  static const std::vector<StatusLegendEntry> legend = {
      {kOVwStatusNormal, "Normal", QColor(0x00, 0xc0, 0x00)},      // green
      {kOVwStatusWarning, "Warning", QColor(0x00, 0xe0, 0xe0)},    // cyan
      {kOVwStatusMinor, "Minor", QColor(0xf0, 0xe0, 0x00)},        // yellow
      {kOVwStatusMajor, "Major", QColor(0xff, 0x8c, 0x00)},        // orange
      {kOVwStatusCritical, "Critical", QColor(0xe0, 0x00, 0x00)},  // red
      {kOVwStatusUnknown, "Unknown", QColor(0x20, 0x60, 0xf0)},    // blue
  };
  return legend;
}

namespace {

// A linear search over the six entries; a status missing from the legend, say 42, gets the Unknown
// entry.
const StatusLegendEntry& EntryOf(int status) {
  const std::vector<StatusLegendEntry>& legend = StatusLegend();
  for (const StatusLegendEntry& entry : legend) {
    if (entry.status == status) return entry;
  }
  return legend.back();  // unknown
}

}  // namespace

QColor StatusColor(int status) { return EntryOf(status).color; }

const char* StatusName(int status) { return EntryOf(status).name; }

}  // namespace console::viewer
