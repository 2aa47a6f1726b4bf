/*
 * Lets the user pick a target coordinate system, and optionally a coordinate file, and registers
 * the selected point cloud with them. The target list mirrors the history kept by
 * JsonHistoryManager: presets and custom systems pass through the parameter editor into the
 * history, and the list is then refilled from it. OK checks the form, captures its values on the
 * GUI thread and runs startCoordinateTransformation on a pool thread against a clone of the cloud.
 * The clone joins the project on success and is deleted otherwise, and the result code becomes a
 * message.
 */
#include "deskpanels/RtkCoordinateConversion.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMutex>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QtDebug>
#include <QtGui/QStandardItemModel>
#include <QtSql/QSqlError>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>
#include <new>

#include "ProjectModel.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "coordinates/DataFolder.h"
#include "coordinates/ParameterRecordReader.h"
#include "deskpanels/CRSItemDeleteDelegate.h"
#include "deskpanels/CoordinateSystemParam.h"
#include "deskpanels/JsonHistoryManager.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "deskpanels/PresetCoordinateSystemDlg.h"
#include "deskpanels/RtkCoordinateConversionParamWidget.h"
#include "deskutils/ICore.h"
#include "ktwidgets/FramelessFileDialog.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/FramelessWaitingDialog.h"
#include "ktwidgets/NexorimToolButton.h"
#include "presets/ContinentCatalogue.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

