// Showing written files in the desktop's file manager: the freedesktop "ShowItems" call, made on a
// private message bus to a stand-in file manager, and the fallback to opening the folder when no
// file manager answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <mutex>

#include "base/alerts.h"
#include "window/window_panels.h"

namespace {

// Each test starts a private dbus-daemon and hands the reveal functions a client connection to
// that bus. In the first test a second connection publishes an object that records ShowItems
// calls; in the others nobody owns the file manager's name, and the outcome is seen through a URL
// handler or a replaced alert sink. The recording object lives on its own thread, so it can answer
// while the test thread is still inside showInFileManager. TearDown drops both connections and
// stops that thread before it kills the daemon.
class StandInFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::vector<QStringList> calls() {
        // ShowItems runs on the manager's thread while a test reads here, so the list is copied
        // under the lock.
        std::lock_guard lock(mu_);
        return calls_;
    }
public slots:
    // Exported by name and argument types: a string list and a string make the D-Bus signature
    // "ass", and changing either would leave the caller without a matching method.
    void ShowItems(const QStringList& uris, const QString&) {
        std::lock_guard lock(mu_);
        calls_.push_back(uris);
    }

private:
    std::mutex mu_;
    std::vector<QStringList> calls_;
};

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by the name given to setUrlHandler and passes it the one
    // QUrl.
    void open(const QUrl& url) { opened.push_back(url); }
};

// The messages shown instead of a file manager.
class MessageRecorder : public orvik::AlertSink {
public:
    // The recorder is the sink for exactly its own lifetime; without the reset in the destructor,
    // the sink would point at a dead local once the test ends.
    MessageRecorder() { orvik::Alerts::setSinkForTesting(this); }
    ~MessageRecorder() override { orvik::Alerts::setSinkForTesting(nullptr); }
    void error(const QString& message, const QString& title, QWidget*) override {
        shown.push_back({"error", title, message});
    }
    void info(const QString& message, const QString& title, QWidget*) override {
        shown.push_back({"info", title, message});
    }
    bool confirm(const QString&, const QString&, const QString&) override { return false; }
    std::optional<QString> ask(const QString&, const QString&, const QString&, orvik::Alerts::Entry,
                               const QString&) override {
        return std::nullopt;
    }
    struct Shown {
        QString kind, title, message;
    };
    std::vector<Shown> shown;
};

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
        // With --nofork the daemon stays the direct child that TearDown can kill, and
        // --print-address=1 writes the bus address to standard output, where the next lines read
        // it.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        thread.start();
        manager.moveToThread(&thread);
    }
    void TearDown() override {
        // Connection names are shared by the whole process. Left in place, "fm-client" would give
        // the next test this connection instead of one to its own new daemon.
        QDBusConnection::disconnectFromBus("fm-server");
        QDBusConnection::disconnectFromBus("fm-client");
        thread.quit();
        // Also reached when SetUp skipped; waiting for a thread that never started returns at
        // once.
        thread.wait();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }

    QProcess daemon;
    QString address;
    QThread thread;
    StandInFileManager manager;
    QTemporaryDir dir;
};

TEST_F(FileManagerTest, EveryFileGoesToTheFileManagerInOneCall) {
    QDBusConnection server = QDBusConnection::connectToBus(address, "fm-server");
    ASSERT_TRUE(server.isConnected());
    ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(server.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    QDBusConnection client = QDBusConnection::connectToBus(address, "fm-client");
    ASSERT_TRUE(client.isConnected());

    // The "#" must be escaped as %23 in the URL; left bare it would start a fragment and cut the
    // path short.
    const QString a = dir.filePath("page 1.png"), b = dir.filePath("naïve #2.png");
    EXPECT_TRUE(orvik::showInFileManager({a, b}, client));
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (QStringList{QUrl::fromLocalFile(a).toString(), QUrl::fromLocalFile(b).toString()}));
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderIsOpened) {
    QDBusConnection client = QDBusConnection::connectToBus(address, "fm-client");
    ASSERT_TRUE(client.isConnected());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const QString file = dir.filePath("out.txt");
    EXPECT_TRUE(orvik::showInFileManager({file}, client));
    // And a folder given itself is opened as it is.
    EXPECT_TRUE(orvik::showInFileManager({dir.path()}, client));
    // The handler is removed while the catcher still exists, since it is a local of this test.
    QDesktopServices::unsetUrlHandler("file");
    // The file yields its parent folder and the folder yields itself, so the same URL is expected
    // twice.
    EXPECT_EQ(catcher.opened, (std::vector<QUrl>{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.path())}));
    EXPECT_TRUE(manager.calls().empty());
    EXPECT_FALSE(orvik::showInFileManager({}, client));
}

TEST_F(FileManagerTest, WhereNothingCanShowTheFilesAMessageSaysWhereTheyWent) {
    // The offscreen platform opens no folders, and no file manager is on this bus.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "a desktop may open folders";
    QDBusConnection client = QDBusConnection::connectToBus(address, "fm-client");
    ASSERT_TRUE(client.isConnected());
    MessageRecorder alerts;
    const QString folder = QDir::toNativeSeparators(dir.path());
    orvik::revealOrTell({dir.filePath("Report.docx")}, client);
    orvik::revealOrTell({dir.filePath("Page 1.png"), dir.filePath("Page 2.png")}, client);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].kind, "info");
    EXPECT_EQ(alerts.shown[0].title, "Saved");
    EXPECT_EQ(alerts.shown[0].message, "“Report.docx” was saved in " + folder + ".");
    EXPECT_EQ(alerts.shown[1].message, "2 files were saved in " + folder + ".");
}

}  // namespace

#include "file_manager_test.moc"
