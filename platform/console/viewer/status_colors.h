// The console's status colours: how the map viewer shows a symbol's status,
// and the legend that names them.
#pragma once

#include <QColor>
#include <vector>

namespace console::viewer {

struct StatusLegendEntry {
  int status;  // an OVwStatus
  const char* name;
  QColor color;
};

// Every status the map shows, from the best to the worst, then unknown.
const std::vector<StatusLegendEntry>& StatusLegend();

// The colour of a status; a value the map does not know shows as unknown.
QColor StatusColor(int status);
// "Normal", "Warning", ...; "Unknown" for a value the map does not know.
const char* StatusName(int status);

}  // namespace console::viewer
