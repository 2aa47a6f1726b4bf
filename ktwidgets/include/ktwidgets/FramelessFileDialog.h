#pragma once
#include <QByteArray>
#include <QDir>
#include <QFileDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "ktwidgets/FramelessDialog.h"
#include "ktwidgets_export.h"

class QAbstractItemDelegate;
class QAbstractProxyModel;
class QFileIconProvider;
class QLabel;

namespace KT {
namespace Widgets {

// The file chooser of the application: a frameless dialog whose body holds
// the toolkit's widget-based QFileDialog (never a native one), whose own
// buttons serve. The instance members forward to that inner dialog; the
// statics follow QFileDialog's, except that the title bar shows a fixed text
// per function, the single-file open functions take the caller's filter and
// a window title, and a save name is checked before it is returned.
class KTWIDGETS_EXPORT FramelessFileDialog : public FramelessDialog {
  Q_OBJECT
 public:
  explicit FramelessFileDialog(QWidget* parent = nullptr, const QString& caption = QString(),
                               const QString& directory = QString(), const QString& filter = QString());
  FramelessFileDialog(QWidget* parent, Qt::WindowFlags flags);
  ~FramelessFileDialog() override;

  QFileDialog::AcceptMode acceptMode() const;
  void setAcceptMode(QFileDialog::AcceptMode mode);
  bool confirmOverwrite() const;
  void setConfirmOverwrite(bool enabled);
  QString defaultSuffix() const;
  void setDefaultSuffix(const QString& suffix);
  QDir directory() const;
  void setDirectory(const QDir& directory);
  void setDirectory(const QString& directory);
  QUrl directoryUrl() const;
  void setDirectoryUrl(const QUrl& directory);
  QFileDialog::FileMode fileMode() const;
  void setFileMode(QFileDialog::FileMode mode);
  QDir::Filters filter() const;
  void setFilter(QDir::Filters filters);
  QStringList history() const;
  void setHistory(const QStringList& paths);
  QFileIconProvider* iconProvider() const;
  void setIconProvider(QFileIconProvider* provider);
  QAbstractItemDelegate* itemDelegate() const;
  void setItemDelegate(QAbstractItemDelegate* delegate);
  QString labelText(QFileDialog::DialogLabel label) const;
  void setLabelText(QFileDialog::DialogLabel label, const QString& text);
  QStringList mimeTypeFilters() const;
  void setMimeTypeFilters(const QStringList& filters);
  void selectMimeTypeFilter(const QString& filter);
  QStringList nameFilters() const;
  void setNameFilters(const QStringList& filters);
  void setNameFilter(const QString& filter);
  void selectNameFilter(const QString& filter);
  QString selectedNameFilter() const;
  bool isNameFilterDetailsVisible() const;
  void setNameFilterDetailsVisible(bool enabled);
  QFileDialog::Options options() const;
  // Always adds DontUseNativeDialog.
  void setOptions(QFileDialog::Options options);
  void setOption(QFileDialog::Option option, bool on = true);
  bool testOption(QFileDialog::Option option) const;
  QAbstractProxyModel* proxyModel() const;
  void setProxyModel(QAbstractProxyModel* model);
  bool isReadOnly() const;
  void setReadOnly(bool enabled);
  bool resolveSymlinks() const;
  void setResolveSymlinks(bool enabled);
  bool restoreState(const QByteArray& state);
  QByteArray saveState() const;
  void selectFile(const QString& filename);
  void selectUrl(const QUrl& url);
  QStringList selectedFiles() const;
  QList<QUrl> selectedUrls() const;
  QList<QUrl> sidebarUrls() const;
  void setSidebarUrls(const QList<QUrl>& urls);
  QStringList supportedSchemes() const;
  void setSupportedSchemes(const QStringList& schemes);
  QFileDialog::ViewMode viewMode() const;
  void setViewMode(QFileDialog::ViewMode mode);

  // Title bar "Open File", or windowTitle when it is not empty.
  static QString getOpenFileName(QWidget* parent = nullptr, const QString& caption = QString(),
                                 const QString& dir = QString(), const QString& filter = QString(),
                                 QString* selectedFilter = nullptr,
                                 QFileDialog::Options options = QFileDialog::Options(),
                                 QString windowTitle = QString());
  static QUrl getOpenFileUrl(QWidget* parent = nullptr, const QString& caption = QString(),
                             const QUrl& dir = QUrl(), const QString& filter = QString(),
                             QString* selectedFilter = nullptr, QFileDialog::Options options = QFileDialog::Options(),
                             const QStringList& supportedSchemes = QStringList(), QString windowTitle = QString());
  static QStringList getOpenFileNames(QWidget* parent = nullptr, const QString& caption = QString(),
                                      const QString& dir = QString(), const QString& filter = QString(),
                                      QString* selectedFilter = nullptr,
                                      QFileDialog::Options options = QFileDialog::Options());
  static QList<QUrl> getOpenFileUrls(QWidget* parent = nullptr, const QString& caption = QString(),
                                     const QUrl& dir = QUrl(), const QString& filter = QString(),
                                     QString* selectedFilter = nullptr,
                                     QFileDialog::Options options = QFileDialog::Options(),
                                     const QStringList& supportedSchemes = QStringList());
  // A save name is returned only when every folder on its path exists and
  // the name holds none of the characters that file names cannot have;
  // otherwise a message says so and the result is empty.
  static QString getSaveFileName(QWidget* parent = nullptr, const QString& caption = QString(),
                                 const QString& dir = QString(), const QString& filter = QString(),
                                 QString* selectedFilter = nullptr,
                                 QFileDialog::Options options = QFileDialog::Options());
  static QUrl getSaveFileUrl(QWidget* parent = nullptr, const QString& caption = QString(),
                             const QUrl& dir = QUrl(), const QString& filter = QString(),
                             QString* selectedFilter = nullptr, QFileDialog::Options options = QFileDialog::Options(),
                             const QStringList& supportedSchemes = QStringList());
  static QString getExistingDirectory(QWidget* parent = nullptr, const QString& caption = QString(),
                                      const QString& dir = QString(),
                                      QFileDialog::Options options = QFileDialog::ShowDirsOnly);
  static QUrl getExistingDirectoryUrl(QWidget* parent = nullptr, const QString& caption = QString(),
                                      const QUrl& dir = QUrl(),
                                      QFileDialog::Options options = QFileDialog::ShowDirsOnly,
                                      const QStringList& supportedSchemes = QStringList());

 Q_SIGNALS:
  void currentChanged(const QString& path);
  void currentUrlChanged(const QUrl& url);
  void directoryEntered(const QString& directory);
  void directoryUrlEntered(const QUrl& directory);
  void fileSelected(const QString& file);
  void filesSelected(const QStringList& selected);
  void filterSelected(const QString& filter);
  void urlSelected(const QUrl& url);
  void urlsSelected(const QList<QUrl>& urls);

 private Q_SLOTS:
  void slot_accepted();
  void slot_rejected();

 private:
  // The folder the dialog starts in and the name selected in it.
  static QUrl workingDirectory(const QUrl& dir);
  static QString initialSelection(const QUrl& dir);
  // The inner dialog in the body, the bottom label under it, the frame's own
  // button row hidden.
  void buildFrame();
  void connectSignals();

  QFileDialog* m_fileDialog = nullptr;
  QLabel* m_bottomLabel = nullptr;
};

}  // namespace Widgets
}  // namespace KT
