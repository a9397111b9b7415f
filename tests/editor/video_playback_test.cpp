// Videos on the page: poster frames made off the GUI thread from real video files, and the player
// opened over a video comment of a real PDF through the window, with the real engine and the
// FFmpeg media backend decoding a video the test writes itself.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>

#include "fixtures/pdf_builder.h"
#include "fixtures/video_fixtures.h"
#include "model/inspector.h"
#include "model/mode.h"
#include "overlay/overlay.h"
#include "overlay/poster_frames.h"
#include "overlay/video_player.h"
#include "overlay_edit_window.h"

using namespace orvik;

namespace {

struct Sent {
    QString command;
    Json args;
    QString label;
};

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

// A colour read off a decoded picture, within what JPEG and colour conversion change.
bool near(const QColor& c, uint32_t rgb) {
    return std::abs(c.red() - int(rgb >> 16)) < 40 && std::abs(c.green() - int((rgb >> 8) & 0xFF)) < 40 &&
           std::abs(c.blue() - int(rgb & 0xFF)) < 40;
}

class PosterTest : public ::testing::Test {
protected:
    std::optional<QString> poster(const QString& video) {
        std::optional<std::optional<QString>> result;
        QObject context;
        Media::poster(video, dir.path(), &context, [&](const std::optional<QString>& r) { result = r; });
        EXPECT_FALSE(result.has_value()) << "the answer comes later, from the worker";
        EXPECT_TRUE(edtest::waitUntil([&] { return result.has_value(); }, 60000));
        return result ? *result : std::nullopt;
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// The poster is the frame at half a second, or the first frame of a shorter video, as a PNG of at
// most 1280 x 1280 named after a fresh UUID; each call writes a new file.
TEST_F(PosterTest, TheFrameAtHalfASecondOrTheFirst) {
    std::vector<uint32_t> second(20, kRed);  // one second at 20 frames a second: red, then green
    std::fill(second.begin() + 10, second.end(), kGreen);
    fixtures::writeColourVideo(file("second.avi").toStdString(), 64, 48, 20, second);
    fixtures::writeColourVideo(file("short.avi").toStdString(), 64, 48, 20, std::vector<uint32_t>(4, kBlue));
    fixtures::writeColourVideo(file("large.avi").toStdString(), 1600, 1000, 10, std::vector<uint32_t>(10, kRed));
    struct Case {
        const char* video;
        uint32_t colour;
        QSize size;
    } cases[] = {{"second.avi", kGreen, {64, 48}}, {"short.avi", kBlue, {64, 48}}, {"large.avi", kRed, {1280, 800}}};
    const QRegularExpression name(
        QStringLiteral("^poster-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        const std::optional<QString> made = poster(file(c.video));
        ASSERT_TRUE(made.has_value());
        EXPECT_TRUE(name.match(QFileInfo(*made).fileName()).hasMatch()) << made->toStdString();
        EXPECT_EQ(QFileInfo(*made).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QImage picture(*made, "PNG");
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), c.size);
        EXPECT_TRUE(near(picture.pixelColor(picture.width() / 2, picture.height() / 2), c.colour))
            << picture.pixelColor(picture.width() / 2, picture.height() / 2).name().toStdString();
    }
    const std::optional<QString> again = poster(file("second.avi"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("poster-*.png")}).size(), 4) << "a new file each time";
}

// A file that is no video, and one that is not there, give no poster and write nothing.
TEST_F(PosterTest, NoVideoNoPoster) {
    fixtures::writeFile(file("text.avi").toStdString(), "not a video at all\n");
    fixtures::writeFile(file("empty.mp4").toStdString(), "");
    for (const char* video : {"text.avi", "empty.mp4", "missing.avi"}) {
        SCOPED_TRACE(video);
        EXPECT_FALSE(poster(file(video)).has_value());
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("poster-*")}).isEmpty());
}

