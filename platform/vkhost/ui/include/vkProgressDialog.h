#pragma once

#include "VKCoreLib/GenericProgressCallback.h"
#include "ktwidgets/FramelessProcessDialog.h"
#include "vkhost_ui_export.h"

// The host's progress dialog for work that reports through a progress
// callback: the application's frameless progress dialog, whose bar follows
// update(), whose title line and message take the work's title and info, and
// whose Cancel button is the work's cancel request. GUI thread only.
class VKHOST_UI_EXPORT vkProgressDialog : public KT::Widgets::FramelessProcessDialog,
                                          public VKCoreLib::GenericProgressCallback {
  Q_OBJECT

 public:
  explicit vkProgressDialog(bool cancelButton = false, QWidget* parent = nullptr);

  // Sets the bar (percent, 0 to 100) and lets the event loop show it.
  void update(float percent) override;
  // Shows the dialog at once and lets the event loop draw it.
  void start() override;
  void stop() override;
  bool isCancelRequested() override { return wasCanceled(); }
  bool textCanBeEdited() const override { return true; }
  // Both texts are local 8-bit text.
  void setMethodTitle(const char* title) override;
  void setInfo(const char* info) override;
};
