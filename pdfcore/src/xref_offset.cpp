#include "pdfcore/xref_offset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace pdfcore {
namespace {

// MuPDF looks for the last startxref in the file's last 1024 bytes, and for the header in its first.
constexpr int64_t kEndBytes = 1024;
constexpr size_t kHeaderBytes = 1024;
// How much of an object's start is read to find its "obj" and its /Type.
constexpr size_t kHeadBytes = 4096;
// The backwards scan for sections reads this much at a time.
constexpr size_t kScanPiece = size_t(1) << 20;

constexpr auto npos = std::string_view::npos;

class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    int64_t size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // Up to n bytes at offset: fewer at the end of the file or after a read error.
    std::string read(int64_t offset, size_t n) const {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(fd_, out.data() + got, n - got, off_t(offset + int64_t(got)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        out.resize(got);
        return out;
    }

private:
    int fd_;
};

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isDelimiter(char c) {
    return isWhite(c) || std::string_view("()<>[]{}/%").find(c) != npos;
}

// Whether head (the bytes where a section should begin) opens a cross-reference table, or an
// object whose dictionary says /Type /XRef before its stream begins.
bool opensSection(std::string_view head) {
    size_t i = 0;
    auto white = [&] {
        size_t from = i;
        while (i < head.size() && isWhite(head[i])) ++i;
        return i > from;
    };
    auto digits = [&] {
        size_t from = i;
        while (i < head.size() && isDigit(head[i])) ++i;
        return i > from;
    };
    white();
    if (head.substr(i, 4) == "xref") return i + 4 == head.size() || isWhite(head[i + 4]);
    if (!digits() || !white() || !digits() || !white() || head.substr(i, 3) != "obj") return false;
    std::string_view dict = head.substr(i + 3);
    dict = dict.substr(0, dict.find("stream"));
    for (size_t at = dict.find("/Type"); at != npos; at = dict.find("/Type", at + 1)) {
        size_t j = at + 5;
        while (j < dict.size() && isWhite(dict[j])) ++j;
        if (dict.substr(j, 5) == "/XRef" && (j + 5 == dict.size() || isDelimiter(dict[j + 5]))) return true;
    }
    return false;
}

// Where the object whose dictionary holds the byte at `inside` begins ("num gen obj"), or -1.
int64_t objectStartBefore(const File& f, int64_t inside) {
    const int64_t from = std::max<int64_t>(0, inside - int64_t(kHeadBytes));
    const std::string before = f.read(from, size_t(inside - from));
    size_t obj = before.rfind("obj");
    if (obj == npos) return -1;
    size_t i = obj;
    auto back = [&](bool (*is)(char)) {
        size_t to = i;
        while (i > 0 && is(before[i - 1])) --i;
        return i < to;
    };
    if (!back(isWhite) || !back(isDigit) || !back(isWhite) || !back(isDigit)) return -1;
    if (i > 0 && !isDelimiter(before[i - 1])) return -1;
    return from + int64_t(i);
}

// The offset of the last cross-reference section before `end`: a table's "xref", or the object
// that holds a cross-reference stream; -1 when there is none.
int64_t lastSection(const File& f, int64_t end) {
    while (end > 0) {
        const int64_t start = std::max<int64_t>(0, end - int64_t(kScanPiece));
        // One byte before the piece tells a table's "xref" from the end of "startxref"; a few after
        // it catch a keyword that the piece's end cuts.
        const int64_t readFrom = std::max<int64_t>(0, start - 1);
        const std::string piece = f.read(readFrom, size_t(end - readFrom) + 8);
        const std::string_view text(piece);
        int64_t best = -1;
        size_t limit = size_t(end - readFrom) - 1;
        while (true) {
            size_t table = text.rfind("xref", limit), stream = text.rfind("/XRef", limit);
            size_t at = table == npos ? stream : stream == npos ? table : std::max(table, stream);
            if (at == npos) break;
            const int64_t offset = readFrom + int64_t(at);
            if (offset < start || offset <= best) break;
            int64_t candidate = -1;
            if (at == table) {
                if ((at == 0 && offset == 0) || (at > 0 && isWhite(text[at - 1])))
                    if (opensSection(f.read(offset, 16))) candidate = offset;
            } else {
                int64_t object = objectStartBefore(f, offset);
                if (object >= 0 && opensSection(f.read(object, kHeadBytes))) candidate = object;
            }
            best = std::max(best, candidate);
            if (at == 0) break;
            limit = at - 1;
        }
        if (best >= 0) return best;
        end = start;
    }
    return -1;
}

}  // namespace

std::optional<ReplacedEnd> mendedStartxref(const std::string& path) {
    File f(path);
    if (!f.ok()) return std::nullopt;
    const int64_t size = f.size();
    if (size <= 0) return std::nullopt;
    // Only a file that says it is a PDF is searched.
    if (f.read(0, kHeaderBytes).find("%PDF-") == npos) return std::nullopt;
    const int64_t tailAt = std::max<int64_t>(0, size - kEndBytes);
    const std::string tail = f.read(tailAt, size_t(size - tailAt));
    const size_t at = tail.rfind("startxref");
    ReplacedEnd end;
    end.keep = size;
    if (at != npos) {
        end.keep = tailAt + int64_t(at);
        size_t i = at + 9;
        while (i < tail.size() && isWhite(tail[i])) ++i;
        int64_t stated = 0;
        while (i < tail.size() && isDigit(tail[i]) && stated <= size) stated = stated * 10 + (tail[i++] - '0');
        if (stated > 0 && stated < size && opensSection(f.read(stated, kHeadBytes))) return std::nullopt;
    }
    const int64_t last = lastSection(f, end.keep);
    if (last < 0) return std::nullopt;
    end.tail = std::string(at == npos ? "\n" : "") + "startxref\n" + std::to_string(last) + "\n%%EOF\n";
    return end;
}

}  // namespace pdfcore
