/*
 * Holds the pointers that make up one frameless dialog: its widgets, layouts, buttons, owner and
 * helper. Each starts as null, so a part that was not built can be told by a null test. They are
 * plain pointers: deleting this object does not by itself delete what they point to.
 */
#pragma once
#include <QObject>

class QFrame;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace KT {
namespace Widgets {

class FramelessHelper;
class NexorimFramelessDialog;
class TitleBar;

// The state of the dialog with the button row; deleted by its destructor.
class NexorimFramelessDialogPrivate : public QObject {
  Q_OBJECT
 public:
  QFrame* frame = nullptr;
  TitleBar* titleBar = nullptr;
  QWidget* contentWidget = nullptr;
  QWidget* bottomWidget = nullptr;
  QVBoxLayout* centreLayout = nullptr;
  QVBoxLayout* frameLayout = nullptr;
  QHBoxLayout* bottomLayout = nullptr;
  QHBoxLayout* titleLayout = nullptr;
  QHBoxLayout* contentRowLayout = nullptr;
  QLayout* userLayout = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* applyButton = nullptr;
  NexorimFramelessDialog* owner = nullptr;
  FramelessHelper* helper = nullptr;
};

}  // namespace Widgets
}  // namespace KT
