/*
 * Builds and runs a message box with a fixed width, its own button looks and the interface of
 * QMessageBox, on top of a frameless dialog. Setters change a part and then run a layout pass,
 * which rebuilds the body and ends in a size pass, or the size pass alone. The size pass does
 * nothing until the box is visible, so showEvent makes the first real one, after it has settled
 * the buttons and the escape button. A click, the Escape key and closing lead to a clicked button
 * and a result code. The static shortcuts build a box, run it modally and turn its answer into a
 * standard button.
 */
#include "ktwidgets/FramelessMessageBox.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "FramelessMessageBoxPrivate.h"
#include "ktwidgets/TitleBar.h"

namespace KT {
namespace Widgets {

namespace {

constexpr int kBoxWidth = 444;
// Height of the box beyond its text label, without and with a check box: the
// rim, the title bar, the two separators and the button row.
constexpr int kHeightBeyondText = 110;
// Split over the button row's margins by layoutPass and added to the box height by sizePass; the
// two must agree, or the text label would lose or gain the difference.
constexpr int kCheckBoxExtraHeight = 15;
// Vertical margins of the button row that make the frame exactly as high as
// the size rule leaves beyond the text (a button is 32 pixels high): so the
// text label keeps the height it was measured with, and a later size pass
// neither shrinks nor grows the box. With a check box the row is 15 pixels
// higher.
constexpr int kButtonRowTop = 4;
constexpr int kButtonRowBottom = 4;

const char kShowDetails[] = QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Show Details...");
const char kHideDetails[] = QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Hide Details...");

// Translates at call time, in the same context in which the texts above are marked. Storing the
// result would freeze the language.
QString boxTr(const char* text) { return QCoreApplication::translate("KT::Widgets::FramelessMessageBox", text); }

// Built on first use and shared afterwards; setDefaultOKButton picks between this sheet and the
// plain one.
const QString& accentSheet() {
  static const QString sheet = QStringLiteral(
      "QPushButton{background-color:rgb(255, 200, 5);font-size:14px;height:30px;width:80px;color:#000000;border: "
      "1px solid #585858;border-radius: 2px;}\nQPushButton:hover{background-color:rgb(255, 227, "
      "126);}\nQPushButton:pressed{background-color:rgb(255, 227, 131);}");
  return sheet;
}

const QString& plainSheet() {
  static const QString sheet = QStringLiteral(
      "QPushButton{background-color:transparent;font-size:14px;height:30px;width:80px;border: 1px solid "
      "#585858;border-radius: 2px;}\nQPushButton:hover{background-color:rgb(27, 24, "
      "28);}\nQPushButton:pressed{background-color:rgb(27, 24, 28);}");
  return sheet;
}

// The fixed look of the standard buttons: text (context "FramelessMessageBox")
// and accent or plain colours.
struct ButtonLook {
  QMessageBox::StandardButton button;
  const char* text;
  bool accent;
};

// The order does not matter for the result, as each entry touches its own button. Standard buttons
// without an entry, such as Ignore, keep the text and look they had.
const ButtonLook kButtonLooks[] = {
    {QMessageBox::Ok, QT_TRANSLATE_NOOP("FramelessMessageBox", "OK"), true},
    {QMessageBox::Yes, QT_TRANSLATE_NOOP("FramelessMessageBox", "Yes"), true},
    {QMessageBox::Cancel, QT_TRANSLATE_NOOP("FramelessMessageBox", "Cancel"), false},
    {QMessageBox::No, QT_TRANSLATE_NOOP("FramelessMessageBox", "No"), false},
    {QMessageBox::Close, QT_TRANSLATE_NOOP("FramelessMessageBox", "Exit"), true},
    {QMessageBox::Retry, QT_TRANSLATE_NOOP("FramelessMessageBox", "Retry"), false},
    {QMessageBox::Save, QT_TRANSLATE_NOOP("FramelessMessageBox", "Save and Exit"), true},
    {QMessageBox::YesToAll, QT_TRANSLATE_NOOP("FramelessMessageBox", "Switch"), true},
    {QMessageBox::Abort, QT_TRANSLATE_NOOP("FramelessMessageBox", "Close"), false},
};

// The standard texts of retranslateButtonUi (box context).
const char* standardButtonText(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "OK");
    case QMessageBox::Save: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "&Save");
    case QMessageBox::SaveAll: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Save All");
    case QMessageBox::Open: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Open");
    case QMessageBox::Yes: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "&Yes");
    case QMessageBox::YesToAll: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Yes to &All");
    case QMessageBox::No: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "&No");
    case QMessageBox::NoToAll: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "N&o to All");
    case QMessageBox::Abort: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Abort");
    case QMessageBox::Retry: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Retry");
    case QMessageBox::Ignore: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Ignore");
    case QMessageBox::Close: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Close");
    case QMessageBox::Cancel: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "&Cancel");
    case QMessageBox::Discard: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Discard");
    case QMessageBox::Help: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Help");
    case QMessageBox::Apply: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Apply");
    case QMessageBox::Reset: return QT_TRANSLATE_NOOP("KT::Widgets::FramelessMessageBox", "Reset");
    default: return nullptr;
  }
}

// The fixed pictures of the icons, below the application folder.
QString iconPicture(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Information: return QStringLiteral("/theme/qssimage/success.png");
    case QMessageBox::Warning: return QStringLiteral("/theme/qssimage/ask.png");
    case QMessageBox::Critical: return QStringLiteral("/theme/qssimage/warning.png");
    case QMessageBox::Question: return QStringLiteral("/theme/qssimage/ask.png");
    default: return QString();
  }
}

constexpr int kFirstStandardButton = QMessageBox::Ok;
constexpr int kLastStandardButton = QMessageBox::RestoreDefaults;

