#include "overlay/poster_frames.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QMediaPlayer>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>

namespace orvik::Media {
namespace {

// How long one attempt may take to open the file and decode a frame.
constexpr int kFrameWaitMs = 15000;

// The first frame shown at or after at (milliseconds); a null image when there is none.
QImage frameAt(const QString& video, qint64 at) {
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QEventLoop loop;
    QImage image;
    bool started = false;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame& frame) {
        if (!frame.isValid() || !image.isNull()) return;
        // Frames before the one asked for may still be on their way after the seek.
        if (at > 0 && frame.startTime() >= 0 && frame.startTime() + 1000 < at * 1000) return;
        QImage picture = frame.toImage();
        if (picture.isNull()) return;
        QTransform upright;
        if (frame.mirrored()) upright.scale(-1, 1);
        upright.rotate(int(frame.rotationAngle()));
        image = upright.isIdentity() ? picture : picture.transformed(upright);
        player.stop();
        loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, [&] { loop.quit(); });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus s) {
        if ((s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia) && !started) {
            started = true;
            if (at > 0 && player.duration() > 0 && player.duration() <= at) {
                loop.quit();  // too short for that time
                return;
            }
            if (at > 0) player.setPosition(at);
            player.play();
        } else if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) {
            loop.quit();
        }
    });
    QTimer::singleShot(kFrameWaitMs, &loop, &QEventLoop::quit);
    player.setSource(QUrl::fromLocalFile(video));
    if (image.isNull() && player.error() == QMediaPlayer::NoError) loop.exec();
    player.stop();
    return image;
}

}  // namespace

std::optional<QString> posterNow(const QString& video, const QString& folder) {
    if (QThread::currentThread() == qApp->thread()) return std::nullopt;
    if (!QFileInfo(video).isFile()) return std::nullopt;
    QImage image = frameAt(video, 500);
    if (image.isNull()) image = frameAt(video, 0);
    if (image.isNull()) return std::nullopt;
    if (image.width() > 1280 || image.height() > 1280)
        image = image.scaled(1280, 1280, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString name = QStringLiteral("poster-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".png");
    const QString path = QDir(folder).filePath(name);
    // Written under a temporary name and moved into place: the file is there whole or not at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return std::nullopt;
    }
    if (!file.commit()) return std::nullopt;
    return path;
}

void poster(const QString& video, const QString& folder, QObject* context,
            std::function<void(const std::optional<QString>&)> done) {
    QPointer<QObject> target(context);
    (void)QtConcurrent::run([video, folder, target, done = std::move(done)] {
        std::optional<QString> result = posterNow(video, folder);
        // The target is only looked at on the GUI thread, which owns it.
        QMetaObject::invokeMethod(
            qApp,
            [target, done, result] {
                if (target && done) done(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace orvik::Media
