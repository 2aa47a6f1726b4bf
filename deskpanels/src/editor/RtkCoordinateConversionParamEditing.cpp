// The editor's form readers, its reactions, the loading of a preset or a
// record, and the OK check that builds the parameter object.
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QtDebug>
#include <QtCore/QtMath>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <cmath>

#include "ProjectModel.h"
#include "coordinates/AlgorithmFileParsing.h"
#include "coordinates/CoordinateParamKeys.h"
#include "coordinates/ProjectionCatalogue.h"
#include "deskpanels/JsonHistoryManager.h"
#include "deskpanels/RtkCoordinateConversionParamWidget.h"
#include "editor/RtkCoordinateConversionParamForm.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/QCustomTabWidget.h"

namespace {

using KT::Widgets::AlgorithmFileParsing;
using KT::Widgets::CoordinateSystemParam;
using KT::Widgets::EllipsoidStruct;
using KT::Widgets::FourParamsStruct;
using KT::Widgets::FramelessMessageBox;
using KT::Widgets::GeoidStruct;
using KT::Widgets::HeightFitStruct;
using KT::Widgets::HeightGridStruct;
using KT::Widgets::JsonHistoryManager;
using KT::Widgets::PlaneGridStruct;
using KT::Widgets::ProjectionStruct;
using KT::Widgets::SevenParamsStruct;
namespace keys = KT::Widgets::coordinate_keys;

// Messages and projection names of the editor are translated in this context; setTargetName also
// translates the catalogue's type names in it before comparing them with the stored text.
const char* const kEditorContext = "RtkCoordinateConversionParamWidget";
// Used both to load a preset and, on OK, to see whether the entered name is already taken by one.
const char* const kEditorPresetQuery = "select coordinate_param from coordinate_system where coordinate_name = :targetName";

QString trEditor(const char* text) { return QCoreApplication::translate(kEditorContext, text); }

// Without a project model the result is null, and the message box then has no parent window.
QWidget* editorMessageParent() {
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  return model != nullptr ? model->getMainWindow() : nullptr;
}

// The projection page's caption and field of each projection value, in the
// order of the presence marks.
struct EditRow {
  const char* caption;
  const char* field;
};
// Indexed by the ProjectionStruct value number, not by the order of kProjectionValues. A row in
// the wrong place would read and show one value in the field of another.
const EditRow kEditProjectionRows[ProjectionStruct::ValueCount] = {
    {"label_9", "lineEdit_4"},
    {"label_10", "lineEdit_5"},
    {"label_72", "lineEdit_2"},
    {"label_63", "doubleSpinBox_34"},
    {"label_64", "doubleSpinBox_35"},
    {"label_11", "doubleSpinBox_17"},
    {"label_12", "doubleSpinBox_18"},
    {"label_65", "doubleSpinBox_36"},
    {"label_13", "doubleSpinBox_19"},
    {"label_14", "doubleSpinBox_20"},
    {"label_3", "lineEdit_14"},
    {"label_16", "lineEdit_15"},
    {"label_57", "lineEdit_16"},
    {"label_58", "upsPaojectionComBobox"},
    {"label_59", "lineEdit_18"},
    {"label_60", "lineEdit_19"},
};

// The elevation-fitting page's caption (or caption frame) and spin box of
// each coefficient, in the order of the presence marks.
const EditRow kEditFitRows[HeightFitStruct::CoefficientCount] = {
    {"label_35", "doubleSpinBox_14"},
    {"label_41", "doubleSpinBox_21"},
    {"label_42", "doubleSpinBox_23"},
    {"label_43", "doubleSpinBox_22"},
    {"label_45", "doubleSpinBox_24"},
    {"label_44", "doubleSpinBox_25"},
    {"label_47", "doubleSpinBox_26"},
    {"label_46", "doubleSpinBox_27"},
    {"ppm1", "doubleSpinBox_28"},
    {"ppm2", "doubleSpinBox_29"},
    {"label_50", "doubleSpinBox_30"},
};

// Which fitting methods (selector index) show each coefficient row.
const bool kEditFitShown[HeightFitStruct::CoefficientCount][4] = {
    {true, true, true, false},
    {false, true, true, false},
    {false, true, true, false},
    {false, false, true, false},
    {false, false, true, false},
    {false, false, true, false},
    {false, true, true, true},
    {false, true, true, true},
    {false, false, false, true},
    {false, false, false, true},
    {false, false, false, true},
};

// The order must match the arrays of values in getSevenParamsData and showCoordinateParam: three
// shifts, three rotations, then the scale.
const char* const kEditSevenFields[7] = {"doubleSpinBox", "doubleSpinBox_2", "doubleSpinBox_3", "doubleSpinBox_4",
                                         "doubleSpinBox_5", "doubleSpinBox_6", "doubleSpinBox_7"};

// Paired by index with kEditUseContents: box i shows or hides content i, so "checkBox_3" governs
// "ElevationFittingCenterWidget".
const char* const kEditUseBoxes[6] = {"checkBox", "checkBox_2", "checkBox_3", "checkBox_4", "checkBox_5", "checkBox_6"};
const char* const kEditUseContents[6] = {"widget", "widget_2", "ElevationFittingCenterWidget",
                                         "widget_3", "widget_4", "GeoidFrame"};

// The degree-sign form "DDD°MM'SS.sss\"" of an angle, on the field's
// 0.001" grid (negative angles are shown by their size).
QString editorDegreeSignText(double degrees) {
  // Rounds once, before the split, so that a carry reaches the minutes and degrees and the seconds
  // never show 60.000. For 114.5125 this is 412245000 thousandths, or 412245 whole seconds: 114
  // degrees, 30 minutes and 45 seconds with fraction 0. For 0.99999999 it rounds to 3600000 and
  // shows one full degree.
  const qint64 thousandths = std::llround(std::fabs(degrees) * 3600000.0);
  const qint64 wholeSeconds = thousandths / 1000;
  const int fraction = static_cast<int>(thousandths % 1000);
  const qint64 deg = wholeSeconds / 3600;
  const int minutes = static_cast<int>((wholeSeconds / 60) % 60);
  const int seconds = static_cast<int>(wholeSeconds % 60);
  return QStringLiteral("%1\u00B0%2'%3.%4\"")
      .arg(deg, 3, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(fraction, 3, 10, QLatin1Char('0'));
}

void editorSelectText(QComboBox* box, const QString& text) {
  // findText gives -1 when no item matches exactly, and setting that index leaves the box without
  // a selection.
  box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace

template <class T>
T* RtkCoordinateConversionParamWidget::field(const char* name) const {
  // Searches the whole tree below the content holder. The result is null when either the name or
  // the widget class does not match, and callers use it without a check, so the names must agree
  // with the form.
  return getContentHolder()->findChild<T*>(QString::fromLatin1(name));
}

// ---------------------------------------------------------------- readers

EllipsoidStruct RtkCoordinateConversionParamWidget::getEllipsoidData() {
  EllipsoidStruct part;
  // The name and the two figures are read independently: figures edited by hand are returned under
  // the name still selected.
  part.name = form->EllipsoidComboBox->currentText();
  part.equatorRadius = field<QDoubleSpinBox>("doubleSpinBox_15")->value();
  part.reciprocalFlattening = field<QDoubleSpinBox>("doubleSpinBox_16")->value();
  part.coordinateAxis = field<QComboBox>("comboBox_2")->currentIndex();
  return part;
}

ProjectionStruct RtkCoordinateConversionParamWidget::getProjectionData() {
  QWidget* page = form->tabWidget->widget(1);
  // QTabWidget hides the pages that are not in front, and isVisibleTo is false for a field under a
  // hidden page. Without this line each value would be marked absent whenever another tab is open.
  page->setVisible(true);
  const QString text = form->projectionComBobox->currentText();
  const auto type = KT::Widgets::projectionTypeForDisplayName(text);
  if (!type) {
    qDebug() << "'Projection' field not found or is not an object.";
    // The type decides the rest of the record, so an unknown selection returns a default one
    // instead of a partly filled one.
    return ProjectionStruct();
  }
  ProjectionStruct part;
  part.projectionType = *type;
  part.parameterKey = KT::Widgets::projectionGroupForType(*type).value_or(QString());
  part.displayName = text;
  QWidget* holder = getContentHolder();
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
    // The input may be a text line, a spin box or the hemisphere list, so it is fetched as a plain
    // widget and the casts below find out which one it is.
    QWidget* input = field<QWidget>(kEditProjectionRows[v.value].field);
    double value = 0.0;
    if (auto* line = qobject_cast<QLineEdit*>(input)) {
      value = AlgorithmFileParsing::formatConversion(line->displayText());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(input)) {
      value = spin->value();
    } else if (auto* box = qobject_cast<QComboBox*>(input)) {
      // The hemisphere goes into its own int member; the local value stays 0 for it.
      part.hemisphere = box->currentIndex();
    }
    // Entries without a member pointer, such as the hemisphere, must be passed over, because
    // applying a null member pointer is undefined.
    if (v.field != nullptr) part.*(v.field) = value;
    // onProjectionChosen hides the fields that do not apply to the selected projection, and that
    // visibility becomes the presence mark. The value itself is stored either way.
    part.present[v.value] = input->isVisibleTo(holder);
  }
  return part;
}

SevenParamsStruct RtkCoordinateConversionParamWidget::getSevenParamsData() {
  form->tabWidget->widget(2)->setVisible(true);
  // Lets queued events take effect before the fields are read. Other handlers of the program can
  // run inside this call, so nothing is read from the form before it.
  QCoreApplication::processEvents();
  SevenParamsStruct part;
  part.enabled = field<QCheckBox>("checkBox")->isChecked();
  // A section that is switched off returns with its other members at their defaults, whatever its
  // fields still show. The other correction readers do the same.
  if (!part.enabled) return part;
  // Pairs by position with kEditSevenFields: "doubleSpinBox" fills deltaX and "doubleSpinBox_7"
  // fills the scale.
  double* values[7] = {&part.deltaX, &part.deltaY, &part.deltaZ, &part.deltaAlpha,
                       &part.deltaBeta, &part.deltaGamma, &part.scale};
  for (int i = 0; i < 7; ++i) *values[i] = field<QDoubleSpinBox>(kEditSevenFields[i])->value();
  return part;
}

FourParamsStruct RtkCoordinateConversionParamWidget::getFourParamsData() {
  form->tabWidget->widget(3)->setVisible(true);
  QCoreApplication::processEvents();
  FourParamsStruct part;
  part.enabled = field<QCheckBox>("checkBox_2")->isChecked();
  if (!part.enabled) return part;
  QWidget* holder = getContentHolder();
  part.fourParamsMode = field<QComboBox>("comboBox_3")->currentIndex();
  // Mind the order of the names: for the translation the east field has the lower number, while
  // for the origin below the north field has it.
  part.eastTranslation = field<QDoubleSpinBox>("doubleSpinBox_8")->value();
  part.northTranslation = field<QDoubleSpinBox>("doubleSpinBox_9")->value();
  part.rotationAngle = AlgorithmFileParsing::formatConversion(field<QLineEdit>("mRotationLineEdit")->displayText());
  part.scale = field<QDoubleSpinBox>("doubleSpinBox_11")->value();
  auto* north = field<QDoubleSpinBox>("doubleSpinBox_12");
  auto* east = field<QDoubleSpinBox>("doubleSpinBox_13");
  part.northOrigin = north->value();
  part.eastOrigin = east->value();
  // The origin fields are shown in mode 0 only, see applyPlaneCorrectionMode. In other modes their
  // values are still copied but marked absent.
  part.northOriginPresent = north->isVisibleTo(holder);
  part.eastOriginPresent = east->isVisibleTo(holder);
  return part;
}

HeightFitStruct RtkCoordinateConversionParamWidget::getHeightFitData() {
  form->tabWidget->widget(4)->setVisible(true);
  QCoreApplication::processEvents();
  HeightFitStruct part;
  part.enabled = field<QCheckBox>("checkBox_3")->isChecked();
  if (!part.enabled) return part;
  QWidget* holder = getContentHolder();
  // Stored fit types start at 2 while the list starts at 0: the first method is stored as 2 and
  // the fourth as 5. showCoordinateParam subtracts the 2 again, so both places must change
  // together.
  part.fitType = field<QComboBox>("comboBox_4")->currentIndex() + 2;
  for (const keys::CoefficientKey& c : keys::kFitCoefficients) {
    auto* spin = field<QDoubleSpinBox>(kEditFitRows[c.coefficient].field);
    part.*(c.field) = spin->value();
    // Reflects what applyFittingMethod last showed, so the marks follow the column of
    // kEditFitShown for the selected method.
    part.present[c.coefficient] = spin->isVisibleTo(holder);
  }
  return part;
}

// Nothing read here depends on visibility, so unlike the readers above this one neither shows its
// page nor runs queued events.
PlaneGridStruct RtkCoordinateConversionParamWidget::getPlaneGridData() {
  PlaneGridStruct part;
  part.enabled = field<QCheckBox>("checkBox_4")->isChecked();
  if (!part.enabled) return part;
  // 0 stands for a single grid file; other values stand for a north and east pair. All three file
  // names are read whatever the type is.
  part.gridType = field<QComboBox>("comboBox_5")->currentIndex();
  part.gridFile = field<QComboBox>("comboBox_9")->currentText();
  part.nGridFile = field<QComboBox>("comboBox")->currentText();
  part.eGridFile = field<QComboBox>("comboBox_6")->currentText();
  // The numbers of the continent and region boxes do not run the same way in each section: 11 and
  // 10 here, 12 and 13 for the height grid, 15 and 14 for the geoid.
  part.continent = field<QComboBox>("comboBox_11")->currentText();
  part.region = field<QComboBox>("comboBox_10")->currentText();
  return part;
}

HeightGridStruct RtkCoordinateConversionParamWidget::getHeightGridData() {
  HeightGridStruct part;
  part.enabled = field<QCheckBox>("checkBox_5")->isChecked();
  if (!part.enabled) return part;
  part.gridFile = field<QComboBox>("comboBox_8")->currentText();
  part.continent = field<QComboBox>("comboBox_12")->currentText();
  part.region = field<QComboBox>("comboBox_13")->currentText();
  return part;
}

GeoidStruct RtkCoordinateConversionParamWidget::getGeoidData() {
  GeoidStruct part;
  part.enabled = field<QCheckBox>("checkBox_6")->isChecked();
  if (!part.enabled) return part;
  part.gridFile = field<QComboBox>("comboBox_7")->currentText();
  part.continent = field<QComboBox>("comboBox_15")->currentText();
  part.region = field<QComboBox>("comboBox_14")->currentText();
  return part;
}

// Builds a record from the form exactly as collectCoordinateParam does, but only to compare it.
// The entered name is not put into it. The readers show pages and run queued events, so the call
// has side effects even though it only answers a question.
bool RtkCoordinateConversionParamWidget::isSameAsStored(const CoordinateSystemParam& stored) {
  CoordinateSystemParam record;
  record.setEllipsoid(getEllipsoidData());
  record.setProjection(getProjectionData());
  record.setSevenParams(getSevenParamsData());
  record.setFourParams(getFourParamsData());
  record.setHeightFit(getHeightFitData());
  record.setPlaneGrid(getPlaneGridData());
  record.setHeightGrid(getHeightGridData());
  record.setGeoid(getGeoidData());
  return CoordinateSystemParam::isSame(record, stored);
}

// -------------------------------------------------------------- reactions

void RtkCoordinateConversionParamWidget::connectSignals() {
  auto* tabs = form->tabWidget;
  // The functions called here expect the form and its widgets to exist, since each connection
  // looks its sender up at once.
  connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { onTabChanged(index); });
  // The text of the new current item (empty for none), as the lists' text
  // form of the signal gave it.
  QComboBox* ellipsoids = form->EllipsoidComboBox;
  // The overload with the index is named explicitly because Qt 5 also has one that passes the
  // text. The lambda turns the index into the text, and itemText(-1) is empty.
  connect(ellipsoids, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this, ellipsoids](int index) { onEllipsoidChosen(ellipsoids->itemText(index)); });
  QComboBox* projections = form->projectionComBobox;
  connect(projections, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this, projections](int index) { onProjectionChosen(projections->itemText(index)); });
  connect(field<QComboBox>("comboBox_3"), QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { applyPlaneCorrectionMode(index); });
  connect(field<QComboBox>("comboBox_4"), QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { applyFittingMethod(index); });
  connect(field<QComboBox>("comboBox_5"), QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { applyPlaneGridType(index); });
  // The check box is captured by the lambda because the six boxes share one handler, which needs
  // to know the page of the one that changed.
  for (const char* name : kEditUseBoxes) {
    QCheckBox* box = field<QCheckBox>(name);
    connect(box, &QCheckBox::stateChanged, this, [this, box](int state) { onSectionSwitched(box, state); });
  }
  for (const char* name : {"toolButton_5", "toolButton", "toolButton_2", "toolButton_4", "toolButton_3"}) {
    QToolButton* button = field<QToolButton>(name);
    connect(button, &QToolButton::clicked, this, [this, button] { onListRefresh(button); });
  }
  // Only these angle fields have their text completed while it is typed; "lineEdit_2" and
  // "mRotationLineEdit" are not among them.
  for (const char* name :
       {"lineEdit_4", "lineEdit_14", "lineEdit_15", "lineEdit_16", "lineEdit_18", "lineEdit_19", "lineEdit_5"}) {
    QLineEdit* line = field<QLineEdit>(name);
    connect(line, &QLineEdit::textChanged, this, [this, line] { onAngleTextChanged(line); });
  }
  for (const char* name : {"comboBox_11", "comboBox_12", "comboBox_15"}) {
    QComboBox* box = field<QComboBox>(name);
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, box](int index) { onContinentChosen(box, index); });
  }
  // Sent by hand because no tab change has happened yet: it makes onTabChanged show the pages
  // behind the first one from the start.
  Q_EMIT tabs->currentChanged(0);
}