// One box of a static shortcut: made, run and destroyed within the call. The
// property is set only for a named one.
QMessageBox::StandardButton runStatic(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, const char* propertyName, bool propertyValue,
                                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                      bool closeButtonVisible) {
  // Guarded, because exec runs an event loop in which the parent, and the box with it, may be
  // destroyed. The box is made without buttons; the loop below adds them one at a time so that it
  // can choose the default.
  QPointer<FramelessMessageBox> box = new FramelessMessageBox(icon, title, text, QMessageBox::NoButton, parent,
                                                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  if (propertyName)
    box->setProperty(propertyName, propertyValue);
  if (!closeButtonVisible)
    box->setCloseButtonVisible(false);
  // Standard buttons are single bits, so shifting walks through them from Ok to RestoreDefaults.
  // For Yes and No, only the two matching masks add a button.
  for (int mask = kFirstStandardButton; mask <= kLastStandardButton; mask <<= 1) {
    if (!(buttons & mask))
      continue;
    const auto standard = static_cast<QMessageBox::StandardButton>(mask);
    QPushButton* button = box->addButton(standard);
    // The first match becomes the default and later ones are skipped.
    if (!button || box->defaultButton())
      continue;
    // Without a requested default the first button with the accept role is taken. Ok and Save have
    // that role, while Yes has the yes role, so a Yes and No box gets no default here.
    const bool chosen = defaultButton == QMessageBox::NoButton
                            ? box->buttonRole(button) == QMessageBox::AcceptRole
                            : standard == defaultButton;
    if (chosen)
      box->setDefaultButton(button);
  }
  // The constructor already ran this, but on a box that had no buttons yet. It has to follow the
  // loop to give the new buttons their fixed texts and colours.
  box->setDefaultOKButton();
  const int result = box->exec();
  // The box died while it ran, so nothing can be read from it and the answer is Cancel.
  if (!box)
    return QMessageBox::Cancel;
  // -1 is what resultCode gives for a button that is neither standard nor in the custom list. In
  // other cases the clicked button is asked, and it must be read before the box is deleted.
  const QMessageBox::StandardButton answer =
      result == -1 ? QMessageBox::Cancel : box->standardButton(box->clickedButton());
  delete box;
  return answer;
}

}  // namespace

// --- details area and details button ---------------------------------------

QMessageBoxDetailsText::TextEdit::~TextEdit() = default;

// The caller owns a standard context menu, and popup returns at once, so the menu is told to
// delete itself when it closes.
void QMessageBoxDetailsText::TextEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// The details area: a separator line above a read-only text of fixed height. The text takes no
// focus, so the keys stay with the box, whose keyPressEvent calls copy and selectAll here.
QMessageBoxDetailsText::QMessageBoxDetailsText(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  textEdit_ = new TextEdit(this);
  textEdit_->setFixedHeight(100);
  textEdit_->setFocusPolicy(Qt::NoFocus);
  textEdit_->setReadOnly(true);
  layout->addWidget(textEdit_);
  // The signal tells whether there is a selection; copy relies on the remembered state.
  connect(textEdit_, &QTextEdit::copyAvailable, this, &QMessageBoxDetailsText::textCopyAvailable);
}

QMessageBoxDetailsText::~QMessageBoxDetailsText() = default;

void QMessageBoxDetailsText::setText(const QString& text) { textEdit_->setPlainText(text); }

QString QMessageBoxDetailsText::text() const { return textEdit_->toPlainText(); }

// Returns false when nothing is selected. The box then goes on and copies its whole content
// instead.
bool QMessageBoxDetailsText::copy() {
  if (!copyAvailable_)
    return false;
  textEdit_->copy();
  return true;
}

void QMessageBoxDetailsText::selectAll() { textEdit_->selectAll(); }

void QMessageBoxDetailsText::textCopyAvailable(bool available) { copyAvailable_ = available; }

DetailButton::DetailButton(QWidget* parent) : QPushButton(boxTr(kShowDetails), parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

DetailButton::~DetailButton() = default;

// Measures both texts and takes the larger size in each direction, so the button keeps its size
// when a click switches between showing and hiding. The hint starts out invalid, hence the first
// text always replaces it.
QSize DetailButton::sizeHint() const {
  // The style sheet's font must be in force before the text is measured.
  ensurePolished();
  QStyleOptionButton option;
  initStyleOption(&option);
  QSize hint;
  for (const char* text : {kShowDetails, kHideDetails}) {
    option.text = boxTr(text);
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, option.text);
    hint = hint.expandedTo(style()
                               ->sizeFromContents(QStyle::CT_PushButton, &option, textSize, this)
                               .expandedTo(QApplication::globalStrut()));
  }
  return hint;
}

// --- private part -------------------------------------------------------------

FramelessMessageBoxPrivate::~FramelessMessageBoxPrivate() = default;

