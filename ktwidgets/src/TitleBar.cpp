/*
 * Builds a 48-pixel-high bar with a title, five system buttons and room for extra buttons, and
 * turns clicks on the system buttons into signals. The private part creates the label and buttons
 * first; the bar's constructor then lays them out and connects them. Callers name a button by a
 * plain int that indexes the button list, and an int outside 0 to 4 is ignored or answered with an
 * empty value. Two pieces of state decide which of maximise and restore shows: the maximised flag
 * and the visibility last asked for each button.
 */
#include "ktwidgets/TitleBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "TitleBarPrivate.h"
#include "ktwidgets/OrvikStyleManager.h"

namespace KT {
namespace Widgets {

namespace {

constexpr int kButtonCount = 5;

bool validButtonType(int type) { return type >= 0 && type < kButtonCount; }

// One index picks the property, the picture and the button, so these arrays must keep the order of
// the button types.
const char* const kButtonProperties[kButtonCount] = {"isTitleBarLogoButton", "isTitleBarMinButton", "isTitleBarMaxButton",
                                                     "isTitleBarRestoreButton", "isTitleBarCloseButton"};

// Theme pictures of the maximise, restore and close buttons (none for the
// logo and minimise buttons).
const char* const kButtonPictures[kButtonCount] = {nullptr, nullptr, "qssimage/systembuttonmaximize.png",
                                                   "qssimage/smallwindowmaxicon.png", "qssimage/smallwindowcloseicon.png"};

const char* const kSystemButtonStyle =
    "QToolButton{background-color:transparent;border: 0px solid #585858;border-radius: 0px;}\n"
    "QToolButton:hover{background-color:#333333;}\n"
    "QToolButton:pressed{background-color:#333333;padding:0px 0px 0px 0px;}";

}  // namespace

// Runs from the bar's member initialiser, when its QFrame part already exists, so the widgets can
// take the bar as parent. extendLayout gets its parent later, when the bar adds it to the main
// layout.
TitleBarPrivate::TitleBarPrivate(QWidget* ownerWidget) : QObject(ownerWidget), owner(ownerWidget) {
  titleLabel = new QLabel(owner);
  titleLabel->setProperty("isTitleBarTitle", true);
  // The path is read once, at construction; the icons set below keep the theme of that moment.
  const QString themePath = OrvikStyleManager::instance()->currentThemePath();
  for (int type = 0; type < kButtonCount; ++type) {
    auto* button = new QToolButton(owner);
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setAutoFillBackground(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCheckable(false);
    button->setFixedSize(20, 20);
    button->setProperty(kButtonProperties[type], true);
    // A null entry has to be skipped before a string is made from it.
    if (kButtonPictures[type])
      button->setIcon(QIcon(themePath + QLatin1String(kButtonPictures[type])));
    buttons.append(button);
    buttonShown.append(true);
  }
  for (int type : {TitleBar::CloseButton, TitleBar::MinimiseButton, TitleBar::MaximiseButton, TitleBar::RestoreButton})
    buttons[type]->setStyleSheet(QLatin1String(kSystemButtonStyle));
  buttons[TitleBar::LogoButton]->setEnabled(true);
  // This widens the logo button from 20 to 42 pixels; its height stays at the 20 set in the loop.
  buttons[TitleBar::LogoButton]->setFixedWidth(42);
  extendLayout = new QHBoxLayout;
  extendLayout->setContentsMargins(0, 0, 0, 0);
  extendLayout->setSpacing(2);
}

TitleBar::TitleBar(QWidget* parent) : QFrame(parent), d(new TitleBarPrivate(this)) {
  setFixedHeight(48);
  setProperty("isTitleBar", true);
  setProperty("isForeground", true);

  d->topLeftWidget = new QWidget(this);
  d->topLeftWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A hidden widget takes no room in the layout, so the space appears when a caller shows the
  // widget.
  d->topLeftWidget->hide();
  d->titleLabel->setObjectName(QStringLiteral("vkqfctitleLabel"));

  d->mainLayout = new QHBoxLayout;
  d->mainLayout->addWidget(d->topLeftWidget, 65);
  d->mainLayout->addWidget(d->buttons[LogoButton], 64);
  d->mainLayout->addWidget(d->titleLabel);
  d->mainLayout->addLayout(d->extendLayout);
  // The margins leave a row of 48 - 11 - 11 = 26 pixels, so a 20-pixel button aligned to the
  // bottom starts at y 11 + 6 = 17.
  for (int type : {MinimiseButton, MaximiseButton, RestoreButton, CloseButton})
    d->mainLayout->addWidget(d->buttons[type], 0, Qt::AlignBottom);
  d->mainLayout->setContentsMargins(0, 11, 24, 11);
  d->mainLayout->setSpacing(0);
  setLayout(d->mainLayout);

  connect(d->buttons[CloseButton], &QToolButton::clicked, this, &TitleBar::closed);
  connect(d->buttons[MinimiseButton], &QToolButton::clicked, this, &TitleBar::minimuned);
  // Both buttons share one slot: the stored flag, not the button clicked, decides which signal
  // goes out.
  connect(d->buttons[MaximiseButton], &QToolButton::clicked, this, &TitleBar::switchMaxMin);
  connect(d->buttons[RestoreButton], &QToolButton::clicked, this, &TitleBar::switchMaxMin);
}

// The private part and the child widgets go with the bar.
TitleBar::~TitleBar() = default;

// A new title also puts the alignment back to left, so setTitleAlignment has to be called after
// it.
void TitleBar::setTitle(const QString& title) {
  d->titleLabel->setText(title);
  d->titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QString TitleBar::title() const { return d->titleLabel->text(); }

void TitleBar::setTitleAlignment(Qt::Alignment alignment) { d->titleLabel->setAlignment(alignment); }

void TitleBar::setTitleVisible(bool visible) { d->titleLabel->setVisible(visible); }

// False while the bar itself is not shown, even after setTitleVisible(true).
bool TitleBar::isTitleVisible() const { return d->titleLabel->isVisible(); }

QLabel* TitleBar::titleLabel() const { return d->titleLabel; }

void TitleBar::setTitleButtonVisible(int type, bool visible) {
  if (!validButtonType(type))
    return;
  // This ignores the maximised flag, so maximise and restore can both end up shown; a following
  // setMaximized leaves the matching one.
  d->buttons[type]->setVisible(visible);
  d->buttonShown[type] = visible;
}

bool TitleBar::isTitleButtonVisible(int type) const {
  return validButtonType(type) && d->buttons[type]->isVisible();
}

void TitleBar::setTitleButtonIcon(int type, const QIcon& icon) {
  if (validButtonType(type))
    d->buttons[type]->setIcon(icon);
}

QIcon TitleBar::titleButtonIcon(int type) const { return validButtonType(type) ? d->buttons[type]->icon() : QIcon(); }

void TitleBar::setTitleButtonToolTip(int type, const QString& tip) {
  if (validButtonType(type))
    d->buttons[type]->setToolTip(tip);
}

QString TitleBar::titleButtonToolTip(int type) const {
  return validButtonType(type) ? d->buttons[type]->toolTip() : QString();
}

QToolButton* TitleBar::titleButton(int type) const { return validButtonType(type) ? d->buttons[type] : nullptr; }

QToolButton* TitleBar::getButtonByType(int type) const { return titleButton(type); }

// Takes over a state decided elsewhere, so it emits nothing. A button hidden through
// setTitleButtonVisible stays hidden.
void TitleBar::setMaximized(bool m) {
  d->maximized = m;
  if (d->buttonShown[MaximiseButton])
    d->buttons[MaximiseButton]->setVisible(!m);
  if (d->buttonShown[RestoreButton])
    d->buttons[RestoreButton]->setVisible(m);
}

void TitleBar::switchMaxMin() {
  const bool wasMaximized = d->maximized;
  if (d->buttonShown[MaximiseButton])
    d->buttons[MaximiseButton]->setVisible(wasMaximized);
  if (d->buttonShown[RestoreButton])
    d->buttons[RestoreButton]->setVisible(!wasMaximized);
  // The signal goes out before the flag changes. A slot that calls setMaximized has its value
  // overwritten by the assignment below.
  if (wasMaximized)
    emit normaled();
  else
    emit maximumed();
  d->maximized = !wasMaximized;
}

// Adds a button owned by the bar. A negative index appends, and without an action the button
// starts with no icon or tooltip.
QToolButton* TitleBar::insertExtendTitleButton(int index, QAction* action, const QSize& buttonSize,
                                               const QSize& iconSize) {
  auto* button = new QToolButton(this);
  if (action) {
    button->setIcon(action->icon());
    button->setToolTip(action->toolTip());
    // From here on the button follows the action's icon, text and tooltip, and a click triggers
    // the action.
    button->setDefaultAction(action);
  }
  button->setIconSize(iconSize);
  button->setFixedSize(buttonSize);
  d->extendLayout->insertWidget(index, button);
  return button;
}

QToolButton* TitleBar::appendExtendTitleButton(QAction* action, const QSize& buttonSize, const QSize& iconSize) {
  return insertExtendTitleButton(-1, action, buttonSize, iconSize);
}

QWidget* TitleBar::topLeftWidget() const { return d->topLeftWidget; }

QHBoxLayout* TitleBar::topLayout() const { return d->extendLayout; }

QHBoxLayout* TitleBar::titleBarMainLayout() const { return d->mainLayout; }

}  // namespace Widgets
}  // namespace KT
