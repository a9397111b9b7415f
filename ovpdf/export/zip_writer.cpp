/*
 * Collects named parts and writes them as one zip package through libzip. add() only stores: a
 * part's bytes stay in memory while a shared budget lasts and otherwise go to a spool file.
 * finish() reopens the spool for reading, registers one source per part in the order added, and
 * then zip_close pulls the bytes from those sources and pushes the package through
 * State::archiveCallback into the checked output. The callbacks record errors for libzip, and
 * failWith turns them into the engine's failures. finish() belongs after the last add(), since a
 * part added later would not reach the package.
 */
#include "export/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "protocol/failure.h"
#include "protocol/request.h"
#include "runtime/checked_file.h"
#include "runtime/temp_files.h"

namespace ovpdf {
namespace {

constexpr uint32_t kFileMode = 0100644;  // -rw-r--r--, as unzip restores the parts
constexpr uint32_t kDeflateLevel = 6;

// A part waiting in the spool file, read back by libzip while it writes the package.
struct SpooledPart {
    // Shared by all spooled parts and closed by State. Reads use pread, so the parts do not
    // disturb each other's position.
    int fd = -1;
    long long start = 0;
    // read counts the bytes handed over since the last open: with start 1000 and read 300 the next
    // byte comes from offset 1300.
    zip_uint64_t size = 0, read = 0;
    time_t mtime = 0;
    zip_error_t error{};
};

zip_int64_t spooledPartCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* p = static_cast<SpooledPart*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            p->read = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Stops at the part's own end, because the next part's bytes may follow in the same
            // file. Once read equals size, want is 0 and the 0 returned tells libzip the data has
            // ended.
            size_t want = size_t(std::min<zip_uint64_t>(len, p->size - p->read));
            size_t got = 0;
            while (got < want) {
                ssize_t n = ::pread(p->fd, static_cast<char*>(data) + got, want - got,
                                    off_t(p->start + (long long)(p->read + got)));
                if (n < 0 && errno == EINTR) continue;
                // pread returns 0 at the end of the file without setting errno, so EIO is reported
                // for a spool shorter than the recorded size.
                if (n <= 0) {
                    zip_error_set(&p->error, ZIP_ER_READ, n < 0 ? errno : EIO);  // the spool lost bytes
                    return -1;
                }
                got += size_t(n);
            }
            p->read += got;
            return zip_int64_t(got);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &p->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = p->size;
            st->mtime = p->mtime;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&p->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;  // the writer owns the state
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

struct ZipWriter::State {
    struct Part {
        std::string name;
        bool compress = true;
        std::string held;        // the bytes, when held in memory
        long long spooled = -1;  // else where they start in the spool file
        size_t size = 0;
    };

    State(Request& req, const std::string& path, const std::string& shown) : req(req), shown(shown), out(path, shown) {}

    Request& req;
    std::string shown;
    CheckedFile out;
    zip_error_t outError{};
    std::vector<Part> parts;
    size_t held = 0;
    std::optional<TempFile> spoolFile;
    // Declared after spoolFile, so it is destroyed before the temporary file it writes to.
    std::optional<CheckedFile> spool;
    int spoolRead = -1;
    // libzip keeps raw pointers to these states. Holding them by unique_ptr keeps their addresses
    // fixed when the vector grows.
    std::vector<std::unique_ptr<SpooledPart>> spooledParts;
    time_t mtime = std::time(nullptr);

    ~State() {
        if (spoolRead >= 0) ::close(spoolRead);
        zip_error_fini(&outError);
        for (auto& p : spooledParts) zip_error_fini(&p->error);
    }