void RtkCoordinateConversionParamWidget::onTabChanged(int index) {
  // Readers take a value as present when its field is visible: the pages
  // not in front stay visible so that the test holds for them too.
  for (int i = 0; i < form->tabWidget->count(); ++i)
    if (i != index) form->tabWidget->widget(i)->setVisible(true);
}

// Copies the figures of the named ellipsoid into the two spin boxes. A name without an entry
// leaves them as they are, so values set by the user or by a loaded record stay.
void RtkCoordinateConversionParamWidget::onEllipsoidChosen(const QString& text) {
  if (!ellipsoidLists.contains(QStringLiteral("Ellipsoid"))) return;
  for (const QVariant& entry : ellipsoidLists.value(QStringLiteral("Ellipsoid"))) {
    const QStringList parts = entry.toStringList();
    // An entry consists of name, equator radius and reciprocal flattening, in that order; an entry
    // of another length is passed over before its parts are indexed.
    if (parts.size() != 3 || parts[0] != text) continue;
    field<QDoubleSpinBox>("doubleSpinBox_15")->setValue(parts[1].toDouble());
    field<QDoubleSpinBox>("doubleSpinBox_16")->setValue(parts[2].toDouble());
  }
}

// Shows the rows whose parameter is in the catalogue's list for this projection and hides the
// others. For "UTM" these are the rows of "CentralMeridian" and "ProjectionHeight"; an unknown or
// empty name hides them all.
void RtkCoordinateConversionParamWidget::onProjectionChosen(const QString& text) {
  const QStringList parameters = KT::Widgets::projectionParametersForDisplayName(text).value_or(QStringList());
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
    const bool shown = parameters.contains(QString::fromLatin1(v.parameter));
    // The marks are kept in currentParam as well, the record that the OK check compares the form
    // with, so a change of projection updates both sides.
    currentParam.projection.present[v.value] = shown;
    field<QWidget>(kEditProjectionRows[v.value].caption)->setVisible(shown);
    field<QWidget>(kEditProjectionRows[v.value].field)->setVisible(shown);
  }
}

