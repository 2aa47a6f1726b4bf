/*
 * Puts Qt's own widget-based file dialog inside the frameless frame and offers its interface
 * again. The inner dialog does the work: the accessors pass straight to it, its signals are passed
 * on, and when it is accepted or rejected the frame ends with the same result. The static
 * functions describe their request in a FrameCall and leave it to runFrame(), which creates a
 * frame, runs it modally, reads the selection and deletes it. The versions that take and return
 * path strings convert to URLs and call the URL versions with the scheme limited to local files.
 */
#include "ktwidgets/FramelessFileDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QMetaType>
#include <QPointer>
#include <QVBoxLayout>

#include "ktwidgets/FramelessMessageBox.h"

namespace KT {
namespace Widgets {

namespace {

QString fileDialogTr(const char* text) { return QCoreApplication::translate("FramelessFileDialog", text); }

// What one static call asks of the frame.
struct FrameCall {
  // The static functions fill the members down to title by position, so a new member before it, or
  // a changed order, shifts their values. The two flags after it are set by name.
  QWidget* parent = nullptr;
  QString caption;
  QUrl dir;
  QString filter;
  // May be null. After an accepted run it receives the filter in use; after a cancelled one it
  // keeps its text.
  QString* selectedFilter = nullptr;
  QFileDialog::Options options;
  QStringList supportedSchemes;
  QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
  QString title;
  bool save = false;
  // Only the single-file open functions pre-select the caller's filter.
  bool selectCallerFilter = false;
};

// The folder part of a local path, walked from its start while the folders
// exist; the name is what follows. A name is refused when a folder on the way
// is missing or the name holds a character that file names cannot have.
bool acceptableSaveUrl(const QUrl& url) {
  if (url.isEmpty() || !url.isLocalFile())
    return false;
  const QString path = QDir::fromNativeSeparators(url.toLocalFile());
  if (path.isEmpty())
    return false;
  const QStringList pieces = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  QString folder = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  // The last piece is taken as the name and is not tested as a folder. For /home/u/a.txt with both
  // folders present, folder grows from / to /home/ to /home/u/. With /home/u/ the last piece is
  // empty, so the name is empty too and is refused below.
  for (int i = 0; i + 1 < pieces.size(); ++i) {
    const QString& piece = pieces.at(i);
    if (piece.isEmpty())
      continue;
    const QString next = folder + piece + QLatin1Char('/');
    if (!QFileInfo(next).isDir())
      break;
    folder = next;
  }
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    return false;
  // The path is cut at the folder: /home/u/a.txt gives an empty part and a.txt. Where a folder is
  // missing, the rest cannot pass: /home/missing/a.txt leaves missing/a.txt, refused for its
  // slash, and /missing/a.txt is cut at every slash into three parts.
  const QStringList parts = path.split(folder, Qt::KeepEmptyParts, Qt::CaseSensitive);
  if (parts.size() != 2)
    return false;
  const QString& name = parts.at(1);
  if (name.isEmpty())
    return false;
  // On Windows a backslash has already become a slash through fromNativeSeparators(); elsewhere it
  // is still in the name and is caught here.
  for (const QChar c : {QLatin1Char('*'), QLatin1Char('?'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('/'),
                        QLatin1Char('\\'), QLatin1Char('|')}) {
    if (name.contains(c))
      return false;
  }
  return true;
}

void reportRefusedSaveName() {
  FramelessMessageBox::critical(
      nullptr, fileDialogTr("Save failed"),
      fileDialogTr("The file name cannot contain any of the following characters") +
          QStringLiteral("'?' '*' '<' '>' '\\' '/' '|'"),
      QMessageBox::Ok, QMessageBox::NoButton);
}

}  // namespace

FramelessFileDialog::FramelessFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                                         const QString& filter)
    : FramelessDialog(parent) {
  // The inner dialog must exist before buildFrame() and connectSignals(), which both use it; as a
  // child of the frame it is deleted with it.
  m_fileDialog = new QFileDialog(this, caption, directory, filter);
  buildFrame();
  m_fileDialog->setViewMode(QFileDialog::Detail);
  connectSignals();
}

FramelessFileDialog::FramelessFileDialog(QWidget* parent, Qt::WindowFlags flags) : FramelessDialog(parent) {
  // The flags go to the inner dialog and not to the frame; buildFrame() then takes the window type
  // out of them.
  m_fileDialog = new QFileDialog(this, flags);
  buildFrame();
  m_fileDialog->setLabelText(QFileDialog::Reject, fileDialogTr("Cancel"));
  connectSignals();
}

FramelessFileDialog::~FramelessFileDialog() = default;

void FramelessFileDialog::buildFrame() {
  // Qt needs the type registered by name to carry urlsSelected through a queued connection.
  qRegisterMetaType<QList<QUrl>>("QList<QUrl>");
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  m_fileDialog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Without its window type (the two lowest bits, which Qt::Dialog sets) the
  // inner dialog is a plain child widget.
  m_fileDialog->setWindowFlags(m_fileDialog->windowFlags() & ~Qt::WindowFlags(Qt::Dialog));
  // A system dialog is a window of its own and cannot sit in this layout, so Qt's widget version
  // is forced.
  m_fileDialog->setOptions(QFileDialog::DontUseNativeDialog);
  layout->addWidget(m_fileDialog);

  m_bottomLabel = new QLabel(this);
  m_bottomLabel->setFixedHeight(10);
  m_bottomLabel->setObjectName(QStringLiteral("filedialogbottomlabel"));
  layout->addWidget(m_bottomLabel);

  // This is the frame's setLayout(), which inserts between the separators. The inner dialog brings
  // its own buttons, so the frame's button row is hidden.
  setLayout(layout);
  bottomWidget()->hide();

  connect(m_fileDialog, &QDialog::rejected, this, &QDialog::rejected);
  connect(m_fileDialog, &QDialog::accepted, this, &QDialog::accepted);
  // The frame ends with the inner dialog, so its accepted or rejected signal
  // comes once from the inner dialog and once when the frame itself ends.
  connect(m_fileDialog, &QDialog::rejected, this, &FramelessFileDialog::slot_rejected);
  connect(m_fileDialog, &QDialog::accepted, this, &FramelessFileDialog::slot_accepted);
  // The size can still be changed until the frame is shown; the base class then fixes it.
  resize(800, 600);
}

// Signals are connected to signals: the frame emits each with the same arguments, so callers
// connect to the frame and need not know the inner dialog.
void FramelessFileDialog::connectSignals() {
  connect(m_fileDialog, &QFileDialog::currentChanged, this, &FramelessFileDialog::currentChanged);
  connect(m_fileDialog, &QFileDialog::currentUrlChanged, this, &FramelessFileDialog::currentUrlChanged);
  connect(m_fileDialog, &QFileDialog::directoryEntered, this, &FramelessFileDialog::directoryEntered);
  connect(m_fileDialog, &QFileDialog::directoryUrlEntered, this, &FramelessFileDialog::directoryUrlEntered);
  connect(m_fileDialog, &QFileDialog::fileSelected, this, &FramelessFileDialog::fileSelected);
  connect(m_fileDialog, &QFileDialog::filesSelected, this, &FramelessFileDialog::filesSelected);
  connect(m_fileDialog, &QFileDialog::filterSelected, this, &FramelessFileDialog::filterSelected);
  connect(m_fileDialog, &QFileDialog::urlSelected, this, &FramelessFileDialog::urlSelected);
  connect(m_fileDialog, &QFileDialog::urlsSelected, this, &FramelessFileDialog::urlsSelected);
}

// Ends the frame with Accepted, which is the result runFrame() gets from exec() and tests.
void FramelessFileDialog::slot_accepted() {
  qDebug() << "FileDialog::slot_accepted";
  accept();
}

void FramelessFileDialog::slot_rejected() {
  qDebug() << "FileDialog::slot_rejected";
  reject();
}

QFileDialog::AcceptMode FramelessFileDialog::acceptMode() const { return m_fileDialog->acceptMode(); }
void FramelessFileDialog::setAcceptMode(QFileDialog::AcceptMode mode) { m_fileDialog->setAcceptMode(mode); }
// The option says the opposite of the property, so both getter and setter negate it. The same
// holds for the name filter details and symlink pairs below.
bool FramelessFileDialog::confirmOverwrite() const { return !m_fileDialog->testOption(QFileDialog::DontConfirmOverwrite); }
void FramelessFileDialog::setConfirmOverwrite(bool enabled) {
  m_fileDialog->setOption(QFileDialog::DontConfirmOverwrite, !enabled);
}
QString FramelessFileDialog::defaultSuffix() const { return m_fileDialog->defaultSuffix(); }
void FramelessFileDialog::setDefaultSuffix(const QString& suffix) { m_fileDialog->setDefaultSuffix(suffix); }
QDir FramelessFileDialog::directory() const { return m_fileDialog->directory(); }
void FramelessFileDialog::setDirectory(const QDir& directory) { m_fileDialog->setDirectory(directory); }
void FramelessFileDialog::setDirectory(const QString& directory) { m_fileDialog->setDirectory(directory); }
QUrl FramelessFileDialog::directoryUrl() const { return m_fileDialog->directoryUrl(); }
void FramelessFileDialog::setDirectoryUrl(const QUrl& directory) { m_fileDialog->setDirectoryUrl(directory); }
QFileDialog::FileMode FramelessFileDialog::fileMode() const { return m_fileDialog->fileMode(); }
void FramelessFileDialog::setFileMode(QFileDialog::FileMode mode) { m_fileDialog->setFileMode(mode); }
QDir::Filters FramelessFileDialog::filter() const { return m_fileDialog->filter(); }
void FramelessFileDialog::setFilter(QDir::Filters filters) { m_fileDialog->setFilter(filters); }
QStringList FramelessFileDialog::history() const { return m_fileDialog->history(); }
void FramelessFileDialog::setHistory(const QStringList& paths) { m_fileDialog->setHistory(paths); }
QFileIconProvider* FramelessFileDialog::iconProvider() const { return m_fileDialog->iconProvider(); }
void FramelessFileDialog::setIconProvider(QFileIconProvider* provider) { m_fileDialog->setIconProvider(provider); }
QAbstractItemDelegate* FramelessFileDialog::itemDelegate() const { return m_fileDialog->itemDelegate(); }
void FramelessFileDialog::setItemDelegate(QAbstractItemDelegate* delegate) { m_fileDialog->setItemDelegate(delegate); }
QString FramelessFileDialog::labelText(QFileDialog::DialogLabel label) const { return m_fileDialog->labelText(label); }
void FramelessFileDialog::setLabelText(QFileDialog::DialogLabel label, const QString& text) {
  m_fileDialog->setLabelText(label, text);
}
QStringList FramelessFileDialog::mimeTypeFilters() const { return m_fileDialog->mimeTypeFilters(); }
void FramelessFileDialog::setMimeTypeFilters(const QStringList& filters) { m_fileDialog->setMimeTypeFilters(filters); }
void FramelessFileDialog::selectMimeTypeFilter(const QString& filter) { m_fileDialog->selectMimeTypeFilter(filter); }
QStringList FramelessFileDialog::nameFilters() const { return m_fileDialog->nameFilters(); }
void FramelessFileDialog::setNameFilters(const QStringList& filters) { m_fileDialog->setNameFilters(filters); }
void FramelessFileDialog::setNameFilter(const QString& filter) { m_fileDialog->setNameFilter(filter); }
void FramelessFileDialog::selectNameFilter(const QString& filter) { m_fileDialog->selectNameFilter(filter); }
QString FramelessFileDialog::selectedNameFilter() const { return m_fileDialog->selectedNameFilter(); }
bool FramelessFileDialog::isNameFilterDetailsVisible() const { return !m_fileDialog->testOption(QFileDialog::HideNameFilterDetails); }
void FramelessFileDialog::setNameFilterDetailsVisible(bool enabled) {
  m_fileDialog->setOption(QFileDialog::HideNameFilterDetails, !enabled);
}
QFileDialog::Options FramelessFileDialog::options() const { return m_fileDialog->options(); }
// Replaces all options at once, so the flag for the widget version is added again; without it the
// inner dialog could turn native and leave the frame. options() reports that flag too.
void FramelessFileDialog::setOptions(QFileDialog::Options options) {
  m_fileDialog->setOptions(options | QFileDialog::DontUseNativeDialog);
}
void FramelessFileDialog::setOption(QFileDialog::Option option, bool on) { m_fileDialog->setOption(option, on); }
bool FramelessFileDialog::testOption(QFileDialog::Option option) const { return m_fileDialog->testOption(option); }
QAbstractProxyModel* FramelessFileDialog::proxyModel() const { return m_fileDialog->proxyModel(); }
void FramelessFileDialog::setProxyModel(QAbstractProxyModel* model) { m_fileDialog->setProxyModel(model); }
bool FramelessFileDialog::isReadOnly() const { return m_fileDialog->testOption(QFileDialog::ReadOnly); }
void FramelessFileDialog::setReadOnly(bool enabled) { m_fileDialog->setOption(QFileDialog::ReadOnly, enabled); }
bool FramelessFileDialog::resolveSymlinks() const { return !m_fileDialog->testOption(QFileDialog::DontResolveSymlinks); }
void FramelessFileDialog::setResolveSymlinks(bool enabled) {
  m_fileDialog->setOption(QFileDialog::DontResolveSymlinks, !enabled);
}
bool FramelessFileDialog::restoreState(const QByteArray& state) { return m_fileDialog->restoreState(state); }
QByteArray FramelessFileDialog::saveState() const { return m_fileDialog->saveState(); }
void FramelessFileDialog::selectFile(const QString& filename) { m_fileDialog->selectFile(filename); }
void FramelessFileDialog::selectUrl(const QUrl& url) { m_fileDialog->selectUrl(url); }
QStringList FramelessFileDialog::selectedFiles() const { return m_fileDialog->selectedFiles(); }
QList<QUrl> FramelessFileDialog::selectedUrls() const { return m_fileDialog->selectedUrls(); }
QList<QUrl> FramelessFileDialog::sidebarUrls() const { return m_fileDialog->sidebarUrls(); }
void FramelessFileDialog::setSidebarUrls(const QList<QUrl>& urls) { m_fileDialog->setSidebarUrls(urls); }
QStringList FramelessFileDialog::supportedSchemes() const { return m_fileDialog->supportedSchemes(); }
void FramelessFileDialog::setSupportedSchemes(const QStringList& schemes) { m_fileDialog->setSupportedSchemes(schemes); }
QFileDialog::ViewMode FramelessFileDialog::viewMode() const { return m_fileDialog->viewMode(); }
void FramelessFileDialog::setViewMode(QFileDialog::ViewMode mode) { m_fileDialog->setViewMode(mode); }

// Finds the folder to start in. A local path is resolved against the current directory. An
// existing folder is taken as it is; otherwise its parent is tried, so /home/u/new.txt starts in
// /home/u even if the file does not exist. An empty URL or a missing parent gives the current
// directory.
QUrl FramelessFileDialog::workingDirectory(const QUrl& dir) {
  if (!dir.isEmpty()) {
    if (!dir.isLocalFile())
      return dir;
    const QFileInfo info(QDir::current(), dir.toLocalFile());
    if (info.isDir())
      return QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
    const QString parent = info.absolutePath();
    if (QFileInfo(parent).isDir())
      return QUrl::fromLocalFile(parent);
  }
  return QUrl::fromLocalFile(QDir::currentPath());
}

// The counterpart of workingDirectory() for the name: /home/u/new.txt gives new.txt, and an
// existing folder gives nothing to select. If the parent folder is missing, the name is still
// offered, in the current directory.
QString FramelessFileDialog::initialSelection(const QUrl& dir) {
  if (dir.isEmpty())
    return QString();
  if (!dir.isLocalFile())
    return dir.fileName();
  const QFileInfo info(dir.toLocalFile());
  return info.isDir() ? QString() : info.fileName();
}

namespace {

// One run of the frame for a static function: the selected URLs, or none
// when the user did not accept. The frame is gone when this returns.
QList<QUrl> runFrame(const FrameCall& call, QUrl (*working)(const QUrl&), QString (*selection)(const QUrl&)) {
  // exec() runs its own event loop, in which the parent may be destroyed and take the frame with
  // it. The guarded pointer then becomes null, and both the test after exec() and the delete cope
  // with null.
  QPointer<FramelessFileDialog> frame =
      new FramelessFileDialog(call.parent, call.caption, working(call.dir).toLocalFile(), call.filter);
  frame->setFileMode(call.fileMode);
  frame->setOptions(call.options);
  const QString initial = selection(call.dir);
  if (!initial.isEmpty())
    frame->selectFile(initial);
  // The title bar shows this title; the caption only goes to the inner dialog.
  frame->setWindowTitle(call.title);
  frame->setSupportedSchemes(call.supportedSchemes);
  if (call.save)
    frame->setAcceptMode(QFileDialog::AcceptSave);
  if (call.selectCallerFilter && call.selectedFilter && !call.selectedFilter->isEmpty())
    frame->selectNameFilter(*call.selectedFilter);

  QList<QUrl> urls;
  const int result = frame->exec();
  // The selection has to be read before the frame is deleted. When the user cancels, the list
  // stays empty and the caller's filter unchanged.
  if (frame && result == QDialog::Accepted) {
    if (call.selectedFilter)
      *call.selectedFilter = frame->selectedNameFilter();
    urls = frame->selectedUrls();
  }
  delete frame;
  return urls;
}

QString openTitle(const QString& windowTitle) {
  return windowTitle.isEmpty() ? fileDialogTr("Open File") : windowTitle;
}

// This text is looked up in the MainWindow context, unlike the other titles, so its translation
// has to stand there.
QString saveTitle() { return QCoreApplication::translate("MainWindow", "Save file"); }

QString directoryTitle() { return fileDialogTr("Select Directory"); }

QFileDialog::FileMode directoryMode(QFileDialog::Options options) {
  // DirectoryOnly is a deprecated value, so its warning is silenced for this one statement. It
  // keeps files out of the list, while Directory shows them as well.
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  return options.testFlag(QFileDialog::ShowDirsOnly) ? QFileDialog::DirectoryOnly : QFileDialog::Directory;
  QT_WARNING_POP
}

// Used by the string versions: a URL of another scheme would turn into an empty path in
// toLocalFile(). The static list lives to the end of the program, so the reference stays valid.
const QStringList& localSchemes() {
  static const QStringList schemes{QStringLiteral("file")};
  return schemes;
}

}  // namespace

// An empty dir becomes an empty URL, which starts in the current directory. A cancelled dialog
// comes back as an empty URL and so as an empty string.
QString FramelessFileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                             const QString& filter, QString* selectedFilter,
                                             QFileDialog::Options options, QString windowTitle) {
  return getOpenFileUrl(parent, caption, QUrl::fromLocalFile(dir), filter, selectedFilter, options, localSchemes(),
                        windowTitle)
      .toLocalFile();
}

QUrl FramelessFileDialog::getOpenFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                                         const QString& filter, QString* selectedFilter,
                                         QFileDialog::Options options, const QStringList& supportedSchemes,
                                         QString windowTitle) {
  FrameCall call{parent, caption, dir, filter, selectedFilter, options, supportedSchemes, QFileDialog::ExistingFile, openTitle(windowTitle)};
  call.selectCallerFilter = true;
  // value(0) gives an empty URL when the list is empty, so cancelling needs no branch of its own.
  return runFrame(call, &FramelessFileDialog::workingDirectory, &FramelessFileDialog::initialSelection).value(0);
}

