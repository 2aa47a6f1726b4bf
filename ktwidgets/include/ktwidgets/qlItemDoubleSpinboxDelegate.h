#pragma once
#include <QItemDelegate>

#include "ktwidgets_export.h"

// Edits a cell's number in a button-less spin box with three decimals and
// writes it back as text ("2.500"). With empty values allowed, an empty cell
// stays empty unless a number is typed.
class KTWIDGETS_EXPORT qlItemDoubleSpinboxDelegate : public QItemDelegate {
 public:
  explicit qlItemDoubleSpinboxDelegate(QObject* parent = nullptr);

  // Apply to editors created afterwards; setEnableEmptyStr also to the next
  // transfer of data.
  void setMinValue(double value);
  void setMaxValue(double value);
  void setEnableEmptyStr(bool enable);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The largest double below one thousand million (0x41CDCD64FFFFFFFF) and
  // its negative. The editor rounds them to its decimals.
  double min_ = -999999999.9999999;
  double max_ = 999999999.9999999;
  bool emptyAllowed_ = false;
};
