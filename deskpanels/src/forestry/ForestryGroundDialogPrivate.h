#pragma once
#include <QtCore/QObject>

class QDoubleSpinBox;
class QEvent;
class QLabel;

namespace KT {
namespace Widgets {

class ForestryGroundDialog;

// The form of the ground dialog. It filters the focus-in events of the
// fields to send their hints, and never consumes an event.
class ForestryGroundDialogPrivate : public QObject {
  Q_OBJECT
 public:
  explicit ForestryGroundDialogPrivate(ForestryGroundDialog* dialog);

  bool eventFilter(QObject* watched, QEvent* event) override;

  QLabel* gridSizeLabel = nullptr;
  QLabel* thicknessLabel = nullptr;
  QDoubleSpinBox* gridSizeBox = nullptr;
  QDoubleSpinBox* thicknessBox = nullptr;
  QLabel* densityLabel = nullptr;
  QDoubleSpinBox* densityBox = nullptr;
  QLabel* meshLabel = nullptr;
  QDoubleSpinBox* meshBox = nullptr;
  ForestryGroundDialog* q = nullptr;

 private:
  void buildForm();
};

}  // namespace Widgets
}  // namespace KT
