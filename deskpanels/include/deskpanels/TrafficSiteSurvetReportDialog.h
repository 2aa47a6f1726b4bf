#pragma once
// The site-survey report dialog: the user fills in the report book number,
// who drew the sketch and when, the two parties and their plates, chooses
// whether the sketch shows its base map, and Export fills the report
// template (bookmarks, the sketch, the note pictures in its table) and saves
// a .docx where the user chose. Export closes the dialog whatever the
// outcome; Cancel closes it without writing.
#include "deskpanels/ReportDocument.h"
#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

namespace KT {
namespace Widgets {

class TrafficSiteSurvetReportDialogPrivate;

class DESKPANELS_EXPORT TrafficSiteSurvetReportDialog : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  explicit TrafficSiteSurvetReportDialog(QWidget* parent = nullptr);
  ~TrafficSiteSurvetReportDialog() override;

  // Keeps a copy of the record; the form is not filled from it.
  void setCurrentReportDocument(const ReportDocument& document);
  // Disables "Yes" for the base map (the host has none).
  void disableMapSelected();

 public Q_SLOTS:
  // Export: asks for the file, writes the report, says how it went, and
  // closes the dialog; a cancelled file choice leaves the dialog open.
  void slotUIButtonOk() override;

 private:
  friend class TrafficSiteSurvetReportDialogPrivate;
  TrafficSiteSurvetReportDialogPrivate* d = nullptr;
};

}  // namespace Widgets
}  // namespace KT