namespace KT::Widgets {

namespace {

// These contexts are lookup keys into the translation files; a changed spelling would make the
// texts fall back to the untranslated source.
const char kFormContext[] = "RtkCoordinateConversion";
const char kPrivateContext[] = "KT::Widgets::RtkCoordinateConversionPrivate";

QString trForm(const char* text) { return QCoreApplication::translate(kFormContext, text); }
QString trRegistration(const char* text) { return QCoreApplication::translate(kPrivateContext, text); }

const char kToolButtonStyle[] =
    "QToolButton{color:#FFFFFF;background-color:#3B3B3B;border:none;}"
    "QToolButton:hover{background-color:#545454;}"
    "QToolButton:checked,QToolButton:pressed,QToolButton[selected=\"true\"]{background-color:#5A5A5A;}"
    "QToolButton:disabled{background-color:#3B3B3B;border:none;}";
const char kBrowserButtonStyle[] =
    "QToolButton{color:#FFFFFF;background-color:#555555;border:none;}"
    "QToolButton:hover{background-color:#545454;}"
    "QToolButton:checked,QToolButton:pressed,QToolButton[selected=\"true\"]{background-color:#5A5A5A;}"
    "QToolButton:disabled{background-color:#3B3B3B;border:none;}";
const char kLineEditNormal[] =
    "border:1px solid #989898;background-color:#363636;color: #ffffff;border-radius: 2px;padding-left:12px;";
const char kLineEditError[] =
    "border:1px solid #ff0000;background-color:#363636;color: #ffffff;border-radius: 2px;padding-left:12px;";

// The registration job's test seam, read by the job's thread.
QMutex jobHookMutex;
// The function-local static is built on first use. The reference is handed out unguarded, so
// callers hold jobHookMutex while they read or assign through it.
std::function<void()>& jobHook() {
  static std::function<void()> hook;
  return hook;
}

// Null when there is no project model; the message boxes that use it then have no parent.
QWidget* hostMainWindow() {
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  return model != nullptr ? model->getMainWindow() : nullptr;
}

NexorimToolButton* makeToolButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new NexorimToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  button->setFixedSize(32, 32);
  button->setCheckable(false);
  button->setAutoRepeat(false);
  button->setAutoExclusive(false);
  button->setAutoRaise(true);
  button->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
  return button;
}

// The form on the content widget.
RtkCoordinateConversionPrivate::Form* setUpForm(QWidget* content) {
  // The widgets are created with the content widget as parent, so Qt deletes them with it. The
  // Form that holds the pointers comes from a plain new and passes to the caller.
  auto* ui = new RtkCoordinateConversionPrivate::Form;
  // A name already given by the host is kept, so its lookups and style rules still match.
  if (content->objectName().isEmpty()) content->setObjectName(QStringLiteral("RtkCoordinateConversion"));
  content->resize(477, 166);
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  content->setContextMenuPolicy(Qt::NoContextMenu);
  content->setStyleSheet(QStringLiteral("background-color:#363636"));

  ui->verticalLayout = new QVBoxLayout(content);
  ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  ui->verticalLayout->setSpacing(16);
  ui->verticalLayout->setContentsMargins(16, 16, 16, 24);

  // Created without a parent; addLayout further down hands the inner layouts to the outer one.
  ui->gridLayout_2 = new QGridLayout();
  ui->gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  ui->gridLayout_2->setHorizontalSpacing(16);
  ui->label = new QLabel(trForm("Target coordinate system"), content);
  ui->label->setObjectName(QStringLiteral("label"));
  ui->gridLayout_2->addWidget(ui->label, 0, 0);
  ui->comboBox = new QComboBox(content);
  ui->comboBox->setObjectName(QStringLiteral("comboBox"));
  ui->comboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ui->comboBox->setMinimumSize(308, 32);
  ui->comboBox->setMaximumHeight(32);
  ui->gridLayout_2->addWidget(ui->comboBox, 1, 0);

  ui->horizontalLayout = new QHBoxLayout();
  ui->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  ui->horizontalLayout->setSpacing(6);
  ui->detailsButton = makeToolButton(content, "detailsButton", QString());
  ui->line = new QFrame(content);
  ui->line->setObjectName(QStringLiteral("line"));
  ui->line->setFrameShape(QFrame::VLine);
  ui->line->setFrameShadow(QFrame::Sunken);
  ui->editButton = makeToolButton(content, "editButton", trForm("Predefined"));
  ui->editButton->setIcon(QIcon(QStringLiteral(":/QL_images/icontheme/QL_images/icontheme/rtkedit_normal.png")));
  ui->editButton->setIconSize(QSize(20, 20));
  ui->customButton = makeToolButton(content, "customButton", trForm("Custom"));
  ui->customButton->setIcon(QIcon(QStringLiteral(":/QL_images/icontheme/QL_images/icontheme/rtkcustrtkom_normal.png")));
  ui->customButton->setIconSize(QSize(20, 20));
  ui->horizontalLayout->addWidget(ui->detailsButton);
  ui->horizontalLayout->addWidget(ui->line);
  ui->horizontalLayout->addWidget(ui->editButton);
  ui->horizontalLayout->addWidget(ui->customButton);
  ui->gridLayout_2->addLayout(ui->horizontalLayout, 1, 1);
  ui->verticalLayout->addLayout(ui->gridLayout_2);

  ui->gridLayout = new QGridLayout();
  ui->gridLayout->setObjectName(QStringLiteral("gridLayout"));
  ui->gridLayout->setHorizontalSpacing(16);
  ui->ppkFileEnable = new QCheckBox(trForm("Coordinate file"), content);
  ui->ppkFileEnable->setObjectName(QStringLiteral("ppkFileEnable"));
  ui->ppkFileEnable->setChecked(false);
  ui->gridLayout->addWidget(ui->ppkFileEnable, 0, 0);
  ui->lineEdit = new QLineEdit(content);
  ui->lineEdit->setObjectName(QStringLiteral("lineEdit"));
  ui->lineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ui->lineEdit->setMinimumSize(308, 32);
  ui->lineEdit->setMaximumHeight(32);
  ui->lineEdit->setStyleSheet(QString::fromLatin1(kLineEditNormal));
  ui->gridLayout->addWidget(ui->lineEdit, 1, 0);
  ui->browserButton = new QToolButton(content);
  ui->browserButton->setObjectName(QStringLiteral("browserButton"));
  ui->browserButton->setText(trForm("Browse"));
  ui->browserButton->setMinimumSize(119, 32);
  ui->browserButton->setMaximumHeight(32);
  ui->browserButton->setStyleSheet(QString::fromLatin1(kBrowserButtonStyle));
  ui->gridLayout->addWidget(ui->browserButton, 1, 1);
  ui->verticalLayout->addLayout(ui->gridLayout);
  return ui;
}

}  // namespace

// An empty function switches the hook off, since the job tests it before calling. The lock is
// needed because a job may be copying the hook on another thread.
void RtkCoordinateConversionPrivate::setRegistrationJobHookForTesting(std::function<void()> hook) {
  QMutexLocker lock(&jobHookMutex);
  jobHook() = std::move(hook);
}

