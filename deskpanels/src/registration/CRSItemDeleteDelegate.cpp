/*
 * Draws a close icon at the right end of rows that have text and turns a mouse press on it into
 * the deleteItem signal. Painting and event handling both take the icon's place from iconRect, so
 * the picture and the clickable area stay the same. A flag remembers that an override cursor is in
 * force, which lets later events replace it and the destructor restore it.
 */
#include "deskpanels/CRSItemDeleteDelegate.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include "deskutils/ICore.h"

CRSItemDeleteDelegate::CRSItemDeleteDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

CRSItemDeleteDelegate::~CRSItemDeleteDelegate() {
  // The one override cursor this delegate put in force goes with it.
  if (cursorOverridden) QGuiApplication::restoreOverrideCursor();
}

// A row with left 0, top 40 and width 200 gives x 178 and y 43, leaving 6 pixels free to the right
// of the icon.
QRect CRSItemDeleteDelegate::iconRect(const QRect& row) { return QRect(row.left() + row.width() - 22, row.top() + 3, 16, 16); }

void CRSItemDeleteDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QStyleOptionViewItem plain(option);
  // The focus flag is cleared on a copy, so the base class draws the row without a focus frame.
  plain.state &= ~QStyle::State_HasFocus;
  QStyledItemDelegate::paint(painter, plain, index);
  if (index.data(Qt::EditRole).toString().isEmpty()) return;
  const QPixmap icon(KT::Core::ICore::resourceThemeImagePath(QStringLiteral("close.png")));
  painter->drawPixmap(iconRect(option.rect), icon);
}

bool CRSItemDeleteDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (index.data(Qt::EditRole).toString().isEmpty()) return false;
  const QRect icon = iconRect(option.rect);
  const auto* mouse = dynamic_cast<QMouseEvent*>(event);
  if (event->type() == QEvent::MouseButtonPress && mouse != nullptr && icon.contains(mouse->pos()))
    Q_EMIT deleteItem(index);
  // Only a move over the icon gives the hand; any other event on a row with text, a press
  // included, sets the arrow.
  const bool overIcon = event->type() == QEvent::MouseMove && mouse != nullptr && icon.contains(mouse->pos());
  const QCursor cursor(overIcon ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Replace, not stack: at most one override cursor of this delegate.
  if (cursorOverridden)
    QGuiApplication::changeOverrideCursor(cursor);
  else
    QGuiApplication::setOverrideCursor(cursor);
  cursorOverridden = true;
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}