// Called once from each constructor. Creates the permanent child widgets, lets layoutPass arrange
// them and then sets title and text.
void FramelessMessageBoxPrivate::buildBody(const QString& title, const QString& text) {
  FramelessMessageBox* q = owner;
  // The buttons of the base dialog are hidden, as the box brings its own button box.
  q->setOKButtonVisible(false);
  q->setCancelButtonVisible(false);

  label = new QLabel(q);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  label->setObjectName(QStringLiteral("qt_msgbox_label"));
  label->setTextInteractionFlags(
      Qt::TextInteractionFlags(q->style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, q)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setOpenExternalLinks(true);
  label->setStyleSheet(QStringLiteral("QLabel{background-color:transparent;font-size:14px;}"));
  // Keeps a short text from making the box too low: 60 pixels plus the 110 beyond the text give a
  // box of 170.
  label->setMinimumHeight(60);

  iconLabel = new QLabel(q);
  iconLabel->setObjectName(QStringLiteral("qt_msgboxex_icon_label"));
  iconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  for (QLabel** margin : {&leftMarginLabel, &rightMarginLabel}) {
    *margin = new QLabel(q);
    (*margin)->setFixedWidth(25);
    (*margin)->setStyleSheet(QStringLiteral("QLabel{background:#2B2B2B;background - color:transparent;}"));
  }

  buttonBox = new QDialogButtonBox(q);
  buttonBox->setObjectName(QStringLiteral("qt_msgbox_buttonbox"));
  buttonBox->setCenterButtons(q->style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, q));
  // Gnome layout: the affirmative buttons at the right, Cancel left of OK.
  buttonBox->setStyleSheet(QStringLiteral("QDialogButtonBox{button-layout:3;}"));
  if (QLayout* boxLayout = buttonBox->layout())
    boxLayout->setSpacing(16);
  // Clicks on any button in the box arrive in slot_buttonClicked, whether the button is standard,
  // custom or the details button.
  QObject::connect(buttonBox, &QDialogButtonBox::clicked, q, &FramelessMessageBox::slot_buttonClicked);

  // The pass uses the label, the icon label, the margins and the button box, so all of them must
  // exist by now.
  layoutPass();

  // With both texts empty, title and text stay untouched; the constructor that takes only a parent
  // comes through here that way.
  if (!title.isEmpty() || !text.isEmpty()) {
    q->setWindowTitle(title);
    q->setWindowTitleAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    q->setText(text);
  }
  q->setModal(true);
  icon = QMessageBox::NoIcon;
}

// Rebuilds the body from the parts that exist now, so a setter only has to create or clear its
// part and call this. It may run any number of times, before and after showing.
void FramelessMessageBoxPrivate::layoutPass() {
  FramelessMessageBox* q = owner;
  // Deleting a layout leaves its widgets alive, so they can go into the new one. A widget accepts
  // no second layout while it still has one.
  delete q->layout();

  auto* body = new QVBoxLayout;
  body->setSpacing(0);
  body->setContentsMargins(0, 0, 0, 0);
  // The icon label is not placed in the body. It still holds the pixmap that iconPixmap returns.
  iconLabel->hide();

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  leftMarginLabel->show();
  row->addWidget(leftMarginLabel);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  texts->addWidget(label, 1);
  // The informative text stands under the main text, the details area
  // closes the body; both between the margins of the text.
  if (informativeLabel)
    texts->addWidget(informativeLabel);
  if (detailsText)
    texts->addWidget(detailsText);
  row->addLayout(texts);
  rightMarginLabel->show();
  row->addWidget(rightMarginLabel);
  body->addLayout(row);

  label->setStyleSheet(QStringLiteral("font-size:14px;"));

  QHBoxLayout* bottom = q->bottomLayout();
  const QMargins margins = bottom->contentsMargins();
  const int checkBoxExtra = checkbox ? kCheckBoxExtraHeight : 0;
  // Splits the extra height over both margins without losing the odd pixel: 15 / 2 = 7 on top
  // makes 11, and the remaining 8 below makes 12. Their sum of 23 is the usual 8 plus 15.
  bottom->setContentsMargins(margins.left(), kButtonRowTop + checkBoxExtra / 2, margins.right(),
                             kButtonRowBottom + checkBoxExtra - checkBoxExtra / 2);
  // Taken out and added again last, so that the check box stands left of the buttons even when it
  // arrives later. Removing a widget that is not in the layout does no harm, which covers the
  // first pass.
  bottom->removeWidget(buttonBox);
  if (checkbox) {
    bottom->removeWidget(checkbox);
    checkbox->setStyleSheet(QStringLiteral("font-size: 13px;padding: 0px 0px 0px 10px;"));
    // Stretch 1 against 0 for the button box gives the spare width to the check box.
    bottom->addWidget(checkbox, 1);
  }
  // The style sheet below selects the dialog by this name to draw the border, so the two must
  // change together.
  q->setObjectName(QStringLiteral("globa_pMessageBox"));
  bottom->addWidget(buttonBox, 0);

  q->FramelessDialog::setLayout(body);
  q->setStyleSheet(
      QStringLiteral("background:#2B2B2B;color:#ffffff;QDialog#globa_pMessageBox{border: 1px solid #585858;}"));
  auto* shadow = new QGraphicsDropShadowEffect(q);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 0));
  // Qt deletes the previous effect when a new one is set, so repeated passes do not pile them up.
  q->setGraphicsEffect(shadow);
  updateDetailsButtonText();
  sizePass();
}

// Fixes the box at its set width and at a height worked out as text label + 110 + check box extra
// + optional parts. A 60-pixel label alone gives 170, with a check box 185, and with a 30-pixel
// informative text as well 215. It remembers its own figures, so that a repeated run comes to the
// same height.
void FramelessMessageBoxPrivate::sizePass() {
  FramelessMessageBox* q = owner;
  // A hidden box has no settled layout to measure. Setters called before showing therefore cost
  // nothing here, and showEvent runs the pass again.
  if (!q->isVisible())
    return;
  QLayout* body = q->layout();
  label->setWordWrap(false);
  if (body)
    body->activate();
  // Wrapping has to be on before heightForWidth is asked below, or long lines would be measured as
  // if they never broke.
  label->setWordWrap(true);
  if (body)
    body->activate();
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  // The room of the optional parts: the informative text and an open details
  // area stand beside the rule's text label.
  const int finalLabelWidth = label->width() + kBoxWidth - q->width();
  int extras = 0;
  if (informativeLabel)
    extras += informativeLabel->heightForWidth(finalLabelWidth);
  // Tests isHidden rather than isVisible, which asks for the area's own state and not for that of
  // its parents.
  if (detailsText && !detailsText->isHidden())
    extras += detailsText->sizeHint().height();
  const int checkBoxExtra = checkbox ? kCheckBoxExtraHeight : 0;
  // The label's height as the last pass laid it out; the layout has just
  // handed it the room that an optional part gave back, or taken it.
  int labelHeight = label->height();
  // An unchanged height means that the last pass still holds, so its label height is computed back
  // instead of read from the layout. A box of 285 with a check box and 100 of extras gives 285 -
  // 110 - 15 - 100 = 60. Without this, closing the details area would hand its room to the label
  // and the box would never shrink.
  if (sizedHeight >= 0 && q->height() == sizedHeight)
    labelHeight = sizedHeight - kHeightBeyondText - sizedCheckBoxExtra - sizedExtras;
  // A text that needs more room at the final width gets it, so that no line
  // is cut off.
  labelHeight = std::max(labelHeight, label->heightForWidth(finalLabelWidth));
  const int height = labelHeight + kHeightBeyondText + checkBoxExtra + extras;
  // The three values belong together: the next pass subtracts the extras of this one, not its own.
  sizedHeight = height;
  sizedExtras = extras;
  sizedCheckBoxExtra = checkBoxExtra;
  q->setFixedSize(kBoxWidth, height);
  q->setMessageboxStyleSheet();
  // The size and style changes above can post layout requests to the box, and event answers such a
  // request with another sizePass. Dropping them ends the cycle.
  QCoreApplication::removePostedEvents(q, QEvent::LayoutRequest);
}

