/*
 * Shows a ConfigStatusReport in a modal dialog: the combo box lists the report's group names, and
 * on each change OnSelChange looks the group up and has CStatusListCtrl rebuild its table from the
 * report's BuildTable. CStatusListCtrl draws every cell through CellDelegate, which asks the
 * list's TextColour for a cell's own colour and otherwise uses the palette. The report is opened
 * when the dialog is built and closed at most once, through CloseWithOk on OK or CloseOtherwise on
 * any other ending, with closed_ as the guard. DialogReportViewer builds one dialog per report on
 * the stack and runs it modally.
 */
#include "configtool/window/status_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "configtool/strings/tuner_text.h"
#include "platform/msgbox/msgbox.h"

namespace alerttuner {
namespace {

// These are the least widths in pixels of the target column and of each item column; ShowTable
// widens a column beyond them but never narrows it.
constexpr int kAddressColumnWidth = 120;
constexpr int kItemColumnWidth = 100;

// Draws a cell in its colour: text indented by one blank, vertically centred,
// on one line with an ellipsis when too long; the selection covers the row.
class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(CStatusListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

  // The whole cell rectangle is filled first, so the selection colour covers every cell of the
  // selected row.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    painter->fillRect(option.rect,
                      selected ? palette.color(QPalette::Active, QPalette::Highlight) : palette.color(QPalette::Base));
    QString text = index.data().toString();
    QColor colour = list_->TextColour(index.row(), index.column(), selected);
    // An invalid colour from TextColour means the cell has no colour of its own, so the palette's
    // normal or highlighted text colour is used.
    if (!colour.isValid()) {
      colour = selected ? palette.color(QPalette::Active, QPalette::HighlightedText) : palette.color(QPalette::Text);
    }
    // The text is inset by the width of one space on each side, which is the 2 * blank that
    // ShowTable adds to each column width.
    int blank = option.fontMetrics.horizontalAdvance(' ');
    QRect area = option.rect.adjusted(blank, 0, -blank, 0);
    painter->save();
    painter->setPen(colour);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
    painter->restore();
    // The focus frame is drawn only from column 0 and spans the whole viewport width, so a focused
    // row gets one frame rather than one per cell.
    if ((option.state & QStyle::State_HasFocus) != 0 && list_->hasFocus() && index.column() == 0) {
      QStyleOptionFocusRect focus;
      focus.rect = QRect(0, option.rect.top(), list_->viewport()->width(), option.rect.height());
      focus.state = option.state;
      list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
    }
  }

 private:
  CStatusListCtrl* list_;
};

}  // namespace

CStatusListCtrl::CStatusListCtrl(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of the font height plus 6 pixels, e.g. 13 + 6 = 19.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setItemDelegate(new CellDelegate(this));
}

