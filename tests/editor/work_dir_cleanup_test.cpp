// Work folders left behind by editors that did not end cleanly are removed at the next start;
// those of editors still running, and anything that is not provably ours, stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include "document/pdf_editor_document.h"
#include "fixtures/pdf_builder.h"
#include "test_util.h"

using namespace orvik;

namespace {

QString workDirName() {
    return "OrvikPDF-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool writeFile(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The work folders in a temporary folder.
QStringList workDirsIn(const QString& tmp) {
    return QDir(tmp).entryList({"OrvikPDF-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(WorkDirCleanup, OnlyFoldersOfOursWhoseLockNobodyHoldsGo) {
    QTemporaryDir tmp, elsewhere;
    ASSERT_TRUE(tmp.isValid() && elsewhere.isValid());
    const QDir base(tmp.path());

    // A folder as an editor leaves it: a version file and its lock file.
    auto workDir = [&](const QString& at) {
        EXPECT_TRUE(QDir().mkpath(at));
        EXPECT_TRUE(writeFile(at + "/v0.pdf"));
        EXPECT_TRUE(writeFile(at + "/.lock", ""));
        return at;
    };
    struct Case {
        const char* what;
        QString path;
        bool goes;
    };
    std::vector<Case> cases;
    cases.push_back({"abandoned", workDir(base.filePath(workDirName())), true});
    const QString running = workDir(base.filePath(workDirName()));
    cases.push_back({"running (its lock is held)", running, false});
    const QString noLock = base.filePath(workDirName());
    ASSERT_TRUE(QDir().mkpath(noLock));
    cases.push_back({"no lock file (older editor, or one being made)", noLock, false});
    const QString lower = "OrvikPDF-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    cases.push_back({"lower-case name", workDir(base.filePath(lower)), false});
    cases.push_back({"other prefix", workDir(base.filePath(workDirName().replace("OrvikPDF-", "Orvik-"))), false});
    const QString target = workDir(QDir(elsewhere.path()).filePath("target"));
    const QString link = base.filePath(workDirName());
    ASSERT_TRUE(QFile::link(target, link));
    cases.push_back({"symbolic link to a folder", link, false});
    const QString lockLink = base.filePath(workDirName());
    ASSERT_TRUE(QDir().mkpath(lockLink));
    ASSERT_TRUE(writeFile(QDir(elsewhere.path()).filePath("lockfile"), ""));
    ASSERT_TRUE(QFile::link(QDir(elsewhere.path()).filePath("lockfile"), lockLink + "/.lock"));
    cases.push_back({"lock file is a symbolic link", lockLink, false});
    const QString plain = base.filePath(workDirName());
    ASSERT_TRUE(writeFile(plain));
    cases.push_back({"a file, not a folder", plain, false});

    // A document open in this very process: its own lock keeps its folder.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    auto open = std::make_unique<PDFEditorDocument>();
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    ASSERT_EQ(QFileInfo(QFileInfo(open->workDir()).path()).canonicalFilePath(),
              QFileInfo(tmp.path()).canonicalFilePath());
    cases.push_back({"this process's open document", open->workDir(), false});

    const int held = ::open(QFile::encodeName(running + "/.lock").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(PDFEditorDocument::removeAbandonedWorkDirs(tmp.path()), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(QFileInfo::exists(c.path) || QFileInfo(c.path).isSymLink(), !c.goes) << c.what;
    }
    EXPECT_TRUE(QFileInfo::exists(target + "/v0.pdf")) << "followed a link out of the temporary folder";
    ::close(held);

    // Once the running editor's lock is let go, its folder counts as abandoned too.
    EXPECT_EQ(PDFEditorDocument::removeAbandonedWorkDirs(tmp.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(open->workDir()));
    const QString mine = open->workDir();
    open.reset();
    EXPECT_FALSE(QFileInfo::exists(mine));
}

TEST(WorkDirCleanup, TwoEditorsOneKilledOnlyTheDeadOnesFolderGoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString file = dir.filePath("report.pdf");
    fixtures::writeTextPdf(file.toStdString(), 3);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", tmp);
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    const QString program = QString(ORVIK_BUILD_ROOT) + "/orvik-pdf-editor";
    auto start = [&](QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.start(program, args);
        return p.waitForStarted(10000);
    };
    // Waits for the number of work folders holding their first version file.
    auto opened = [&](int n) {
        return edtest::waitUntil(
            [&] {
                int withV0 = 0;
                for (const QString& d : workDirsIn(tmp)) withV0 += QFileInfo::exists(tmp + "/" + d + "/v0.pdf");
                return withV0 == n;
            },
            20000);
    };

    QProcess killed, running, next;
    ASSERT_TRUE(start(killed, {file}));
    ASSERT_TRUE(opened(1));
    const QString killedDir = workDirsIn(tmp).value(0);
    ASSERT_TRUE(start(running, {file}));
    ASSERT_TRUE(opened(2));
    QString runningDir;
    for (const QString& d : workDirsIn(tmp)) {
        if (d != killedDir) runningDir = d;
    }

    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/" + killedDir + "/v0.pdf"));  // nothing cleaned up after it

    // The next editor to start removes the dead one's folder and leaves the running one's alone.
    ASSERT_TRUE(start(next, {}));
    EXPECT_TRUE(edtest::waitUntil([&] { return !QFileInfo::exists(tmp + "/" + killedDir); }, 20000));
    edtest::spin(300);
    EXPECT_TRUE(QFileInfo::exists(tmp + "/" + runningDir + "/v0.pdf"));
    EXPECT_EQ(running.state(), QProcess::Running);

    // Ending cleanly, the running editor removes its own folder.
    for (QProcess* p : {&running, &next}) {
        ::kill(pid_t(p->processId()), SIGTERM);
        EXPECT_TRUE(p->waitForFinished(20000));
    }
    EXPECT_TRUE(workDirsIn(tmp).isEmpty());
}
