// A video played inside the page: frames from a QVideoSink painted by this widget itself (a
// native video widget would turn the overlay and the view under it into native windows), a close
// button in the top-left corner, and a play/pause button with a position slider along the bottom.
#pragma once

#include <QVideoFrame>
#include <QWidget>

class QMediaPlayer;
class QVideoSink;
class QSlider;
class QToolButton;

namespace orvik {

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    // Plays the local file at path from its start.
    void play(const QString& path);
    void pause();
    QMediaPlayer* player() const { return player_; }
    QToolButton* closeButton() const { return close_; }
    // How many frames have arrived since play.
    int framesShown() const { return frames_; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateControls();

    QMediaPlayer* player_;
    QVideoSink* sink_;
    QToolButton* close_;
    QToolButton* playPause_;
    QSlider* position_;
    QVideoFrame frame_;
    int frames_ = 0;
};

}  // namespace orvik