void RtkCoordinateConversionParamWidget::applyPlaneCorrectionMode(int index) {
  for (const char* name : {"label_31", "doubleSpinBox_12", "label_32", "doubleSpinBox_13"})
    field<QWidget>(name)->setVisible(index == 0);
}

void RtkCoordinateConversionParamWidget::applyFittingMethod(int index) {
  // Index -1, meaning no selection, hides every row and must not reach the table, which has four
  // columns.
  const bool known = index >= 0 && index < 4;
  for (int c = 0; c < HeightFitStruct::CoefficientCount; ++c) {
    // For index 1 the column selects coefficients 0, 1, 2, 6 and 7, so five of the eleven rows are
    // shown.
    const bool shown = known && kEditFitShown[c][index];
    field<QWidget>(kEditFitRows[c].caption)->setVisible(shown);
    field<QWidget>(kEditFitRows[c].field)->setVisible(shown);
  }
}

// Any index other than 0, including -1 for no selection, shows the pair of north and east lists in
// place of the single one.
void RtkCoordinateConversionParamWidget::applyPlaneGridType(int index) {
  for (const char* name : {"label_49", "TypeFrame"}) field<QWidget>(name)->setVisible(index == 0);
  for (const char* name : {"label_38", "NTypeFrame", "label_15", "ETypeFrame"})
    field<QWidget>(name)->setVisible(index != 0);
}