QStringList FramelessFileDialog::getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                                  const QString& filter, QString* selectedFilter,
                                                  QFileDialog::Options options) {
  QStringList paths;
  for (const QUrl& url :
       getOpenFileUrls(parent, caption, QUrl::fromLocalFile(dir), filter, selectedFilter, options, localSchemes()))
    paths.append(url.toLocalFile());
  return paths;
}

QList<QUrl> FramelessFileDialog::getOpenFileUrls(QWidget* parent, const QString& caption, const QUrl& dir,
                                                 const QString& filter, QString* selectedFilter,
                                                 QFileDialog::Options options, const QStringList& supportedSchemes) {
  // The caller's filter is not selected beforehand here, since selectCallerFilter stays false; it
  // is only written after acceptance.
  FrameCall call{parent, caption, dir, filter, selectedFilter, options, supportedSchemes, QFileDialog::ExistingFiles, openTitle(QString())};
  return runFrame(call, &FramelessFileDialog::workingDirectory, &FramelessFileDialog::initialSelection);
}

QString FramelessFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                             const QString& filter, QString* selectedFilter,
                                             QFileDialog::Options options) {
  return getSaveFileUrl(parent, caption, QUrl::fromLocalFile(dir), filter, selectedFilter, options, localSchemes())
      .toLocalFile();
}

