#pragma once
// What the host hands the site-survey report dialog: the on-site sketch with
// and without its base map, the annotated note pictures, and the texts.
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

namespace KT {
namespace Widgets {

// One annotated note picture of the report.
struct ReportNoteEntry {
  QString caption;
  QString text;
  QImage image;
};

struct ReportDocument {
  // Texts 1 to 7 (report book number, drawn by, drawing time, party A,
  // plate A, party B, plate B) are kept; the export takes them from the
  // dialog's form instead.
  QString text1;
  QString text2;
  QString text3;
  QString text4;
  QString text5;
  QString text6;
  QString text7;
  // The report's default file name, without extension.
  QString text8;
  QImage imageWithBaseMap;     // exported when "Yes" is chosen for the base map
  QImage imageWithoutBaseMap;  // exported when "No" is chosen
  QVector<ReportNoteEntry> notes;
};

}  // namespace Widgets
}  // namespace KT
