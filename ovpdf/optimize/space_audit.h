// Where a PDF's bytes go: every byte of the file is given to exactly one part (pictures, fonts,
// content, ... overhead), so the parts add up to the file's size. Objects are measured as stored
// (compressed), from their offset to their "endobj"; an object inside an object stream gets a
// share of that stream proportional to its own serialised size. An object that several parts
// reach belongs to the first part in the order of SpacePart. Cross-reference sections, trailers
// and old object versions between objects count as cross-reference bytes; the header as overhead.
#pragma once

#include <array>
#include <string>

class QPDF;

namespace ovpdf {

enum class SpacePart {
    Images,
    Fonts,
    Content,
    FormXObjects,
    Comments,
    Bookmarks,
    Dests,
    Tags,
    EmbeddedFiles,
    Thumbnails,
    Metadata,
    Xref,
    Overhead,
    Count
};

// The label the space report shows for a part.
const char* spacePartLabel(SpacePart part);

struct SpaceAudit {
    long long total = 0;
    std::array<long long, size_t(SpacePart::Count)> bytes{};
    long long& operator[](SpacePart p) { return bytes[size_t(p)]; }
    long long operator[](SpacePart p) const { return bytes[size_t(p)]; }
};

// q must have been opened from path. Throws on I/O failure.
SpaceAudit auditSpace(QPDF& q, const std::string& path);

}  // namespace ovpdf
