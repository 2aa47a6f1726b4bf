/*
 * Builds a modal picker of three linked combo boxes: a continent narrows the regions, and a region
 * narrows the coordinate system names read from an SQL table. Each of the first two boxes refills
 * the next one through its index signal, so one change runs down the chain. The constructor starts
 * that chain by hand once the region lists are ready. The result is the text of the last box, and
 * OK or Cancel hides the dialog and emits finished with 1 or 0.
 */
#include "deskpanels/PresetCoordinateSystemDlg.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringListModel>
#include <QtCore/QtDebug>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace {

const char* const kPickerPopupStyle =
    "QListView{padding-left:8px;background-color:rgb(43, 43, 43);border:1px solid #a3b4cb;font-size:14px;"
    "color:#F2F2F2;}"
    "QListView::item{height:32px;}"
    "QListView::item:selected{background-color:white;color:black;}"
    "QScrollBar:vertical{width:10px;background:rgb(54, 54, 54);border:none;margin:0px;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}"
    "QScrollBar::handle:vertical{background:#707070;min-height:105px;border-radius:3px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}";

QLabel* pickerLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(QCoreApplication::translate("PresetCoordinateSystemDlg", text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

}  // namespace

PresetCoordinateSystemDlg::PresetCoordinateSystemDlg(const QMap<QString, QStringList>& catalogue,
                                                     const QSqlDatabase& db, QWidget* parent, Qt::WindowFlags flags)
    : KT::Widgets::NexorimFramelessDialog(parent), continents(catalogue), database(db) {
  // Extra flags are added to the ones the base dialog already has; the default of no flags leaves
  // the window as it is.
  if (flags != Qt::WindowFlags()) setWindowFlags(windowFlags() | flags);
  QWidget* content = getContentHolder();
  content->setObjectName(QStringLiteral("PresetCoordinateSystemDlg"));
  content->resize(498, 168);
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  content->setStyleSheet(QStringLiteral("background-color:#363636"));
  content->setWindowTitle(QStringLiteral("Dialog"));
  ui = new Form();
  ui->gridLayout = new QGridLayout();
  ui->gridLayout->setObjectName(QStringLiteral("gridLayout"));
  ui->gridLayout->setSpacing(16);
  ui->gridLayout->setContentsMargins(16, 16, 16, 24);
  ui->label = pickerLabel(content, "label", "Continent");
  ui->mainlandComBobox = new QComboBox(content);
  ui->mainlandComBobox->setObjectName(QStringLiteral("mainlandComBobox"));
  ui->mainlandComBobox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui->mainlandComBobox->setMinimumSize(372, 32);
  ui->mainlandComBobox->setMaximumSize(372, 32);
  ui->label_2 = pickerLabel(content, "label_2", "Region");
  ui->countryComBobox = new QComboBox(content);
  ui->countryComBobox->setObjectName(QStringLiteral("countryComBobox"));
  ui->countryComBobox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ui->countryComBobox->setMinimumSize(0, 32);
  ui->countryComBobox->setMaximumSize(372, 32);
  ui->label_3 = pickerLabel(content, "label_3", "Coordinate system list");
  ui->NeworkCoordinateSystem = new QComboBox(content);
  ui->NeworkCoordinateSystem->setObjectName(QStringLiteral("NeworkCoordinateSystem"));
  ui->NeworkCoordinateSystem->setMinimumSize(0, 32);
  ui->NeworkCoordinateSystem->setMaximumSize(372, 32);
  ui->NeworkCoordinateSystem->setEditable(true);
  ui->gridLayout->addWidget(ui->label, 0, 0);
  ui->gridLayout->addWidget(ui->mainlandComBobox, 0, 1);
  ui->gridLayout->addWidget(ui->label_2, 1, 0);
  ui->gridLayout->addWidget(ui->countryComBobox, 1, 1);
  ui->gridLayout->addWidget(ui->label_3, 2, 0);
  ui->gridLayout->addWidget(ui->NeworkCoordinateSystem, 2, 1);
  setLayout(ui->gridLayout);
  setAttribute(Qt::WA_ShowModal);
  setWindowTitle(tr("Predefined coordinates"));

  nameModel = new QStringListModel(this);
  for (const QStringList& regions : continents) allRegions << regions;
  // Sorting comes before the prepend so that ALL stays at index 0 and is not sorted in among the
  // regions.
  allRegions.sort(Qt::CaseSensitive);
  allRegions.prepend(tr("ALL"));

  connect(ui->mainlandComBobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PresetCoordinateSystemDlg::slotMainlandComBoBoxChange);
  connect(ui->countryComBobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PresetCoordinateSystemDlg::slotCountryComBoBoxChange);

  // Filling an empty combo box selects an item and signals it, which would run the slots for the
  // first continent before ALL is in place. Blocking the signals prevents this, and the emit below
  // then runs the chain once for ALL.
  ui->mainlandComBobox->blockSignals(true);
  ui->mainlandComBobox->addItems(continents.keys());
  ui->mainlandComBobox->insertItem(0, tr("ALL"));
  ui->mainlandComBobox->setCurrentIndex(0);
  ui->mainlandComBobox->blockSignals(false);
  Q_EMIT ui->mainlandComBobox->currentIndexChanged(0);

  if (!database.isOpen()) qDebug() << "Database error: " << database.lastError().text();
}

PresetCoordinateSystemDlg::~PresetCoordinateSystemDlg() {
  // The model is also a child of this dialog; deleting it here removes it from the child list, so
  // QObject does not delete it again.
  delete nameModel;
  nameModel = nullptr;
  delete ui;
  ui = nullptr;
}

// The box is editable, so this can be typed text that matches no listed name, or an empty string.
QString PresetCoordinateSystemDlg::currentCoordinateName() const { return ui->NeworkCoordinateSystem->currentText(); }

void PresetCoordinateSystemDlg::slotUIButtonOk() {
  hide();
  Q_EMIT finished(1);
}

void PresetCoordinateSystemDlg::slotUIButtonCancel() {
  hide();
  Q_EMIT finished(0);
}

void PresetCoordinateSystemDlg::slotMainlandComBoBoxChange(int index) {
  // A text without a catalogue entry gives an empty list, which is how ALL leads to the combined
  // region list. A continent stored without regions ends up there too.
  QStringList regions = continents.value(ui->mainlandComBobox->itemText(index));
  // Clearing and refilling both change the current index, so the region slot already runs during
  // these steps.
  ui->countryComBobox->clear();
  if (regions.isEmpty()) {
    ui->countryComBobox->addItems(allRegions);
  } else {
    regions.sort(Qt::CaseSensitive);
    regions.prepend(tr("ALL"));
    ui->countryComBobox->addItems(regions);
  }
  ui->countryComBobox->setCurrentIndex(0);
}

void PresetCoordinateSystemDlg::slotCountryComBoBoxChange(int index) {
  // Clearing the region box sends index -1, whose item text is empty; the query then treats it
  // like ALL.
  QString region = ui->countryComBobox->itemText(index);
  QComboBox* systems = ui->NeworkCoordinateSystem;
  systems->clear();
  systems->clearEditText();
  // The previous run left the limit at its own item count. After a region with 3 names, a region
  // with 50 would be cut to 3 if the limit were not raised first.
  systems->setMaxCount(99999);
  if (region == tr("ALL")) region.clear();
  if (!database.isOpen()) {
    qDebug() << "Database error: " << database.lastError().text();
    return;
  }
  QStringList names;
  QSqlQuery query(database);
  // The region is bound as a value: its quotes and wildcards never become
  // SQL text.
  query.prepare(QStringLiteral("SELECT coordinate_name FROM coordinate_system WHERE district LIKE :pattern"));
  // The match is "contains": "Peru" becomes "%Peru%", while ALL was cleared above and becomes
  // "%%", which matches every district that is not NULL.
  query.bindValue(QStringLiteral(":pattern"), QStringLiteral("%") + region + QStringLiteral("%"));
  // A failed query is only logged; names stays empty, so the box and the completer's model are
  // emptied rather than left with the last region's names.
  if (!query.exec()) {
    qDebug() << "Query execution error:" << query.lastError().text();
  } else {
    while (query.next()) names << query.value(0).toString();
  }
  systems->addItems(names);
  nameModel->setStringList(names);
  auto* completer = new QCompleter(this);
  completer->setModel(nameModel);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  // Typed text may match anywhere in a name, so "84" finds "WGS 84".
  completer->setFilterMode(Qt::MatchContains);
  completer->setMaxVisibleItems(10);
  systems->setCompleter(completer);
  systems->setCurrentIndex(0);
  // With the limit equal to the count, pressing Enter on typed text cannot add it to the list as a
  // new item.
  systems->setMaxCount(systems->count());
  // The popup belongs to the completer made in this run, so the style has to be set again each
  // time.
  completer->popup()->setStyleSheet(QString::fromLatin1(kPickerPopupStyle));
}
