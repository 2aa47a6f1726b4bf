/*
 * Shows the frameless box that tells the user the installation is complete. The constructor first
 * has setupUi build the widgets, layouts and styles, which ends by filling in the texts through
 * retranslateUi, and only then loads the icons and connects the buttons. Both buttons close the
 * box through reject, so its result does not tell them apart.
 */
#include "patchpilot/QLMessageBoxDlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "patchpilot/UpdaterPaths.h"

QLMessageBoxDlg::QLMessageBoxDlg(QWidget* parent) : QDialog(parent) {
  // Must come first: it creates the buttons that the lines below use.
  setupUi();
  // Without a frame there is no title bar, so toolButton_close is the box's own close control.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // The pictures are read from disk under the application folder, not from compiled-in resources.
  const QString pictures = patchpilot::applicationFolder() + QStringLiteral("/theme/Black/qssimage/");
  toolButton_icon->setIcon(QIcon(pictures + QStringLiteral("success.png")));
  toolButton_close->setIcon(QIcon(pictures + QStringLiteral("smallwindowcloseicon.png")));
  connect(toolButton_close, &QToolButton::clicked, this, &QDialog::reject);
  connect(pushButton_ok, &QPushButton::clicked, this, &QDialog::reject);
}

QLMessageBoxDlg::~QLMessageBoxDlg() = default;

void QLMessageBoxDlg::setupUi() {
  // The end-to-end runner recognises the box by this object name and finds label_2 and
  // pushButton_ok by theirs, so renaming them breaks it.
  setObjectName(QStringLiteral("QLMessageBoxDlg"));
  setFixedSize(384, 166);
  setStyleSheet(QStringLiteral("background-color: #2B2B2B;\ncolor: rgb(255, 255, 255);"));

  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(16);
  verticalLayout->setContentsMargins(24, 16, 24, 16);

  // Made without a parent; addLayout below hands it to the outer layout.
  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  toolButton_icon = new QToolButton(this);
  toolButton_icon->setObjectName(QStringLiteral("toolButton_icon"));
  toolButton_icon->setFixedSize(16, 16);
  // The three states look alike, so the icon gives no sign of being clickable although it is a
  // button.
  toolButton_icon->setStyleSheet(QStringLiteral(
      "QToolButton{background:transparent;border:none;}\nQToolButton:hover{background:transparent;border:none;}\n"
      "QToolButton:pressed{background:transparent;border:none;}"));
  horizontalLayout->addWidget(toolButton_icon);
  label = new QLabel(this);
  label->setObjectName(QStringLiteral("label"));
  label->setMinimumHeight(22);
  label->setMaximumHeight(22);
  label->setStyleSheet(QStringLiteral("font-size:16px;"));
  horizontalLayout->addWidget(label);
  toolButton_close = new QToolButton(this);
  toolButton_close->setObjectName(QStringLiteral("toolButton_close"));
  toolButton_close->setFixedSize(16, 16);
  toolButton_close->setStyleSheet(QStringLiteral(
      "QToolButton{background:transparent;border:none;}\nQToolButton:hover{background-color:#333333;border:none;}\n"
      "QToolButton:pressed{background-color:#333333;border:none;}"));
  horizontalLayout->addWidget(toolButton_close);
  verticalLayout->addLayout(horizontalLayout);

  label_2 = new QLabel(this);
  label_2->setObjectName(QStringLiteral("label_2"));
  label_2->setMinimumHeight(20);
  label_2->setMaximumHeight(9999);
  label_2->setStyleSheet(QStringLiteral("font-size:14px;"));
  // The box has a fixed width, so a longer translation has to wrap and grow downwards.
  label_2->setWordWrap(true);
  verticalLayout->addWidget(label_2);

  // Takes up the spare height and so keeps the button row at the bottom.
  verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  // The stretching space on the left pushes the OK button to the right edge.
  horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  pushButton_ok = new QPushButton(this);
  pushButton_ok->setObjectName(QStringLiteral("pushButton_ok"));
  pushButton_ok->setStyleSheet(QStringLiteral(
      "QPushButton{min-width:80px;max-width:80px;min-height:30px;max-height:30px;border:1px solid #585858;"
      "border-radius:2px;font-size:14px;color:black;background-color:rgb(255, 200, 5);}\n"
      "QPushButton:hover{background-color:rgb(255, 227, 126);}\n"
      "QPushButton:pressed{background-color:rgb(255, 227, 131);}\n"
      "QPushButton:disabled{background-color:#6B5A1F;}"));
  horizontalLayout_2->addWidget(pushButton_ok);
  verticalLayout->addLayout(horizontalLayout_2);

  retranslateUi();
}

// Holds the texts apart from the construction, so they can be set again without rebuilding the
// widgets.
void QLMessageBoxDlg::retranslateUi() {
  setWindowTitle(tr("QLMessageBoxDlg"));
  toolButton_icon->setText(QString());
  label->setText(tr("Tip"));
  toolButton_close->setText(QString());
  label_2->setText(tr("The installation is complete!"));
  pushButton_ok->setText(tr("OK"));
}