    // The package itself: libzip writes it front to back and seeks back only to fill in a part's
    // sizes and CRC, all through the checked output; the file is closed by finish().
    static zip_int64_t archiveCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* s = static_cast<State*>(state);
        auto fromFile = [&](int err) -> zip_int64_t {
            zip_error_set(&s->outError, ZIP_ER_WRITE, err);
            return -1;
        };
        switch (cmd) {
            case ZIP_SOURCE_STAT:
                // Nothing to read: the package is new.
                zip_error_set(&s->outError, ZIP_ER_READ, ENOENT);
                // libzip reads ENOENT from a stat as "no such archive", which ZIP_CREATE allows; a
                // different error would make the open fail.
                return -1;
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_BEGIN_WRITE:
            case ZIP_SOURCE_ROLLBACK_WRITE:  // the temporary file goes with its TempFile
            case ZIP_SOURCE_REMOVE:
                return 0;
            case ZIP_SOURCE_READ:
                return 0;
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_TELL:
                return 0;
            case ZIP_SOURCE_WRITE:
                // A failure goes back as a recorded error and -1, since an exception would have to
                // cross libzip's C frames.
                if (int err = s->out.tryWrite(data, size_t(len))) return fromFile(err);
                return zip_int64_t(len);
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->outError);
                if (!args) return -1;
                long long to = args->offset;
                // At position 500 an offset of -30 from SEEK_CUR gives 470. SEEK_END is refused,
                // as is a target before the start.
                if (args->whence == SEEK_CUR) to += s->out.position();
                if (args->whence == SEEK_END || to < 0) {
                    zip_error_set(&s->outError, ZIP_ER_SEEK, EINVAL);
                    return -1;
                }
                if (int err = s->out.trySeek(to)) return fromFile(err);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return s->out.position();
            case ZIP_SOURCE_COMMIT_WRITE:
                if (int err = s->out.tryFlush()) return fromFile(err);
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&s->outError, data, len);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                    ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                    ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
            default:
                zip_error_set(&s->outError, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // libzip polls this during zip_close; a nonzero result ends the write with ZIP_ER_CANCELLED.
    static int cancelled(zip_t*, void* state) { return static_cast<State*>(state)->req.cookie.abort != 0; }

    // The failure libzip reported, told the way the engine tells it: a refused write as the
    // file's own, a stop as "stopped".
    [[noreturn]] void failWith(zip_error_t* e) {
        // The files' own errors are asked first, as libzip's error would only say that a write
        // failed.
        if (out.error()) out.fail();
        if (spool && spool->error()) spool->fail();
        if (req.cookie.abort || zip_error_code_zip(e) == ZIP_ER_CANCELLED) fail(code::stopped, msg::stopped);
        int sys = zip_error_code_system(e);
        std::string detail = std::string("libzip: ") + zip_error_strerror(e);
        if (zip_error_code_zip(e) == ZIP_ER_MEMORY) throw Failure(code::memory, msg::memory, detail);
        // This is how a failed spool read arrives: the part callback sets ZIP_ER_READ with a
        // system error, so it is reported as an I/O failure rather than an internal one.
        if (zip_error_code_zip(e) == ZIP_ER_READ && sys != 0)
            throw Failure(code::io, writeFailureMessage(shown, sys), detail);
        throw Failure(code::internal, msg::internal, detail);
    }

    void addEntry(zip_t* za, const Part& part, zip_source_t* src) {
        zip_int64_t index = zip_file_add(za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // libzip takes ownership of the source only when the add succeeds, so here it must still
        // be freed.
        if (index < 0) {
            zip_source_free(src);
            failWith(zip_get_error(za));
        }
        auto i = zip_uint64_t(index);
        // An empty part is stored, since deflating nothing would only add bytes.
        bool deflate = part.compress && part.size > 0;
        // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4,
        // which becomes 0x81A40000.
        if (zip_set_file_compression(za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kDeflateLevel : 0) < 0 ||
            zip_file_set_mtime(za, i, mtime, 0) < 0 ||
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kFileMode << 16) < 0)
            failWith(zip_get_error(za));
    }
};

ZipWriter::ZipWriter(Request& req, const std::string& path, const std::string& shownPath)
    : s_(std::make_unique<State>(req, path, shownPath)) {}

ZipWriter::~ZipWriter() = default;

// Copies the data, so the caller's buffer is free again on return. A name added twice is not
// noticed here: zip_file_add refuses it in finish().
void ZipWriter::add(const std::string& name, std::string_view data, bool compress) {
    State::Part part;
    part.name = name;
    part.compress = compress;
    part.size = data.size();
    // Only parts kept in memory count towards the limit, so a small part can still be held after a
    // large one was spooled.
    if (s_->held + data.size() <= kHeldInMemory) {
        part.held.assign(data);
        s_->held += data.size();
    } else {
        if (!s_->spool) {
            s_->spoolFile.emplace(s_->shown);
            s_->spool.emplace(s_->spoolFile->path(), s_->shown);
        }
        // Taken before the write, so it is the offset of the part's first byte.
        part.spooled = s_->spool->position();
        s_->spool->write(data.data(), data.size());
    }
    s_->parts.push_back(std::move(part));
}

void ZipWriter::finish() {
    State& s = *s_;
    if (s.req.cookie.abort) fail(code::stopped, msg::stopped);
    if (s.spool) {
        // Closed before it is reopened, so that everything add() wrote is in the file when pread
        // looks for it.
        s.spool->close();
        s.spoolRead = ::open(s.spoolFile->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (s.spoolRead < 0) throw Failure(code::io, writeFailureMessage(s.shown, errno), "reading the spool file");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* archive = zip_source_function_create(&State::archiveCallback, &s, &error);
    zip_t* za = archive ? zip_open_from_source(archive, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!za) {
        // A failed open leaves the source with the caller; after a successful one it belongs to
        // the archive.
        if (archive) zip_source_free(archive);
        std::string detail = std::string("libzip: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Failure(code::internal, msg::internal, detail);
    }
    zip_error_fini(&error);
    // zip_discard also frees every source added so far; the states they read stay with s.
    std::unique_ptr<zip_t, void (*)(zip_t*)> closer(za, zip_discard);
    zip_register_cancel_callback_with_state(za, &State::cancelled, nullptr, &s);
    for (const State::Part& part : s.parts) {
        zip_source_t* src = nullptr;
        if (part.spooled < 0) {
            // The 0 means libzip reads the bytes in place and does not free them, so s.parts must
            // stay unchanged until zip_close returns.
            src = zip_source_buffer(za, part.held.data(), part.held.size(), 0);
        } else {
            auto sp = std::make_unique<SpooledPart>();
            sp->fd = s.spoolRead;
            sp->start = part.spooled;
            sp->size = part.size;
            sp->mtime = s.mtime;
            zip_error_init(&sp->error);
            src = zip_source_function(za, spooledPartCallback, sp.get());
            s.spooledParts.push_back(std::move(sp));
        }
        if (!src) s.failWith(zip_get_error(za));
        s.addEntry(za, part, src);
    }
    // The parts are read, compressed and written here. On failure the archive stays open, so
    // failWith can still read its error before closer discards it.
    if (zip_close(za) < 0) s.failWith(zip_get_error(za));
    closer.release();  // a closed archive is freed by zip_close
    s.out.close();
}

}  // namespace ovpdf
