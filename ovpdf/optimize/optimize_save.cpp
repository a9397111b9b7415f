// "optimize.save" (an optimised copy of the document) and "optimize.run" (the same as the next
// version of the document, from the reduce-file-size dialog's three choices). One pipeline: the
// settings are checked before any file is opened; then objects and user data are discarded,
// pictures rewritten, fonts taken out, the structure cleaned up, and the result written by qpdf
// with the source's encryption. When nothing asked for was taken out and the result is not
// smaller, the output keeps the source's bytes instead.
#include <sys/stat.h>
#include <wire/commands.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

#include "optimize/font_subset_stage.h"
#include "optimize/image_stage.h"
#include "optimize/layer_stage.h"
#include "optimize/presets.h"
#include "optimize/report_text.h"
#include "optimize/structure_stage.h"
#include "pdfio/checked_output.h"
#include "pdfio/qpdf_open.h"
#include "pdfio/source.h"
#include "pdfio/writer.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/checked_file.h"
#include "runtime/temp_files.h"

namespace ovpdf {
namespace {

struct Job {
    wire::OptSettings settings;
    bool grayscale = false;
    bool durable = true;  // fsync the output (a user's file; version files need not be)
};

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// Strict decoding first, then the texts the engine can act on; both name the first bad field.
wire::OptSettings decodeOrFail(const json& raw) {
    wire::SettingsError err;
    auto s = wire::decodeSettings(raw, &err);
    if (!s) {
        if (err.kind == wire::SettingsError::NotAnObject)
            fail(code::badRequest, "The optimisation settings are missing.");
        if (err.kind == wire::SettingsError::Missing)
            fail(code::badRequest, "The optimisation settings are incomplete (" + quote(err.field) + " is missing).");
        fail(code::badRequest,
             "The optimisation settings are not valid (" + quote(err.field) + " must be " + err.expected + ").");
    }
    if (auto bad = wire::unsupportedValue(*s))
        fail(code::badRequest, "The optimisation settings are not valid (" + quote(bad->first) + " cannot be " +
                                   quote(bad->second) + ").");
    return *s;
}

int versionNumber(const std::string& v) {  // "1.4" -> 14
    if (v.size() < 3 || v[1] != '.') return 0;
    return (v[0] - '0') * 10 + (v[2] - '0');
}

void stopIfAsked(Request& req) {
    if (req.cookie.abort) fail(code::stopped, msg::stopped);
}

// Every stage reads the pages' drawing instructions, and qpdf, which cleans the resources and
// recompresses the streams, cannot be interrupted: a page whose instructions inflate beyond this
// is refused before any stage starts, instead of holding the work lane for many minutes.
constexpr size_t kMaxContentBytes = size_t(256) << 20;

// Counts what a stream decodes to and gives up once it is past the limit.
class CountingPipeline : public Pipeline {
public:
    CountingPipeline() : Pipeline("content size", nullptr) {}
    void write(unsigned char const*, size_t len) override {
        bytes_ += len;
        if (bytes_ > kMaxContentBytes) throw std::length_error("content over the limit");
    }
    void finish() override {}
    size_t bytes() const { return bytes_; }

private:
    size_t bytes_ = 0;
};

void refuseOverlongPages(Request& req, QPDF& q) {
    int index = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
        stopIfAsked(req);
        CountingPipeline counted;
        for (QPDFObjectHandle& stream : page.getPageContents()) {
            if (!stream.isStream()) continue;
            try {
                stream.pipeStreamData(&counted, 0, qpdf_dl_generalized, true);
            } catch (const std::length_error&) {
            }
            if (counted.bytes() > kMaxContentBytes)
                fail(code::damaged, "Page " + std::to_string(index + 1) +
                                        " is damaged: its drawing instructions are too large to optimise (over " +
                                        std::to_string(kMaxContentBytes >> 20) + " MB).");
        }
        ++index;
    }
}

// qpdf cannot keep a file's encryption while it decodes its streams, so an encrypted file keeps
// its stream encodings (a note says so when that was asked for).
void configureWriter(QPDFWriter& w, QPDF& q, const wire::OptSettings& s, StageLog& log) {
    const wire::OptClean& c = s.clean;
    const bool encrypted = q.isEncrypted();
    const bool none = c.compression == "none";
    const bool compress = !none && (c.compression == "full" || c.flate_encode);
    w.setCompressStreams(compress);
    if (encrypted) {
        w.setDecodeLevel(qpdf_dl_none);
        if (none) log.note("The file is encrypted, so its streams stay compressed.");
    } else if (none) {
        w.setDecodeLevel(qpdf_dl_generalized);
    } else {
        w.setDecodeLevel(compress && c.lzw_to_flate ? qpdf_dl_generalized : qpdf_dl_none);
    }
    int target = s.compat == "retain" ? versionNumber(q.getPDFVersion()) : versionNumber(s.compat);
    if (none || target < 15)
        w.setObjectStreamMode(qpdf_o_disable);
    else if (c.compression == "retain")
        w.setObjectStreamMode(qpdf_o_preserve);
    else
        w.setObjectStreamMode(qpdf_o_generate);
    if (s.compat != "retain") w.forcePDFVersion(s.compat);
    if (c.web_view) w.setLinearization(true);
}

// The written file must carry the source's encryption: the same handler revision and permissions.
void checkEncryptionKept(QPDF& source, const std::string& written, const std::string& password) {
    int r0 = 0, p0 = 0, r1 = 0, p1 = 0;
    if (!source.isEncrypted(r0, p0)) return;
    bool same = false;
    std::string why;
    try {
        auto out = openQpdf(written, password);
        same = out->isEncrypted(r1, p1) && r0 == r1 && p0 == p1;
        why = "R" + std::to_string(r1) + " P" + std::to_string(p1);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!same)
        throw Failure(code::internal, msg::internal,
                      "optimize: the output lost the source's encryption (R" + std::to_string(r0) + " P" +
                          std::to_string(p0) + " became " + why + ")");
}

// Replaces the temporary output's bytes with the source's own.
void copySource(const std::string& src, const TempFile& tmp) {
    std::string bytes;
    {
        FILE* f = std::fopen(src.c_str(), "rb");
        if (!f) fail(code::io, quote(src) + " could not be read.");
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        bool bad = std::ferror(f);
        std::fclose(f);
        if (bad) fail(code::io, quote(src) + " could not be read.");
    }
    writeWholeFile(tmp.path(), tmp.finalPath(), bytes.data(), bytes.size());
}

json runPipeline(Request& req, const Job& job) {
    const wire::OptSettings& s = job.settings;
    std::string src = req.args.src();
    std::string dst = req.args.dst();
    std::string password = req.args.password();
    TempFile tmp(dst);  // claimed first: a folder that cannot be written fails before any work

    Source mu = openSource(req);
    auto q = openQpdfSource(src, password);
    const int pages = int(q->getAllPages().size());
    const std::string sourceVersion = q->getPDFVersion();
    const bool wasLinearized = q->isLinearized();
    json report = json::array();
    StageLog log;
    refuseOverlongPages(req, *q);

    if (s.user.hidden_layers) removeHiddenContent(req, mu.get(), *q, log);
    discardObjects(*q, s.objects, s.user, log);
    stopIfAsked(req);

    ImageStageOptions io;
    io.grayscale = job.grayscale;
    io.noJpx = s.compat != "retain" && versionNumber(s.compat) < 15;
    ImageStageResult pictures = optimizeImages(req, mu.get(), *q, s.images, io);
    stopIfAsked(req);

    fontStage(*q, s.fonts, log);
    if (s.fonts.subset) subsetFonts(req, mu.get(), *q, log);
    cleanStructure(*q, s.clean, log);
    stopIfAsked(req);

    {
        QPDFWriter w(*q);
        configureWriter(w, *q, s, log);
        writeQpdf(w, tmp.path(), dst);
    }
    takeQpdfWarnings(req, *q);
    verifyPdf(req, tmp.path(), password, pages);
    checkEncryptionKept(*q, tmp.path(), password);
    req.releaseAfterReply(std::shared_ptr<QPDF>(std::move(q)));
    stopIfAsked(req);

    const long long before = fileSize(src);
    long long after = fileSize(tmp.path());
    bool asked = log.changed || (s.clean.web_view && !wasLinearized) || s.clean.compression == "none" ||
                 (s.compat != "retain" && s.compat != sourceVersion);
    json notes = json::array();
    if (after >= before && !asked) {
        copySource(src, tmp);
        after = before;
        notes.push_back("The file could not be made smaller, so the copy keeps the original's bytes.");
    } else {
        if (s.images.enabled && pictures.pictures > 0)
            report.push_back("Pictures: " + std::to_string(pictures.replaced) + " of " +
                             std::to_string(pictures.pictures) + " made smaller (" + savedText(pictures.saved) + ")");
        if (log.subset > 0)
            report.push_back("Fonts: " + std::to_string(log.subset) + " subset (" + savedText(log.subsetSaved) + ")");
        if (log.unembedded > 0) report.push_back("Fonts: " + std::to_string(log.unembedded) + " no longer embedded");
        if (!log.removed.empty()) {
            std::string line = "Removed: ";
            for (size_t i = 0; i < log.removed.size(); ++i) line += (i ? ", " : "") + log.removed[i];
            report.push_back(line);
        }
        if (s.clean.compression == "full" || s.clean.compression == "structure")
            report.push_back("File structure compressed");
        if (s.clean.web_view) report.push_back("Arranged for fast web view");
        if (s.compat != "retain") report.push_back("Saved as PDF " + s.compat);
    }
    for (auto& n : pictures.notes) notes.push_back(n);
    for (auto& n : log.notes) notes.push_back(n);
    if (after > before && asked)
        notes.push_back("The copy is larger than the original because of the changes asked for.");
    tmp.publish(job.durable);
    return {{"before", before}, {"after", after}, {"report", report}, {"notes", notes}};
}

json optimizeSave(Request& req) {
    Job job;
    if (!req.args.has("settings")) fail(code::badRequest, "The optimisation settings are missing.");
    job.settings = decodeOrFail(req.args.raw().at("settings"));
    return runPipeline(req, job);
}

json optimizeRun(Request& req) {
    std::string preset = req.args.oneOf("preset", {"high", "balanced", "small"});
    Job job;
    const wire::OptSettings standard = optimizePreset("standard").settings;
    job.settings = standard;
    const char* images = preset == "high" ? "print" : preset == "small" ? "web" : "standard";
    job.settings.images = optimizePreset(images).settings.images;
    job.settings.images.enabled = req.args.boolean("images", true);
    job.settings.fonts.subset = req.args.boolean("fonts", false);
    job.settings.user.metadata = req.args.boolean("remove_metadata", false);
    job.settings.objects.thumbnails = req.args.boolean("remove_thumbnails", false);
    job.settings.user.attachments = req.args.boolean("remove_attachments", false);
    job.grayscale = req.args.boolean("grayscale", false);
    // The document itself: nothing is discarded that the dialog did not ask for.
    job.settings.objects = wire::OptObjects{};
    job.settings.objects.thumbnails = req.args.boolean("remove_thumbnails", false);
    job.settings.user = wire::OptUser{};
    job.settings.user.metadata = req.args.boolean("remove_metadata", false);
    job.settings.user.attachments = req.args.boolean("remove_attachments", false);
    job.settings.clean.web_view = false;
    job.durable = false;
    return runPipeline(req, job);
}

OVPDF_COMMAND(wire::cmd::optimizeSave, optimizeSave);
OVPDF_COMMAND(wire::cmd::optimizeRun, optimizeRun);

}  // namespace
}  // namespace ovpdf