void RtkCoordinateConversionParamWidget::onSectionSwitched(QObject* sender, int state) {
  auto* box = qobject_cast<QCheckBox*>(sender);
  if (box == nullptr) return;
  auto* tabs = form->tabWidget;
  // The first two pages hold the ellipsoid and the projection, which have no switch, so the search
  // starts at page 2. The page that contains a check box of this name is the one whose tab is
  // coloured.
  for (int i = 2; i < tabs->count(); ++i) {
    if (tabs->widget(i)->findChild<QCheckBox*>(box->objectName()) == nullptr) continue;
    // The tab is green while the section is in use and faintly white when it is not.
    tabs->getCustomTabBar()->setTabColor(i, state != 0 ? QColor(47, 191, 105, 255) : QColor(255, 255, 255, 20));
    tabs->repaint();
    break;
  }
  // Sets all six sections from their boxes rather than only the one that changed, so the result
  // does not depend on earlier calls.
  for (int i = 0; i < 6; ++i) field<QWidget>(kEditUseContents[i])->setVisible(field<QCheckBox>(kEditUseBoxes[i])->isChecked());
  // The rows inside the sections depend on the selectors as well, so the three rules are applied
  // again with the current selections.
  applyFittingMethod(field<QComboBox>("comboBox_4")->currentIndex());
  applyPlaneCorrectionMode(field<QComboBox>("comboBox_3")->currentIndex());
  applyPlaneGridType(field<QComboBox>("comboBox_5")->currentIndex());
}