// --- RtkCoordinateConversion ---

RtkCoordinateConversion::RtkCoordinateConversion(QWidget* parent, Qt::WindowFlags /*flags*/)
    : NexorimFramelessDialog(parent), d(new RtkCoordinateConversionPrivate(this)) {
  // The order matters: creatDialog sets the form, the database and the editor, and
  // connectReactions decides by them which signals to connect. The region map is requested last
  // and arrives later.
  d->creatDialog();
  d->connectReactions();
  d->readAllDataToUI();
}

RtkCoordinateConversion::~RtkCoordinateConversion() {
  // The history is written to its store here, so entries added, reordered or deleted while the
  // dialog lived are saved however it was closed.
  JsonHistoryManager::instance().save();
  delete d;
  d = nullptr;
}

// The path counts when the file box is ticked, and a bad one turns the line edit red until its
// text changes. A dialog without an editor skips the parameter check.
bool RtkCoordinateConversion::checkUi() {
  RtkCoordinateConversionPrivate::Form* ui = d->form;
  if (ui->ppkFileEnable->isChecked()) {
    const QString path = ui->lineEdit->text();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
      setLineEditStyle(ui->lineEdit, false);
      return false;
    }
  }
  if (ui->comboBox->currentText().isEmpty()) return false;
  return d->editor == nullptr || d->editor->checkParam();
}

// Codes outside -1 to -4 return without a message. That covers 1 for success and also 0, which is
// why runRegistration turns 0 into -2 before calling.
void RtkCoordinateConversion::checkResultErrors(int code) {
  const char* text = nullptr;
  switch (code) {
    case -1:
      text = QT_TR_NOOP("The network connection has timed out, please check the network and try again.");
      break;
    case -2:
      text = QT_TR_NOOP("Registration failed. Ensure that the data selected is correct.");
      break;
    case -3:
      text = QT_TR_NOOP("The point cloud data has been registered already.");
      break;
    case -4:
      text = QT_TR_NOOP("The RTK parameter is empty, please set the parameter.");
      break;
    default:
      return;
  }
  FramelessMessageBox::critical(this, tr("Error"), tr(text), QMessageBox::Ok);
}

// An unticked box gives an empty string even when the line edit still holds a path.
QString RtkCoordinateConversion::getPPkFilePath() const {
  return d->form->ppkFileEnable->isChecked() ? d->form->lineEdit->text() : QString();
}

void RtkCoordinateConversion::setLineEditStyle(QLineEdit* edit, bool valid) {
  if (edit == nullptr) return;
  edit->setStyleSheet(QString::fromLatin1(valid ? kLineEditNormal : kLineEditError));
}

void RtkCoordinateConversion::setSettingDialogPtr(MappingAdvanecdSettingDialog* dialog) {
  d->replaceSettingDialog(dialog);
}

// Drops the form's outer margins of 16 and 24 pixels, so the content can sit inside another
// widget's layout. The change stays on the form after the call.
QWidget* RtkCoordinateConversion::getCenterWidget() {
  QWidget* content = getContentHolder();
  if (content->layout() != nullptr) content->layout()->setContentsMargins(0, 0, 0, 0);
  return content;
}

// Runs in the caller's thread and blocks it until the result is there. Unlike the OK button it
// makes no clone and shows no waiting dialog or message; the caller gets the bare code and chooses
// the target.
int RtkCoordinateConversion::startCoordinateTr(vkHObject* source, vkHObject* target) {
  return d->startCoordinateTransformation(source, target, d->captureValues());
}

int RtkCoordinateConversion::rtkCoordinateResult(vkHObject* source, vkHObject* target) {
  return startCoordinateTr(source, target);
}

void RtkCoordinateConversion::slotUIButtonOk() { d->runRegistration(); }

// --- The private part's dialog side ---

