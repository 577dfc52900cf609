/*
 * Shows a HelpFile that the window owns, keeping the index of the shown topic in current_. Every
 * way of changing topic ends in Show: the contents list, a topic link, the Contents and Back
 * actions, ShowContext and ShowName. Show renders the topic's HTML, selects its row and pushes the
 * previous index onto history_ for Back.
 */
#include "platform/help/help_window.h"

#include <QAction>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>

namespace help {

HelpWindow::HelpWindow(HelpFile file, QWidget* parent) : QMainWindow(parent), file_(std::move(file)) {
  topics_ = new QListWidget;
  topics_->setObjectName("topics");
  for (const Topic& topic : file_.topics) topics_->addItem(QString::fromStdString(topic.title));
  text_ = new QTextBrowser;
  text_->setObjectName("text");
  // The browser does not follow links itself; anchorClicked hands each one to OnLink.
  text_->setOpenLinks(false);
  auto* splitter = new QSplitter;
  splitter->addWidget(topics_);
  splitter->addWidget(text_);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({320, 580});
  setCentralWidget(splitter);

  QToolBar* tools = addToolBar(tr("Navigation"));
  tools->setObjectName("navigation");
  tools->setMovable(false);
  QAction* contents = tools->addAction(tr("&Contents"));
  contents->setObjectName("contents");
  back_ = tools->addAction(tr("&Back"));
  back_->setObjectName("back");
  back_->setShortcut(QKeySequence::Back);
  back_->setEnabled(false);
  connect(contents, &QAction::triggered, this, [this] { Show(0); });
  connect(back_, &QAction::triggered, this, &HelpWindow::Back);
  connect(text_, &QTextBrowser::anchorClicked, this, &HelpWindow::OnLink);
  connect(topics_, &QListWidget::currentRowChanged, this, &HelpWindow::OnRowChanged);
  resize(900, 640);
  Show(0);
}

bool HelpWindow::ShowContext(std::uint32_t context) {
  const Topic* topic = file_.FindContext(context);
  if (topic == nullptr) return false;
  // FindContext returns a pointer into file_.topics, so the pointer difference is the topic's
  // index.
  Show(static_cast<int>(topic - file_.topics.data()));
  return true;
}

bool HelpWindow::ShowName(const std::string& name) {
  const Topic* topic = file_.FindName(name);
  if (topic == nullptr) return false;
  Show(static_cast<int>(topic - file_.topics.data()));
  return true;
}

// This is valid only after a topic has been shown; current_ stays -1 when file_ has no topics.
const Topic& HelpWindow::current_topic() const { return file_.topics[static_cast<std::size_t>(current_)]; }

void HelpWindow::OnLink(const QUrl& url) {
  // RenderHtml writes links as topic:name. A name that matches no topic changes nothing.
  if (url.scheme() == "topic") ShowName(url.path().toStdString());
}

void HelpWindow::OnRowChanged(int row) {
  // Row -1, sent when the list has no current item, is ignored.
  if (row >= 0 && row != current_) Show(row);
}

void HelpWindow::Back() {
  if (history_.empty()) return;
  const int previous = history_.back();
  history_.pop_back();
  // Going back is no step to remember.
  const int before = static_cast<int>(history_.size());
  // Show pushes the topic being left; cutting history_ back to its earlier size drops that entry
  // again.
  Show(previous);
  history_.resize(static_cast<std::size_t>(before));
  back_->setEnabled(!history_.empty());
}

void HelpWindow::Show(int index) {
  if (index < 0 || index >= static_cast<int>(file_.topics.size()) || index == current_) return;
  if (current_ >= 0) history_.push_back(current_);
  current_ = index;
  const Topic& topic = current_topic();
  text_->setHtml(QString::fromStdString(RenderHtml(file_, topic)));
  {
    // Blocks currentRowChanged so that selecting the row here does not come back through
    // OnRowChanged.
    const QSignalBlocker quiet(topics_);
    topics_->setCurrentRow(index);
  }
  const QString guide = file_.title.empty() ? tr("Help") : QString::fromStdString(file_.title);
  setWindowTitle(guide + " - " + QString::fromStdString(topic.title));
  back_->setEnabled(!history_.empty());
}

}  // namespace help
