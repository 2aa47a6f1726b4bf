#pragma once
// The report dialog's private part: the copied record, the form's widgets,
// and the export into the report template.
#include <QtCore/QObject>
#include <QtCore/QString>

#include "deskpanels/ReportDocument.h"

class QButtonGroup;
class QDateTimeEdit;
class QLineEdit;
class QRadioButton;

namespace KT {
namespace Widgets {

class TrafficSiteSurvetReportDialog;

class TrafficSiteSurvetReportDialogPrivate : public QObject {
  Q_OBJECT
 public:
  explicit TrafficSiteSurvetReportDialogPrivate(TrafficSiteSurvetReportDialog* dialog);
  ~TrafficSiteSurvetReportDialogPrivate() override;

  // Builds the form into the dialog.
  void setupForm();
  // Fills the template and saves it at path: 0 when the report was written,
  // -1 otherwise (no path, no template, or a failed save).
  int createExportReportdoc(QString path);

  // Escape presses aimed at the dialog itself are swallowed.
  bool eventFilter(QObject* watched, QEvent* event) override;

  ReportDocument record;
  TrafficSiteSurvetReportDialog* q = nullptr;
  QButtonGroup* baseMapGroup = nullptr;
  QRadioButton* yesButton = nullptr;
  QRadioButton* noButton = nullptr;
  QLineEdit* reportNumberEdit = nullptr;
  QLineEdit* drawnByEdit = nullptr;
  QDateTimeEdit* drawnAtEdit = nullptr;
  QLineEdit* partyAEdit = nullptr;
  QLineEdit* plateAEdit = nullptr;
  QLineEdit* partyBEdit = nullptr;
  QLineEdit* plateBEdit = nullptr;
};

// The template the export fills; empty: the one below the programs' share
// folder (trafficsite/report.docx). For tests of a missing template.
void setReportTemplatePathForTesting(const QString& path);

}  // namespace Widgets
}  // namespace KT