void RtkCoordinateConversionParamWidget::onListRefresh(QObject* sender) {
  auto* button = qobject_cast<QToolButton*>(sender);
  if (button == nullptr) return;
  const QString name = button->objectName();
  // The name of the button decides which lists are refilled and which region box supplies the key;
  // the rest of the function is common to all sections.
  QList<QComboBox*> lists;
  QComboBox* region = nullptr;
  bool split = false;
  if (name == QLatin1String("toolButton_5")) {
    lists = {field<QComboBox>("comboBox_9")};
    region = field<QComboBox>("comboBox_10");
  } else if (name == QLatin1String("toolButton") || name == QLatin1String("toolButton_2")) {
    // The north list must come first and the east list second, because the loop that fills them
    // tells them apart by position. Either of the two buttons refreshes both lists.
    lists = {field<QComboBox>("comboBox"), field<QComboBox>("comboBox_6")};
    region = field<QComboBox>("comboBox_10");
    split = true;
  } else if (name == QLatin1String("toolButton_4")) {
    lists = {field<QComboBox>("comboBox_8")};
    region = field<QComboBox>("comboBox_13");
  } else if (name == QLatin1String("toolButton_3")) {
    lists = {field<QComboBox>("comboBox_7")};
    region = field<QComboBox>("comboBox_14");
  } else {
    return;
  }
  // Emptied before the lookup, so a region without files leaves empty lists and not the files of
  // the region shown before.
  for (QComboBox* list : lists) list->clear();
  const auto found = gridFilesByRegion.constFind(region->currentText());
  if (found == gridFilesByRegion.constEnd()) {
    FramelessMessageBox::information(editorMessageParent(), QCoreApplication::translate("vkPropertiesTreeDelegate", "Info"),
                                     trEditor("No matching model file was found."), QMessageBox::Ok);
    return;
  }
  for (const QString& file : *found) {
    // With a pair of lists the ending decides: "a.ngrd" goes to the north list and every other
    // name to the east list. The test is case-sensitive.
    if (split)
      (file.endsWith(QLatin1String(".ngrd")) ? lists[0] : lists[1])->addItem(file);
    else
      lists[0]->addItem(file);
  }
}

void RtkCoordinateConversionParamWidget::onAngleTextChanged(QObject* sender) {
  auto* line = qobject_cast<QLineEdit*>(sender);
  if (line == nullptr) return;
  // setText moves the cursor to the end, so the position is kept here and put back at the bottom;
  // otherwise typing in the middle of the field would jump.
  const int cursor = line->cursorPosition();
  QString text = line->displayText();
  // Blanks become zeros, so a position left open counts as the digit 0.
  text.replace(QLatin1Char(' '), QLatin1Char('0'));
  // Completes a colon-separated angle whose last character is not a compass letter by replacing
  // that character. "114:30:45.000 " first becomes "114:30:45.0000" and then "114:30:45.000E";
  // with a leading minus the letter is W.
  if (text.contains(QLatin1Char(':')) && !text.isEmpty() && !QStringLiteral("WSNE").contains(text.back())) {
    const bool negative = text.startsWith(QLatin1Char('-'));
    text.chop(1);
    text.append(negative ? QLatin1Char('W') : QLatin1Char('E'));
  }
  // Putting the same text back would only announce it again.
  if (text != line->displayText()) line->setText(text);
  line->setCursorPosition(cursor);
}

// Refills the region list that belongs to the continent box which changed. The grid file lists are
// not touched; they change on a refresh or when a record is shown.
void RtkCoordinateConversionParamWidget::onContinentChosen(QObject* sender, int index) {
  auto* box = qobject_cast<QComboBox*>(sender);
  if (box == nullptr) return;
  const QString continent = box->itemText(index);
  QComboBox* target = nullptr;
  if (box->objectName() == QLatin1String("comboBox_11"))
    target = field<QComboBox>("comboBox_10");
  else if (box->objectName() == QLatin1String("comboBox_12"))
    target = field<QComboBox>("comboBox_13");
  else
    target = field<QComboBox>("comboBox_14");
  // Cleared first, because the regions of the previous continent do not apply to the new one.
  target->clear();
  const QString global = trEditor("Global");
  // The global choice has no regions of its own, so its name is offered as the single region. Both
  // sides use the translated text, since that is what the box shows.
  if (continent == global) {
    target->addItem(global);
  } else {
    // A continent without an entry gives an empty list, and the region box then ends up empty with
    // index -1.
    QStringList regions = regionsByContinent->value(continent);
    regions.sort(Qt::CaseSensitive);
    target->addItems(regions);
  }
  // Selects the first region in sorted order, or none; showCoordinateParam replaces this by the
  // region of its record afterwards.
  target->setCurrentIndex(target->count() > 0 ? 0 : -1);
}

// ---------------------------------------------------------------- loading