// Finds the button that Escape and closing stand for, in falling priority: the one set by the
// caller, Cancel, the single button of the box, then a lone reject button and a lone no button.
// Yes and No give No; Save and Discard give null, as Discard has the destructive role. With null
// the box can be left only through its buttons.
QAbstractButton* FramelessMessageBoxPrivate::findEscapeButton() const {
  if (escapeButton)
    return escapeButton;
  if (QAbstractButton* cancel = buttonBox->button(QDialogButtonBox::Cancel))
    return cancel;
  const QList<QAbstractButton*> all = buttonBox->buttons();
  if (all.size() == 1)
    return all.first();
  // The only button of a role; two of a role give none.
  for (QDialogButtonBox::ButtonRole role : {QDialogButtonBox::RejectRole, QDialogButtonBox::NoRole}) {
    QAbstractButton* found = nullptr;
    int count = 0;
    for (QAbstractButton* button : all) {
      if (buttonBox->buttonRole(button) == role) {
        found = button;
        ++count;
      }
    }
    if (count == 1)
      return found;
  }
  return nullptr;
}

// Standard buttons give their enum value, for example 1024 for Ok. Others give their index in the
// custom list, so the first custom button is 0, and an unknown one is -1. The order of that list
// is therefore part of what callers see.
int FramelessMessageBoxPrivate::resultCode(QAbstractButton* button) const {
  const int standard = buttonBox->standardButton(button);
  if (standard != QDialogButtonBox::NoButton)
    return standard;
  return customButtonList.indexOf(button);
}

// Works without details as well: no button means nothing to do, and no visible area means the text
// for showing.
void FramelessMessageBoxPrivate::updateDetailsButtonText() {
  if (detailsButton)
    detailsButton->setText(boxTr(detailsText && detailsText->isVisible() ? kHideDetails : kShowDetails));
}

// --- the box --------------------------------------------------------------------

FramelessMessageBox::FramelessMessageBox(QWidget* parent)
    : FramelessDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                                  Qt::MSWindowsFixedSizeDialogHint),
      d(new FramelessMessageBoxPrivate(this)) {
  setMinimumWidth(kBoxWidth);
  d->buildBody(QString(), QString());
  setDefaultOKButton();
}

// The order counts: buildBody makes the widgets that the icon and the buttons need, and the looks
// are applied after the standard buttons exist.
FramelessMessageBox::FramelessMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons, QWidget* parent, Qt::WindowFlags flags)
    : FramelessDialog(parent, flags | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                                  Qt::BypassWindowManagerHint | Qt::MSWindowsFixedSizeDialogHint),
      d(new FramelessMessageBoxPrivate(this)) {
  // Holds until the first sizePass of the visible box, whose fixed size replaces it.
  setMinimumSize(kBoxWidth, 220);
  d->buildBody(title, text);
  setIcon(icon);
  if (buttons != QMessageBox::NoButton)
    setStandardButtons(buttons);
  setDefaultOKButton();
}

FramelessMessageBox::~FramelessMessageBox() {
  delete d;
  d = nullptr;
}

void FramelessMessageBox::addButton(QAbstractButton* button, QMessageBox::ButtonRole role) {
  if (!button)
    return;
  // Adding a button again moves it to the end of the custom list instead of listing it twice. It
  // also loses its place as escape or default button, which must be set again if wanted.
  removeButton(button);
  d->buttonBox->addButton(button, static_cast<QDialogButtonBox::ButtonRole>(role));
  d->customButtonList.append(button);
  // Once a caller supplies a button, showEvent no longer adds an OK of its own.
  d->autoAddOkButton = false;
  d->sizePass();
}

QPushButton* FramelessMessageBox::addButton(const QString& text, QMessageBox::ButtonRole role) {
  auto* button = new QPushButton(text);
  addButton(button, role);
  return button;
}

// Standard buttons do not enter the custom list, since resultCode identifies them by their enum
// value. The result is null when the value names no standard button, and the automatic OK then
// stays on.
QPushButton* FramelessMessageBox::addButton(QMessageBox::StandardButton which) {
  QPushButton* made = d->buttonBox->addButton(static_cast<QDialogButtonBox::StandardButton>(which));
  if (made)
    d->autoAddOkButton = false;
  retranslateButtonUi(which);
  d->sizePass();
  return made;
}

// Forgets the button everywhere before it leaves the button box, so neither the escape nor the
// default pointer refers to it. The button is not deleted: it ends up without a parent, and the
// caller has to dispose of it, as setDetailedText does.
void FramelessMessageBox::removeButton(QAbstractButton* button) {
  d->customButtonList.removeAll(button);
  if (d->escapeButton == button)
    d->escapeButton = nullptr;
  if (d->defaultButton == button)
    d->defaultButton = nullptr;
  d->buttonBox->removeButton(button);
  d->sizePass();
}

