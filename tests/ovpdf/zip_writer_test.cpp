// The office exports' zip packages, read back by readers of their own (Python's zipfile and
// unzip): parts held in memory and parts that waited in the spool file come back whole and in
// order, a package of more parts than the classic directory counts is written in the ZIP64 form,
// a refused write is an "io" failure naming the user's file, and a stopped or failed package
// leaves no spool file behind.
#include "export/zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <wire/commands.h>

#include <cstdint>
#include <optional>

#include "fixtures/pdf_builder.h"
#include "fixtures/scratch_dir.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"
#include "test_support.h"

namespace {

using ovpdf::Failure;
using ovpdf::Request;
using ovpdf::TempFile;
using ovpdf::ZipWriter;

// What Python's zipfile reads: "count N" and then, per part, its name, size, compression method
// and CRC-32 (zipfile checks each part's CRC while reading it); "bad ..." when it cannot.
std::string pythonListing(const std::string& zip, bool perPart = true) {
    std::string script =
        "import sys, zipfile, zlib\n"
        "try:\n"
        "    z = zipfile.ZipFile(sys.argv[1])\n"
        "    bad = z.testzip()\n"
        "    if bad: print('bad part', bad); sys.exit(0)\n"
        "    print('count', len(z.infolist()))\n"
        "    if sys.argv[2] == '1':\n"
        "        for i in z.infolist():\n"
        "            print(i.filename, i.file_size, i.compress_type, '%08x' % zlib.crc32(z.read(i)))\n"
        "except Exception as e:\n"
        "    print('bad', e)\n";
    return fixtures::runCommand("python3 -c " + fixtures::shellQuote(script) + " " + fixtures::shellQuote(zip) +
                                (perPart ? " 1" : " 0"));
}

// Bytes that do not compress, the same for the same seed.
std::string noise(size_t size, uint64_t seed) {
    std::string s(size, '\0');
    for (char& c : s) seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17, c = char(seed);
    return s;
}

uint32_t crc32Of(const std::string& s) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

struct Part {
    std::string name;
    std::string data;
    bool compress;
};

std::string expectedListing(const std::vector<Part>& parts) {
    std::string out = "count " + std::to_string(parts.size()) + "\n";
    for (const Part& p : parts) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", crc32Of(p.data));
        int method = p.compress && !p.data.empty() ? 8 : 0;
        out += p.name + " " + std::to_string(p.data.size()) + " " + std::to_string(method) + " " + crc + "\n";
    }
    return out;
}

Request request() {
    return Request(1, std::string(wire::cmd::exportDocx.name), ovpdf::Args());
}

