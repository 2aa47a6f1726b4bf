#pragma once
#include <QtCore/QObject>

#include <vector>

class QButtonGroup;
class QDoubleSpinBox;
class QEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpacerItem;

namespace KT {
namespace Widgets {

class ForestryTreeDivisionDialog;

// The form of the tree dialog and the run of its Advanced Settings. It
// filters the focus-in events of the two number fields to send their hints,
// and never consumes an event.
class ForestryTreeDivisionPrivate : public QObject {
  Q_OBJECT
 public:
  explicit ForestryTreeDivisionPrivate(ForestryTreeDivisionDialog* dialog);

  bool eventFilter(QObject* watched, QEvent* event) override;
  // 0 hand-held, 1 vehicle-mounted.
  int method() const;
  void runAdvancedSettings();

  QGridLayout* gridLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QLabel* methodLabel = nullptr;
  QRadioButton* holdModel = nullptr;
  QRadioButton* carModel = nullptr;
  QLabel* minpointCountLabel = nullptr;
  QLabel* voxelSizeLabel = nullptr;
  QDoubleSpinBox* minpointCountBox = nullptr;
  QDoubleSpinBox* voxelSizeBox = nullptr;
  QButtonGroup* buttonGroup = nullptr;
  QPushButton* advancedButton = nullptr;
  // The parameters loaded when Advanced Settings last opened.
  std::vector<double> snapshot;
  ForestryTreeDivisionDialog* q = nullptr;

 private:
  void buildForm();
};

}  // namespace Widgets
}  // namespace KT