QList<QAbstractButton*> FramelessMessageBox::buttons() const { return d->buttonBox->buttons(); }

QMessageBox::ButtonRole FramelessMessageBox::buttonRole(QAbstractButton* button) const {
  return static_cast<QMessageBox::ButtonRole>(d->buttonBox->buttonRole(button));
}

QPushButton* FramelessMessageBox::button(QMessageBox::StandardButton which) const {
  return d->buttonBox->button(static_cast<QDialogButtonBox::StandardButton>(which));
}

// The button and role enums of QMessageBox and QDialogButtonBox share their values, so a cast is
// enough here and in the neighbouring methods. A button that is not a standard one gives NoButton.
QMessageBox::StandardButton FramelessMessageBox::standardButton(QAbstractButton* button) const {
  return static_cast<QMessageBox::StandardButton>(d->buttonBox->standardButton(button));
}

QMessageBox::StandardButtons FramelessMessageBox::standardButtons() const {
  return QMessageBox::StandardButtons(int(d->buttonBox->standardButtons()));
}

// Replaces the standard buttons and keeps the custom ones. Old standard buttons are deleted by
// this, so escape and default buttons that are no longer in the box are reset.
void FramelessMessageBox::setStandardButtons(QMessageBox::StandardButtons buttons) {
  d->buttonBox->setStandardButtons(QDialogButtonBox::StandardButtons(int(buttons)));
  const QList<QAbstractButton*> all = d->buttonBox->buttons();
  if (!all.contains(d->escapeButton))
    d->escapeButton = nullptr;
  if (!all.contains(d->defaultButton))
    d->defaultButton = nullptr;
  d->autoAddOkButton = false;
  d->sizePass();
}

QPushButton* FramelessMessageBox::defaultButton() const { return d->defaultButton; }

// Null and buttons from elsewhere are ignored, so the stored default is one that was in the box
// when it was set.
void FramelessMessageBox::setDefaultButton(QPushButton* button) {
  if (!button || !d->buttonBox->buttons().contains(button))
    return;
  d->defaultButton = button;
  button->setDefault(true);
  button->setFocus();
}

// A box with an Ok button ends with Ok as its default, whichever button is named. The overload for
// a button pointer has no such rule, and runStatic uses that one.
void FramelessMessageBox::setDefaultButton(QMessageBox::StandardButton which) {
  setDefaultButton(button(which));
  if (QPushButton* ok = button(QMessageBox::Ok))
    setDefaultButton(ok);
}

QAbstractButton* FramelessMessageBox::escapeButton() const { return d->escapeButton; }

// Stores the wish without using it yet: showEvent turns it into the detected escape button, which
// Escape and closing follow.
void FramelessMessageBox::setEscapeButton(QAbstractButton* button) {
  if (button && d->buttonBox->buttons().contains(button))
    d->escapeButton = button;
}

void FramelessMessageBox::setEscapeButton(QMessageBox::StandardButton which) { setEscapeButton(button(which)); }

QAbstractButton* FramelessMessageBox::clickedButton() const { return d->clickedButton; }

QString FramelessMessageBox::text() const { return d->label->text(); }

void FramelessMessageBox::setText(const QString& text) {
  d->label->setText(text);
  const Qt::TextFormat format = d->label->textFormat();
  // Plain text stays unwrapped and rich text wraps, but only until the box is visible; sizePass
  // then switches wrapping on for both.
  d->label->setWordWrap(format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text)));
  d->sizePass();
}

Qt::TextFormat FramelessMessageBox::textFormat() const { return d->label->textFormat(); }

void FramelessMessageBox::setTextFormat(Qt::TextFormat format) {
  d->label->setTextFormat(format);
  // Repeats the choice of setText, because the same string may count as rich or plain depending on
  // the format.
  d->label->setWordWrap(format == Qt::RichText ||
                        (format == Qt::AutoText && Qt::mightBeRichText(d->label->text())));
  d->sizePass();
}

Qt::TextInteractionFlags FramelessMessageBox::textInteractionFlags() const {
  return d->label->textInteractionFlags();
}

void FramelessMessageBox::setTextInteractionFlags(Qt::TextInteractionFlags flags) {
  d->label->setTextInteractionFlags(flags);
}

QMessageBox::Icon FramelessMessageBox::icon() const { return d->icon; }

void FramelessMessageBox::setIcon(QMessageBox::Icon icon) {
  QPixmap pixmap;
  const QString picture = iconPicture(icon);
  if (!picture.isEmpty()) {
    const QIcon source(QCoreApplication::applicationDirPath() + picture);
    QWindow* window = windowHandle();
    // The pixmap should suit the screen of its window. Before the first show there is often no
    // window yet, so that of the nearest native parent is used.
    if (!window) {
      if (QWidget* nativeParent = nativeParentWidget())
        window = nativeParent->windowHandle();
    }
    pixmap = source.pixmap(window, QSize(16, 16), QIcon::Normal, QIcon::Off);
  }
  setIconPixmap(pixmap);
  FramelessDialog::setWindowIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
  // Has to come last, because setIconPixmap resets the icon to NoIcon.
  d->icon = icon;
}

QPixmap FramelessMessageBox::iconPixmap() const { return d->iconLabel->pixmap(Qt::ReturnByValue); }

void FramelessMessageBox::setIconPixmap(const QPixmap& pixmap) {
  d->iconLabel->setPixmap(pixmap);
  // A pixmap set by hand has no standard icon behind it. This also keeps changeEvent from
  // replacing it when the style changes.
  d->icon = QMessageBox::NoIcon;
  d->layoutPass();
}

QString FramelessMessageBox::informativeText() const {
  return d->informativeLabel ? d->informativeLabel->text() : QString();
}

