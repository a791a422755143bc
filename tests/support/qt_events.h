// Waiting in the event loop, and answering the message boxes a window opens,
// for the tests of the desktop windows.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <functional>

namespace tv::test {

// Runs the event loop until condition holds (true) or limitMs pass (false).
inline bool ProcessEventsUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Answers each message box that opens as the modal window with the next
// button of the list, as a user would click it, and keeps the texts shown.
class MessageBoxAnswerer {
  public:
    explicit MessageBoxAnswerer(std::deque<QMessageBox::StandardButton> answers)
        : m_answers(std::move(answers)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Answer(); });
        m_poll.start(10);
    }
    const QStringList& Texts() const { return m_texts; }
    const QStringList& Captions() const { return m_captions; }

  private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || m_answers.empty()) {
            return;
        }
        QAbstractButton* button = box->button(m_answers.front());
        if (button == nullptr) {
            return;
        }
        m_answers.pop_front();
        m_texts << box->text();
        m_captions << box->windowTitle();
        button->click();
    }

    std::deque<QMessageBox::StandardButton> m_answers;
    QStringList m_texts;
    QStringList m_captions;
    QTimer m_poll;
};

}  // namespace tv::test