void RtkCoordinateConversionPrivate::creatDialog() {
  form = setUpForm(owner->getContentHolder());
  owner->setWindowTitle(QCoreApplication::translate("MainWindowUI", "RTK-Based Registration"));

  // Without the coordinate database the dialog stays a bare form: no
  // Advanced Settings button, no editor, an empty list.
  if (!database.isOpen()) {
    const QString folder = algorithmConfigurationFolder();
    qDebug() << "Available drivers:" << QSqlDatabase::drivers();
    const QString file = folder + QStringLiteral("/QLXCoordinate.db");
    if (!QFileInfo(file).isFile()) {
      qDebug() << "dbfile not find!";
      form->lineEdit->setEnabled(false);
      form->browserButton->setEnabled(false);
      form->customButton->setEnabled(false);
      form->detailsButton->setEnabled(false);
      owner->getOKButton()->setEnabled(false);
      return;
    }
    // A default connection left by an earlier dialog is taken again rather
    // than replaced (Qt would warn and drop it); one open on the same file
    // is shared.
    const QString defaultName = QString::fromLatin1(QSqlDatabase::defaultConnection);
    // The false keeps Qt from opening the connection during the lookup, so its driver and file can
    // be checked first.
    if (QSqlDatabase::contains(defaultName)) database = QSqlDatabase::database(defaultName, false);
    // A closed SQLite connection can be pointed at this file, and one open on this very file can
    // be shared. One with another driver, or open on another file, is replaced by addDatabase
    // under the default name.
    const bool reusable = database.isValid() && database.driverName() == QStringLiteral("QSQLITE") &&
                          (!database.isOpen() || database.databaseName() == file);
    if (!reusable) database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // The file name takes effect at the next open, so it is set while the connection is still
    // closed.
    if (!database.isOpen()) database.setDatabaseName(file);
    if (!database.isOpen() && !database.open()) {
      FramelessMessageBox::critical(hostMainWindow(), trRegistration("Error"),
                                    trRegistration("The system file is damaged and the reprojection function cannot "
                                                   "be used. Please reinstall the software or contact FAE support for "
                                                   "resolution."),
                                    QMessageBox::Ok);
      qDebug() << "Database error: " << database.lastError().text();
      form->lineEdit->setEnabled(false);
      form->browserButton->setEnabled(false);
      form->customButton->setEnabled(false);
      form->detailsButton->setEnabled(false);
      owner->getOKButton()->setEnabled(false);
      return;
    }
  }

  advancedSettingsButton = new QPushButton(trRegistration("Advanced Settings"), owner);
  advancedSettingsButton->setObjectName(QStringLiteral("advancedSettingsButton"));
  // Position 0 puts the button ahead of those already in the bottom row, and its expanding width
  // pushes them to the other side.
  owner->bottomLayout()->insertWidget(0, advancedSettingsButton);
  advancedSettingsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  advancedSettingsButton->setStyleSheet(
      QStringLiteral("background-color:rgb(43, 43,43);color:#FFC804;border:0px;text-align: left;"));

  form->detailsButton->setIconPixmap(QStringLiteral("details_normal"), QStringLiteral("details_clicked"),
                                     QStringLiteral("details_disable"));
  form->editButton->setIconPixmap(QStringLiteral("rtkedit_normal"), QStringLiteral("rtkedit_clicked"),
                                  QStringLiteral("rtkedit_disable"));
  form->customButton->setIconPixmap(QStringLiteral("rtkcustom_normal"), QStringLiteral("rtkcustom_clicked"),
                                    QStringLiteral("rtkcustom_disable"));
  for (QToolButton* button : {static_cast<QToolButton*>(form->detailsButton), static_cast<QToolButton*>(form->editButton),
                              static_cast<QToolButton*>(form->customButton)})
    button->setIconSize(QSize(22, 22));

  const bool fileChosen = form->ppkFileEnable->isChecked();
  form->lineEdit->setEnabled(fileChosen);
  form->browserButton->setEnabled(fileChosen);

  // The region map is usually still empty here, since readAllDataToUI runs later. The editor sees
  // the regions once storeContinentRegions fills the same map.
  editor = new RtkCoordinateConversionParamWidget(countryMap, database, owner);

  auto* delegate = new CRSItemDeleteDelegate(this);
  connect(delegate, &CRSItemDeleteDelegate::deleteItem, this, [this](const QModelIndex& index) { deleteEntry(index); });
  form->comboBox->setItemDelegate(delegate);

  // No signal is connected yet at this point, so the OK and details buttons are set by hand after
  // the fill.
  fillTargetList();
  const bool any = form->comboBox->count() > 0;
  owner->getOKButton()->setEnabled(any);
  form->detailsButton->setEnabled(any);
}