QUrl FramelessFileDialog::getSaveFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                                         const QString& filter, QString* selectedFilter,
                                         QFileDialog::Options options, const QStringList& supportedSchemes) {
  FrameCall call{parent, caption, dir, filter, selectedFilter, options, supportedSchemes, QFileDialog::AnyFile, saveTitle()};
  call.save = true;
  const QList<QUrl> urls =
      runFrame(call, &FramelessFileDialog::workingDirectory, &FramelessFileDialog::initialSelection);
  if (urls.isEmpty())
    return QUrl();
  // The name is checked only after the dialog has closed. A refused name shows the message and
  // returns an empty URL, just like a cancel, so the caller cannot tell them apart; the filter has
  // by then been written already.
  if (!acceptableSaveUrl(urls.first())) {
    reportRefusedSaveName();
    return QUrl();
  }
  return urls.first();
}

QString FramelessFileDialog::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                                                  QFileDialog::Options options) {
  return getExistingDirectoryUrl(parent, caption, QUrl::fromLocalFile(dir), options, localSchemes()).toLocalFile();
}

QUrl FramelessFileDialog::getExistingDirectoryUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                                                  QFileDialog::Options options, const QStringList& supportedSchemes) {
  // There is no filter to pass in or out, hence the empty text and the null pointer. With
  // ShowDirsOnly in the options the list holds folders only. The caption does not reach the title
  // bar.
  FrameCall call{parent, caption, dir, {}, nullptr, options, supportedSchemes, directoryMode(options), directoryTitle()};
  return runFrame(call, &FramelessFileDialog::workingDirectory, &FramelessFileDialog::initialSelection).value(0);
}

}  // namespace Widgets
}  // namespace KT