bool RtkCoordinateConversionParamWidget::setTargetName(const QString& name) {
  // The record is put together completely before the fields are filled, and each early return
  // below lies before the first change to the form, so a failed load leaves the editor as it was.
  CoordinateSystemParam record;
  record.name = name;
  QString typeText;
  QJsonObject object;
  // An empty name needs no database: the record keeps its defaults and the editor is shown with
  // those.
  if (!name.isEmpty()) {
    if (!database.isOpen()) return false;
    QSqlQuery query(database);
    query.prepare(QString::fromLatin1(kEditorPresetQuery));
    query.bindValue(QStringLiteral(":targetName"), name);
    if (!query.exec()) {
      qDebug() << "Query execution error:" << query.lastError().text();
      return false;
    }
    bool anyRow = false;
    // Should the query return several rows, the last one is used, and one that is not JSON ends
    // the load.
    while (query.next()) {
      const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
      if (doc.isNull()) return false;
      object = doc.object();
      typeText = object.value(QStringLiteral("projectionType")).toString();
      anyRow = true;
    }
    // A preset without a projection type is refused in the same way as a name that is not there.
    if (!anyRow || typeText.isEmpty()) return false;
  }

  QString displayName;
  for (auto it = KT::Widgets::ProjectionTypeByDisplayName.constBegin(); it != KT::Widgets::ProjectionTypeByDisplayName.constEnd(); ++it) {
    // The preset's type text is compared with the translated catalogue type. Without an installed
    // translation this is a comparison with the plain type name.
    if (QCoreApplication::translate(kEditorContext, it.value().toUtf8().constData()) != typeText) continue;
    displayName = QCoreApplication::translate(kEditorContext, it.key().toUtf8().constData());
    record.projection.displayName = displayName;
    // If this changes the selection, onProjectionChosen runs at once and sets marks in
    // currentParam; showCoordinateParam later replaces that record as a whole.
    editorSelectText(form->projectionComBobox, displayName);
  }

  // Presets name the group under the catalogue's key; a Bonne group may also
  // sit under the empty key.
  const QString groupKey = KT::Widgets::projectionGroupForType(typeText).value_or(QString());
  QJsonValue group = object.value(groupKey);
  if (!group.isObject() && !groupKey.isEmpty()) group = object.value(QString());
  if (group.isObject()) {
    const QJsonObject values = group.toObject();
    // A missing member, or one that is not a number, reads as 0.
    auto number = [&values](const char* k) { return values.value(QString::fromLatin1(k)).toDouble(); };
    ProjectionStruct& p = record.projection;
    p.centralMeridian = number("centralMeridian");
    p.centralLatitude = number("centralLatitude");
    p.northAdditiveConstant = number("northAdditiveConstant");
    p.eastAdditiveConstant = number("eastAdditiveConstant");
    p.falseEasting = number("falseEasting");
    p.falseNorthing = number("falseNorthing");
    p.projectionScale = number("projectionScale");
    p.scaleFactor = number("scaleFactor");
    p.projectionHeight = number("projectionHeight");
    p.meanLatitude = number("meanLatitude");
    p.firstLatitude = number("firstLatitude");
    // The installed presets write "SecondLatitude" and a numeric hemisphere;
    // the editor's own records write "secondLatitude" and a word.
    p.secondLatitude = values.contains(QStringLiteral("SecondLatitude")) ? number("SecondLatitude")
                                                                         : number("secondLatitude");
    // Mirrors the rule of the history reader: the word "Northern" is 1, another word is 0, and a
    // number is cut to an int.
    const QJsonValue hemisphere = values.value(QStringLiteral("hemisphere"));
    if (hemisphere.isString())
      p.hemisphere = hemisphere.toString() == QLatin1String("Northern") ? 1 : 0;
    else
      p.hemisphere = static_cast<int>(hemisphere.toDouble());
    p.alphaAngle = number("alphaAngle");
    p.gammaAngle = number("gammaAngle");
    // Presence follows the catalogue and not the members found in the preset, so a parameter that
    // applies but is missing from the JSON is marked present with the value 0.
    const QStringList parameters = KT::Widgets::projectionParametersForDisplayName(displayName).value_or(QStringList());
    for (const keys::ProjectionValueKey& v : keys::kProjectionValues)
      p.present[v.value] = parameters.contains(QString::fromLatin1(v.parameter));
    p.projectionType = typeText;
    p.parameterKey = groupKey;
  }

  const QJsonValue ellipse = object.value(QStringLiteral("targetEllipse"));
  // A preset without an ellipse keeps the default ellipsoid of the record.
  if (object.contains(QStringLiteral("targetEllipse"))) {
    const QJsonObject e = ellipse.toObject();
    record.ellipsoid.name = e.value(QStringLiteral("name")).toString();
    record.ellipsoid.equatorRadius = e.value(QStringLiteral("equatorRadius")).toDouble();
    record.ellipsoid.reciprocalFlattening = e.value(QStringLiteral("reciprocalFlattening")).toDouble();
    // The axis order is not taken from the preset; the first entry of the list is selected.
    record.ellipsoid.coordinateAxis = 0;
  }

  form->tabWidget->widget(0)->setVisible(true);
  form->tabWidget->widget(1)->setVisible(true);
  showCoordinateParam(record);
  return true;
}

