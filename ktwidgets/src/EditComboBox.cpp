/*
 * Builds an editable combo box from a line edit, a drop-down button and a completer whose popup
 * serves as the list. The private object holds the item list and the current index; the
 * completer's model is a copy of that list in the same order. Text changes, typed or set by code,
 * run onTextChanged, which looks the text up and moves the index. The setters rely on this too:
 * they write the line edit first or store the index first, depending on whether that nested
 * handler should announce the change.
 */
#include "ktwidgets/EditComboBox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>

#include "EditComboBoxPrivate.h"
#include "ktwidgets/OrvikStyleManager.h"

namespace KT {
namespace Widgets {

namespace {

const char* const kEditComboErrorSheet = "QLineEdit{padding-left:8px;border-radius: 1px;border: 1px solid #FF4746;}";
// The normal sheet again, with a trailing blank: the text the box has always
// restored after an error.
const char* const kEditComboRestoredSheet = "QLineEdit{padding-left:8px;border-radius: 1px;border: 1px solid #989898;} ";
const char* const kEditComboPopupSheet =
    "QAbstractItemView {padding-left:8px;background-color:rgb(43, 43, 43);border:1px solid #a3b4cb;font-size:14px;"
    "color: #F2F2F2;height: 32px;}QAbstractItemView::item:selected {background-color: white;color: black;}"
    "QScrollBar:vertical {background-color:rgb(54, 54, 54);border: none;width: 10px;margin: 0px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}"
    "QScrollBar::handle:vertical {background-color: #707070;min-height: 105px;border-radius: 3px;}"
    "QScrollBar::add-line:vertical {height: 0px;subcontrol-position: bottom;subcontrol-origin: margin;}"
    "QScrollBar::sub-line:vertical {height: 0px;subcontrol-position: top;subcontrol-origin: margin;}";
constexpr int kEditComboErrorDuration_ms = 2000;

}  // namespace

const char* EditComboBoxPrivate::normalSheet() {
  return "QLineEdit{padding-left:8px;border-radius: 1px;border: 1px solid #989898;}";
}

// Has no QObject parent, so the box's destructor deletes it, and the completer with it. The line
// edit, button and layout belong to the box itself.
EditComboBoxPrivate::EditComboBoxPrivate(const QStringList& initialItems, EditComboBox* q)
    : QObject(nullptr),
      completer(new QCompleter(this)),
      owner(q),
      lineEdit(new QLineEdit(q)),
      dropDownButton(new QPushButton(q)),
      items(initialItems) {
  auto* layout = new QHBoxLayout(q);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);

  lineEdit->setStyleSheet(QString::fromLatin1(normalSheet()));
  lineEdit->installEventFilter(q);

