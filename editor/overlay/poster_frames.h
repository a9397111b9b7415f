// Still pictures of video files: the frame at half a second (or the first frame of a shorter
// video), upright, at most 1280 x 1280 pixels, written as "poster-" + UUID + ".png" into a folder.
// Decoding runs on a worker thread, never on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace orvik::Media {

// Decodes on the calling thread, which must not be the GUI thread (it waits in a local event loop
// while the frame is decoded). The written file's path, or nullopt when the file is no playable
// video, has no frame at 0.5 s nor at 0 s, or the picture could not be written whole.
std::optional<QString> posterNow(const QString& video, const QString& folder);

// Makes the poster on a worker thread; done runs on the GUI thread with the result, and not at
// all when context (an object of the GUI thread) is gone by then.
void poster(const QString& video, const QString& folder, QObject* context,
            std::function<void(const std::optional<QString>&)> done);

}  // namespace orvik::Media
