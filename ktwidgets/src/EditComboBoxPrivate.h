#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <climits>

class QCompleter;
class QLineEdit;
class QPushButton;

namespace KT {
namespace Widgets {

class EditComboBox;

// The state of EditComboBox and the handlers of its line edit, button and
// completer.
class EditComboBoxPrivate : public QObject {
  Q_OBJECT
 public:
  EditComboBoxPrivate(const QStringList& items, EditComboBox* owner);

  // The first item equal to the text (case-sensitive), or -1.
  int indexOfText(const QString& text) const;
  // Appends the texts and hands the whole list to the completer's model.
  void appendItems(const QStringList& texts);
  // Opens the completer's popup on the combo box's rectangle.
  void openPopup();

  static const char* normalSheet();

  QCompleter* completer;
  EditComboBox* owner;
  QLineEdit* lineEdit;
  QPushButton* dropDownButton;
  QStringList items;
  int maxCount = INT_MAX;
  // Starts at 0 even for an empty list.
  int currentIndex = 0;

 public Q_SLOTS:
  void onCompleterActivated(const QString& text);
  void onEditingFinished();
  void onTextChanged(const QString& text);
  void onButtonClicked();
};

}  // namespace Widgets
}  // namespace KT