TEST(ZipWriter, HeldAndSpooledPartsComeBackWholeAndInOrder) {
    fixtures::ScratchDir dir("zip-parts");
    std::string out = dir / "package.docx";
    const size_t big = ZipWriter::kHeldInMemory / 2 + 1;  // two of them no longer fit in memory
    const std::vector<Part> parts = {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>", true},
        {"word/media/picture1.png", noise(big, 1), false},
        {"word/media/picture2.png", noise(big, 2), false},  // the first part that waits in the spool
        {"word/empty.xml", "", true},
        {"word/document.xml", std::string(3 * big, 'w'), true},  // deflated from the spool
        {"word/media/\xC3\xA9t\xC3\xA9.png", noise(1000, 3), false},
        {"word/_rels/document.xml.rels", "<Relationships/>", true},
    };
    Request req = request();
    {
        TempFile tmp(out);
        ZipWriter zip(req, tmp.path(), out);
        for (const Part& p : parts) zip.add(p.name, p.data, p.compress);
        // The package's temporary file and the spool beside it.
        EXPECT_EQ(enginetest::tempLeftovers(dir.path()).size(), 2u);
        zip.finish();
        tmp.publish(false);
    }
    EXPECT_EQ(enginetest::tempLeftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(pythonListing(out), expectedListing(parts));
    EXPECT_EQ(enginetest::exitStatus("unzip -tq " + fixtures::shellQuote(out) + " >/dev/null"), 0);
    // The deflated part is much smaller than its text.
    EXPECT_LT(fixtures::readFile(out).size(), 2 * big + 1000 + 3 * big / 100);
}

// More parts than the 16-bit counts of the classic directory hold: the directory's end record is
// the ZIP64 one, which both readers follow. (Parts or packages over 4 GB take the same form from
// the same library, but writing one is minutes of work, too long for a test.)
TEST(ZipWriter, MorePartsThanTheClassicDirectoryCountsAreWrittenAsZip64) {
    fixtures::ScratchDir dir("zip-many");
    std::string out = dir / "many.xlsx";
    const int count = 70000;
    Request req = request();
    {
        TempFile tmp(out);
        ZipWriter zip(req, tmp.path(), out);
        for (int i = 0; i < count; ++i) zip.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", "<x/>");
        zip.finish();
        tmp.publish(false);
    }
    EXPECT_EQ(pythonListing(out, false), "count " + std::to_string(count) + "\n");
    std::string bytes = fixtures::readFile(out);
    EXPECT_NE(bytes.rfind(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record";
    EXPECT_EQ(enginetest::exitStatus("unzip -tq " + fixtures::shellQuote(out) + " >/dev/null"), 0);
    std::string last = fixtures::runCommand("unzip -p " + fixtures::shellQuote(out) + " xl/worksheets/sheet" +
                                            std::to_string(count - 1) + ".xml");
    EXPECT_EQ(last, "<x/>");
}

// A write the system refuses, in the package itself or in its spool, and a stop: each fails the
// way the engine reports it and leaves no file but the package's own temporary one, which its
// TempFile removes.
TEST(ZipWriter, RefusedWritesAndStopsFailCleanly) {
    struct Row {
        const char* what;
        bool onFullDevice;   // the package goes to /dev/full
        long long maxBytes;  // the process may write files up to this size (0: no limit)
        bool stopped;
        const char* code;
        const char* says;
    };
    const Row rows[] = {
        {"the package on a full disk", true, 0, false, "io", "disk is full"},
        {"the spool over the size limit", false, ZipWriter::kHeldInMemory / 4, false, "io", "larger than allowed"},
        {"stopped", false, 0, true, "stopped", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fixtures::ScratchDir dir("zip-refused");
        std::string out = dir / "slides.pptx";
        Request req = request();
        std::optional<Failure> failure;
        {
            TempFile tmp(out);
            ZipWriter zip(req, row.onFullDevice ? "/dev/full" : tmp.path(), out);
            // Past the size limit the system refuses the write instead of ending the process.
            struct sigaction ignore {
            }, old{};
            ignore.sa_handler = SIG_IGN;
            rlimit before{};
            ::getrlimit(RLIMIT_FSIZE, &before);
            if (row.maxBytes) {
                ::sigaction(SIGXFSZ, &ignore, &old);
                rlimit low = before;
                low.rlim_cur = rlim_t(row.maxBytes);
                ::setrlimit(RLIMIT_FSIZE, &low);
            }
            try {
                zip.add("[Content_Types].xml", "<Types/>");
                for (int i = 0; i < 4; ++i)
                    zip.add("ppt/media/s" + std::to_string(i) + ".png", noise(ZipWriter::kHeldInMemory / 3, i), false);
                if (row.stopped) req.cookie.abort = 1;
                zip.finish();
            } catch (const Failure& f) {
                failure = f;
            }
            if (row.maxBytes) {
                ::setrlimit(RLIMIT_FSIZE, &before);
                ::sigaction(SIGXFSZ, &old, nullptr);
            }
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, row.code);
        EXPECT_NE(std::string(failure->what()).find(row.says), std::string::npos) << failure->what();
        if (row.code == std::string("io")) {
            EXPECT_NE(std::string(failure->what()).find("slides.pptx"), std::string::npos) << failure->what();
        }
        EXPECT_EQ(fixtures::listDir(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
