/*
 * Holds the busy dialog's widgets, animation and cancel flag in a QObject, whose slot sets the
 * flag and makes the dialog emit its cancel signal.
 */
#pragma once
#include <QObject>

class QLabel;
class QMovie;
class QPushButton;
class QVBoxLayout;

namespace KT {
namespace Widgets {

class FramelessWaitingDialog;

class FramelessWaitingDialogPrivate : public QObject {
  Q_OBJECT
 public:
  explicit FramelessWaitingDialogPrivate(FramelessWaitingDialog* owner);

  QVBoxLayout* mainLayout = nullptr;
  QLabel* imageLabel = nullptr;
  QLabel* textLabel = nullptr;
  QMovie* movie = nullptr;
  QPushButton* stopButton = nullptr;
  bool cancelClicked = false;
  // Not owned: the dialog deletes this object in its destructor.
  FramelessWaitingDialog* owner = nullptr;

 private Q_SLOTS:
  void slotCancelRequset();
};

}  // namespace Widgets
}  // namespace KT
