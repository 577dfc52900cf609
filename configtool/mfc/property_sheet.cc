/*
 * Implements the page and the sheet. The sheet lays the page widgets out as tabs, with OK, Cancel
 * and Help below and a side strip on the right, and tracks the active page in active_. A tab click
 * or OK calls the page's OnKillActive, which runs UpdateData(true) through DoDataExchange; a
 * failure arrives as ExchangeFailed and keeps the page. switching_ marks tab changes the sheet
 * makes itself, so OnTabChanged ignores them. The first show runs OnInitDialog, which activates
 * page 0, and each page's own OnInitDialog runs on its first OnSetActive.
 */
#include "configtool/mfc/property_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/msgbox/msgbox.h"

namespace mfc {

CPropertyPage::CPropertyPage(int template_id, const QString& caption) : template_id_(template_id), caption_(caption) {}

bool CPropertyPage::UpdateData(bool save_and_validate) {
  // exchanging_ is saved and restored rather than cleared, so a nested UpdateData started from a
  // handler leaves NotificationsLocked true until the outer exchange ends.
  bool was_exchanging = exchanging_;
  exchanging_ = true;
  CDataExchange dx(this, save_and_validate);
  bool ok = true;
  try {
    DoDataExchange(dx);
  } catch (const ExchangeFailed&) {
    ok = false;
  }
  exchanging_ = was_exchanging;
  return ok;
}

bool CPropertyPage::OnSetActive() {
  // created_ is set before OnInitDialog runs, so a SetActivePage called from inside it does not
  // run the initialisation a second time.
  if (!created_) {
    created_ = true;
    OnInitDialog();
  }
  return true;
}

bool CPropertyPage::OnKillActive() { return UpdateData(true); }

// findChild searches all descendants by the decimal object name: id 1029 finds the child named
// "1029", and nullptr comes back when there is none.
QWidget* CPropertyPage::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  tabs_ = new QTabWidget(this);
  top->addWidget(tabs_, 1);
  side_strip_ = new QVBoxLayout;
  top->addLayout(side_strip_);
  outer->addLayout(top, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(tr("OK"), this);
  cancel_ = new QPushButton(tr("Cancel"), this);
  help_ = new QPushButton(tr("Help"), this);
  ok_->setObjectName(QString::number(IDOK));
  cancel_->setObjectName(QString::number(IDCANCEL));
  help_->setObjectName(QString::number(ID_HELP));
  ok_->setDefault(true);
  for (QPushButton* button : {ok_, cancel_, help_}) buttons->addWidget(button);
  outer->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(help_, &QPushButton::clicked, this, [this] { OnHelp(); });
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  f1->setContext(Qt::WindowShortcut);
  connect(f1, &QShortcut::activated, this, [this] { OnHelp(); });
  connect(tabs_, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  pages_.push_back(page);
  // Adding the first tab makes the tab widget's current index change to 0. switching_ keeps
  // OnTabChanged from activating that page before OnInitDialog has run.
  switching_ = true;
  tabs_->addTab(page, page->caption());
  switching_ = false;
}

bool CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return false;
  // switching_ silences OnTabChanged, so the page being left is never read. OnSetActive still runs
  // when index is already active.
  if (index != active_) {
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    active_ = index;
  }
  return GetPage(index)->OnSetActive();
}

QPushButton* CPropertySheet::Button(int id) const {
  switch (id) {
    case IDOK:
      return ok_;
    case IDCANCEL:
      return cancel_;
    case ID_HELP:
      return help_;
    default:
      return nullptr;
  }
}

void CPropertySheet::OnInitDialog() { SetActivePage(0); }

void CPropertySheet::OnOK() {
  CPropertyPage* page = GetActivePage();
  // With no active page (no pages yet, or before the first show) the sheet closes at once;
  // otherwise a page that fails validation keeps it open.
  if (page == nullptr || page->OnKillActive()) accept();
}

void CPropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // This runs only on the first show, so showing the dialog again keeps the page it was on.
  if (!initialized_) {
    initialized_ = true;
    OnInitDialog();
  }
}

void CPropertySheet::OnTabChanged(int index) {
  if (switching_ || index == active_) return;
  // The user chose another tab: the page being left must validate first.
  if (active_ >= 0 && !GetPage(active_)->OnKillActive()) {
    switching_ = true;
    tabs_->setCurrentIndex(active_);
    switching_ = false;
    // The failing control had the focus before the tab went back.
    if (QWidget* focus = GetPage(active_)->focusWidget()) focus->setFocus(Qt::OtherFocusReason);
    return;
  }
  // active_ is set before OnSetActive, so the new page is already the sheet's GetActivePage while
  // it initialises.
  active_ = index;
  GetPage(index)->OnSetActive();
}

}  // namespace mfc
