// The help viewer's window: the topics of a help file in a contents list on
// the left, the chosen topic's text on the right; links between topics move
// to the topic they name, and Back returns along the topics shown.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <vector>

#include "platform/help/helpfile.h"

class QAction;
class QListWidget;
class QTextBrowser;
class QUrl;

namespace help {

class HelpWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Opens at the contents topic.
  explicit HelpWindow(HelpFile file, QWidget* parent = nullptr);

  // Shows the topic with that context number; false (nothing changes) when
  // no topic has it.
  bool ShowContext(std::uint32_t context);
  // Shows the topic of that name; false when there is none.
  bool ShowName(const std::string& name);
  const Topic& current_topic() const;

 private slots:
  void OnLink(const QUrl& url);
  void OnRowChanged(int row);
  void Back();

 private:
  // Shows topic `index`, remembering the one before for Back.
  void Show(int index);

  HelpFile file_;
  QListWidget* topics_ = nullptr;
  QTextBrowser* text_ = nullptr;
  QAction* back_ = nullptr;
  std::vector<int> history_;
  int current_ = -1;
};

}  // namespace help