  dropDownButton->setFocusPolicy(Qt::NoFocus);
  dropDownButton->setIcon(QIcon(OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/Dropdownbutton.png")));
  dropDownButton->setFixedSize(20, 20);
  dropDownButton->setIconSize(QSize(20, 20));
  dropDownButton->setStyleSheet(QStringLiteral("QPushButton{border: none;};"));

  connect(completer, QOverload<const QString&>::of(&QCompleter::activated), this, &EditComboBoxPrivate::onCompleterActivated);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  // The box, not the completer, is the model's parent: QCompleter deletes a replaced model that it
  // owns, and appendItems passes this same model to setModel again.
  completer->setModel(new QStringListModel(items, q));
  completer->setMaxVisibleItems(10);
  lineEdit->setCompleter(completer);
  // Makes the whole box, button included, the popup's reference, so openPopup can pass the box's
  // own rectangle.
  completer->setWidget(q);
  completer->popup()->setStyleSheet(QString::fromLatin1(kEditComboPopupSheet));

  connect(dropDownButton, &QPushButton::clicked, this, &EditComboBoxPrivate::onButtonClicked);
  layout->addWidget(lineEdit);
  layout->addWidget(dropDownButton);
  connect(lineEdit, &QLineEdit::editingFinished, this, &EditComboBoxPrivate::onEditingFinished);
  connect(lineEdit, &QLineEdit::textChanged, this, &EditComboBoxPrivate::onTextChanged);
}

// Exact and case-sensitive, unlike the popup's matching; the first of equal items wins and -1
// means no match. With the item "Road", typing "road" offers it but gives -1.
int EditComboBoxPrivate::indexOfText(const QString& text) const {
  return items.indexOf(text);
}

void EditComboBoxPrivate::appendItems(const QStringList& texts) {
  for (const QString& text : texts) items.append(text);
  auto* model = qobject_cast<QStringListModel*>(completer->model());
  if (!model) model = new QStringListModel();
  model->setStringList(items);
  completer->setModel(model);
}

void EditComboBoxPrivate::openPopup() {
  completer->complete(owner->rect());
  // complete() keeps the popup hidden when no item matches the prefix; it is then shown all the
  // same.
  if (!completer->popup()->isVisible()) completer->popup()->show();
}

void EditComboBoxPrivate::onCompleterActivated(const QString& text) {
  const int i = indexOfText(text);
  if (i == currentIndex) return;
  // Stored before setText, so the nested onTextChanged finds the index unchanged and the signal
  // goes out once.
  currentIndex = i;
  lineEdit->setText(i >= 0 ? items.at(i) : QString());
  emit owner->currentIndexChanged(i);
}

// Usually finds the index already up to date through onTextChanged. It matters when the list
// changed meanwhile: type "x" (index -1), then addItem("x"), and finishing the edit selects the
// new item and emits both signals.
void EditComboBoxPrivate::onEditingFinished() {
  const QString text = lineEdit->text();
  const int i = indexOfText(text);
  if (i == currentIndex) return;
  currentIndex = i;
  if (i >= 0) emit owner->currentTextChanged(text);
  emit owner->currentIndexChanged(i);
}

// Follows every keystroke: with items "ab" and "abc" and index -1, typing "abc" emits nothing at
// "a", 0 at "ab" and 1 at "abc".
void EditComboBoxPrivate::onTextChanged(const QString& text) {
  const int i = indexOfText(text);
  if (i == currentIndex) return;
  currentIndex = i;
  emit owner->currentIndexChanged(i);
}

void EditComboBoxPrivate::onButtonClicked() {
  // An empty prefix matches every item, so the popup lists them all and its rows equal item
  // indexes.
  completer->setCompletionPrefix(QString());
  completer->setCurrentRow(currentIndex);
  openPopup();
}

EditComboBox::EditComboBox(const QStringList& items, QWidget* parent)
    : QWidget(parent), d_(nullptr) {
  d_ = new EditComboBoxPrivate(items, this);
}

EditComboBox::EditComboBox(QWidget* parent)
    : EditComboBox(QStringList(), parent) {}

EditComboBox::~EditComboBox() {
  // The line edit outlives this body (children go in ~QWidget): it no longer
  // reports to the box nor uses the completer, which the private part owns.
  d_->lineEdit->removeEventFilter(this);
  d_->lineEdit->setCompleter(nullptr);
  delete d_;
  d_ = nullptr;
}

// Does nothing, without notice, once the list holds maxCount items.
void EditComboBox::addItem(const QString& text) {
  if (d_->items.size() < d_->maxCount) d_->appendItems(QStringList{text});
}

void EditComboBox::addItems(const QStringList& texts) {
  // All or nothing: with a maximum of 10 and 8 items, two more fit but three add none. The sum is
  // taken in 64 bits so that it cannot overflow.
  if (static_cast<qint64>(d_->items.size()) + texts.size() <= d_->maxCount) d_->appendItems(texts);
}

void EditComboBox::insertItem(int index, const QString& text) {
  Q_UNUSED(index);
  addItem(text);
}

void EditComboBox::insertItems(int index, const QStringList& texts) {
  Q_UNUSED(index);
  addItems(texts);
}

void EditComboBox::removeItem(int index) {
  Q_UNUSED(index);
}

int EditComboBox::count() const { return d_->items.size(); }

int EditComboBox::currentIndex() const { return d_->currentIndex; }

// Gives the selected item, not the typed text: empty while the text matches no item. The upper
// bound matters after clear(), which keeps the index.
QString EditComboBox::currentText() const {
  const int i = d_->currentIndex;
  return (i >= 0 && i < d_->items.size()) ? d_->items.at(i) : QString();
}

bool EditComboBox::isEditable() const { return d_->lineEdit->isReadOnly(); }

void EditComboBox::setEditable(bool editable) { d_->lineEdit->setReadOnly(editable); }

int EditComboBox::maxCount() const { return d_->maxCount; }

// Limits later additions only; items already beyond a lowered maximum stay.
void EditComboBox::setMaxCount(int max) { d_->maxCount = max; }

void EditComboBox::setPlaceHolderText(const QString& text) { d_->lineEdit->setPlaceholderText(text); }

void EditComboBox::displayErrorStates() {
  d_->lineEdit->setStyleSheet(QString::fromLatin1(kEditComboErrorSheet));
  // A child of the box: it dies with the box, so the reset never reaches a
  // destroyed line edit.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(kEditComboErrorDuration_ms);
  // Each call has its own timer, so the first one to fire restores the border.
  connect(timer, &QTimer::timeout, this, [this, timer] {
    d_->lineEdit->setStyleSheet(QString::fromLatin1(kEditComboRestoredSheet));
    timer->deleteLater();
  });
  timer->start();
}

// Empties the list and the popup's model; the line edit's text and the current index stay.
void EditComboBox::clear() {
  d_->items.clear();
  if (auto* model = qobject_cast<QStringListModel*>(d_->completer->model())) model->setStringList(QStringList());
}

void EditComboBox::clearEditText() {
  d_->lineEdit->clear();
  // Emitted even when the text was already empty; an index change is announced before it by
  // onTextChanged.
  emit currentTextChanged(QString());
}

void EditComboBox::setEditText(const QString& text) {
  d_->lineEdit->setText(text);
  d_->currentIndex = d_->indexOfText(text);
  // Emitted whether or not the index changed, in addition to the nested onTextChanged. Going from
  // -1 to item 1, listeners receive 1 twice, then the text signals.
  emit currentIndexChanged(d_->currentIndex);
  if (d_->currentIndex >= 0) emit currentIndexChanged(text);
  emit currentTextChanged(text);
}

void EditComboBox::setCurrentIndex(int index) {
  if (index < 0 || index >= d_->items.size()) {
    // Set before the text is emptied, so onTextChanged sees no change and emits nothing, provided
    // no item is itself empty.
    d_->currentIndex = -1;
    d_->lineEdit->setText(QString());
  } else {
    // The text handler may already move the index to the first equal item
    // and announce that; the requested index is set afterwards.
    d_->lineEdit->setText(d_->items.at(index));
    d_->currentIndex = index;
  }
  d_->completer->setCurrentRow(index);
}

// A text that is no item clears the line edit, whereas setEditText would keep it.
void EditComboBox::setCurrentText(const QString& text) {
  setCurrentIndex(d_->indexOfText(text));
}

bool EditComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == d_->lineEdit && event->type() == QEvent::MouseButtonPress && isEnabled()) {
    if (!d_->lineEdit->completer()) return true;
    // Narrows the list to items containing the present text, while the button shows them all.
    d_->completer->setCompletionPrefix(d_->lineEdit->text());
    d_->openPopup();
    // The press is consumed, so the line edit does not place its cursor.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Widgets
}  // namespace KT