void FramelessMessageBox::setInformativeText(const QString& text) {
  if (text.isEmpty()) {
    if (d->informativeLabel) {
      d->informativeLabel->hide();
      // Deletion waits for the event loop, so a caller further up the stack may still be using the
      // label. The pointer is cleared before layoutPass, which would otherwise put the old label
      // back.
      d->informativeLabel->deleteLater();
    }
    d->informativeLabel = nullptr;
  } else {
    if (!d->informativeLabel) {
      // Made without a parent; layoutPass adds it to the body, which gives it one.
      auto* label = new QLabel;
      label->setObjectName(QStringLiteral("qt_msgbox_informativelabel"));
      label->setTextInteractionFlags(
          Qt::TextInteractionFlags(style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this)));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setOpenExternalLinks(true);
      label->setWordWrap(true);
      // A little air between the main and the informative text, which is
      // set a size smaller.
      label->setContentsMargins(0, 8, 0, 0);
      label->setStyleSheet(QStringLiteral("font-size:13px;"));
      d->informativeLabel = label;
    }
    d->informativeLabel->setText(text);
  }
  d->layoutPass();
}

QString FramelessMessageBox::detailedText() const { return d->detailsText ? d->detailsText->text() : QString(); }

// Creates the details area and its button together and removes them together. An empty text
// removes both, and a new text on an existing area only replaces the content, so an open area
// stays open.
void FramelessMessageBox::setDetailedText(const QString& text) {
  if (text.isEmpty()) {
    if (d->detailsText) {
      d->detailsText->hide();
      d->detailsText->deleteLater();
    }
    d->detailsText = nullptr;
    if (d->detailsButton) {
      // The button box releases the button without deleting it, so hiding and deleting follow
      // here.
      removeButton(d->detailsButton);
      d->detailsButton->hide();
      d->detailsButton->deleteLater();
    }
    d->detailsButton = nullptr;
  } else {
    if (!d->detailsText) {
      d->detailsText = new QMessageBoxDetailsText(this);
      // The details start closed, and the button's first click opens them.
      d->detailsText->hide();
    }
    if (!d->detailsButton) {
      // addButton switches the automatic OK off, but a details button cannot answer the box. The
      // flag is restored, so a box with nothing else still gets its OK.
      const bool autoAdd = d->autoAddOkButton;
      d->detailsButton = new DetailButton(this);
      addButton(d->detailsButton, QMessageBox::ActionRole);
      d->autoAddOkButton = autoAdd;
    }
    d->detailsText->setText(text);
  }
  d->layoutPass();
}

QCheckBox* FramelessMessageBox::checkBox() const { return d->checkbox; }

void FramelessMessageBox::setCheckBox(QCheckBox* checkBox) {
  // Setting the same check box again must not run on, as the code below would delete it.
  if (checkBox == d->checkbox)
    return;
  if (QCheckBox* old = d->checkbox) {
    old->hide();
    bottomLayout()->removeWidget(old);
    // The box owned the old one; a caller's widget of its own goes back.
    if (old->parentWidget() == bottomWidget() || old->parentWidget() == this) {
      old->setParent(nullptr);
      old->deleteLater();
    }
  }
  d->checkbox = checkBox;
  if (checkBox) {
    QSizePolicy policy = checkBox->sizePolicy();
    // Lets the check box fill the room left of the buttons.
    policy.setHorizontalPolicy(QSizePolicy::MinimumExpanding);
    checkBox->setSizePolicy(policy);
  }
  d->layoutPass();
}

void FramelessMessageBox::setWindowTitle(const QString& title) { FramelessDialog::setWindowTitle(title); }

void FramelessMessageBox::setWindowModality(Qt::WindowModality modality) {
  QDialog::setWindowModality(modality);
  // Changing the parent or flags of a window hides it in Qt, so the modality is best set before
  // showing. The default button is set again afterwards, and an Ok button takes precedence as in
  // setDefaultButton.
  if (parentWidget() && modality == Qt::WindowModal)
    setParent(parentWidget(), Qt::Sheet);
  else
    setParent(parentWidget(), Qt::Dialog);
  setDefaultButton(d->defaultButton.data());
  if (QPushButton* ok = button(QMessageBox::Ok))
    setDefaultButton(ok);
}

// The member string decides the signal: a pointer in its signature, as in a slot taking
// QAbstractButton*, selects buttonClicked, while one with int or no argument gets finished.
// Signal, receiver and member are kept so that slot_buttonClicked can undo the connection after
// the click, and opening the box again does not call the slot twice.
void FramelessMessageBox::open(QObject* receiver, const char* member) {
  const QByteArray signal = member && std::strchr(member, '*') ? QByteArray(SIGNAL(buttonClicked(QAbstractButton*)))
                                                               : QByteArray(SIGNAL(finished(int)));
  if (receiver && member)
    connect(this, signal.constData(), receiver, member);
  d->signalToDisconnectOnClose = signal;
  d->receiverToDisconnectOnClose = receiver;
  d->memberToDisconnectOnClose = member;
  QDialog::open();
}

// Applies the table to the standard buttons present at this moment and overrides the texts of
// retranslateButtonUi: Yes to All then reads Switch. Buttons added later keep their standard text
// until this runs again.
void FramelessMessageBox::setDefaultOKButton() {
  for (const ButtonLook& look : kButtonLooks) {
    QPushButton* b = button(look.button);
    if (!b)
      continue;
    const QString text = QCoreApplication::translate("FramelessMessageBox", look.text);
    b->setText(text);
    b->setStyleSheet(look.accent ? accentSheet() : plainSheet());
    // Its text is the longest of the table, so the width is measured from the translation in the
    // application font.
    if (look.button == QMessageBox::Save)
      b->setFixedWidth(QFontMetrics(QApplication::font()).horizontalAdvance(text));
  }
}

