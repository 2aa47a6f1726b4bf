/*
 * Builds the form of a traffic accident sketch report and exports it by filling a docx template.
 * setupForm creates the widgets and stores them in members; createExportReportdoc reads those same
 * members, so the form has to be built before the first export. The export copies the form's texts
 * into record and takes the pictures and notes from it, which must be there beforehand. Its result
 * is 0 or -1, with details of some failures in the debug log.
 */
#include "report/TrafficSiteSurvetReportDialogPrivate.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QtDebug>
#include <QtGui/QKeyEvent>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "deskpanels/TrafficSiteSurvetReportDialog.h"
#include "deskutils/ICore.h"
#include "docx/Document.h"

namespace KT {
namespace Widgets {

namespace {

// The path lives in a function-local static and is handed out by reference, so the setter below
// and the export share one string for the whole process. While it is empty, the default template
// is used.
QString& templateOverride() {
  static QString path;
  return path;
}

// One fixed width for the captions lines up the fields of the rows beneath each other.
constexpr int kLabelWidth = 200;
constexpr int kFieldHeight = 32;
// The font of the note texts and captions in the report's table.
const char* const kNoteFont = "Microsoft YaHei";

}  // namespace

// Takes effect at the next export, because the path is read anew each time. An empty string
// restores the default template.
void setReportTemplatePathForTesting(const QString& path) { templateOverride() = path; }

// There is no QObject parent, so Qt does not delete this object and its owner has to. The dialog
// pointer is borrowed and must stay valid while the form is built.
TrafficSiteSurvetReportDialogPrivate::TrafficSiteSurvetReportDialogPrivate(TrafficSiteSurvetReportDialog* dialog)
    : QObject(nullptr), q(dialog) {}

TrafficSiteSurvetReportDialogPrivate::~TrafficSiteSurvetReportDialogPrivate() = default;

// Returning true ends the delivery, so the dialog does not see the key and QDialog's usual closing
// on Escape does not happen. The event type is tested before the cast, since only key events may
// be cast to QKeyEvent.
bool TrafficSiteSurvetReportDialogPrivate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == q && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
    return true;
  return QObject::eventFilter(watched, event);
}

// Call it once, before any export: it sets the widget pointers that createExportReportdoc
// dereferences.
void TrafficSiteSurvetReportDialogPrivate::setupForm() {
  QWidget* content = q->getContentHolder();
  auto label = [&](const QString& text, const char* name) {
    auto* l = new QLabel(text, content);
    l->setObjectName(QString::fromLatin1(name));
    l->setFixedWidth(kLabelWidth);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
  };
  // Fields grow in width only; the fixed height keeps them level with the date field, which uses
  // the same constant.
  auto field = [&](const char* name) {
    auto* e = new QLineEdit(content);
    e->setObjectName(QString::fromLatin1(name));
    e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    e->setFixedHeight(kFieldHeight);
    e->setTextMargins(5, 0, 0, 0);
    return e;
  };

  auto* layout = new QVBoxLayout();
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  // Row 1: the base map choice.
  auto* mapRow = new QHBoxLayout();
  mapRow->addWidget(label(tr("Export Base Map"), "labelExportBaseMap"));
  yesButton = new QRadioButton(tr("Yes"), content);
  yesButton->setObjectName(QStringLiteral("radioButtonYes"));
  noButton = new QRadioButton(tr("No"), content);
  noButton->setObjectName(QStringLiteral("radioButtonNo"));
  baseMapGroup = new QButtonGroup(q);
  baseMapGroup->setExclusive(true);
  // The ids matter: the export takes id 0 as the choice with the base map. Without explicit ids
  // QButtonGroup would hand out negative ones and that test would never match.
  baseMapGroup->addButton(yesButton, 0);
  baseMapGroup->addButton(noButton, 1);
  noButton->setChecked(true);
  mapRow->addWidget(yesButton);
  mapRow->addSpacing(120);
  mapRow->addWidget(noButton);
  mapRow->addStretch();
  layout->addLayout(mapRow);

  // Row 2: the report book number, letters and digits only.
  auto* numberRow = new QHBoxLayout();
  numberRow->addWidget(label(tr("Report Book No."), "labelReportBookNo"));
  reportNumberEdit = field("lineEditReportBookNo");
  // The validator rejects other characters while typing, but an empty field remains possible; the
  // report line then ends after its colon.
  reportNumberEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-zA-Z0-9]+$")), reportNumberEdit));
  numberRow->addWidget(reportNumberEdit);
  layout->addLayout(numberRow);

