/*
 * Plays a local video file and paints its frames itself. QMediaPlayer delivers frames to the sink,
 * which stores the latest one and requests a repaint; paintEvent then draws it scaled on black.
 * The button and slider act on the player, and the player's signals update them in turn, so the
 * playing state is read from the player and not kept twice. Closing is merely requested through a
 * signal, leaving the owner to remove the view.
 */
#include "overlay/video_view.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>

#include "base/values.h"

namespace orvik {

VideoView::VideoView(QWidget* parent)
    : QWidget(parent),
      player_(new QMediaPlayer(this)),
      sink_(new QVideoSink(this)),
      close_(new QToolButton(this)),
      playPause_(new QToolButton(this)),
      position_(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("videoPlayer"));
    // Promises Qt that paintEvent covers the whole widget, so the black fill there must stay or
    // stale pixels would show beside the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    player_->setVideoSink(sink_);
    // The sound track plays on the system's default output (the player is silent without one).
    player_->setAudioOutput(new QAudioOutput(this));
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        // An invalid frame is skipped, which leaves the last picture on screen.
        if (!frame.isValid()) return;
        frame_ = frame;
        ++frames_;
        update();
    });

    close_->setObjectName(QStringLiteral("videoClose"));
    close_->setAutoRaise(true);
    close_->setIcon(symbol(QStringLiteral("xmark.circle.fill"), QStringLiteral("Close")));
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setGeometry(4, 4, 22, 22);
    // Queued: the button is a child of this view, which the receiver may delete.
    connect(close_, &QToolButton::clicked, this, &VideoView::closeRequested, Qt::QueuedConnection);

    playPause_->setObjectName(QStringLiteral("videoPlayPause"));
    playPause_->setAutoRaise(true);
    connect(playPause_, &QToolButton::clicked, this, [this] {
        // Paused and stopped both lead to play, so the button also restarts a video that has
        // ended.
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            player_->pause();
        else
            player_->play();
    });
    position_->setObjectName(QStringLiteral("videoPosition"));
    // Keeps clicks on the slider from taking the keyboard focus.
    position_->setFocusPolicy(Qt::NoFocus);
    // Durations are in milliseconds; an int holds about 24 days of them.
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 d) { position_->setRange(0, int(d)); });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 p) {
        // While the user drags, playback updates must not pull the handle away.
        if (!position_->isSliderDown()) position_->setValue(int(p));
    });
    // sliderMoved comes from dragging and not from setValue, so the position updates above do not
    // seek the player in a loop.
    connect(position_, &QSlider::sliderMoved, player_, [this](int p) { player_->setPosition(p); });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &VideoView::updateControls);
    // No state change has been signalled yet, so the button needs its first icon and tooltip from
    // here.
    updateControls();
}

VideoView::~VideoView() {
    // Stops playback while the sink and the controls still exist; as children they are deleted
    // after this body.
    player_->stop();
}

void VideoView::play(const QString& path) {
    frames_ = 0;
    // fromLocalFile takes the path literally, so a "#" in a file name does not start a URL
    // fragment.
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

void VideoView::pause() {
    player_->pause();
}

void VideoView::updateControls() {
    const bool playing = player_->playbackState() == QMediaPlayer::PlayingState;
    playPause_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playPause_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!frame_.isValid()) return;
    // The frame fits the view keeping its shape, centred on black.
    QSizeF size = frame_.size();
    if (size.isEmpty()) return;
    // A 1920 by 1080 frame in a 400 by 400 view becomes 400 by 225, with 87.5 of black above and
    // below.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QVideoFrame frame = frame_;
    QVideoFrame::PaintOptions options;
    frame.paint(&p, target, options);
}

void VideoView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The close button keeps its place in the top-left corner; the controls run along the bottom.
    close_->setGeometry(4, 4, 22, 22);
    const int bar = 24;
    playPause_->setGeometry(4, height() - bar, bar - 2, bar - 2);
    // At a width of 200 the slider starts at 30 and is 164 wide, ending 6 short of the edge; below
    // a width of 36 it shrinks to nothing instead of going negative.
    position_->setGeometry(bar + 6, height() - bar, std::max(0, width() - bar - 12), bar - 2);
}

}  // namespace orvik
