#pragma once
// The editor's form, built in code the way a designer form would be: every
// widget has its object name, and the editor reaches the controls it works
// with through the pointers below.
#include <QtCore/QList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QWidget;

class NexorimToolButton;
namespace KT::Widgets {
class QCustomTabWidget;
}  // namespace KT::Widgets

class RtkCoordinateConversionParamForm {
 public:
  // Builds the form into the content widget, which owns every widget.
  void setupUi(QWidget* content);

  QLineEdit* lineEdit = nullptr;  // coordinate-system name
  KT::Widgets::QCustomTabWidget* tabWidget = nullptr;
  QComboBox* EllipsoidComboBox = nullptr;
  QComboBox* projectionComBobox = nullptr;
  // Continent selectors of the plane grid, elevation grid and geoid pages.
  QComboBox* planeGridContinent = nullptr;      // comboBox_11
  QComboBox* elevationGridContinent = nullptr;  // comboBox_12
  QComboBox* geoidContinent = nullptr;          // comboBox_15
  // The "Use" boxes of pages 2 to 7 and the content each one shows.
  QList<QCheckBox*> useBoxes;
  QList<QWidget*> useContents;
  // The grid-list refresh buttons.
  QList<NexorimToolButton*> refreshButtons;
};
