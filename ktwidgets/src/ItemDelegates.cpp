/*
 * Two item delegates that edit cells in place: one uses a spin box with a range and three
 * decimals, the other a line edit held to a regular expression. The view creates an editor, has it
 * filled from the model's edit role and placed over the cell, and later has its content written
 * back as text. The casts rely on each delegate receiving the editor that its own createEditor()
 * made.
 */
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRegExpValidator>

#include "ktwidgets/QLItemLineEditDelegate.h"
#include "ktwidgets/qlItemDoubleSpinboxDelegate.h"

qlItemDoubleSpinboxDelegate::qlItemDoubleSpinboxDelegate(QObject* parent)
    : QItemDelegate(parent) {}

void qlItemDoubleSpinboxDelegate::setMinValue(double value) { min_ = value; }

void qlItemDoubleSpinboxDelegate::setMaxValue(double value) { max_ = value; }

void qlItemDoubleSpinboxDelegate::setEnableEmptyStr(bool enable) { emptyAllowed_ = enable; }

QWidget* qlItemDoubleSpinboxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* editor = new QDoubleSpinBox(parent);
  editor->setButtonSymbols(QAbstractSpinBox::NoButtons);
  editor->setDecimals(3);
  editor->setMinimum(min_);
  editor->setMaximum(max_);
  // Arrow keys and the wheel leave the value alone.
  editor->setSingleStep(0);
  return editor;
}

void qlItemDoubleSpinboxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* spin = static_cast<QDoubleSpinBox*>(editor);
  const QVariant data = index.model()->data(index, Qt::EditRole);
  const QString text = data.toString();
  // An empty cell stays blank when that is allowed; otherwise it converts to 0, which the spin box
  // clamps to its range, so a minimum of 1 shows 1.000.
  if (text.isEmpty() && emptyAllowed_)
    spin->clear();
  else
    spin->setValue(data.toDouble());
}

void qlItemDoubleSpinboxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* spin = static_cast<QDoubleSpinBox*>(editor);
  // Read before interpretText(), which can put a value back into a blank field and so hide that
  // the user cleared it.
  const bool empty = spin->text().isEmpty();
  spin->interpretText();
  // The model receives a string with three decimals and a point in every locale: 2.5 is stored as
  // "2.500".
  QString text = QString::number(spin->value(), 'f', 3);
  if (empty && emptyAllowed_) text = QString();
  model->setData(index, text, Qt::EditRole);
}

void qlItemDoubleSpinboxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

QLItemLineEditDelegate::QLItemLineEditDelegate(const QRegExp& regExp, QObject* parent)
    : QItemDelegate(parent), regExp_(regExp) {}

QWidget* QLItemLineEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* editor = new QLineEdit(parent);
  // Owned by the editor's parent, as the editor itself.
  editor->setValidator(new QRegExpValidator(regExp_, parent));
  return editor;
}

void QLItemLineEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // setText() does not reject text that fails the validator, so an old value that breaks the
  // pattern is still shown; the validator restricts typing.
  static_cast<QLineEdit*>(editor)->setText(index.model()->data(index, Qt::EditRole).toString());
}

void QLItemLineEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void QLItemLineEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
  editor->setGeometry(option.rect);
}