void RtkCoordinateConversionParamWidget::showCoordinateParam(const CoordinateSystemParam& record) {
  // From here on this is the record that slotUIButtonOk compares the form with to find out whether
  // the user changed anything.
  currentParam = record;
  form->lineEdit->setText(record.name);

  const EllipsoidStruct& e = record.ellipsoid;
  // An ellipsoid that is not among the known names is added to the box and to the list that
  // onEllipsoidChosen searches, so it can be selected again later. Adding and selecting come
  // first, so the handler finds no entry yet and leaves the figures alone.
  if (!ellipsoidNames.contains(e.name)) {
    form->EllipsoidComboBox->addItem(e.name);
    form->EllipsoidComboBox->setCurrentIndex(form->EllipsoidComboBox->count() - 1);
    ellipsoidLists[QStringLiteral("Ellipsoid")].append(QVariant(QStringList{
        e.name, QString::number(e.equatorRadius, 'g', 6), QString::number(e.reciprocalFlattening, 'g', 6)}));
  } else {
    editorSelectText(form->EllipsoidComboBox, e.name);
  }
  // Must follow the selection above: choosing an ellipsoid makes onEllipsoidChosen write the
  // figures of its list, and those of the record have to win.
  field<QDoubleSpinBox>("doubleSpinBox_15")->setValue(e.equatorRadius);
  field<QDoubleSpinBox>("doubleSpinBox_16")->setValue(e.reciprocalFlattening);
  field<QComboBox>("comboBox_2")->setCurrentIndex(e.coordinateAxis);

  const ProjectionStruct& p = record.projection;
  int item = form->projectionComBobox->findText(p.displayName, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A projection that is not in the box falls back to the first entry, so that one is always
  // selected.
  if (item < 0) item = 0;
  // A box that already shows the entry sends no change, so the rows are set here by hand. The test
  // has to stand before setCurrentIndex; after it the two indexes would always agree.
  if (item == form->projectionComBobox->currentIndex()) onProjectionChosen(form->projectionComBobox->itemText(item));
  form->projectionComBobox->setCurrentIndex(item);

  // Setting these texts runs onAngleTextChanged. The flags differ by kind of angle: true and true
  // for the meridian, false and true for the latitudes, and both false for the rotation angle
  // further down.
  field<QLineEdit>("lineEdit_4")->setText(KT::Widgets::formatDegreeText(p.centralMeridian, true, true));
  field<QLineEdit>("lineEdit_5")->setText(KT::Widgets::formatDegreeText(p.centralLatitude, false, true));
  field<QLineEdit>("lineEdit_14")->setText(KT::Widgets::formatDegreeText(p.meanLatitude, false, true));
  field<QLineEdit>("lineEdit_15")->setText(KT::Widgets::formatDegreeText(p.firstLatitude, false, true));
  field<QLineEdit>("lineEdit_16")->setText(KT::Widgets::formatDegreeText(p.secondLatitude, false, true));
  field<QDoubleSpinBox>("doubleSpinBox_34")->setValue(p.eastAdditiveConstant);
  field<QDoubleSpinBox>("doubleSpinBox_35")->setValue(p.northAdditiveConstant);
  field<QDoubleSpinBox>("doubleSpinBox_17")->setValue(p.falseEasting);
  field<QDoubleSpinBox>("doubleSpinBox_18")->setValue(p.falseNorthing);
  field<QDoubleSpinBox>("doubleSpinBox_36")->setValue(p.scaleFactor);
  field<QDoubleSpinBox>("doubleSpinBox_19")->setValue(p.projectionScale);
  field<QDoubleSpinBox>("doubleSpinBox_20")->setValue(p.projectionHeight);
  // The hemisphere value is used directly as the list index, the same number that
  // getProjectionData reads back.
  field<QComboBox>("upsPaojectionComBobox")->setCurrentIndex(p.hemisphere);
  // These two fields take the degree-sign form their masks and the reader
  // use.
  field<QLineEdit>("lineEdit_18")->setText(editorDegreeSignText(p.alphaAngle));
  field<QLineEdit>("lineEdit_19")->setText(editorDegreeSignText(p.gammaAngle));

  const SevenParamsStruct& s = record.sevenParams;
  // Checking a box runs onSectionSwitched only if its state changes. The values are set even for a
  // section that is off, so old figures do not linger in its hidden fields.
  field<QCheckBox>("checkBox")->setChecked(s.enabled);
  // Same order as kEditSevenFields, which it is paired with by position.
  const double seven[7] = {s.deltaX, s.deltaY, s.deltaZ, s.deltaAlpha, s.deltaBeta, s.deltaGamma, s.scale};
  for (int i = 0; i < 7; ++i) field<QDoubleSpinBox>(kEditSevenFields[i])->setValue(seven[i]);

  const FourParamsStruct& f = record.fourParams;
  field<QCheckBox>("checkBox_2")->setChecked(f.enabled);
  // A selector that already shows the value sends no change: its rows are
  // switched here.
  auto* mode = field<QComboBox>("comboBox_3");
  if (mode->currentIndex() == f.fourParamsMode) applyPlaneCorrectionMode(f.fourParamsMode);
  mode->setCurrentIndex(f.fourParamsMode);
  field<QDoubleSpinBox>("doubleSpinBox_8")->setValue(f.eastTranslation);
  field<QDoubleSpinBox>("doubleSpinBox_9")->setValue(f.northTranslation);
  field<QLineEdit>("mRotationLineEdit")->setText(KT::Widgets::formatDegreeText(f.rotationAngle, false, false));
  field<QDoubleSpinBox>("doubleSpinBox_11")->setValue(f.scale);
  field<QDoubleSpinBox>("doubleSpinBox_12")->setValue(f.northOrigin);
  field<QDoubleSpinBox>("doubleSpinBox_13")->setValue(f.eastOrigin);

  const HeightFitStruct& h = record.heightFit;
  field<QCheckBox>("checkBox_3")->setChecked(h.enabled);
  auto* method = field<QComboBox>("comboBox_4");
  // Takes off the 2 that getHeightFitData adds: type 5 selects index 3. Types below 2, such as the
  // 0 of a record without a fit, select the first method.
  const int methodIndex = h.fitType < 2 ? 0 : h.fitType - 2;
  // As for the mode above, an unchanged index sends no signal, so the coefficient rows are set
  // directly.
  if (method->currentIndex() == methodIndex) applyFittingMethod(methodIndex);
  method->setCurrentIndex(methodIndex);
  for (const keys::CoefficientKey& c : keys::kFitCoefficients)
    field<QDoubleSpinBox>(kEditFitRows[c.coefficient].field)->setValue(h.*(c.field));

  const PlaneGridStruct& g = record.planeGrid;
  field<QCheckBox>("checkBox_4")->setChecked(g.enabled);
  // The continent must be selected before the region: the change refills the region box through
  // onContinentChosen, and the region can only be found once it is listed. In the opposite order
  // the refill would discard it.
  editorSelectText(field<QComboBox>("comboBox_11"), g.continent);
  editorSelectText(field<QComboBox>("comboBox_10"), g.region);
  auto* gridType = field<QComboBox>("comboBox_5");
  if (gridType->currentIndex() == g.gridType) applyPlaneGridType(g.gridType);
  gridType->setCurrentIndex(g.gridType);

  field<QCheckBox>("checkBox_5")->setChecked(record.heightGrid.enabled);
  editorSelectText(field<QComboBox>("comboBox_12"), record.heightGrid.continent);
  editorSelectText(field<QComboBox>("comboBox_13"), record.heightGrid.region);
  field<QCheckBox>("checkBox_6")->setChecked(record.geoid.enabled);
  editorSelectText(field<QComboBox>("comboBox_15"), record.geoid.continent);
  editorSelectText(field<QComboBox>("comboBox_14"), record.geoid.region);

  QComboBox* single = field<QComboBox>("comboBox_9");
  QComboBox* nGrid = field<QComboBox>("comboBox");
  QComboBox* eGrid = field<QComboBox>("comboBox_6");
  QComboBox* elevation = field<QComboBox>("comboBox_8");
  QComboBox* geoid = field<QComboBox>("comboBox_7");
  // Emptied for disabled sections too, so no files of the record shown before remain.
  for (QComboBox* list : {single, nGrid, eGrid, elevation, geoid}) list->clear();
  // The lists are filled from the region stored in the record. Unlike after a refresh, the north
  // and east lists each get every file of the region, not only those with their own ending.
  if (g.enabled)
    for (QComboBox* list : {single, nGrid, eGrid}) list->addItems(gridFilesByRegion.value(g.region));
  if (record.heightGrid.enabled) elevation->addItems(gridFilesByRegion.value(record.heightGrid.region));
  if (record.geoid.enabled) geoid->addItems(gridFilesByRegion.value(record.geoid.region));
  // Only possible once the lists are filled. A stored file that its region does not list leaves
  // the box without a selection.
  editorSelectText(single, g.gridFile);
  editorSelectText(nGrid, g.nGridFile);
  editorSelectText(eGrid, g.eGridFile);
  editorSelectText(elevation, record.heightGrid.gridFile);
  editorSelectText(geoid, record.geoid.gridFile);
}

// ----------------------------------------------------------------- saving

void RtkCoordinateConversionParamWidget::collectCoordinateParam() {
  // Reads the form afresh instead of reusing the record built for the comparison. The name is not
  // set here, so it has to be taken from the name field separately.
  CoordinateSystemParam record;
  record.setEllipsoid(getEllipsoidData());
  record.setProjection(getProjectionData());
  record.setSevenParams(getSevenParamsData());
  record.setFourParams(getFourParamsData());
  record.setHeightFit(getHeightFitData());
  record.setPlaneGrid(getPlaneGridData());
  record.setHeightGrid(getHeightGridData());
  record.setGeoid(getGeoidData());
  // The JSON object is the result the editor leaves behind for whoever handles finished().
  storedParam = record.toJson();
}

// Replaces only the kept result; neither the form nor currentParam changes.
void RtkCoordinateConversionParamWidget::setCoordinateParam(const QJsonObject& object) { storedParam = object; }

bool RtkCoordinateConversionParamWidget::checkParam() const { return true; }

void RtkCoordinateConversionParamWidget::slotUIButtonOk() {
  // Trimmed only to see whether anything was entered; the lookups below use the name with its
  // blanks.
  const QString name = form->lineEdit->text();
  const QString errorTitle = QCoreApplication::translate("MainWindowUI", "Error");
  if (name.trimmed().isEmpty()) {
    FramelessMessageBox::critical(editorMessageParent(), errorTitle, trEditor("Please enter a custom coordinate system name."),
                                  QMessageBox::Ok);
    return;
  }
  // Cleared before the checks, so each early return below leaves an empty result and the editor
  // open.
  storedParam = QJsonObject();
  // The checks for a name in use run only if the form differs from the record it was loaded with.
  if (!isSameAsStored(currentParam)) {
    if (!database.isOpen()) return;
    QSqlQuery query(database);
    query.prepare(QString::fromLatin1(kEditorPresetQuery));
    query.bindValue(QStringLiteral(":targetName"), name);
    if (!query.exec()) {
      qDebug() << "Query execution error:" << query.lastError().text();
      return;
    }
    // The name of a preset in the database is refused outright, while a name in the history may be
    // overwritten after a question.
    if (query.next()) {
      FramelessMessageBox::critical(editorMessageParent(), errorTitle, trEditor("The name already exists, please try again."),
                                    QMessageBox::Ok);
      qDebug() << "Found record: " << query.value(0).toString();
      return;
    }
    // For a new name this lookup finds nothing and logs the history's warning, which is the normal
    // course here. An empty object means the name is free.
    if (!JsonHistoryManager::instance().findParameterByName(name).isEmpty()) {
      const auto answer = FramelessMessageBox::warning(
          editorMessageParent(), trEditor("Warning"), trEditor("The coordinate name already exists, do you want to overwrite it?"),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
      if (answer == QMessageBox::No) return;
    }
  }
  // The result has to be complete before finished() is sent, because receivers may read it at
  // once. The code sent is 1 for OK and 0 for Cancel.
  collectCoordinateParam();
  hide();
  Q_EMIT finished(1);
}

// Does not touch the kept result, so receivers should go by the code 0 and not by the contents of
// storedParam.
void RtkCoordinateConversionParamWidget::slotUIButtonCancel() {
  hide();
  Q_EMIT finished(0);
}