void RtkCoordinateConversionPrivate::fillTargetList() {
  // Without the blocker, clear and addItems would emit currentIndexChanged, and its handler would
  // reorder both list and history in the middle of the fill. The blocker covers the combo box
  // alone: its model still emits rowsInserted, so the buttons are enabled again when entries
  // arrive.
  const QSignalBlocker blocker(form->comboBox);
  form->comboBox->clear();
  form->comboBox->addItems(JsonHistoryManager::instance().names());
}

void RtkCoordinateConversionPrivate::connectReactions() {
  Form* ui = form;
  // Custom and Details need the editor; without the database there is none.
  if (editor == nullptr) {
    ui->customButton->setEnabled(false);
    ui->detailsButton->setEnabled(false);
  }

  // The picker is built at the first click and kept, so its finished signal is connected once. A
  // chosen preset isn't stored directly: its name goes to the editor, and accepting the editor
  // adds it to the history.
  connect(ui->editButton, &QToolButton::clicked, this, [this] {
    if (presetPicker == nullptr) {
      presetPicker = new PresetCoordinateSystemDlg(countryMap, database, owner);
      connect(presetPicker, &QDialog::finished, this, [this](int result) {
        // Result 0 is a rejected dialog.
        if (result == 0 || !database.isOpen() || editor == nullptr) return;
        editor->setTargetName(presetPicker->currentCoordinateName());
        editor->show();
      });
    }
    presetPicker->show();
  });

  connect(ui->customButton, &QToolButton::clicked, this, [this] {
    if (editor == nullptr) return;
    editor->setWindowTitle(trRegistration("Custom coordinate system"));
    // A default-constructed parameter replaces whatever the editor showed last, so a custom system
    // starts from blank values.
    editor->showCoordinateParam(CoordinateSystemParam());
    editor->show();
  });

  if (advancedSettingsButton != nullptr)
    connect(advancedSettingsButton, &QPushButton::clicked, this, [this] {
      // A dialog passed in through setSettingDialogPtr is used as it is; a new one is made when
      // there is none. The display model is set before every show, because a shared dialog may
      // have been left in another mode.
      if (settingDialog_ == nullptr) replaceSettingDialog(new MappingAdvanecdSettingDialog(owner));
      settingDialog_->setDisplayModel(MappingAdvanecdSettingDialog::RtkReceiverOffsetsOnly);
      settingDialog_->show();
    });

  // Serves presets, custom systems and details alike, as they all end in this editor.
  if (editor != nullptr)
    connect(editor, &QDialog::finished, this, [this](int result) {
      if (result == 0) return;
      // The name and parameters are read before the next line empties the editor, and the list is
      // refilled last so that it includes the new entry.
      JsonHistoryManager::instance().addParameter(editor->coordinateSystemName(), editor->parameterJson());
      editor->setCoordinateParam(QJsonObject());
      fillTargetList();
    });

  connect(ui->browserButton, &QToolButton::clicked, this, [this] { browseCoordinateFile(); });

  connect(ui->ppkFileEnable, &QCheckBox::stateChanged, this, [ui](int state) {
    ui->lineEdit->setEnabled(state != 0);
    ui->browserButton->setEnabled(state != 0);
  });

  // Covers the step from an empty list to a filled one, where OK and details were disabled. The
  // emptied list is handled by the index handler below.
  connect(ui->comboBox->model(), &QAbstractItemModel::rowsInserted, this, [this] {
    const bool any = form->comboBox->count() > 0;
    owner->getOKButton()->setEnabled(any);
    form->detailsButton->setEnabled(any && editor != nullptr);
  });

  connect(ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    // The index is -1 when nothing is current, for example after the last entry was deleted.
    if (index < 0) {
      owner->getOKButton()->setEnabled(false);
      form->detailsButton->setEnabled(false);
      return;
    }
    // Moves the chosen entry to the top, as in the history. With A, B, C and index 2, C is taken
    // out, leaving A, B, then inserted at 0 to give C, A, B and made current. The removal and
    // setCurrentIndex change the index themselves, so without the blocker this handler would call
    // itself again.
    const QSignalBlocker blocker(form->comboBox);
    const QString name = form->comboBox->itemText(index);
    form->comboBox->removeItem(index);
    form->comboBox->insertItem(0, name);
    form->comboBox->setCurrentIndex(0);
    JsonHistoryManager::instance().moveParameterToFront(name);
  });

  connect(ui->detailsButton, &QToolButton::clicked, this, [this] {
    if (editor == nullptr) return;
    const QString name = form->comboBox->currentText();
    // When the editor doesn't take the name by itself, the parameters are looked up with
    // readParameterRecord and shown directly.
    if (!editor->setTargetName(name)) editor->showCoordinateParam(readParameterRecord(name));
    editor->setWindowTitle(trRegistration("Coordinate system details"));
    editor->show();
  });

  // Takes back the red frame that checkUi sets on a bad path. The new text isn't checked until the
  // next OK.
  connect(ui->lineEdit, &QLineEdit::textChanged, this, [this] { owner->setLineEditStyle(form->lineEdit, true); });
}

