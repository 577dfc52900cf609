// The configuration status report as a modal dialog: a drop-down list of the
// setting groups that have results and a table with one row per target and
// one column per item of the chosen group. Whole rows highlight; targets on
// which the work stopped are grey without cells, and failed items red.
// Closing with OK writes the whole outcome to "ConfigStatus.log".
#pragma once

#include <QDialog>
#include <QTableWidget>

#include "configtool/report/status_report.h"

class QComboBox;

namespace alerttuner {

inline constexpr int kItemsListId = 1068;
inline constexpr int kStatusListId = 1085;

// The table of the report, drawn so that a whole row highlights, failed
// items stand out in red (yellow on a selected row) and failed targets are
// grey.
class CStatusListCtrl : public QTableWidget {
  Q_OBJECT

 public:
  explicit CStatusListCtrl(QWidget* parent = nullptr);

  // Replaces columns and rows with table's.
  void ShowTable(const ConfigStatusReport::Table& table);

  // The colour a cell's text is drawn in (the default text colour when it
  // has none of its own).
  QColor TextColour(int row, int column, bool selected) const;
};

class CConfigStatusDlg : public QDialog {
  Q_OBJECT

 public:
  // Opens the report (its log emptied) and shows the first group's table.
  explicit CConfigStatusDlg(ConfigStatusReport& report, QWidget* parent = nullptr);

  QComboBox* items() const { return items_; }
  CStatusListCtrl* list() const { return list_; }

  // OK: the log is written, then the dialog ends.
  void accept() override;
  // Escape or the close box: nothing is logged.
  void reject() override;

 private:
  void OnSelChange();

  ConfigStatusReport& report_;
  QComboBox* items_;
  CStatusListCtrl* list_;
  bool closed_ = false;
};

// Shows every report in the dialog, modal over owner.
class DialogReportViewer : public ReportViewer {
 public:
  explicit DialogReportViewer(QWidget* owner = nullptr) : owner_(owner) {}
  void set_owner(QWidget* owner) { owner_ = owner; }
  void ShowReport(ConfigStatusReport& report) override;

 private:
  QWidget* owner_;
};

}  // namespace alerttuner
