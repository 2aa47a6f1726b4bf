#pragma once
// The item delegate of the target-coordinate-system list: a small delete
// icon at the right end of every non-empty row, and a signal naming the row
// whose icon was pressed.
#include <QtWidgets/QStyledItemDelegate>

#include "deskpanels_export.h"

class DESKPANELS_EXPORT CRSItemDeleteDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit CRSItemDeleteDelegate(QObject* parent = nullptr);
  ~CRSItemDeleteDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The 16 x 16 icon rectangle of a row.
  static QRect iconRect(const QRect& row);

 Q_SIGNALS:
  void deleteItem(QModelIndex index);

 private:
  bool cursorOverridden = false;
};
