/*
 * A square tile for a picture gallery, with a delete button in its top right corner, an icon
 * button in the middle and a caption at the bottom. These three start hidden. Picture tiles show
 * caption and delete button while the mouse is over them; what other tiles show is up to their
 * creator.
 */
#include "deskpanels/GalleryButton.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "deskutils/ICore.h"

namespace KT {
namespace Widgets {

GalleryButton::GalleryButton(QWidget* parent) : QPushButton(parent) {
  setIconSize(m_thumbnailSize);
  setFixedSize(100, 100);
  setCheckable(true);

  m_deleteButton = new QPushButton(this);
  m_deleteButton->setFixedSize(24, 24);
  m_deleteButton->setIcon(KT::Core::ICore::resourceThemeImage(QStringLiteral("noteremoval.png")));
  m_deleteButton->setCheckable(true);
  m_deleteButton->setStyleSheet(QStringLiteral("background-color:transparent;border:none;"));
  m_deleteButton->hide();

  m_centerButton = new QPushButton(this);
  m_centerButton->setCheckable(false);
  // Mouse events pass through to the tile, so a click on the centre icon counts as a click on the
  // tile.
  m_centerButton->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_centerButton->setStyleSheet(QStringLiteral("background-color:transparent;border:none;"));
  m_centerButton->hide();

  m_caption = new QLabel(this);
  m_caption->setFixedHeight(16);
  m_caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_caption->setAlignment(Qt::AlignCenter);
  m_caption->hide();

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  top->addStretch();
  top->addWidget(m_deleteButton, 0, Qt::AlignRight);
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(1, 1, 1, 1);
  m_layout->addLayout(top);
  m_layout->addStretch();
  m_layout->addWidget(m_centerButton, 0, Qt::AlignCenter);
  m_layout->addSpacing(10);
  m_layout->addWidget(m_caption, 0, Qt::AlignHCenter | Qt::AlignBottom);

  // The delete button takes its own clicks, so deleting a picture does not also emit the tile's
  // clicked signal, which would open it.
  connect(m_deleteButton, &QPushButton::clicked, this, &GalleryButton::signalDeleteGalleryButton);
}

GalleryButton::~GalleryButton() = default;

void GalleryButton::enterEvent(QEvent* event) {
  // Other kinds are left alone, so a caption shown permanently is not hidden when the mouse
  // leaves.
  if (m_kind == PictureTile) {
    m_caption->show();
    m_deleteButton->show();
    setCursor(Qt::PointingHandCursor);
  }
  QPushButton::enterEvent(event);
}

void GalleryButton::leaveEvent(QEvent* event) {
  if (m_kind == PictureTile) {
    m_caption->hide();
    m_deleteButton->hide();
    setCursor(Qt::ArrowCursor);
  }
  QPushButton::leaveEvent(event);
}

}  // namespace Widgets
}  // namespace KT
