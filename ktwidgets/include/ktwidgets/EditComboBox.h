#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ktwidgets_export.h"

class QEvent;

namespace KT {
namespace Widgets {

class EditComboBoxPrivate;

// An editable drop-down list made of a line edit, a drop-down button and a
// completer popup. Typing filters the popup (case-insensitive, "contains");
// the current index follows the typed text. Unlike QComboBox, inserting
// always appends, removing changes nothing and setCurrentIndex emits no
// signal itself: the signals come from the line edit's handlers.
class KTWIDGETS_EXPORT EditComboBox : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool editable READ isEditable WRITE setEditable)
  Q_PROPERTY(int count READ count)
  Q_PROPERTY(QString currentText READ currentText WRITE setCurrentText NOTIFY currentTextChanged)

 public:
  explicit EditComboBox(const QStringList& items, QWidget* parent = nullptr);
  explicit EditComboBox(QWidget* parent = nullptr);
  ~EditComboBox() override;

  // Appends when count < maxCount.
  void addItem(const QString& text);
  // Appends all texts when they fit below maxCount, otherwise none.
  void addItems(const QStringList& texts);
  // As addItem / addItems: the index is not used, texts go at the end.
  void insertItem(int index, const QString& text);
  void insertItems(int index, const QStringList& texts);
  // Changes nothing; kept for the QComboBox-shaped interface.
  void removeItem(int index);

  int count() const;
  int currentIndex() const;
  // The item at the current index; empty when the index is outside the items.
  QString currentText() const;

  // true makes the line edit read-only, and isEditable then reads true: both
  // read and write the read-only flag.
  bool isEditable() const;
  void setEditable(bool editable);

  // Setting a smaller maximum never removes items.
  int maxCount() const;
  void setMaxCount(int max);

  void setPlaceHolderText(const QString& text);
  // A red border for two seconds, then the normal one again.
  void displayErrorStates();

 public Q_SLOTS:
  // Empties the items and the popup list; the index and edit text stay.
  void clear();
  void clearEditText();
  // Sets the text and always emits currentIndexChanged (int), (QString) when
  // the text is an item, and currentTextChanged.
  void setEditText(const QString& text);
  void setCurrentIndex(int index);
  void setCurrentText(const QString& text);

 Q_SIGNALS:
  void currentIndexChanged(int index);
  void currentIndexChanged(const QString& text);
  void currentTextChanged(const QString& text);

 protected:
  // A press on the line edit of an enabled box opens the popup filtered by
  // the line edit's text; the line edit does not see the press.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class EditComboBoxPrivate;
  EditComboBoxPrivate* d_;
};

}  // namespace Widgets
}  // namespace KT
