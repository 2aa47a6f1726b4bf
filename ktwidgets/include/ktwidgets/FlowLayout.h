#pragma once
#include <QLayout>
#include <QList>
#include <QStyle>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

// Places its items left to right in their order and starts a new row when
// the next item would pass the right edge, like words in a paragraph. Items
// keep their size hints; an item wider than the row sits alone at the start
// of a row and sticks out. A negative spacing lets the parent decide.
class KTWIDGETS_EXPORT FlowLayout : public QLayout {
 public:
  // Installed on the parent; all four contents margins are the margin.
  FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing);
  explicit FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
  // Deletes the items still held, stopping at a null one.
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int horizontalSpacing() const;
  int verticalSpacing() const;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  int count() const override;
  // Null for an index out of range.
  QLayoutItem* itemAt(int index) const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  // Null, with nothing removed, for an index out of range.
  QLayoutItem* takeAt(int index) override;

 private:
  // Places the items in the rectangle (or only measures when testOnly) and
  // returns the height used.
  int doLayout(const QRect& rect, bool testOnly) const;
  // The parent's spacing for the metric: the parent widget's style metric,
  // the parent layout's spacing, or -1 without a parent.
  int smartSpacing(QStyle::PixelMetric pm) const;

  QList<QLayoutItem*> itemList_;
  int hSpace_;
  int vSpace_;
};

}  // namespace Widgets
}  // namespace KT