class VideoPlaybackTest : public edtest::TappedWindowTest {
protected:
    void SetUp() override {
        TappedWindowTest::SetUp();
        std::vector<uint32_t> frames(40, kRed);
        std::fill(frames.begin() + 20, frames.end(), kGreen);
        fixtures::writeColourVideo(path("clip.avi"), 160, 120, 20, frames);
        fixtures::PdfBuilder b;
        b.addPage(fixtures::PageSpec{});
        b.save(path("plain.pdf"));
        // The video comment is put into the fixture by the engine itself.
        engine->callSync(wire::cmd::mediaAddVideo, {{"src", path("plain.pdf")},
                                                    {"dst", path("video.pdf")},
                                                    {"page", 0},
                                                    {"rect", {100, 400, 340, 580}},
                                                    {"video", path("clip.avi")}});
    }
    void start() {
        openTapped(path("video.pdf"));
        window->resize(900, 700);
        window->show();
        ov = dynamic_cast<Overlay*>(window->overlay());
        ASSERT_NE(ov, nullptr);
        host = ov;
        playback = ov->findChild<VideoPlayer*>();
        ASSERT_NE(playback, nullptr);
        window->setMode(Mode::view);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(0);
        ASSERT_TRUE(edtest::waitUntil([&] {
            ov->repaint();
            return ov->pageData(0).annots.has_value();
        }));
    }
    Json videoRecord() {
        std::optional<Json> v = VideoPlayer::videoIn(itemsOf(ov->pageData(0).annots), {200, 500});
        EXPECT_TRUE(v.has_value());
        return v.value_or(Json::object());
    }
    Overlay* ov = nullptr;
    QWidget* host = nullptr;
    VideoPlayer* playback = nullptr;
};

// A press on the video plays it in place: the engine copies it into the work directory's "media"
// folder, the player covers the comment's rectangle with its close button in the top-left corner,
// frames arrive and are painted, and the player follows the page when the view scrolls.
TEST_F(VideoPlaybackTest, PlaysOverTheCommentAndFollowsThePage) {
    start();
    const Json video = videoRecord();
    const QPoint centre = ov->toView(PdfRect{100, 400, 240, 180}, 0)->center().toPoint();
    // Before it plays, the comment shows that it is a video: a white play sign in a dark disc.
    const QImage marks = ov->grab().toImage();
    const double dpr = marks.devicePixelRatio();
    const QColor sign = marks.pixelColor(centre * dpr), disc = marks.pixelColor((centre - QPoint(20, 0)) * dpr);
    EXPECT_GT(qGray(sign.rgb()), 200) << "the play sign";
    EXPECT_LT(qGray(disc.rgb()), 130) << "the disc round it";
    // A press in the View mode over the video plays it.
    QTest::mouseClick(ov, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(edtest::waitUntil([&] { return playback->player() != nullptr; }, 30000));
    const std::vector<Json> asked = sent("media.extract_video");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["xref"], video["xref"]);
    EXPECT_EQ(asked[0]["out_dir"], QDir(doc->workDir()).filePath(QStringLiteral("media")).toStdString());

    VideoView* player = playback->player();
    // With its sound.
    EXPECT_NE(player->player()->audioOutput(), nullptr);
    EditorPDFView* view = window->pdfView();
    EXPECT_EQ(player->geometry(), view->pageToView(0, QRectF(100, 400, 240, 180)).toAlignedRect());
    EXPECT_EQ(player->closeButton()->geometry(), QRect(4, 4, 22, 22));
    ASSERT_TRUE(edtest::waitUntil([&] { return player->framesShown() > 0; }, 30000)) << "frames are decoded";
    const QImage shown = player->grab().toImage();
    EXPECT_TRUE(near(shown.pixelColor(shown.width() / 2, shown.height() / 2), kRed) ||
                near(shown.pixelColor(shown.width() / 2, shown.height() / 2), kGreen))
        << "the frame is painted";

    view->setScaleFactor(1.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(player->geometry(), view->pageToView(0, QRectF(100, 400, 240, 180)).toAlignedRect());
    EXPECT_EQ(player->closeButton()->geometry(), QRect(4, 4, 22, 22));

    // The close button removes the player.
    QTest::mouseClick(player->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(edtest::waitUntil([&] { return host->findChildren<VideoView*>().isEmpty(); }));
    EXPECT_EQ(playback->player(), nullptr);
}

// A second press replaces the player; a failure says so and leaves an open player alone; a
// record without "xref" sends nothing; closing the window stops playback.
TEST_F(VideoPlaybackTest, ReplacedOnFailureKeptAndStoppedWithTheWindow) {
    start();
    const Json video = videoRecord();
    playback->play(0, video);
    ASSERT_TRUE(edtest::waitUntil([&] { return playback->player() != nullptr; }, 30000));
    QPointer<VideoView> first = playback->player();
    playback->play(0, video);
    ASSERT_TRUE(edtest::waitUntil([&] { return playback->player() && playback->player() != first; }, 30000));
    EXPECT_TRUE(edtest::waitUntil([&] { return host->findChildren<VideoView*>().size() == 1; }))
        << "only one player at a time";

    Json wrong = video;
    wrong["xref"] = 999999;
    playback->play(0, wrong);
    ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 30000));
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("The video could not be played"));
    EXPECT_FALSE(alerts.shown[0].message.isEmpty());
    EXPECT_NE(playback->player(), nullptr) << "the open player stays";

    Json noXref = video;
    noXref.erase("xref");
    const size_t asked = sent("media.extract_video").size();
    playback->play(0, noXref);
    edtest::spin(100);
    EXPECT_EQ(sent("media.extract_video").size(), asked);

    QPointer<VideoView> playing = playback->player();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(edtest::waitUntil(
        [&] { return playing->player()->playbackState() == QMediaPlayer::PlayingState || !playing; }, 30000));
    QMediaPlayer* media = playing->player();
    bool stopped = false;
    QObject::connect(media, &QMediaPlayer::playbackStateChanged, media,
                     [&](QMediaPlayer::PlaybackState s) { stopped = stopped || s != QMediaPlayer::PlayingState; });
    window->close();
    EXPECT_EQ(playback->player(), nullptr);
    EXPECT_TRUE(stopped || !playing) << "playback stops when the window closes";
    EXPECT_TRUE(edtest::waitUntil([&] { return !playing; }));
}

