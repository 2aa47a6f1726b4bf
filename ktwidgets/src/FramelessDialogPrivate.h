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

class FramelessDialog;
class FramelessHelper;
class TitleBar;

// The frameless dialog's state; deleted by the dialog's destructor.
class FramelessDialogPrivate : public QObject {
  Q_OBJECT
 public:
  FramelessDialog* owner = nullptr;
  TitleBar* titleBar = nullptr;
  QVBoxLayout* mainLayout = nullptr;
  QHBoxLayout* bottomLayout = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* applyButton = nullptr;
  QHBoxLayout* titleLayout = nullptr;
  QFrame* upperSeparator = nullptr;
  QFrame* lowerSeparator = nullptr;
  // Margin across the separators given to the line factory.
  int separatorMargin = 0;
  QWidget* contentHolder = nullptr;
  QWidget* bottomWidget = nullptr;
  QLayout* userLayout = nullptr;
  FramelessHelper* helper = nullptr;
};

}  // namespace Widgets
}  // namespace KT
