/*
 * Asks for a file and exports the current report to it as a .docx document. The report is handed
 * in through setCurrentReportDocument before OK is pressed, because its text8 supplies the
 * suggested file name. The OK handler works out a starting folder, remembers the chosen one in
 * config.ini, runs the private part's export and tells the outcome.
 */
#include "deskpanels/TrafficSiteSurvetReportDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "deskutils/ICore.h"
#include "ktwidgets/FramelessFileDialog.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "report/TrafficSiteSurvetReportDialogPrivate.h"

namespace KT {
namespace Widgets {

namespace {
// The settings group and its key of the remembered report folder.
const char* const kSettingsGroup = "TrafficSiteSurvetReportDialog";
}  // namespace

TrafficSiteSurvetReportDialog::TrafficSiteSurvetReportDialog(QWidget* parent)
    : NexorimFramelessDialog(parent), d(new TrafficSiteSurvetReportDialogPrivate(this)) {
  setFixedSize(760, 380);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setWindowTitle(d->tr("Report"));
  getOKButton()->setText(d->tr("Export"));
  getOKButton()->setFixedWidth(150);
  d->setupForm();
}

TrafficSiteSurvetReportDialog::~TrafficSiteSurvetReportDialog() {
  delete d;
  d = nullptr;
}

void TrafficSiteSurvetReportDialog::setCurrentReportDocument(const ReportDocument& document) { d->record = document; }

void TrafficSiteSurvetReportDialog::disableMapSelected() { d->yesButton->setEnabled(false); }

void TrafficSiteSurvetReportDialog::slotUIButtonOk() {
  QSettings settings(KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
  // Set before the first read, so that folders with non-ASCII characters are read and written in
  // the same encoding.
  settings.setIniCodec("UTF-8");
  const QString group = QString::fromLatin1(kSettingsGroup);
  settings.beginGroup(group);
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  QString folder = settings.value(group, desktop).toString();
  // A remembered folder that no longer exists gives way to the project's folder, and that one to
  // the desktop if there is no project or its folder is gone.
  if (folder.isEmpty() || !QFileInfo::exists(folder)) {
    const QString project = OrvikStyleManager::instance()->getProjectPath();
    folder = project.isEmpty() ? QString() : QFileInfo(project).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = desktop;
  }
  const QString defaultFile = folder + QStringLiteral("//") + d->record.text8 + QStringLiteral(".docx");

  QString selectedFilter;
  const QString chosen = FramelessFileDialog::getSaveFileName(this, tr("Save"), defaultFile, QStringLiteral("*.docx"),
                                                              &selectedFilter, QFileDialog::Options());
  // Cancelling ends here, with the dialog still open and the remembered folder unchanged.
  if (chosen.isEmpty() || selectedFilter.isEmpty()) return;

  const QFileInfo info(chosen);
  settings.setValue(group, info.absolutePath());
  settings.endGroup();
  // Written out before the export, so the folder is remembered even when the export fails.
  settings.sync();
  // The extension is rebuilt from the filter: both "site" and "site.docx" with the filter "*.docx"
  // become "site.docx", so it isn't doubled.
  const QString fileName = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                           QString(selectedFilter).remove(QLatin1Char('*'));

  // A negative result means that the export failed.
  if (d->createExportReportdoc(fileName) < 0) {
    FramelessMessageBox::warning(this, tr("Error"),
                                 QCoreApplication::translate(
                                     "MainWindowUI", "Selecting a path cannot save data,Please reselect the path."),
                                 QMessageBox::Ok);
  } else {
    FramelessMessageBox::information(this, tr("Tip"), tr("Exported successfully."), QMessageBox::Ok);
  }
  // The base handler runs after either message, so a failed export goes through the same ending as
  // a successful one.
  NexorimFramelessDialog::slotUIButtonOk();
}

}  // namespace Widgets
}  // namespace KT
