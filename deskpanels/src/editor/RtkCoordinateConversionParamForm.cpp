/*
 * Builds the coordinate conversion form from constant tables: a table describes the input rows of
 * one page, and addRows turns it into captions and controls in a grid. setupUi lays out the name
 * field and the tab widget, fills two fixed pages and six with a Use box, then finds some controls
 * again by object name and chains the keyboard focus. Object names tie these steps together, so a
 * control renamed in a table must also be renamed in the lookups and the focus list. Pages must
 * become tabs before the lookups, which search below the content widget. No signals are connected
 * here.
 */
#include "editor/RtkCoordinateConversionParamForm.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>

#include <initializer_list>
#include <vector>

#include "ktwidgets/NexorimToolButton.h"
#include "ktwidgets/QCustomTabWidget.h"

namespace {

// The context is part of the key for each translation. A text with no entry under it comes back
// untranslated.
const char* const kContext = "RtkCoordinateConversionParamWidget";

QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// The kind decides which fields of a Row addRows reads: Spin takes the range and decimals, Combo
// the items, Angle the mask and text, and the File kinds the parts.
enum class Kind {
  Spin,
  Combo,
  Angle,
  FileFrame,    // frame: combo, separator, refresh button in a row (spacing 2)
  FileLayout,   // layout: combo, separator, refresh button in a row (spacing 16)
  FileColumns,  // combo, separator, refresh button in three columns
};

// The tables fill this aggregate by position, so a field inserted or moved in the middle shifts
// the values of the existing entries. New fields belong at the end, with a default.
struct Row {
  // Grid row, not the index in the table. Numbers may have gaps, such as 1 followed by 3 in
  // kEllipsoidRows.
  int row;
  const char* captionObject;
  const char* caption;
  // Object name of the control, or of the frame or layout that holds the parts in a file row.
  // FileColumns has no holder and passes an empty name.
  const char* control;
  Kind kind;
  double minimum = 0;
  double maximum = 0;
  int decimals = 0;
  const char* mask = nullptr;
  const char* text = nullptr;
  std::vector<const char*> items = {};
  int minimumWidth = 0;
  // File rows: the combo box, separator and refresh button.
  std::vector<const char*> parts = {};
  // Caption inside a frame of this name (the frame is shown and hidden whole).
  const char* captionFrame = nullptr;
  // Column 0 belongs to the caption. FileColumns ignores column and columnSpan and uses columns 1
  // to 3.
  int column = 1;
  int columnSpan = 1;
  // False shows the caption as written, without a translation lookup, as for the coefficients A to
  // F.
  bool translate = true;
};

// The number in the name counts the nines, so kBig10 is ten nines. They serve as spin box limits.
constexpr double kBig10 = 9999999999.0;
constexpr double kBig11 = 99999999999.0;
constexpr double kBig12 = 999999999999.0;
constexpr double kBig13 = 9999999999999.0;
// Serves longitudes as well as latitudes. A 0 in a Qt mask permits a digit without requiring it,
// and X requires some non-blank character, so the mask alone does not limit the last place to N,
// S, E or W.
const char* const kLatMask = "000:00:00.00000X";
const char* const kAngleMask = "000\u00B000'00.000\"";
// Has one digit before the decimal point where the mask has two places. The point aligns with the
// separator in the mask, which leaves the second place blank.
const char* const kAngleText = "000\u00B000'0.000\"";

// The tables hold source text and call no Qt function while they are initialised at program start.
// Translation happens in addRows, so a translator installed before the form is built takes effect.
// The width of 327 on the first two rows widens the whole control column.
const std::vector<Row> kEllipsoidRows{
    {0, "label_4", "Ellipsoid Name", "EllipsoidComboBox", Kind::Combo, 0, 0, 0, nullptr, nullptr, {}, 327},
    {1, "label_5", "a", "doubleSpinBox_15", Kind::Spin, -999999999.999999, 999999999.999999, 6, nullptr, nullptr, {}, 327},
    {3, "label_6", "1/f", "doubleSpinBox_16", Kind::Spin, -999999999.999999, 999999999.999999, 9},
    {4, "label_7", "Coord Axis", "comboBox_2", Kind::Combo, 0, 0, 0, nullptr, nullptr, {"North-East", "South-West"}},
};

// Several captions occur twice, with different controls and sometimes different ranges: "False
// Easting" is doubleSpinBox_34 in row 5, up to kBig12, and doubleSpinBox_17 in row 7, up to
// kBig11. The object name is what tells them apart. All rows are created, and none is hidden here.
const std::vector<Row> kProjectionRows{
    {0, "label_8", "Projection", "projectionComBobox", Kind::Combo},
    {2, "label_9", "Central Meridian", "lineEdit_4", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000E"},
    {3, "label_10", "Origin Latitude", "lineEdit_5", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000N"},
    {4, "label_72", "Origin Latitude", "lineEdit_2", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000N"},
    {5, "label_63", "False Easting", "doubleSpinBox_34", Kind::Spin, -kBig11, kBig12, 12},
    {6, "label_64", "False Northing", "doubleSpinBox_35", Kind::Spin, -kBig11, kBig12, 12},
    {7, "label_11", "False Easting", "doubleSpinBox_17", Kind::Spin, -kBig11, kBig11, 12},
    {9, "label_12", "False Northing", "doubleSpinBox_18", Kind::Spin, -kBig11, kBig11, 12},
    {10, "label_65", "Projection Scale", "doubleSpinBox_36", Kind::Spin, -kBig10, kBig10, 12},
    {11, "label_13", "Projection Scale", "doubleSpinBox_19", Kind::Spin, -kBig11, kBig12, 12},
    {12, "label_14", "Projection Height", "doubleSpinBox_20", Kind::Spin, -kBig10, kBig11, 12},
    {13, "label_3", "Average Latitude", "lineEdit_14", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000N"},
    {14, "label_16", "FirstLatitude", "lineEdit_15", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000N"},
    {15, "label_57", "SecondLatitude", "lineEdit_16", Kind::Angle, 0, 0, 0, kLatMask, "000:00:00.00000N"},
    {16, "label_58", "Hemisphere", "upsPaojectionComBobox", Kind::Combo, 0, 0, 0, nullptr, nullptr, {"Southern Hemisphere", "Northern Hemisphere"}},
    {17, "label_59", "Azimuth", "lineEdit_18", Kind::Angle, 0, 0, 0, kAngleMask, kAngleText},
    {18, "label_60", "Rect Grid Ang", "lineEdit_19", Kind::Angle, 0, 0, 0, kAngleMask, kAngleText},
};

// Values are entered in the units of the captions, and no conversion takes place here. The upper
// limit is kBig13, but the lower one is -kBig10.
const std::vector<Row> kSevenRows{
    {0, "label_18", "\u0394x", "doubleSpinBox", Kind::Spin, -kBig10, kBig13, 12},
    {1, "label_19", "\u0394y", "doubleSpinBox_2", Kind::Spin, -kBig10, kBig13, 12},
    {2, "label_20", "\u0394z", "doubleSpinBox_3", Kind::Spin, -kBig10, kBig13, 12},
    {3, "label_21", "\u0394\u03B1(s)", "doubleSpinBox_4", Kind::Spin, -kBig10, kBig13, 12},
    {4, "label_22", "\u0394\u03B2(s)", "doubleSpinBox_5", Kind::Spin, -kBig10, kBig13, 12},
    {5, "label_23", "\u0394\u03B3(s)", "doubleSpinBox_6", Kind::Spin, -kBig10, kBig13, 12},
    {6, "label_24", "Scale(ppm)", "doubleSpinBox_7", Kind::Spin, -kBig10, kBig13, 12},
};

// In the rotation mask, ";0" makes 0 the blank character, so the text "::." appears as
// 000:00:00.00000. QLineEdit::text() leaves blanks out and returns "::." for the untouched field,
// while displayText() keeps the zeros. The scale starts at 0 and takes no negative value, unlike
// the one in kSevenRows.
const std::vector<Row> kFourRows{
    {0, "label_26", "Plane Correction Model", "comboBox_3", Kind::Combo, 0, 0, 0, nullptr, nullptr, {"TGO Horizontal", "Four Parameters"}},
    {1, "label_27", "False-Northing", "doubleSpinBox_8", Kind::Spin, -kBig10, kBig10, 12},
    {2, "label_28", "False-Easting", "doubleSpinBox_9", Kind::Spin, -kBig10, kBig10, 12},
    {3, "label_29", "Rotation", "mRotationLineEdit", Kind::Angle, 0, 0, 0, "000:00:00.00000;0", "::."},
    {4, "label_30", "Scale(ppm)", "doubleSpinBox_11", Kind::Spin, 0, kBig10, 12},
    {5, "label_31", "North Origin", "doubleSpinBox_12", Kind::Spin, -kBig10, kBig10, 12},
    {6, "label_32", "East Origin", "doubleSpinBox_13", Kind::Spin, -kBig10, kBig10, 12},
};

// Gives the fitting rows one shared range, -kBig10 to kBig10, with 12 decimals.
Row fit(int row, const char* label, const char* caption, const char* control, bool translate = true) {
  Row r{row, label, caption, control, Kind::Spin, -kBig10, kBig10, 12};
  r.translate = translate;
  return r;
}

// Control numbers do not follow the letters: C is doubleSpinBox_23 and D is doubleSpinBox_22. Go
// by the table when reading or writing a coefficient.
std::vector<Row> fittingRows() {
  std::vector<Row> rows{
      {0, "label_34", "Fitting Method", "comboBox_4", Kind::Combo, 0, 0, 0, nullptr, nullptr, {"Single Benchmark", "Plane Fitting", "Surface Fitting", "TGO Vertical"}},
      fit(1, "label_35", "A", "doubleSpinBox_14", false),
      fit(2, "label_41", "B", "doubleSpinBox_21", false),
      fit(3, "label_42", "C", "doubleSpinBox_23", false),
      fit(4, "label_43", "D", "doubleSpinBox_22", false),
      fit(5, "label_45", "E", "doubleSpinBox_24", false),
      fit(6, "label_44", "F", "doubleSpinBox_25", false),
      fit(7, "label_47", "North Origin", "doubleSpinBox_26"),
      fit(8, "label_46", "East Origin", "doubleSpinBox_27"),
      fit(10, "label_54", "North Slope (ppm)", "doubleSpinBox_28"),
      fit(11, "label_53", "East Slope (ppm)", "doubleSpinBox_29"),
      fit(12, "label_50", "\u0394H", "doubleSpinBox_30"),
  };
  // These are vector indices, not grid rows. Grid row 9 is unused, so index 9 is "North Slope
  // (ppm)" in grid row 10 and index 10 is "East Slope (ppm)" in row 11. An entry added above them
  // means adjusting both indices.
  rows[9].captionFrame = "ppm1";
  rows[10].captionFrame = "ppm2";
  return rows;
}

// The parts must be exactly three names in the order combo box, separator, button, because addRows
// reads indices 0 to 2 without checking the size.
Row fileRow(int row, const char* label, const char* caption, const char* holder, Kind kind,
            std::vector<const char*> parts, int column = 1) {
  Row r{row, label, caption, holder, kind};
  r.parts = parts;
  r.column = column;
  return r;
}

Row combo(int row, const char* label, const char* caption, const char* control,
          std::vector<const char*> items = {}, int column = 1, int span = 1) {
  Row r{row, label, caption, control, Kind::Combo};
  r.items = items;
  r.column = column;
  r.columnSpan = span;
  return r;
}

// The three file rows use frames, so hiding TypeFrame, NTypeFrame or ETypeFrame takes its combo
// box, separator and button along. The caption is a separate label in column 0 and has to be
// hidden on its own.
const std::vector<Row> kPlaneGridRows{
    combo(0, "label_66", "Continent", "comboBox_11"),
    combo(1, "label_67", "Region", "comboBox_10"),
    combo(2, "label_37", "Grid Type", "comboBox_5", {"default", "N Grid & E Grid"}),
    fileRow(3, "label_49", "List", "TypeFrame", Kind::FileFrame, {"comboBox_9", "line_5", "toolButton_5"}),
    fileRow(4, "label_38", "N Grid", "NTypeFrame", Kind::FileFrame, {"comboBox", "line_3", "toolButton"}),
    fileRow(5, "label_15", "E Grid", "ETypeFrame", Kind::FileFrame, {"comboBox_6", "line_4", "toolButton_2"}),
};

const std::vector<Row> kElevationGridRows{
    combo(0, "label_68", "Continent", "comboBox_12", {}, 2),
    combo(1, "label_69", "Region", "comboBox_13", {}, 2),
    fileRow(2, "label_52", "Type", "horizontalLayout_4", Kind::FileLayout, {"comboBox_8", "line_2", "toolButton_4"}, 2),
};

// The upper combo boxes span three columns to match the file row, whose combo box, separator and
// button sit in columns 1, 2 and 3.
const std::vector<Row> kGeoidRows{
    combo(0, "label_70", "Continent", "comboBox_15", {}, 1, 3),
    combo(1, "label_71", "Region", "comboBox_14", {}, 1, 3),
    fileRow(2, "label_40", "Type", "", Kind::FileColumns, {"comboBox_7", "line", "toolButton_3"}),
};

// Equal minimum and maximum fix the height and leave the width to the layout.
void fixHeight(QWidget* w, int height = 32) {
  w->setMinimumHeight(height);
  w->setMaximumHeight(height);
}

QComboBox* makeCombo(QWidget* parent, const char* name, const std::vector<const char*>& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // The text of an item depends on the language, but its index does not, so the index is the
  // stable way to identify a choice.
  for (const char* item : items) box->addItem(tr(item));
  fixHeight(box);
  return box;
}

QFrame* makeSeparator(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

NexorimToolButton* makeRefresh(QWidget* parent, const char* name) {
  auto* button = new NexorimToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  return button;
}

// Collects the refresh buttons over all pages in the order of creation: toolButton_5, toolButton,
// toolButton_2, toolButton_4, toolButton_3. That becomes the order of refreshButtons, so
// reordering pages or file rows changes what an index means.
struct Built {
  QList<NexorimToolButton*> refresh;
};

// Puts the rows into the grid of the parent.
void addRows(QWidget* parent, QGridLayout* grid, const std::vector<Row>& rows, Built& built) {
  // The parent should be the widget that carries the grid. Controls become its children, so hiding
  // it hides the rows with it.
  for (const Row& r : rows) {
    auto* caption = new QLabel(parent);
    caption->setObjectName(QString::fromLatin1(r.captionObject));
    caption->setText(r.translate ? tr(r.caption) : QString::fromUtf8(r.caption));
    // The frame wraps the caption alone. The control of the same row still goes straight into the
    // grid and does not vanish with the frame.
    if (r.captionFrame != nullptr) {
      auto* frame = new QFrame(parent);
      frame->setObjectName(QString::fromLatin1(r.captionFrame));
      auto* box = new QHBoxLayout(frame);
      box->setSpacing(0);
      box->setContentsMargins(0, 0, 0, 0);
      caption->setParent(frame);
      box->addWidget(caption);
      grid->addWidget(frame, r.row, 0);
    } else {
      grid->addWidget(caption, r.row, 0);
    }
    // Stays null for FileLayout and FileColumns, which place their own parts. The other kinds
    // leave their widget here for the shared placement after the switch.
    QWidget* control = nullptr;
    switch (r.kind) {
      case Kind::Spin: {
        auto* spin = new QDoubleSpinBox(parent);
        spin->setObjectName(QString::fromLatin1(r.control));
        // setRange rounds its limits to the decimals in force. With 6 already set, a limit of
        // 999999999.999999 keeps its digits, where the default of 2 would round it to 1000000000.
        spin->setDecimals(r.decimals);
        spin->setRange(r.minimum, r.maximum);
        spin->setValue(0);
        fixHeight(spin);
        control = spin;
        break;
      }
      case Kind::Combo:
        control = makeCombo(parent, r.control, r.items);
        break;
      case Kind::Angle: {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QString::fromLatin1(r.control));
        // With the mask in place, setText sorts the characters into its positions and uses the
        // separators to align the groups.
        edit->setInputMask(QString::fromUtf8(r.mask));
        edit->setText(QString::fromUtf8(r.text));
        fixHeight(edit);
        control = edit;
        break;
      }
      case Kind::FileFrame: {
        auto* frame = new QFrame(parent);
        frame->setObjectName(QString::fromLatin1(r.control));
        auto* box = new QHBoxLayout(frame);
        box->setSpacing(2);
        box->setContentsMargins(0, 0, 0, 0);
        const std::vector<const char*>& part = r.parts;
        // The parts are created as children of the frame, not of the parent, so that they are
        // shown and hidden with it.
        box->addWidget(makeCombo(frame, part[0], {}));
        box->addWidget(makeSeparator(frame, part[1]));
        built.refresh << makeRefresh(frame, part[2]);
        box->addWidget(built.refresh.back());
        control = frame;
        break;
      }
      case Kind::FileLayout: {
        // Has no parent until addLayout hands it to the grid. A layout is not a widget, so there
        // is no single holder to hide: the three parts are direct children of the parent and must
        // be hidden one by one.
        auto* box = new QHBoxLayout();
        box->setObjectName(QString::fromLatin1(r.control));
        box->setSpacing(16);
        const std::vector<const char*>& part = r.parts;
        box->addWidget(makeCombo(parent, part[0], {}));
        box->addWidget(makeSeparator(parent, part[1]));
        built.refresh << makeRefresh(parent, part[2]);
        box->addWidget(built.refresh.back());
        grid->addLayout(box, r.row, r.column, 1, r.columnSpan);
        break;
      }
      case Kind::FileColumns: {
        const std::vector<const char*>& part = r.parts;
        grid->addWidget(makeCombo(parent, part[0], {}), r.row, 1);
        grid->addWidget(makeSeparator(parent, part[1]), r.row, 2);
        built.refresh << makeRefresh(parent, part[2]);
        grid->addWidget(built.refresh.back(), r.row, 3);
        break;
      }
    }
    if (control == nullptr) continue;
    // Zero means no minimum of its own. File rows without a frame have already left the loop and
    // ignore this field.
    if (r.minimumWidth > 0) control->setMinimumWidth(r.minimumWidth);
    grid->addWidget(control, r.row, r.column, 1, r.columnSpan);
  }
}

QGridLayout* pageGrid(QWidget* page, bool defaultBottom) {
  auto* grid = new QGridLayout(page);
  grid->setSpacing(16);
  // With defaultBottom the margin comes from the widget style and can differ between platforms.
  // Otherwise it is 24.
  const int bottom = defaultBottom ? page->style()->pixelMetric(QStyle::PM_LayoutBottomMargin) : 24;
  grid->setContentsMargins(16, 16, 16, bottom);
  return grid;
}

// Describes one page with a Use box above a section of rows.
struct CorrectionPage {
  const char* page;
  const char* tab;
  const char* checkBox;
  const char* content;
  bool contentIsFrame;
  // Left, top, right, bottom, in the order setContentsMargins expects.
  int margins[4];
  // Not owned. The vector must outlive the loop in setupUi, which static storage ensures for the
  // tables used there.
  const std::vector<Row>* rows;
  bool defaultBottom;
};

}  // namespace

// Call it once per form object: useBoxes and useContents are appended to without being cleared,
// and a widget that already has a layout does not take a second one. The widgets belong to content
// through Qt's parent chain, so the member pointers are valid only while it lives.
void RtkCoordinateConversionParamForm::setupUi(QWidget* content) {
  // A name the caller has already set is kept.
  if (content->objectName().isEmpty()) content->setObjectName(QStringLiteral("RtkCoordinateConversionParamWidget"));
  content->resize(820, 651);
  content->setMinimumSize(820, 651);
  // 16777215 is Qt's largest widget size, so the width is in effect unlimited while the height
  // stops at 916.
  content->setMaximumSize(16777215, 916);
  // Without a selector the rule also reaches the child widgets. The separator and the tab widget
  // set their own style sheets to differ from it.
  content->setStyleSheet(QStringLiteral("background-color: #363636; "));
  content->setWindowTitle(tr("Dialog"));

  auto* outer = new QGridLayout(content);
  outer->setObjectName(QStringLiteral("gridLayout"));
  outer->setSpacing(16);
  outer->setContentsMargins(16, 16, 16, 24);

  auto* nameLabel = new QLabel(content);
  nameLabel->setObjectName(QStringLiteral("label"));
  nameLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  nameLabel->setText(tr("Coordinate system name"));
  outer->addWidget(nameLabel, 0, 0);
  lineEdit = new QLineEdit(content);
  lineEdit->setObjectName(QStringLiteral("lineEdit"));
  lineEdit->setMinimumSize(527, 36);
  lineEdit->setMaximumHeight(36);
  outer->addWidget(lineEdit, 0, 1);

  auto* inner = new QGridLayout();
  inner->setObjectName(QStringLiteral("gridLayout_2"));
  inner->setHorizontalSpacing(0);
  inner->setVerticalSpacing(6);
  auto* separator = new QLabel(content);
  separator->setObjectName(QStringLiteral("label_2"));
  separator->setMinimumHeight(2);
  separator->setMaximumHeight(2);
  separator->setStyleSheet(QStringLiteral("background: #585858;"));
  inner->addWidget(separator, 0, 0, 1, 2);

  tabWidget = new KT::Widgets::QCustomTabWidget(content);
  tabWidget->setObjectName(QStringLiteral("tabWidget"));
  tabWidget->setTabPosition(QTabWidget::West);
  tabWidget->setTabShape(QTabWidget::Rounded);
  tabWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tabWidget->setMinimumHeight(549);
  tabWidget->setStyleSheet(
      QStringLiteral("QTabWidget::pane { background-color: #363636;border-left: 1px solid #FFFFFF; }\n"
                     "QTabBar::tab {background-color: #363636;padding: 26px 13px 26px 13px;}\n"
                     "QTabBar::tab:selected { background-color: #505050; }"));
  inner->addWidget(tabWidget, 1, 1);
  outer->addLayout(inner, 1, 0, 1, 2);

  // One collector serves all pages, so the buttons end up in a single list.
  Built built;
  // Pages 0 and 1: always shown.
  {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("EllipsoidWidget"));
    auto* grid = pageGrid(page, false);
    addRows(page, grid, kEllipsoidRows, built);
    // Sits below the last row and absorbs spare height, which keeps the rows together at the top.
    // A row added to the table at 5 or beyond needs the spacer moved down.
    grid->addItem(new QSpacerItem(20, 364, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 1);
    tabWidget->addTab(page, tr("Ellipsoid"));
  }
  {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("ProjectionWidget"));
    auto* grid = pageGrid(page, false);
    addRows(page, grid, kProjectionRows, built);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 19, 0, 1, 2);
    tabWidget->addTab(page, tr("Projection"));
  }
  // Static because pages stores its address. It is built on the first call and shared by later
  // forms.
  static const std::vector<Row> kFittingRows = fittingRows();
  const CorrectionPage pages[] = {
      {"SevenParametersWidget", "Seven Parameters", "checkBox", "widget", false, {0, 0, 0, 1}, &kSevenRows, false},
      {"FourParametersWidget", "Four Parameters/TGO Horizontal", "checkBox_2", "widget_2", false, {0, 0, 0, 0}, &kFourRows, false},
      {"ElevationFittingWidget", "Elevation Fitting", "checkBox_3", "ElevationFittingCenterWidget", false, {0, 1, 0, 1}, &kFittingRows, true},
      {"PlaneGridWidget", "Plane Grid Model", "checkBox_4", "widget_3", false, {0, 0, 0, 0}, &kPlaneGridRows, false},
      {"ElevationGridWidget", "Elevation Grid Model", "checkBox_5", "widget_4", false, {0, 0, 0, 0}, &kElevationGridRows, true},
      {"GeoidWidget", "Geoid Model", "checkBox_6", "GeoidFrame", true, {0, 0, 0, 0}, &kGeoidRows, false},
  };
  // Starts at 2 because the two fixed pages come first. The labels become useLabel_2 to
  // useLabel_7, matching the tab indices.
  int pageNumber = 2;
  for (const CorrectionPage& p : pages) {
    auto* page = new QWidget();
    page->setObjectName(QString::fromLatin1(p.page));
    auto* grid = pageGrid(page, p.defaultBottom);
    auto* useLabel = new QLabel(page);
    useLabel->setObjectName(QStringLiteral("useLabel_%1").arg(pageNumber++));
    useLabel->setText(tr("Use"));
    grid->addWidget(useLabel, 0, 0);
    auto* box = new QCheckBox(page);
    box->setObjectName(QString::fromLatin1(p.checkBox));
    // Each correction starts switched on with its section visible. Unchecking the box has no
    // effect on the section by itself, since the two are not connected here.
    box->setChecked(true);
    grid->addWidget(box, 0, 1);
    QWidget* section = p.contentIsFrame ? new QFrame(page) : new QWidget(page);
    section->setObjectName(QString::fromLatin1(p.content));
    auto* sectionGrid = new QGridLayout(section);
    sectionGrid->setSpacing(16);
    sectionGrid->setContentsMargins(p.margins[0], p.margins[1], p.margins[2], p.margins[3]);
    // The rows go into the section, not the page, so the section can be hidden while the Use label
    // and its box stay visible.
    addRows(section, sectionGrid, *p.rows, built);
    grid->addWidget(section, 1, 0, 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 2);
    tabWidget->addTab(page, tr(p.tab));
    // Box and section share an index, which is the tab index minus 2: checkBox_4 and widget_3 are
    // at index 3, on tab 5.
    useBoxes << box;
    useContents << section;
  }
  tabWidget->setCurrentIndex(0);

  // findChild matches type and object name and returns null if nothing fits, so a mismatch with
  // the tables shows up as a null member, not as a build error.
  EllipsoidComboBox = content->findChild<QComboBox*>(QStringLiteral("EllipsoidComboBox"));
  projectionComBobox = content->findChild<QComboBox*>(QStringLiteral("projectionComBobox"));
  planeGridContinent = content->findChild<QComboBox*>(QStringLiteral("comboBox_11"));
  elevationGridContinent = content->findChild<QComboBox*>(QStringLiteral("comboBox_12"));
  geoidContinent = content->findChild<QComboBox*>(QStringLiteral("comboBox_15"));
  refreshButtons = built.refresh;

  // Keyboard focus: name, tabs, projection page, pages 2 to 7 (each box
  // first; the rotation field stays out), the ellipsoid page last.
  static const char* const kFocusOrder[] = {
      "lineEdit", "tabWidget", "projectionComBobox", "lineEdit_4", "lineEdit_5", "lineEdit_2", "doubleSpinBox_34",
      "doubleSpinBox_35", "doubleSpinBox_17", "doubleSpinBox_18", "doubleSpinBox_36", "doubleSpinBox_19",
      "doubleSpinBox_20", "lineEdit_14", "lineEdit_15", "lineEdit_16", "upsPaojectionComBobox", "lineEdit_18",
      "lineEdit_19", "checkBox", "doubleSpinBox", "doubleSpinBox_2", "doubleSpinBox_3", "doubleSpinBox_4",
      "doubleSpinBox_5", "doubleSpinBox_6", "doubleSpinBox_7", "checkBox_2", "comboBox_3", "doubleSpinBox_8",
      "doubleSpinBox_9", "doubleSpinBox_11", "doubleSpinBox_12", "doubleSpinBox_13", "checkBox_3", "comboBox_4",
      "doubleSpinBox_14", "doubleSpinBox_21", "doubleSpinBox_23", "doubleSpinBox_22", "doubleSpinBox_24",
      "doubleSpinBox_25", "doubleSpinBox_26", "doubleSpinBox_27", "doubleSpinBox_28", "doubleSpinBox_29",
      "doubleSpinBox_30", "checkBox_4", "comboBox_11", "comboBox_10", "comboBox_5", "comboBox_9", "toolButton_5",
      "comboBox", "toolButton", "comboBox_6", "toolButton_2", "checkBox_5", "comboBox_12", "comboBox_13",
      "comboBox_8", "toolButton_4", "checkBox_6", "comboBox_15", "comboBox_14", "comboBox_7", "toolButton_3",
      "doubleSpinBox_16", "EllipsoidComboBox", "doubleSpinBox_15", "comboBox_2"};
  // Links the widgets pairwise: setTabOrder(a, b) puts b right after a. Both must be in the same
  // window, which is why this runs after the pages have become tabs.
  QWidget* previous = nullptr;
  for (const char* name : kFocusOrder) {
    // Comparing with QLatin1String compares the characters. Two plain char pointers would compare
    // addresses.
    QWidget* w = name == QLatin1String("lineEdit") ? static_cast<QWidget*>(lineEdit)
                 : name == QLatin1String("tabWidget")
                     ? static_cast<QWidget*>(tabWidget)
                     : content->findChild<QWidget*>(QString::fromLatin1(name));
    // previous stays put when a name is not found, so the chain closes over the gap: without
    // lineEdit_2, lineEdit_5 would lead straight to doubleSpinBox_34.
    if (w == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}