void FramelessMessageBox::retranslateButtonUi(QMessageBox::StandardButton which) {
  QPushButton* b = button(which);
  const char* text = standardButtonText(which);
  if (b && text)
    b->setText(tr(text));
}

void FramelessMessageBox::changeButtonText(QDialogButtonBox::StandardButton which, QString text) {
  if (QPushButton* b = d->buttonBox->button(which))
    b->setText(text);
}

void FramelessMessageBox::setButtonIsVisiable(QDialogButtonBox::StandardButton which, bool visible) {
  if (QPushButton* b = d->buttonBox->button(which))
    b->setVisible(visible);
}

void FramelessMessageBox::about(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new FramelessMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent,
                                      Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // exec deletes a dialog with this attribute before it returns, so the box must not be used
  // afterwards.
  box->setAttribute(Qt::WA_DeleteOnClose);
  const QIcon icon = box->windowIcon();
  // 64 is an upper limit; an icon that has only smaller pictures gives a smaller size.
  const QSize size = icon.actualSize(QSize(64, 64));
  box->setIconPixmap(icon.pixmap(size));
  box->exec();
}

void FramelessMessageBox::aboutQt(QWidget* parent, const QString& title) {
  auto* box = new FramelessMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(title.isEmpty() ? tr("About Qt") : title);
  // The toolkit's own texts, with the version the program runs with.
  const QString caption = QCoreApplication::translate("QMessageBox",
                                                      "<h3>About Qt</h3>"
                                                      "<p>This program uses Qt version %1.</p>")
                              .arg(QLatin1String(qVersion()));
  const QString licensing =
      QCoreApplication::translate(
          "QMessageBox",
          "<p>Qt is a C++ toolkit for cross-platform application development.</p>"
          "<p>Qt provides single-source portability across all major desktop operating systems. It is also "
          "available for embedded Linux and other embedded and mobile operating systems.</p>"
          "<p>Qt is available under multiple licensing options designed to accommodate the needs of our various "
          "users.</p>"
          "<p>Qt licensed under our commercial license agreement is appropriate for development of "
          "proprietary/commercial software where you do not want to share any source code with third parties or "
          "otherwise cannot comply with the terms of GNU (L)GPL.</p>"
          "<p>Qt licensed under GNU (L)GPL is appropriate for the development of Qt&nbsp;applications provided you "
          "can comply with the terms and conditions of the respective licenses.</p>"
          "<p>Please see <a href=\"http://%1/\">%1</a> for an overview of Qt licensing.</p>"
          "<p>Qt and the Qt logo are trademarks of The Qt Company Ltd.</p>"
          "<p>Qt is The Qt Company Ltd product developed as an open source project. See <a "
          "href=\"http://%2/\">%2</a> for more information.</p>")
          .arg(QStringLiteral("qt.io/licensing"), QStringLiteral("qt.io"));
  box->setText(caption);
  box->setInformativeText(licensing);
  const QPixmap logo(QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png"));
  // Without the resource the box is shown with no logo.
  if (!logo.isNull())
    box->setIconPixmap(logo);
  box->exec();
}

QMessageBox::StandardButton FramelessMessageBox::information(QWidget* parent, const QString& title,
                                                             const QString& text, QMessageBox::StandardButtons buttons,
                                                             QMessageBox::StandardButton defaultButton) {
  return runStatic(parent, QMessageBox::Information, title, text, nullptr, false, buttons, defaultButton, true);
}

QMessageBox::StandardButton FramelessMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton) {
  return runStatic(parent, QMessageBox::Warning, title, text, nullptr, false, buttons, defaultButton, true);
}

QMessageBox::StandardButton FramelessMessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton) {
  return runStatic(parent, QMessageBox::Critical, title, text, nullptr, false, buttons, defaultButton, true);
}

QMessageBox::StandardButton FramelessMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton) {
  return runStatic(parent, QMessageBox::Question, title, text, nullptr, false, buttons, defaultButton, true);
}

QMessageBox::StandardButton FramelessMessageBox::information(QWidget* parent, const QString& title,
                                                             const QString& text, const char* propertyName,
                                                             bool propertyValue, QMessageBox::StandardButtons buttons,
                                                             QMessageBox::StandardButton defaultButton,
                                                             bool closeButtonVisible) {
  return runStatic(parent, QMessageBox::Information, title, text, propertyName, propertyValue, buttons,
                   defaultButton, closeButtonVisible);
}

QMessageBox::StandardButton FramelessMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                         const char* propertyName, bool propertyValue,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton,
                                                         bool closeButtonVisible) {
  return runStatic(parent, QMessageBox::Warning, title, text, propertyName, propertyValue, buttons, defaultButton,
                   closeButtonVisible);
}

QMessageBox::StandardButton FramelessMessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                          const char* propertyName, bool propertyValue,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton,
                                                          bool closeButtonVisible) {
  return runStatic(parent, QMessageBox::Critical, title, text, propertyName, propertyValue, buttons, defaultButton,
                   closeButtonVisible);
}

QMessageBox::StandardButton FramelessMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                          const char* propertyName, bool propertyValue,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton,
                                                          bool closeButtonVisible) {
  return runStatic(parent, QMessageBox::Question, title, text, propertyName, propertyValue, buttons, defaultButton,
                   closeButtonVisible);
}

bool FramelessMessageBox::event(QEvent* event) {
  // The base handles the event first, so a layout request is measured after the layout has dealt
  // with it.
  const bool result = FramelessDialog::event(event);
  if (event->type() == QEvent::LayoutRequest)
    d->sizePass();
  else if (event->type() == QEvent::LanguageChange)
    d->updateDetailsButtonText();
  return result;
}

