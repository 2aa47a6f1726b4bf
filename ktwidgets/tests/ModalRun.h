// Runs a dialog modally and drives it from inside its event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ktwidgets_test {

// Queues the action (zero delay, no timer) and runs dialog.exec(). The action
// runs once the dialog is the active modal widget; a dialog that is still
// open after it is ended with -1 and the test fails, so a faulty dialog never
// hangs the run.
inline int execWith(QDialog& dialog, const std::function<void()>& action) {
  QPointer<QDialog> guard(&dialog);
  QMetaObject::invokeMethod(
      qApp,
      [guard, action] {
        if (!guard)
          return;
        if (QApplication::activeModalWidget() != guard.data())
          ADD_FAILURE() << "the dialog is not the active modal widget";
        else
          action();
        // Queued only now, so that an action that spins the event loop
        // does not meet it.
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
              if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog is still open after the action";
                guard->done(-1);
              }
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  const int result = dialog.exec();
  // Lets the second action run while the dialog still lives.
  QCoreApplication::processEvents();
  return result;
}

// One step of a modal script: it runs on the active modal widget once that
// widget is shown and `ready` accepts it.
struct ModalStep {
  std::function<bool(QWidget*)> ready;
  std::function<void(QWidget*)> action;
};

// Drives modal widgets that the code under test opens itself (the statics of
// the dialogs), through zero-delay queued steps on
// QApplication::activeModalWidget(); no timer. Make the script, then call the
// code that runs the modal loops. A step that finds no ready widget within a
// bound, and a modal widget that is still open or newly opened after the last
// step, fail the test and are ended with -1, so a faulty dialog never hangs
// the run. Destroying the script stops it.
class ModalScript {
 public:
  explicit ModalScript(std::vector<ModalStep> steps) : state_(std::make_shared<State>()) {
    state_->steps = std::move(steps);
    post(state_);
  }
  ~ModalScript() { state_->stopped = true; }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  std::size_t stepsRun() const { return state_->next; }

 private:
  // Queue rounds before a step or the watch after the last one gives up.
  static constexpr int kMaxRounds = 20000;

  struct State {
    std::vector<ModalStep> steps;
    std::size_t next = 0;
    int rounds = 0;
    bool stopped = false;
    QPointer<QWidget> lastHandled;
  };

  static void endModal(QWidget* widget) {
    if (auto* dialog = qobject_cast<QDialog*>(widget))
      dialog->done(-1);
    else
      widget->close();
  }

  static void post(std::shared_ptr<State> state) {
    QMetaObject::invokeMethod(
        qApp,
        [state] {
          if (state->stopped)
            return;
          QWidget* modal = QApplication::activeModalWidget();
          const bool open = modal && modal->isVisible();
          if (state->next < state->steps.size()) {
            ModalStep& step = state->steps[state->next];
            if (open && step.ready(modal)) {
              ++state->next;
              state->rounds = 0;
              state->lastHandled = modal;
              step.action(modal);
            } else if (++state->rounds > kMaxRounds) {
              ADD_FAILURE() << "no ready modal widget for step " << state->next;
              state->next = state->steps.size();
              state->rounds = 0;
              if (open)
                endModal(modal);
            }
          } else if (open) {
            // After the last step: a widget that stays open, or another one.
            if (modal != state->lastHandled.data() || ++state->rounds > kMaxRounds) {
              ADD_FAILURE() << "a modal widget is open after the script: "
                            << modal->metaObject()->className();
              state->lastHandled = modal;
              state->rounds = 0;
              endModal(modal);
            }
          }
          post(state);
        },
        Qt::QueuedConnection);
  }

  std::shared_ptr<State> state_;
};

}  // namespace ktwidgets_test
