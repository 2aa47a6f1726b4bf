#pragma once
#include <QObject>
#include <QVector>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace KT {
namespace Widgets {

// The title bar's state; a child of the bar, deleted with it.
class TitleBarPrivate : public QObject {
  Q_OBJECT
 public:
  explicit TitleBarPrivate(QWidget* owner);

  QLabel* titleLabel = nullptr;
  bool maximized = false;
  // Indexed by TitleBar::ButtonType.
  QVector<QToolButton*> buttons;
  // The visibility last given through setTitleButtonVisible.
  QVector<bool> buttonShown;
  QHBoxLayout* extendLayout = nullptr;
  QHBoxLayout* mainLayout = nullptr;
  QWidget* topLeftWidget = nullptr;
  QWidget* owner = nullptr;
};

}  // namespace Widgets
}  // namespace KT
