// The help viewer's window (Qt, offscreen): it opens at the topic of a
// context number and shows it; links, the contents list and Back move
// between topics.
#include "platform/help/help_window.h"

#include <QAction>
#include <QListWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>

#include "platform/help/helpfile.h"

namespace {

// qFatal ends the run at once, since no test can go on without the file.
help::HelpFile Load(const std::string& path) {
  help::HelpFile file;
  std::string message;
  if (!help::LoadHelpFile(path, &file, &message)) qFatal("%s", message.c_str());
  return file;
}

help::HelpFile Parsed(const std::string& text) {
  help::HelpFile file;
  help::ParseError error;
  if (!help::Parse(text, &file, &error)) qFatal("%d: %s", error.line, error.why.c_str());
  return file;
}

}  // namespace

// Each private slot is one test case run by QTEST_MAIN; the widgets are found by their object
// names topics, text and back.
class HelpWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void OpensAtTheTopicOfAContext() {
    // The installed help file is found relative to the directory given in SENTRAVO_BIN.
    const QByteArray bin = qgetenv("SENTRAVO_BIN");
    help::HelpWindow window(Load(bin.toStdString() + "/../share/help/Sentravo.hlp"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* topics = window.findChild<QListWidget*>("topics");
    auto* text = window.findChild<QTextBrowser*>("text");
    QVERIFY(topics != nullptr && text != nullptr);
    // A fresh window shows the Contents topic.
    QCOMPARE(topics->currentItem()->text(), QString("Contents"));

    // The list selection, the text and the window title all follow the new topic.
    QVERIFY(window.ShowContext(0x20083));
    QCOMPARE(topics->currentItem()->text(), QString("AlertTuner: the Keep Alive page"));
    QVERIFY(text->toPlainText().startsWith("AlertTuner: the Keep Alive page"));
    QVERIFY(text->toPlainText().contains("Respond to ARP Requests"));
    QVERIFY(window.windowTitle().endsWith(" - AlertTuner: the Keep Alive page"));
    // An unknown context changes nothing.
    QVERIFY(!window.ShowContext(0x20085));
    QCOMPARE(window.current_topic().context, 0x20083u);
  }

  void LinksTheListAndBackMoveBetweenTopics() {
    help::HelpWindow window(
        Parsed("SENTRAVO HELP 1\n@title Guide\n@topic 1 start Start\nGo to [[two|the second topic]].\n"
               "@topic 2 two Second\nText of two, back to [[start]].\n@topic 3 three Third\nText of three.\n"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* topics = window.findChild<QListWidget*>("topics");
    auto* text = window.findChild<QTextBrowser*>("text");
    auto* back = window.findChild<QAction*>("back");
    QVERIFY(topics != nullptr && text != nullptr && back != nullptr);
    // With no history yet, Back starts disabled.
    QVERIFY(!back->isEnabled());
    QCOMPARE(topics->count(), 3);
    // A link is rendered as an anchor made of topic: and the target's name.
    QVERIFY(text->toHtml().contains("topic:two"));

    // Emitting anchorClicked follows the link as a click would, and the list moves to row 1.
    emit text->anchorClicked(QUrl("topic:two"));
    QCOMPARE(window.current_topic().name, std::string("two"));
    QVERIFY(text->toPlainText().contains("Text of two"));
    QCOMPARE(topics->currentRow(), 1);

    // Choosing a row in the list shows that topic, and the title becomes the guide title, a dash
    // and the topic title.
    topics->setCurrentRow(2);
    QCOMPARE(window.current_topic().name, std::string("three"));
    QCOMPARE(window.windowTitle(), QString("Guide - Third"));

    QVERIFY(back->isEnabled());
    // Back retraces the history, first to two and then to start, and disables itself at the first
    // topic with the list back on row 0.
    back->trigger();
    QCOMPARE(window.current_topic().name, std::string("two"));
    back->trigger();
    QCOMPARE(window.current_topic().name, std::string("start"));
    QVERIFY(!back->isEnabled());
    QCOMPARE(topics->currentRow(), 0);
  }
};

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
