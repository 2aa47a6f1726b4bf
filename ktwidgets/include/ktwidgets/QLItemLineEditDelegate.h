#pragma once
#include <QItemDelegate>
#include <QRegExp>

#include "ktwidgets_export.h"

// Edits a cell's text in a line edit that accepts only text matching the
// expression.
class KTWIDGETS_EXPORT QLItemLineEditDelegate : public QItemDelegate {
 public:
  QLItemLineEditDelegate(const QRegExp& regExp, QObject* parent);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QRegExp regExp_;
};