void CStatusListCtrl::ShowTable(const ConfigStatusReport::Table& table) {
  // clear() removes the items and header labels, and setRowCount(0) drops the old rows before the
  // new column count is set.
  clear();
  setRowCount(0);
  setColumnCount(static_cast<int>(table.columns.size()));
  QStringList headers;
  for (const std::string& column : table.columns) headers << QString::fromStdString(column);
  setHorizontalHeaderLabels(headers);
  // Each cell shows whole: its text and a blank on either side. The columns
  // keep their widths as the least, and widen to their header and cells so
  // that no reason ("(Machine Unreachable)", a failure text) is cut; the
  // tooltip shows the whole cell besides.
  std::vector<int> widths(static_cast<std::size_t>(columnCount()));
  for (int c = 0; c < columnCount(); ++c) {
    widths[static_cast<std::size_t>(c)] =
        std::max(c == 0 ? kAddressColumnWidth : kItemColumnWidth, horizontalHeader()->sectionSizeHint(c));
  }
  int blank = fontMetrics().horizontalAdvance(' ');
  // For cell text 80 pixels wide and a 4-pixel space, the column needs 80 + 8 + 2 = 90. An item
  // column then stays at its least width of 100, while a 130-pixel failure text widens it to 140.
  auto add = [&](int r, int c, const std::string& text) {
    auto* cell = new QTableWidgetItem(QString::fromStdString(text));
    cell->setToolTip(cell->text());
    setItem(r, c, cell);
    int& width = widths[static_cast<std::size_t>(c)];
    width = std::max(width, fontMetrics().horizontalAdvance(cell->text()) + 2 * blank + 2);
  };
  setRowCount(static_cast<int>(table.rows.size()));
  for (int r = 0; r < rowCount(); ++r) {
    const ConfigStatusReport::Row& row = table.rows[static_cast<std::size_t>(r)];
    add(r, 0, row.target);
    // Column 0 holds the target, so cell c goes to column c + 1. Cells beyond the last column are
    // dropped, and a row with fewer cells leaves its later columns without items.
    for (std::size_t c = 0; c < row.cells.size() && static_cast<int>(c) + 1 < columnCount(); ++c) {
      add(r, static_cast<int>(c) + 1, row.cells[c]);
    }
  }
  for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

QColor CStatusListCtrl::TextColour(int row, int column, bool selected) const {
  if (column == 0) {
    // A target on which the work stopped has no cell in column 1.
    QTableWidgetItem* first = columnCount() > 1 ? item(row, 1) : nullptr;
    // A missing or empty column 1 marks the target as stopped, so its text is grey, with a lighter
    // grey on a selected row.
    if (first == nullptr || first->text().isEmpty()) return selected ? QColor(192, 192, 192) : QColor(128, 128, 128);
    return {};
  }
  QTableWidgetItem* cell = item(row, column);
  // A cell whose text the report counts as a failure text is drawn red, or yellow when its row is
  // selected.
  if (cell != nullptr && ConfigStatusReport::IsFailureText(cell->text().toStdString())) {
    return selected ? QColor(255, 255, 0) : QColor(255, 0, 0);
  }
  return {};
}

CConfigStatusDlg::CConfigStatusDlg(ConfigStatusReport& report, QWidget* parent) : QDialog(parent), report_(report) {
  setObjectName("CConfigStatusDlg");
  setWindowTitle(QString::fromStdString(tunertext::Text(tunertext::kStatusCaption)));
  // The report is opened first, before its group names are listed or any table is built.
  report_.Open();

  auto* outer = new QVBoxLayout(this);
  auto* group = new QGroupBox(tr("Configuration"), this);
  group->setObjectName("1083");
  auto* inner = new QVBoxLayout(group);
  auto* items_label = new QLabel(tr("Items"), group);
  items_label->setObjectName("1082");
  items_ = new QComboBox(group);
  items_->setObjectName(QString::number(kItemsListId));
  auto* status_label = new QLabel(tr("Status"), group);
  status_label->setObjectName("1081");
  list_ = new CStatusListCtrl(group);
  list_->setObjectName(QString::number(kStatusListId));
  // The selection shows even while the list has no focus.
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  list_->setPalette(palette);
  items_label->setBuddy(items_);
  inner->addWidget(items_label);
  inner->addWidget(items_);
  inner->addWidget(status_label);
  inner->addWidget(list_, 1);
  outer->addWidget(group, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  buttons->addWidget(ok);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CConfigStatusDlg::accept);
  resize(640, 320);

  // The combo box is filled before its signal is connected, so filling it calls nothing.
  // setCurrentIndex(0) then leaves the index unchanged and sends no signal either, hence the
  // explicit OnSelChange for the first group.
  for (const std::string& name : report_.GroupNames()) items_->addItem(QString::fromStdString(name));
  connect(items_, &QComboBox::currentIndexChanged, this, [this] { OnSelChange(); });
  if (items_->count() > 0) {
    items_->setCurrentIndex(0);
    OnSelChange();
  }
}

void CConfigStatusDlg::OnSelChange() {
  const alertmodel::SettingGroup* group = ConfigStatusReport::GroupByReportName(items_->currentText().toStdString());
  // A name that matches no group leaves the table showing what it showed before.
  if (group == nullptr) return;
  list_->ShowTable(report_.BuildTable(group->code));
}

void CConfigStatusDlg::accept() {
  // closed_ lets only the first ending reach the report, so the report is closed once even if
  // accept or reject runs again.
  if (!closed_) report_.CloseWithOk();
  closed_ = true;
  QDialog::accept();
}

void CConfigStatusDlg::reject() {
  if (!closed_) report_.CloseOtherwise();
  closed_ = true;
  QDialog::reject();
}

void DialogReportViewer::ShowReport(ConfigStatusReport& report) {
  // The dialog lives on the stack and exec() blocks until it closes, so the report only needs to
  // outlive this call.
  CConfigStatusDlg dialog(report, owner_);
  dialog.exec();
}

}  // namespace alerttuner
