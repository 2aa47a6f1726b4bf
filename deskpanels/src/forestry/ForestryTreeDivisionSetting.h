#pragma once
// The "Advanced Settings" of the tree segmentation: six trunk-extraction
// parameters with coupled height and angle ranges and a Reset to the
// defaults of a collection method. Internal; the tree dialog runs it.
#include <QtCore/QString>

#include <vector>

#include "ktwidgets/NexorimFramelessDialog.h"

class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace KT {
namespace Widgets {

class ForestryTreeDivisionSetting : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  explicit ForestryTreeDivisionSetting(QWidget* parent = nullptr);

  // The six fields in parameter order.
  std::vector<QDoubleSpinBox*> fields() const;
  // Sets the six fields in parameter order, each set running the couplings.
  void setParameters(const std::vector<double>& values);
  std::vector<double> parameters() const;
  // 1 hand-held, 2 vehicle-mounted, 0 Reset does nothing.
  void setResetMode(int mode) { resetMode_ = mode; }
  int resetMode() const { return resetMode_; }
  QPushButton* resetButton() const { return resetButton_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void signalUpdateStatus(QDoubleSpinBox* box);
  void signalUpdateMainWindowBarStatus(QString text);

 private:
  void buildForm();
  void setField(QDoubleSpinBox* box, double value);
  void coupleHeights();
  void coupleAngles();
  void reset();

  QGridLayout* gridLayout_ = nullptr;
  QLabel* searchRadiusLabel_ = nullptr;
  QDoubleSpinBox* searchRadiusBox_ = nullptr;
  QLabel* heightLabel_ = nullptr;
  QHBoxLayout* heightLayout_ = nullptr;
  QDoubleSpinBox* heightMinBox_ = nullptr;
  QLabel* heightSeparator_ = nullptr;
  QDoubleSpinBox* heightMaxBox_ = nullptr;
  QLabel* angleLabel_ = nullptr;
  QHBoxLayout* angleLayout_ = nullptr;
  QDoubleSpinBox* angleMinBox_ = nullptr;
  QLabel* angleSeparator_ = nullptr;
  QDoubleSpinBox* angleMaxBox_ = nullptr;
  QLabel* clusterLabel_ = nullptr;
  QDoubleSpinBox* clusterBox_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  int resetMode_ = 0;
};

}  // namespace Widgets
}  // namespace KT
