#pragma once
#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QContextMenuEvent;
class QDialogButtonBox;
class QLabel;

namespace KT {
namespace Widgets {

class FramelessMessageBox;

// The details area of the message box: a sunken line over a read-only text
// of fixed height.
class QMessageBoxDetailsText : public QWidget {
  Q_OBJECT
 public:
  // The text edit with its standard context menu.
  class TextEdit : public QTextEdit {
   public:
    explicit TextEdit(QWidget* parent = nullptr) : QTextEdit(parent) {}
    ~TextEdit() override;

   protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
  };

  explicit QMessageBoxDetailsText(QWidget* parent = nullptr);
  ~QMessageBoxDetailsText() override;

  void setText(const QString& text);
  QString text() const;
  // Copies the selection; false when nothing is selected.
  bool copy();
  void selectAll();

 private Q_SLOTS:
  void textCopyAvailable(bool available);

 private:
  bool copyAvailable_ = false;
  TextEdit* textEdit_ = nullptr;
};

// The details toggle: wide enough for both of its texts.
class DetailButton : public QPushButton {
 public:
  explicit DetailButton(QWidget* parent = nullptr);
  ~DetailButton() override;

  QSize sizeHint() const override;
};

// The message box's state; deleted by the box's destructor, its widgets are
// children of the box.
class FramelessMessageBoxPrivate : public QObject {
 public:
  explicit FramelessMessageBoxPrivate(FramelessMessageBox* box) : owner(box) {}
  ~FramelessMessageBoxPrivate() override;

  // The three passes over the body: widgets, layout and the fixed size.
  void buildBody(const QString& title, const QString& text);
  void layoutPass();
  void sizePass();
  // The button that ends the box when Escape or a close request comes.
  QAbstractButton* findEscapeButton() const;
  // exec()'s result for the button: its standard value, else its index among
  // the buttons added with a role, else -1.
  int resultCode(QAbstractButton* button) const;
  void updateDetailsButtonText();

  FramelessMessageBox* owner = nullptr;
  QLabel* label = nullptr;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QLabel* iconLabel = nullptr;
  QDialogButtonBox* buttonBox = nullptr;
  QList<QAbstractButton*> customButtonList;
  // Guarded: a button deleted by its owner reads as none.
  QPointer<QAbstractButton> escapeButton;
  QPointer<QPushButton> defaultButton;
  QPointer<QCheckBox> checkbox;
  QPointer<QAbstractButton> clickedButton;
  DetailButton* detailsButton = nullptr;
  QMessageBoxDetailsText* detailsText = nullptr;
  bool autoAddOkButton = true;
  QPointer<QAbstractButton> detectedEscapeButton;
  QLabel* informativeLabel = nullptr;
  QLabel* leftMarginLabel = nullptr;
  QLabel* rightMarginLabel = nullptr;
  QPointer<QObject> receiverToDisconnectOnClose;
  QByteArray memberToDisconnectOnClose;
  QByteArray signalToDisconnectOnClose;
  // What the last size pass gave the box: its height, and the room of the
  // optional parts and of the check box in it (-1: no pass yet).
  int sizedHeight = -1;
  int sizedExtras = 0;
  int sizedCheckBoxExtra = 0;
};

}  // namespace Widgets
}  // namespace KT