// The Add Video tool: a drag on the page asks for a movie, makes its poster frame on a worker
// while the window goes on handling events, and sends "media.add_video" with the drawn rectangle,
// the chosen file and the poster written into the work directory; the new video comment is then in
// the page's comment layer and plays in place.
TEST_F(VideoPlaybackTest, TheAddVideoToolAddsAPlayableVideoWithItsPoster) {
    openTapped(path("plain.pdf"));
    window->resize(1400, 900);
    window->show();
    ov = dynamic_cast<Overlay*>(window->overlay());
    ASSERT_NE(ov, nullptr);
    playback = ov->findChild<VideoPlayer*>();
    ASSERT_NE(playback, nullptr);
    window->setMode(Mode::edit);
    window->setTool(Tool::addVideo);
    EditorPDFView* view = window->pdfView();
    view->setScaleFactor(1.0);
    view->goToPage(0);
    ASSERT_TRUE(edtest::waitUntil([&] {
        ov->repaint();
        return ov->pageData(0).objects.has_value();
    }));
    // The movie the user picks (the AVI fixture under a movie name; the decoder reads the content).
    const QString movie = QString::fromStdString(path("holiday.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(path("clip.avi")), movie));
    panels.opens.push_back({movie});
    std::vector<Sent> edits;
    ov->onSend = [&](const QString& c, const Json& a, const QString& l) { edits.push_back({c, a, l}); };

    // A drag from (150, 600) to (390, 420) on the page, through the window.
    const QPointF from = view->pageToView(0, QPointF(150, 600)), to = view->pageToView(0, QPointF(390, 420));
    ASSERT_TRUE(ov->rect().contains(from.toPoint()) && ov->rect().contains(to.toPoint()));
    QWindow* w = window->windowHandle();
    auto at = [&](QPointF p) { return ov->mapTo(window, p.toPoint()); };
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at(from));
    QTest::mouseMove(w, at((from + to) / 2));
    QTest::mouseMove(w, at(to));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at(to));
    ASSERT_EQ(panels.openAsked.size(), 1u);
    EXPECT_TRUE(panels.openAsked[0].filter.contains(QLatin1String("*.mp4")) &&
                panels.openAsked[0].filter.contains(QLatin1String("*.mov")))
        << panels.openAsked[0].filter.toStdString();
    EXPECT_FALSE(panels.openAsked[0].multiple);
    ASSERT_TRUE(edtest::waitUntil([&] { return !edits.empty(); }, 60000));
    EXPECT_GT(ticks, 0) << "the window went on handling events while the poster was made";
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].command, "media.add_video");
    EXPECT_EQ(edits[0].label, "Add Video");
    const Json& args = edits[0].args;
    EXPECT_EQ(args["page"], 0);
    EXPECT_EQ(args["video"], movie.toStdString());
    const QPointF a = view->viewToPage(0, from), b = view->viewToPage(0, to);
    ASSERT_EQ(args["rect"].size(), 4u);
    EXPECT_NEAR(args["rect"][0].get<double>(), std::min(a.x(), b.x()), 0.01);
    EXPECT_NEAR(args["rect"][1].get<double>(), std::min(a.y(), b.y()), 0.01);
    EXPECT_NEAR(args["rect"][2].get<double>(), std::max(a.x(), b.x()), 0.01);
    EXPECT_NEAR(args["rect"][3].get<double>(), std::max(a.y(), b.y()), 0.01);
    ASSERT_TRUE(args.contains("poster"));
    const QFileInfo poster(QString::fromStdString(args["poster"].get<std::string>()));
    EXPECT_EQ(poster.absolutePath(), QFileInfo(doc->workDir()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^poster-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png$"))
                    .match(poster.fileName())
                    .hasMatch())
        << poster.fileName().toStdString();
    const QImage still(poster.absoluteFilePath());
    ASSERT_FALSE(still.isNull());
    EXPECT_EQ(still.size(), QSize(160, 120));
    EXPECT_TRUE(near(still.pixelColor(80, 60), kRed)) << "the frame at half a second";

    ASSERT_TRUE(waitForSteps(1));
    size_t reached = 0;
    for (const Json& line : sent("media.add_video")) reached += line.value("video", "") == movie.toStdString();
    EXPECT_EQ(reached, 1u) << "one request reached the engine";
    EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();
    EXPECT_EQ(undoLabels(), std::vector<QString>{QStringLiteral("Add Video")});
    EXPECT_EQ(window->inspector()->tool(), Tool::addVideo) << "the tool stays for the next video";

    // The new comment is in the page's comment layer, over the drawn rectangle, and plays.
    window->setMode(Mode::view);
    std::optional<Json> added;
    ASSERT_TRUE(edtest::waitUntil([&] {
        ov->repaint();
        added = VideoPlayer::videoIn(itemsOf(ov->pageData(0).annots), {270, 510});
        return added.has_value();
    }));
    const PdfRect r = *PdfRect::fromAny(member(*added, "rect"));
    EXPECT_NEAR(r.minX(), 150, 0.5);
    EXPECT_NEAR(r.maxY(), 600, 0.5);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at(view->pageToView(0, QPointF(270, 510))));
    ASSERT_TRUE(edtest::waitUntil([&] { return playback->player() != nullptr; }, 30000));
    EXPECT_TRUE(edtest::waitUntil([&] { return playback->player()->framesShown() > 0; }, 30000));
    EXPECT_EQ(
        playback->player()->geometry(),
        view->pageToView(0, QRectF(r.minX(), r.minY(), r.maxX() - r.minX(), r.maxY() - r.minY())).toAlignedRect());
}

