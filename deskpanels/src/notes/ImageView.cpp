/*
 * Shows one picture of a list at a time, with arrow buttons to step through it. The caller first
 * sets the list and then the start index, which is checked against that list. A step changes the
 * index, shows the picture, reports the new index by signal and then redraws the arrows. Stepping
 * stops at both ends and does not wrap around.
 */
#include "deskpanels/ImageView.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "deskutils/ICore.h"

namespace KT {
namespace Widgets {

namespace {

QPushButton* makeArrowButton(QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setFixedSize(60, 60);
  button->setIconSize(QSize(60, 60));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setStyleSheet(QStringLiteral("QPushButton{background-color:transparent;border:none}"));
  return button;
}

}  // namespace

ImageView::ImageView(QWidget* parent, Qt::WindowFlags) : NexorimFramelessDialog(parent) {
  // The viewer deletes itself when closed, so it must be created with new and not be used after
  // that.
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  bottomWidget()->hide();

  QWidget* content = getContentHolder();
  m_previousButton = makeArrowButton(content);
  m_imageLabel = new QLabel(content);
  m_imageLabel->setObjectName(QStringLiteral("imageViewPicture"));
  m_imageLabel->setFixedSize(1152, 576);
  m_nextButton = makeArrowButton(content);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  const Qt::Alignment cell = Qt::AlignLeft | Qt::AlignVCenter;
  row->addWidget(m_previousButton, 0, cell);
  row->addStretch();
  row->addWidget(m_imageLabel, 0, cell);
  row->addStretch();
  row->addWidget(m_nextButton, 0, cell);
  content->setLayout(row);

  connect(m_nextButton, &QPushButton::clicked, this, &ImageView::slotNextButton);
  connect(m_previousButton, &QPushButton::clicked, this, &ImageView::slotPreviousButton);
  m_nextButton->setIcon(KT::Core::ICore::resourceThemeImage(QStringLiteral("next.png")));
  m_previousButton->setIcon(KT::Core::ICore::resourceThemeImage(QStringLiteral("before.png")));
}

ImageView::~ImageView() = default;

// Leaves the index and the picture on screen as they are; the new list shows after
// setActivateIndex or a step.
void ImageView::setImageList(std::vector<QImage> images) { m_images = std::move(images); }

void ImageView::setActivateIndex(const int& index) {
  // An index outside the list is ignored and the current picture stays.
  if (index < 0 || index >= static_cast<int>(m_images.size())) return;
  m_currentIndex = index;
  updateIcons();
  showCurrent();
}

void ImageView::slotNextButton() {
  const int count = static_cast<int>(m_images.size());
  // For an empty list the limit is -1, so an index of 0 stops here too.
  if (m_currentIndex >= count - 1) return;
  ++m_currentIndex;
  showCurrent();
  emit signalUpdateIndex(m_currentIndex);
  updateUIFromModel();
}

void ImageView::slotPreviousButton() {
  const int count = static_cast<int>(m_images.size());
  // Example for a shortened list: at index 7 with 3 pictures left, the smaller of 6 and 2 is
  // taken, and picture 2 shows.
  if (m_currentIndex <= 0 || count == 0) return;
  // A list replaced by a shorter one: back onto its last picture.
  m_currentIndex = std::min(m_currentIndex - 1, count - 1);
  showCurrent();
  emit signalUpdateIndex(m_currentIndex);
  updateUIFromModel();
}

void ImageView::updateUIFromModel() {
  updateIcons();
  if (!m_images.empty()) update();
}

void ImageView::showCurrent() {
  if (m_currentIndex < 0 || m_currentIndex >= static_cast<int>(m_images.size())) return;
  m_imageLabel->setPixmap(QPixmap::fromImage(m_images[static_cast<std::size_t>(m_currentIndex)]));
}

void ImageView::updateIcons() {
  // The icons merely show that an end is reached; the buttons stay enabled, and the slots above do
  // the stopping. An empty list gives -1, so index 0 shows both arrows as disabled.
  const int last = static_cast<int>(m_images.size()) - 1;
  m_previousButton->setIcon(
      KT::Core::ICore::resourceThemeImage(m_currentIndex <= 0 ? QStringLiteral("beforedisable.png")
                                                              : QStringLiteral("before.png")));
  m_nextButton->setIcon(KT::Core::ICore::resourceThemeImage(m_currentIndex >= last ? QStringLiteral("nextdisable.png")
                                                                                   : QStringLiteral("next.png")));
}

}  // namespace Widgets
}  // namespace KT
