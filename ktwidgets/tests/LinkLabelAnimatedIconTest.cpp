/*
 * Checks which address a hyperlink label opens and when an animated icon runs its movie. The label
 * tests route desktop URL opening to an in-process catcher, emit the label's signal by hand and
 * compare what arrived. The icon tests read an icon without a file, then one fed a small GIF from
 * a temporary folder, whose movie child they step frame by frame. Each test makes the application
 * object first, as widgets and pixmaps need it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/HyperlinkLabel.h"
#include "ktwidgets/OrvikAnimatedIcon.h"
#include "ql_test/Screenshot.h"

namespace linklabel_test {

// Captures what QDesktopServices::openUrl is asked to open: the handler's
// method is the anchorClicked(QUrl) signal of a text browser, which a spy
// records; nothing is started outside the test.
struct OpenedUrls {
  OpenedUrls()
      : spy(&catcher, &QTextBrowser::anchorClicked) {
    // QDesktopServices looks a handler up by the scheme of the address, so each scheme needs its
    // own entry; an address of a scheme not listed would go to the desktop.
    for (const char* scheme : {"", "file", "http", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "anchorClicked");
  }
  // The handlers are process-wide and point at the catcher, so they go before it is destroyed. The
  // list must match the constructor's.
  ~OpenedUrls() {
    for (const char* scheme : {"", "file", "http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  std::vector<QString> opened() const {
    std::vector<QString> urls;
    for (const QList<QVariant>& call : spy) urls.push_back(call.at(0).toUrl().toString());
    return urls;
  }
  // Declared before the spy, because members are built in this order and the spy connects to the
  // catcher.
  QTextBrowser catcher;
  QSignalSpy spy;
};

// A two-frame 1 x 1 GIF: a red frame, then a blue one.
QByteArray twoFrameGif() {
  const unsigned char bytes[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,                                  // screen 1 x 1, two-colour table
      0xFF, 0, 0, 0, 0, 0xFF,                                                                // red, blue
      0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,  // loop forever
      0x21, 0xF9, 4, 0, 10, 0, 0, 0,                                                         // 100 ms
      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,                                  // pixel of colour 0
      0x21, 0xF9, 4, 0, 10, 0, 0, 0,
      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,  // pixel of colour 1
      0x3B};
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The mask drops the alpha byte: opaque red 0xFFFF0000 compares as 0xFF0000.
QRgb iconPixel(const OrvikAnimatedIcon& icon) {
  return icon.icon().pixmap(QSize(1, 1)).toImage().pixel(0, 0) & 0xFFFFFF;
}

}  // namespace linklabel_test

TEST(HyperlinkLabelTest, TheLastOfTextAndFolderIsOpenedOncePerConnection) {
  ktwidgets_test::application();
  const QString text = QStringLiteral("https://example.org/点云");
  const QString folder = QStringLiteral("/data/点云 scans");
  struct Case {
    const char* name;
    bool folderLast;
    int connections;
    std::vector<QString> opened;
  };
  const std::vector<Case> cases = {
      {"text then folder", true, 1, {QUrl(folder).toString()}},
      {"folder then text", false, 1, {QUrl(text).toString()}},
      {"second connection", true, 2, {QUrl(folder).toString(), QUrl(folder).toString()}},
  };
  for (const Case& c : cases) {
    linklabel_test::OpenedUrls urls;
    KT::Widgets::HyperlinkLabel label;
    if (c.folderLast) {
      label.setHyperlinksText(text);
      label.setFileDir(folder);
    } else {
      label.setFileDir(folder);
      label.setHyperlinksText(text);
    }
    // Starts at 1 because the label brings one connection itself: the loop adds none for 1 and one
    // for 2.
    for (int i = 1; i < c.connections; ++i) label.createConnect();
    EXPECT_EQ(label.text(), QStringLiteral("<a href=hello>%1</a>").arg(text)) << c.name;
    // Stands in for a click. "hello" is the href of the anchor, not the address that gets opened.
    emit label.linkActivated(QStringLiteral("hello"));
    EXPECT_EQ(urls.opened(), c.opened) << c.name;
    if (c.connections == 1) {
      label.show();
      QApplication::processEvents();
      ql_test::saveScreenshot(label.grab().toImage(), QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }
  }
}

TEST(HyperlinkLabelTest, BasePropertyMarksTheLabelForStyleSheets) {
  ktwidgets_test::application();
  KT::Widgets::HyperlinkLabel label;
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.property("about").isValid());
  // True comes first, so the second pass shows that false turns link opening off again while the
  // mark stays.
  for (bool external : {true, false}) {
    label.setBaseProperty(external);
    EXPECT_EQ(label.openExternalLinks(), external);
    EXPECT_TRUE(label.property("about").toBool());
  }
}

TEST(OrvikAnimatedIconTest, WithoutAFileThereIsNoFrame) {
  ktwidgets_test::application();
  OrvikAnimatedIcon icon;
  EXPECT_TRUE(icon.iconPath().isEmpty());
  EXPECT_EQ(icon.width(), 0);
  EXPECT_EQ(icon.height(), 0);
  EXPECT_TRUE(icon.icon().isNull());
}

TEST(OrvikAnimatedIconTest, RunsWhileSomethingListensAndPausesAtTheFirstFrameAfterward) {
  ktwidgets_test::application();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("spinner.gif"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(linklabel_test::twoFrameGif());
  file.close();

  OrvikAnimatedIcon icon(path);
  EXPECT_EQ(icon.iconPath(), path);
  // Found as a QObject child, so the movie has to stay parented to the icon.
  auto* movie = icon.findChild<QMovie*>();
  ASSERT_NE(movie, nullptr);
  ASSERT_TRUE(movie->isValid());
  EXPECT_EQ(movie->cacheMode(), QMovie::CacheAll);
  EXPECT_EQ(movie->state(), QMovie::NotRunning);

  QAction listener(nullptr);
  QSignalSpy heard(&listener, &QAction::triggered);
  // A string-based connection to an unknown slot fails only at run time; such a failure must not
  // start the movie.
  EXPECT_FALSE(icon.connectFrameChanged(&listener, SLOT(noSuchSlot())));
  EXPECT_EQ(movie->state(), QMovie::NotRunning);
  // trigger() makes the action emit triggered, so the spy counts one for each frame change that
  // reaches the listener.
  ASSERT_TRUE(icon.connectFrameChanged(&listener, SLOT(trigger())));
  EXPECT_EQ(movie->state(), QMovie::Running);

  // Frames are driven by hand rather than by the movie's timer.
  ASSERT_TRUE(movie->jumpToNextFrame());
  EXPECT_EQ(heard.count(), 1);
  EXPECT_EQ(movie->state(), QMovie::Running);
  EXPECT_EQ(icon.width(), 1);
  EXPECT_EQ(icon.height(), 1);
  EXPECT_EQ(linklabel_test::iconPixel(icon), 0xFF0000u);
  ql_test::saveScreenshot(icon.icon().pixmap(QSize(1, 1)).toImage().scaled(32, 32), QStringLiteral("red"));

  // Disconnecting does not pause at once: the movie stays Running until the next frame change,
  // which is no longer heard, so the count stays at 1.
  EXPECT_TRUE(icon.disconnectFrameChanged(&listener, SLOT(trigger())));
  EXPECT_EQ(movie->state(), QMovie::Running);
  ASSERT_TRUE(movie->jumpToNextFrame());
  EXPECT_EQ(movie->state(), QMovie::Paused);
  EXPECT_EQ(heard.count(), 1);
  EXPECT_EQ(linklabel_test::iconPixel(icon), 0x0000FFu);
  ql_test::saveScreenshot(icon.icon().pixmap(QSize(1, 1)).toImage().scaled(32, 32), QStringLiteral("blue"));

  // A new listener unpauses it.
  ASSERT_TRUE(icon.connectFrameChanged(&listener, SLOT(trigger())));
  EXPECT_EQ(movie->state(), QMovie::Running);
}
