// A startxref that points at the wrong place is put right from the file's last cross-reference
// section, and a file read with that end opens without MuPDF's repair.
#include "pdfcore/xref_offset.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/deep_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/scratch_dir.h"
#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfcore/file_stream.h"
#include "pdfcore/handles.h"

namespace {

using pdfcore::call;

// Replaces everything from the last startxref on, so in a file with an update section the earlier
// startxref stays in place. Without any startxref the new end is simply appended.
std::string withStartxref(const std::string& bytes, const std::string& offset) {
    size_t at = bytes.rfind("startxref");
    return bytes.substr(0, at) + "startxref\n" + offset + "\n%%EOF\n";
}

TEST(XrefOffset, AWrongStartxrefNamesTheLastSectionInTheFile) {
    fixtures::RawPdf raw;
    raw.addPage("BT /F1 12 Tf 72 700 Td (Mended) Tj ET");
    const std::string plain = raw.bytes();
    // The leading newline keeps the search from matching inside "startxref"; adding 1 steps over
    // it to the 'x'.
    const long long table = (long long)plain.rfind("\nxref") + 1;
    // An update section after it: the last section is the update's.
    std::string updated = plain + "9 0 obj\n<< /Note (xref) >>\nendobj\n";
    // Taken after object 9 is appended and before its table is, so it is the offset at which
    // "xref" will start. The string (xref) inside the object is a decoy for a plain text search.
    const long long update = (long long)updated.size();
    // Object 9 starts where `plain` ended, so that size is its offset, padded to ten digits: 800
    // becomes 0000000800. With "\r\n" the entry has the 20 bytes the format requires. /Prev links
    // back to the first table.
    updated += "xref\n9 1\n" + std::string(10 - std::to_string(plain.size()).size(), '0') +
               std::to_string(plain.size()) + " 00000 n\r\ntrailer\n<< /Size 10 /Root 1 0 R /Prev " +
               std::to_string(table) + " >>\nstartxref\n" + std::to_string(update) + "\n%%EOF\n";
    struct Row {
        const char* name;
        std::string bytes;
        long long section;  // the offset the mended end names; -1: nothing to mend
    };
    // Loses the end of the file but keeps the table and its trailer.
    const std::string cut = plain.substr(0, plain.rfind("startxref"));
    // The updated file with a wrong offset must yield `update`, not the older `table`.
    const Row rows[] = {
        {"right", plain, -1},
        {"wrong", withStartxref(plain, "17"), table},
        {"past the end", withStartxref(plain, "99999999"), table},
        {"missing", cut, table},
        {"updated and wrong", withStartxref(updated, "40"), update},
        {"updated and right", updated, -1},
        {"not a pdf", "startxref\n5\nxref\n", -1},
    };
    fixtures::ScratchDir dir("xref-offset");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir / "f.pdf";
        fixtures::writeFile(path, r.bytes);
        std::optional<pdfcore::ReplacedEnd> end = pdfcore::mendedStartxref(path);
        if (r.section < 0) {
            EXPECT_FALSE(end);
            continue;
        }
        ASSERT_TRUE(end);
        // The tail may hold other bytes before the keyword, so the comparison starts at it.
        EXPECT_EQ(end->tail.substr(end->tail.find("startxref")),
                  "startxref\n" + std::to_string(r.section) + "\n%%EOF\n");
        // The file reads through the end without repair.
        fz_context* ctx = pdfcore::ctx();
        pdfcore::Stream file(ctx, call(ctx, [&] { return pdfcore::openWindowedFile(ctx, path, &*end); }));
        pdfcore::PdfDocument doc(ctx, call(ctx, [&] { return pdf_open_document_with_stream(ctx, file.get()); }));
        EXPECT_EQ(pdfcore::pageCount(ctx, doc.get()), 1);
        // MuPDF can rebuild a broken cross-reference table by itself, so a correct page count
        // alone would not show that the mended end was used.
        EXPECT_FALSE(call(ctx, [&] { return pdf_was_repaired(ctx, doc.get()); }));
    }
}

TEST(XrefOffset, AnEncryptedFileInObjectStreamsOpensWithItsPassword) {
    fixtures::ScratchDir dir("xref-offset-aes");
    std::string path = dir / "packed.pdf";
    fixtures::writeMisplacedXrefAes256(path, true);
    // Hashed before the first open and compared after both attempts, to show that mending leaves
    // the file on disk unchanged.
    const std::string before = fixtures::sha256File(path);
    fz_context* ctx = pdfcore::ctx();
    pdfcore::OpenedPdf opened = pdfcore::openPdf(ctx, path, "u");
    EXPECT_TRUE(opened.mendedStartxref);
    EXPECT_TRUE(opened.encrypted);
    EXPECT_EQ(pdfcore::pageCount(ctx, opened.doc.get()), 1);
    EXPECT_FALSE(call(ctx, [&] { return pdf_was_repaired(ctx, opened.doc.get()); }));
    try {
        pdfcore::openPdf(ctx, path, "wrong");
        // Non-fatal, unlike FAIL, so the hash comparison below still runs.
        ADD_FAILURE() << "a wrong password opened the file";
    } catch (const pdfcore::OpenError& e) {
        EXPECT_EQ(e.kind, pdfcore::OpenError::Kind::WrongPassword) << e.what();
    }
    EXPECT_EQ(fixtures::sha256File(path), before);
}

}  // namespace
