#pragma once
// The frameless box that tells the user the installation is complete. Its
// OK and close buttons both reject it; closing it ends the updater's run.
#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

class QLMessageBoxDlg : public QDialog {
  Q_OBJECT

 public:
  explicit QLMessageBoxDlg(QWidget* parent = nullptr);
  ~QLMessageBoxDlg() override;

 private:
  void setupUi();
  void retranslateUi();

  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QToolButton* toolButton_icon = nullptr;
  QLabel* label = nullptr;
  QToolButton* toolButton_close = nullptr;
  QLabel* label_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* pushButton_ok = nullptr;
};
