#pragma once
#include <QDialog>
#include <QString>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

class FramelessWaitingDialogPrivate;

// The application's busy indicator: a small frameless, application-modal
// window with an animation, a message and an optional stop button. The GUI
// thread calls startWaiting and stopWaiting; other threads emit
// signalStartWaittingDialog and signalStopWaittingDialog on the instance,
// which reach it queued in the GUI thread.
class KTWIDGETS_EXPORT FramelessWaitingDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FramelessWaitingDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FramelessWaitingDialog() override;

  // The one dialog of the process, built by the first call with its
  // arguments; while it lives, later arguments are ignored. It is kept on
  // the heap behind a guarded pointer: when its parent deletes it (the
  // parent died before a stopWaiting detached it), the next call builds a
  // new one, and the one still alive when the application object ends is
  // deleted then. Thread-safe; call it first in the GUI thread, where the
  // dialog must live.
  static FramelessWaitingDialog* instance(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // Shows the dialog with the message (application-modal, sized to the
  // text); a dialog already shown only takes the new text and height.
  void startWaiting(const QString& text);
  // Stops the animation, detaches the dialog from its parent, hides the stop
  // button, clears the stop flag and hides the dialog.
  void stopWaiting();
  // Shows the stop button for the next startWaiting (which sizes the dialog)
  // and clears the stop flag.
  void showCancelButton();
  // Whether the stop button was pressed since it was last shown.
  bool isCancelButtonClicked() const;
  // Replaces the message without resizing.
  void setWaitdialogDisplay(const QString& text);
  // Moves the animation to its next frame, after the last to the first.
  void jumpToNextFrame();

 Q_SIGNALS:
  void signalStartWaittingDialog(const QString& text);
  void signalStopWaittingDialog();
  void signalCancelButtonClicked();

 protected:
  // Every key is ignored and travels on to the parent: no key (Escape
  // included) closes the dialog.
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class FramelessWaitingDialogPrivate;
  FramelessWaitingDialogPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
