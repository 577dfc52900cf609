// Property sheets and pages. A page is a widget built with all its controls;
// its dialog initialisation runs when it first becomes active. The sheet
// shows the pages as tabs with OK, a cancel button and Help below them, and
// refuses to leave a page whose controls do not validate.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "configtool/mfc/data_exchange.h"

class QBoxLayout;
class QPushButton;
class QTabWidget;

namespace mfc {

// The help command's id, as the sheet's Help button carries it.
inline constexpr int ID_HELP = 0xE146;

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  CPropertyPage(int template_id, const QString& caption);

  int template_id() const { return template_id_; }
  const QString& caption() const { return caption_; }

  // Exchanges the values with the controls: reads and validates them
  // (save_and_validate) or shows them. False when a control failed (its
  // message shown, the focus on it). Notifications of the page's controls
  // are held back while it runs.
  bool UpdateData(bool save_and_validate = true);
  virtual void DoDataExchange(CDataExchange& dx) = 0;

  // The first activation runs OnInitDialog once; true when the page may
  // become active.
  virtual bool OnSetActive();
  // Leaving the page: its controls are read with validation; false keeps
  // the page.
  virtual bool OnKillActive();
  // Whether the page has had its dialog initialisation.
  bool created() const { return created_; }

  // The child control whose object name is its id.
  QWidget* Control(int id) const;

 protected:
  virtual void OnInitDialog() {}
  // True while UpdateData runs: change handlers ignore what it does.
  bool NotificationsLocked() const { return exchanging_; }

 private:
  int template_id_;
  QString caption_;
  bool created_ = false;
  bool exchanging_ = false;
};

class CPropertySheet : public QDialog {
  Q_OBJECT

 public:
  explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr);

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const { return pages_[static_cast<std::size_t>(index)]; }
  int GetActiveIndex() const { return active_; }
  CPropertyPage* GetActivePage() const { return active_ < 0 ? nullptr : GetPage(active_); }

  // Makes the page at index active without reading the page being left
  // (the program's own walks over the pages); true when it is active.
  bool SetActivePage(int index);

  // The sheet's own buttons: IDOK, IDCANCEL, ID_HELP; nullptr for another id.
  QPushButton* Button(int id) const;

 protected:
  // The sheet's initialisation, when it is first shown: activates the
  // start page.
  virtual void OnInitDialog();
  // OK: reads the active page and, when it validates, closes as accepted.
  virtual void OnOK();
  // Help (the Help button and F1).
  virtual void OnHelp() {}
  // A strip at the right of the tabs where a sheet puts buttons of its own.
  QBoxLayout* side_strip() const { return side_strip_; }

  void showEvent(QShowEvent* event) override;

 private:
  void OnTabChanged(int index);

  QTabWidget* tabs_;
  QBoxLayout* side_strip_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* help_;
  std::vector<CPropertyPage*> pages_;
  int active_ = -1;
  bool initialized_ = false;
  bool switching_ = false;
};

}  // namespace mfc