void FramelessMessageBox::keyPressEvent(QKeyEvent* event) {
  // Returns even without an escape button, so the base dialog never sees the key and cannot close
  // the box without an answer.
  if (event->matches(QKeySequence::Cancel)) {
    if (d->detectedEscapeButton)
      d->detectedEscapeButton->click();
    return;
  }
  // Tries the selection in the details first. If nothing is selected copy returns false, and the
  // key falls through to the copy of the whole box below.
  if (event->matches(QKeySequence::Copy) && d->detailsText && d->detailsText->isVisible() && d->detailsText->copy()) {
    event->setAccepted(true);
    return;
  }
  if (event->matches(QKeySequence::SelectAll) && d->detailsText && d->detailsText->isVisible()) {
    d->detailsText->selectAll();
    event->setAccepted(true);
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    const QString separator = QStringLiteral("---------------------------\n");
    // Puts title, text, informative text, button texts and details one under another between
    // separator lines. Details are included even while their area is closed.
    QString text = separator + windowTitle() + QLatin1Char('\n') + separator + d->label->text() +
                   QLatin1Char('\n') + separator;
    if (d->informativeLabel)
      text += d->informativeLabel->text() + QLatin1Char('\n') + separator;
    for (QAbstractButton* b : d->buttonBox->buttons())
      text += b->text() + QStringLiteral("   ");
    text += QLatin1Char('\n') + separator;
    if (d->detailsText)
      text += d->detailsText->text() + QLatin1Char('\n') + separator;
    QGuiApplication::clipboard()->setText(text);
    return;
  }
  const Qt::KeyboardModifiers held = event->modifiers();
  // Lets a mnemonic work without its modifier. A button named &Skip has the shortcut Alt+S; with
  // the modifiers masked off both sides, a plain S matches and clicks it. Shift is allowed, while
  // Ctrl, Alt and Meta leave the key to the base.
  if (!(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && event->key() != 0) {
    const int key = event->key() & ~Qt::KeyboardModifierMask;
    for (QAbstractButton* b : d->buttonBox->buttons()) {
      const QKeySequence shortcut = b->shortcut();
      if (!shortcut.isEmpty() && key == (shortcut[0] & ~Qt::KeyboardModifierMask)) {
        b->animateClick(100);
        return;
      }
    }
  }
  FramelessDialog::keyPressEvent(event);
}

void FramelessMessageBox::resizeEvent(QResizeEvent* event) { FramelessDialog::resizeEvent(event); }

void FramelessMessageBox::closeEvent(QCloseEvent* event) {
  // Without an escape button closing would have no answer, so the box stays open.
  if (!d->detectedEscapeButton) {
    event->ignore();
    return;
  }
  FramelessDialog::closeEvent(event);
  // Written after the base call, so that a result set by the base while closing does not replace
  // that of the escape button.
  d->clickedButton = d->detectedEscapeButton;
  setResult(d->resultCode(d->detectedEscapeButton));
}

void FramelessMessageBox::showEvent(QShowEvent* event) {
  // Must come before the details button is added below, because addButton clears this flag and the
  // box would then stay without an OK.
  if (d->autoAddOkButton) {
    if (QPushButton* ok = d->buttonBox->addButton(QDialogButtonBox::Ok)) {
      d->autoAddOkButton = false;
      ok->setText(tr("OK"));
    }
  }
  if (d->detailsButton)
    addButton(d->detailsButton, QMessageBox::ActionRole);
  // Needs the final set of buttons, so it follows both additions. The result serves keyPressEvent
  // and closeEvent while the box is open.
  d->detectedEscapeButton = d->findEscapeButton();
  d->sizePass();
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
  // Can hide the close button but never brings back one that the caller has hidden. It disappears
  // when there is no escape button for it to stand for.
  setCloseButtonVisible(getCloseButtonVisible() && d->detectedEscapeButton);
  FramelessDialog::showEvent(event);
}

void FramelessMessageBox::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange) {
    // setIcon holds NoIcon while its layout pass runs, so a style change raised by the style sheet
    // in that pass does not lead back into setIcon.
    if (d->icon != QMessageBox::NoIcon)
      setIcon(d->icon);
    const auto flags =
        Qt::TextInteractionFlags(style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this));
    d->label->setTextInteractionFlags(flags);
    if (d->informativeLabel)
      d->informativeLabel->setTextInteractionFlags(flags);
    // Text interaction and button centring are hints of the style, so they are asked for again
    // when it changes.
    d->buttonBox->setCenterButtons(style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, this));
  }
  FramelessDialog::changeEvent(event);
}

void FramelessMessageBox::slot_buttonClicked(QAbstractButton* button) {
  if (d->detailsButton && d->detailsText && button == d->detailsButton) {
    // Read before the toggle, since text and visibility both depend on the old state. The click
    // changes the size of the box and returns without finishing it.
    const bool hidden = d->detailsText->isHidden();
    d->detailsButton->setText(boxTr(hidden ? kHideDetails : kShowDetails));
    d->detailsText->setHidden(!hidden);
    d->sizePass();
    return;
  }
  // Stored before done, so that a slot connected to finished can already ask for the clicked
  // button.
  d->clickedButton = button;
  done(d->resultCode(button));
  emit buttonClicked(button);
  // Undone after both finished and buttonClicked have been emitted, so whichever of them open
  // chose still reaches the receiver once.
  if (d->receiverToDisconnectOnClose) {
    disconnect(this, d->signalToDisconnectOnClose.constData(), d->receiverToDisconnectOnClose,
               d->memberToDisconnectOnClose.constData());
    d->receiverToDisconnectOnClose = nullptr;
  }
  d->signalToDisconnectOnClose.clear();
  d->memberToDisconnectOnClose.clear();
}

// Finishes with the enum value of the standard button, the same code that resultCode gives for it;
// the role plays no part.
void FramelessMessageBox::slot_clicked(QMessageBox::StandardButton button, QMessageBox::ButtonRole role) {
  Q_UNUSED(role)
  done(button);
}

}  // namespace Widgets
}  // namespace KT