  // Row 3: who drew the sketch and when.
  auto* drawnRow = new QHBoxLayout();
  drawnRow->addWidget(label(tr("Drawn By"), "labelDrawnBy"));
  drawnByEdit = field("lineEditDrawnBy");
  drawnRow->addWidget(drawnByEdit);
  drawnRow->addSpacing(15);
  drawnRow->addWidget(label(tr("Drawn At"), "labelDrawnAt"));
  drawnAtEdit = new QDateTimeEdit(content);
  drawnAtEdit->setObjectName(QStringLiteral("dateTimeEditDrawnAt"));
  // The export formats the time with the same pattern, so change both together to keep the report
  // equal to what the form shows.
  drawnAtEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  drawnAtEdit->setButtonSymbols(QAbstractSpinBox::NoButtons);
  // The preset is the moment the form is built, not the moment of the export.
  drawnAtEdit->setDateTime(QDateTime::currentDateTime());
  drawnAtEdit->setSelectedSection(QDateTimeEdit::NoSection);
  drawnAtEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  drawnAtEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  drawnAtEdit->setFixedHeight(kFieldHeight);
  drawnAtEdit->installEventFilter(this);
  drawnRow->addWidget(drawnAtEdit);
  layout->addLayout(drawnRow);

  // Row 4: the two parties with their plates, split by a separator.
  auto* partyRow = new QHBoxLayout();
  // Builds one party's two-row grid and returns the new edits through the pointers, so one lambda
  // can fill the members of either party. The grid has no parent until addLayout takes it over.
  auto party = [&](const QString& caption, const char* nameLabel, const char* nameField, const char* plateLabel,
                   const char* plateField, QLineEdit** name, QLineEdit** plate) {
    auto* grid = new QGridLayout();
    grid->addWidget(label(caption, nameLabel), 0, 0);
    *name = field(nameField);
    grid->addWidget(*name, 0, 1);
    grid->addWidget(label(tr("License Plate No."), plateLabel), 1, 0);
    *plate = field(plateField);
    grid->addWidget(*plate, 1, 1);
    return grid;
  };
  partyRow->addLayout(party(tr("Party A"), "labelPartyA", "lineEditPartyA", "labelPlateA", "lineEditPlateA",
                            &partyAEdit, &plateAEdit));
  partyRow->addSpacing(10);
  auto* separator = new QLabel(content);
  separator->setObjectName(QStringLiteral("labelSeparator"));
  separator->setFixedWidth(2);
  separator->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  separator->setStyleSheet(QStringLiteral("QLabel{background-color:#444444;}"));
  partyRow->addWidget(separator);
  partyRow->addSpacing(10);
  partyRow->addLayout(party(tr("Party B"), "labelPartyB", "lineEditPartyB", "labelPlateB", "lineEditPlateB",
                            &partyBEdit, &plateBEdit));
  layout->addLayout(partyRow);
  // The stretch takes up spare height, so the rows stay together at the top.
  layout->addStretch();
  q->setLayout(layout);
}