// Which annotation a point hits: the first video in list order whose rectangle holds it; records
// without a readable rectangle and comments that are no video are passed over.
TEST(VideoAt, FirstVideoInListOrder) {
    const std::vector<Json> annots({
        {{"kind", "square"}, {"rect", {0, 0, 500, 500}}, {"xref", 1}},
        {{"video", "a.mp4"}, {"rect", "0 0 500 500"}, {"xref", 2}},
        {{"video", nullptr}, {"rect", {100, 100, 300, 300}}, {"xref", 3}},
        {{"video", "b.mp4"}, {"rect", {50, 50, 400, 400}}, {"xref", 4}},
    });
    struct Case {
        PdfPoint p;
        int xref;  // 0: none
    } cases[] = {{{200, 200}, 3}, {{60, 60}, 4}, {{450, 450}, 0}, {{300, 300}, 4}, {{100, 100}, 3}};
    for (const Case& c : cases) {
        std::optional<Json> hit = VideoPlayer::videoIn(annots, c.p);
        EXPECT_EQ(hit ? (*hit)["xref"].get<int>() : 0, c.xref) << c.p.x << "," << c.p.y;
    }
    EXPECT_FALSE(VideoPlayer::videoIn({}, {200, 200}).has_value()) << "a layer not loaded (no records)";
}

}  // namespace