void RtkCoordinateConversionPrivate::browseCoordinateFile() {
  QSettings settings(KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("RtkFilePath"));
  const QString folder =
      settings.value(QStringLiteral("dataPath"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
          .toString();
  // Both spellings: coordinate files and the converted-point files
  // ("<name>.target.qlxrkt") that hold positions in the target system.
  const QString file = FramelessFileDialog::getOpenFileName(
      owner, QCoreApplication::translate("DensityMeasurement", "File(s)"), folder,
      QCoreApplication::translate("DensityMeasurement", "File(*.qlxrtk *.qlxrkt)"));
  // Cancelling leaves both the remembered folder and the path in the form as they were.
  if (file.isEmpty()) return;
  const QFileInfo info(file);
  settings.setValue(QStringLiteral("dataPath"), info.absolutePath());
  form->lineEdit->setText(info.absoluteFilePath());
}

void RtkCoordinateConversionPrivate::deleteEntry(const QModelIndex& index) {
  // Name and row are copied before the question opens, because a plain QModelIndex is no longer
  // valid once the model changes.
  const QString name = index.data(Qt::EditRole).toString();
  const int row = index.row();
  const QMessageBox::StandardButton answer = FramelessMessageBox::question(
      hostMainWindow(), QCoreApplication::translate("vkPropertiesTreeDelegate", "Info"),
      QCoreApplication::translate("DensityMeasurement", "Are you sure to delete this coordinate system?"),
      QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    // The history entry goes before the row. Removing the current row emits currentIndexChanged,
    // and that handler moves the next current name to the front of the history, which should no
    // longer hold the deleted one.
    JsonHistoryManager::instance().removeParameterByName(name);
    // The row is looked up again: the box's event loop may have changed it.
    int at = row;
    // The old row is used if it still shows the same name; otherwise the name is searched, and -1
    // means that the row is already gone.
    if (at < 0 || at >= form->comboBox->count() || form->comboBox->itemText(at) != name)
      at = form->comboBox->findText(name, Qt::MatchExactly);
    if (at >= 0) form->comboBox->removeItem(at);
  }
  // The arrow again: the delegate's hand cursor (the only override in
  // force) is changed rather than a new one pushed that nobody would pop.
  if (QApplication::overrideCursor() != nullptr) QApplication::changeOverrideCursor(Qt::ArrowCursor);
}

// Gathers what a run needs from the widgets, the history and the database connection, none of
// which the job may touch from its own thread. The parameters stay empty when the target name
// isn't in the history.
RtkCoordinateConversionPrivate::CapturedValues RtkCoordinateConversionPrivate::captureValues() const {
  CapturedValues values;
  values.targetName = form->comboBox->currentText();
  values.useRtkFile = form->ppkFileEnable->isChecked();
  values.rtkFilePath = form->lineEdit->text();
  if (!values.targetName.isEmpty() && JsonHistoryManager::instance().names().contains(values.targetName))
    values.parameters = JsonHistoryManager::instance().findParameterByName(values.targetName);
  values.databaseFile = database.databaseName();
  values.databaseOpen = database.isOpen();
  return values;
}

void RtkCoordinateConversionPrivate::runRegistration() {
  if (!owner->checkUi()) return;
  KT::Model::ProjectModel* model = KT::Model::ProjectModel::instance();
  // The first selected entity is the one registered; further ones are ignored. An empty selection,
  // or a first entity that isn't a point cloud, returns and leaves the dialog open.
  const vkHObject::Container selection = model->getSelectedEntitys();
  if (selection.empty()) return;
  vkHObject* source = selection.front();
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(source);
  if (cloud == nullptr) return;

  // Captured before processEvents and the event loop below, so that a change in the form during
  // the run can't reach the job.
  const CapturedValues captured = captureValues();

  QWidget* mainWindow = model->getMainWindow();
  FramelessWaitingDialog* waiting = FramelessWaitingDialog::instance(mainWindow);
  // The waiting dialog is a shared instance that may belong to another window. The flags are
  // passed along because setParent with a parent alone would reset them and turn it into an
  // embedded widget.
  if (waiting->parentWidget() != mainWindow) waiting->setParent(mainWindow, waiting->windowFlags());
  waiting->startWaiting(trRegistration("Registering the point cloud... Please wait."));
  // Lets the waiting dialog appear before the clone, which runs on this thread and blocks
  // painting.
  QCoreApplication::processEvents();

  vkPointCloud* copy = nullptr;
  try {
    // Cloning a large cloud can run out of memory; the exception is treated like a null result.
    copy = cloud->cloneThis(nullptr, false);
  } catch (const std::bad_alloc&) {
    copy = nullptr;
  }
  if (copy == nullptr) {
    // No target to register into: reported as a failed registration.
    waiting->stopWaiting();
    owner->checkResultErrors(-2);
    owner->accept();
    return;
  }

  // The values are copied into the job, but this, cloud and copy are bare pointers. They must
  // outlive the job, which is why the method doesn't return before waitForFinished. Exceptions are
  // caught inside the job, since otherwise they would surface on the GUI thread when the result is
  // fetched.
  QFuture<int> job = QtConcurrent::run([this, cloud, copy, captured]() -> int {
    try {
      std::function<void()> hook;
      {
        QMutexLocker lock(&jobHookMutex);
        // The hook is copied under the lock and called after its release, so a slow hook doesn't
        // block setRegistrationJobHookForTesting.
        hook = jobHook();
      }
      if (hook) hook();
      return startCoordinateTransformation(cloud, copy, captured);
    } catch (const std::exception& error) {
      qWarning() << "Registration stopped by an error:" << error.what();
    } catch (...) {
      qWarning() << "Registration stopped by an unknown error.";
    }
    return 0;
  });

  {
    // The GUI keeps painting while the job runs.
    QEventLoop loop;
    QFutureWatcher<int> watcher(owner);
    // Connected before setFuture, so that a job that ends at once can't finish unnoticed.
    connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(job);
    // A finished job needs no loop. The wait afterwards covers a loop that was ended by something
    // other than the watcher.
    if (!job.isFinished()) loop.exec();
    job.waitForFinished();
  }
  waiting->stopWaiting();

  const int result = job.result();
  // 0 means the job ended by an error: told as a failed registration
  // rather than closing without a word.
  owner->checkResultErrors(result == 0 ? -2 : result);
  if (result == 1) {
    // On success the clone passes to the project tree through the signal, so it isn't deleted
    // here. A cloud named "site" yields "site.registration".
    copy->setName(cloud->getName() + QStringLiteral(".registration"));
    emit model->signalAddObjectToProjectTree(copy, 257);
  } else {
    // The clone was never handed to the project, so this method still owns it.
    delete copy;
  }
  // The dialog closes after a failed run as well, once the message has been dismissed.
  owner->accept();
}

void RtkCoordinateConversionPrivate::readAllDataToUI() {
  // The region catalogue is read on a pool thread so that opening the dialog doesn't wait for it.
  // Having this as the connection's context runs the handler on the GUI thread and drops it if the
  // dialog is gone by then.
  auto* watcher = new QFutureWatcher<QMap<QString, QStringList>>(owner);
  connect(watcher, &QFutureWatcher<QMap<QString, QStringList>>::finished, this, [this, watcher] {
    storeContinentRegions(watcher->result());
    watcher->deleteLater();
  });
  // The lambda captures nothing, so the read may outlast the dialog without touching it.
  watcher->setFuture(QtConcurrent::run([] { return readContinentRegions(); }));
}

void RtkCoordinateConversionPrivate::storeContinentRegions(const QMap<QString, QStringList>& regions) {
  // Assigned in place: the editor holds a reference to this map.
  countryMap = regions;
}

}  // namespace KT::Widgets