// The path and the template are checked before record is touched, so these early failures leave
// the record as it was.
int TrafficSiteSurvetReportDialogPrivate::createExportReportdoc(QString path) {
  if (path.isEmpty()) return -1;
  const QString templatePath = templateOverride().isEmpty()
                                   ? KT::Core::ICore::resourceSharePath() + QStringLiteral("/trafficsite/report.docx")
                                   : templateOverride();
  if (!QFileInfo::exists(templatePath)) {
    qDebug().noquote() << templatePath << "is not eexists!  error!";
    return -1;
  }
  Docx::Document doc(templatePath);
  if (!doc.isOpen()) {
    qDebug().noquote() << templatePath << "cannot be opened:" << doc.errorString();
    return -1;
  }

  // From here on record holds the form's current texts, and keeps them even if the save fails
  // later.
  record.text1 = reportNumberEdit->text();
  record.text2 = drawnByEdit->text();
  record.text3 = drawnAtEdit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  record.text4 = partyAEdit->text();
  record.text5 = plateAEdit->text();
  record.text6 = partyBEdit->text();
  record.text7 = plateBEdit->text();
  // Id 0 (Yes) picks the picture with the base map; id 1 (No) picks the one without it.
  const QImage picture = baseMapGroup->checkedId() != 0 ? record.imageWithoutBaseMap : record.imageWithBaseMap;

  // Missing bookmarks are the template's concern: their texts are dropped.
  const QList<QPair<const char*, QString>> texts = {
      {"Title", tr("Traffic Accident Sketch")},
      {"Reportnumber", QStringLiteral("%1:%2").arg(tr("Report book number"), record.text1)},
      {"SketchImage", tr("On-site sketch")},
      {"Drafter", tr("Cartographer")},
      {"DrafterName", record.text2},
      {"Drawtime", tr("Drawing time")},
      {"Drawtimevalue", record.text3},
      {"DriverA", tr("Driver A's signature")},
      {"DriverAName", record.text4},
      {"DriverB", tr("Driver B's signature")},
      {"DriverBName", record.text6},
      {"CartA", tr("Vehicle number")},
      {"CartANum", record.text5},
      {"CartB", tr("Vehicle number")},
      {"CartBNum", record.text7},
      {"NoteImageTitle", tr("Image annotation")},
  };
  // The first part of a pair is the bookmark's name, which must match the template and is
  // therefore not translated; the fixed captions among the texts are.
  for (const auto& t : texts) doc.replaceBookmarkText(QString::fromLatin1(t.first), t.second);

  // The picture is fitted into 800 by 600 without distortion: 1600x900 becomes 800x450. Smaller
  // pictures are enlarged in the same way.
  doc.addPictureAtBookmark(QStringLiteral("Basemap"), picture.scaled(800, 600, Qt::KeepAspectRatio, Qt::FastTransformation),
                           120);

  // The note pictures, two to a set of three rows (pictures, texts,
  // captions), each row merged into a left and a right half.
  const QList<Docx::Table> tables = doc.tables();
  // The notes go into the template's first table; without a table they are left out and the export
  // still continues.
  if (!tables.isEmpty() && !record.notes.isEmpty()) {
    Docx::Table table = tables.first();
    const QString font = QString::fromLatin1(kNoteFont);
    // Five notes give i = 0, 2 and 4, so nine rows are added; in the last set right is null and
    // its right half stays empty.
    for (int i = 0; i < record.notes.size(); i += 2) {
      const ReportNoteEntry& left = record.notes[i];
      const ReportNoteEntry* right = i + 1 < record.notes.size() ? &record.notes[i + 1] : nullptr;
      // The merges address columns 0 to 3, so the table needs four columns. The halves are then
      // filled through cells 0 and 2.
      auto addRow = [&] {
        Docx::Row row = table.addRow();
        row.mergeCells(0, 1);
        row.mergeCells(2, 3);
        return row.cells();
      };
      // A row is added even when a note has no picture, which keeps the three-row pattern intact.
      // The order of the addRow calls sets the order of the rows.
      QList<Docx::Cell> pictures = addRow();
      if (pictures.size() >= 1 && !left.image.isNull()) pictures[0].addImage(left.image, 72);
      if (right && pictures.size() >= 4 && !right->image.isNull()) pictures[2].addImage(right->image, 72);
      // Texts and captions share size and font and differ only in the alignment passed in.
      auto write = [&](Docx::Cell& cell, const QString& text, int alignment) {
        Docx::Paragraph p = cell.addText(text);
        p.setFontSize(Docx::FontSize(14));
        p.setAlignment(alignment);
        p.setFont(font);
      };
      QList<Docx::Cell> textCells = addRow();
      if (textCells.size() >= 1) write(textCells[0], left.text, 0);
      if (right && textCells.size() >= 4) write(textCells[2], right->text, 0);
      QList<Docx::Cell> captions = addRow();
      if (captions.size() >= 1) write(captions[0], left.caption, 1);
      if (right && captions.size() >= 4) write(captions[2], right->caption, 1);
    }
  }

  // Written only when the save itself succeeded and left the file: a
  // failed save over an older report must not count as an export.
  const bool saved = doc.save(path);
  if (!saved) qDebug().noquote() << "the report cannot be saved:" << doc.errorString();
  return saved && QFileInfo::exists(path) ? 0 : -1;
}

}  // namespace Widgets
}  // namespace KT
