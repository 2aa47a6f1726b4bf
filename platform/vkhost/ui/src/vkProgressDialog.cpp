/*
 * Maps the progress callback's calls onto the dialog; update, start and stop each run the event
 * loop before returning, so other handlers, a Cancel click included, can run inside them.
 */
#include "vkProgressDialog.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

vkProgressDialog::vkProgressDialog(bool cancelButton, QWidget* parent)
    : KT::Widgets::FramelessProcessDialog(parent) {
  setRange(0, 100);
  if (!cancelButton)
    setCancelButton(nullptr);
}

void vkProgressDialog::update(float percent) {
  // NaN and infinities count as 0; the cast drops the fraction, so 99.9 shows as 99.
  const float bounded = std::isfinite(percent) ? std::min(100.0f, std::max(0.0f, percent)) : 0.0f;
  setValue(static_cast<int>(bounded));
  QCoreApplication::processEvents();
}

void vkProgressDialog::start() {
  show();
  QCoreApplication::processEvents();
}

void vkProgressDialog::stop() {
  hide();
  QCoreApplication::processEvents();
}

void vkProgressDialog::setMethodTitle(const char* title) { setWindowTitle(QString::fromLocal8Bit(title)); }

void vkProgressDialog::setInfo(const char* info) { setLabelText(QString::fromLocal8Bit(info)); }
