// Links (targets of every kind, geometry, deletion, detection in text) and embedded videos.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::RawPdf;

namespace {

// `dir` and `engine` come from the suite base. The directory is shared by the tests of the suite,
// as the static writeFixtures already uses it.
struct LinksTest : enginetest::EngineSuite<LinksTest> {
    static constexpr const char* kTag = "links";
    static void writeFixtures() {
        blank = dir + "/blank.pdf";
        fixtures::writeTextPdf(blank, 4);
        // Page 0: a URI link, GoTo page 3, a named destination to page 1, GoToR, JavaScript.
        RawPdf pdf;
        // The number of page 0 is reserved before its contents exist, because its links refer to
        // pages that are only added further down. Adopting it first makes it the first page.
        int p0 = pdf.reserve();
        pdf.adoptPage(p0);
        int p1 = pdf.addPage("");
        pdf.addPage("");
        int p3 = pdf.addPage("");
        int uri = pdf.add(
            "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /A << /S /URI /URI (https://example.org/x) >> >>");
        int go = pdf.add("<< /Type /Annot /Subtype /Link /Rect [10 40 60 60] /A << /S /GoTo /D [" + RawPdf::ref(p3) +
                         " /Fit] >> >>");
        // Holds only a name, which has to be looked up in the catalog's name tree to find the
        // page.
        int named = pdf.add("<< /Type /Annot /Subtype /Link /Rect [10 70 60 90] /Dest (chapter) >>");
        // The page is given as a zero-based number, as a reference cannot point at a page object
        // in another file.
        int remote = pdf.add(
            "<< /Type /Annot /Subtype /Link /Rect [10 100 60 120] /A << /S /GoToR /F (other.pdf) /D [2 /Fit] >> >>");
        int js = pdf.add(
            "<< /Type /Annot /Subtype /Link /Rect [10 130 60 150] /A << /S /JavaScript /JS (app.alert\\(1\\)) >> >>");
        int c = pdf.addStream("");
        // The order in this array is the order the tests index by: 0 URI, 1 GoTo, 2 named, 3
        // remote, 4 JavaScript. The parent is written out as object 2, so it depends on the page
        // tree having that number.
        pdf.set(p0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(c) + " /Annots [" +
                        RawPdf::ref(uri) + " " + RawPdf::ref(go) + " " + RawPdf::ref(named) + " " +
                        RawPdf::ref(remote) + " " + RawPdf::ref(js) + "] >>");
        // Resolves "chapter" to page 1.
        pdf.catalog("/Names << /Dests << /Names [(chapter) [" + RawPdf::ref(p1) + " /XYZ 0 792 0]] >> >>");
        targets = dir + "/targets.pdf";
        pdf.save(targets);
    }
    static inline std::string blank, targets;
    // Starts at 0 again for each test, since every test gets a new fixture object. The names
    // v1.pdf, v2.pdf and so on are therefore reused in the shared directory, and a test must not
    // count on the output of another.
    int step = 0;

    json ok(const wire::Command& cmd, json args) { return enginetest::okResult(*engine, cmd, args); }
    // Lists page 0 by default. Passing nullopt leaves the page out of the request and lists the
    // whole document.
    json links(const std::string& file, std::optional<int> page = 0) {
        json args = {{"src", file}};
        if (page) args["page"] = *page;
        return ok(wire::cmd::linksList, args)["links"];
    }
    // Writes to a new numbered file and returns its path, so edits can be chained by passing the
    // result of one to the next. `result` receives the command's own reply.
    std::string edit(const std::string& file, const wire::Command& cmd, json args, json* result = nullptr) {
        return enginetest::editTo(*engine, cmd, std::move(args), file, dir + "/v" + std::to_string(++step) + ".pdf",
                                  result);
    }
};

TEST_F(LinksTest, ListReadsEveryTargetKindAndSkipsOthers) {
    json list = links(targets);
    // The page has five links; the JavaScript one is left out, as it has no target of a kind that
    // can be listed.
    ASSERT_EQ(list.size(), 4u) << list.dump();
    // Compares the whole object, so a key beyond the rectangle and the address would fail as well.
    EXPECT_EQ(list[0], json::parse(R"({"rect":[10,10,60,30],"uri":"https://example.org/x"})"));
    EXPECT_EQ(list[1]["dest_page"], 3);
    EXPECT_EQ(list[2]["dest_page"], 1);
    EXPECT_EQ(list[3]["file"], "other.pdf");
    json all = links(targets, std::nullopt);
    ASSERT_EQ(all.size(), 4u);
    // A listing of the whole document adds the page to each link, which a listing of one page does
    // not need.
    EXPECT_EQ(all[3]["page_index"], 0);
}

TEST_F(LinksTest, TargetsRoundTripThroughAddAndList) {
    const json targetsTable[] = {{{"uri", "https://example.com/path?q=1"}},
                                 {{"dest_page", 2}},
                                 {{"file", "notes/report.pdf"}},
                                 {{"file", "movie.mov"}}};
    for (const json& t : targetsTable) {
        SCOPED_TRACE(t.dump());
        json args = t;
        args.update({{"page", 1}, {"rect", {100, 200, 300, 220}}});
        json r;
        std::string out = edit(blank, wire::cmd::linksAdd, args, &r);
        json list = links(out, 1);
        ASSERT_EQ(list.size(), 1u);
        // The listing must give back the target just as it was sent, plus the rectangle in the
        // same coordinates, and nothing else.
        json expected = t;
        expected["rect"] = json::parse("[100,200,300,220]");
        EXPECT_EQ(list[0], expected);
        // The reply's "xref" is the object number of the new link, which leads to the raw
        // dictionary as another reader sees it.
        json obj = fixtures::qpdfObject(fixtures::qpdfJson(out), r["xref"]);
        EXPECT_EQ(obj["/Subtype"], "/Link");
        // A border of zero width keeps viewers from drawing a frame around the link.
        EXPECT_EQ(obj["/Border"], json::parse("[0,0,0]"));
        if (t.contains("uri")) {
            EXPECT_EQ(obj["/A"]["/S"], "/URI");
        } else if (t.contains("dest_page")) {
            EXPECT_TRUE(obj.contains("/Dest"));
        } else {
            // The file name decides the action: "notes/report.pdf" becomes a link into another
            // PDF, while "movie.mov" is left to the system to open.
            EXPECT_EQ(obj["/A"]["/S"],
                      t["file"].get<std::string>().find(".pdf") != std::string::npos ? "/GoToR" : "/Launch");
        }
    }
    // A link needs exactly one target. This request has none and the next has two; both are
    // refused, and as they share a destination the one check for the file covers both.
    json none = engine->call(wire::cmd::linksAdd,
                             {{"src", blank}, {"dst", dir + "/bad.pdf"}, {"page", 0}, {"rect", {1, 1, 9, 9}}});
    EXPECT_EQ(none["code"], "bad_request");
    json two = engine->call(wire::cmd::linksAdd, {{"src", blank},
                                                  {"dst", dir + "/bad.pdf"},
                                                  {"page", 0},
                                                  {"rect", {1, 1, 9, 9}},
                                                  {"uri", "x"},
                                                  {"dest_page", 1}});
    EXPECT_EQ(two["code"], "bad_request");
    EXPECT_FALSE(fixtures::fileExists(dir + "/bad.pdf"));
}

TEST_F(LinksTest, UpdateKeepsTheTargetWhenOnlyGeometryChanges) {
    json doc = fixtures::qpdfJson(targets);
    // The number is taken from the source and used again on the result, so the update must change
    // the link in place and not replace it with a new object.
    int remoteNum = fixtures::qpdfPageAnnots(doc, 0)[3];
    json before = fixtures::qpdfObject(doc, remoteNum)["/A"];
    std::string moved =
        edit(targets, wire::cmd::linksUpdate,
             {{"page", 0}, {"rect", {10, 100, 60, 120}}, {"new_rect", {200, 200, 300, 240}}, {"file", "other.pdf"}});
    json after = fixtures::qpdfObject(fixtures::qpdfJson(moved), remoteNum);
    // The request names only the file, yet the whole action has to survive, including the page
    // inside the other document (/D [2 /Fit]).
    EXPECT_EQ(after["/A"], before);
    EXPECT_EQ(after["/Rect"], json::parse("[200,200,300,240]"));

    // Starts again from the source. The old rectangle identifies the link, and without a
    // "new_rect" it stays where it is.
    std::string retarget =
        edit(targets, wire::cmd::linksUpdate, {{"page", 0}, {"rect", {10, 10, 60, 30}}, {"dest_page", 2}});
    json list = links(retarget);
    // The page target takes the place of the address; the two must not stand side by side.
    EXPECT_EQ(list[0], json::parse(R"({"rect":[10,10,60,30],"dest_page":2})"));
    json unknown =
        engine->call(wire::cmd::linksUpdate,
                     {{"src", targets}, {"dst", dir + "/u.pdf"}, {"page", 0}, {"rect", {1, 1, 2, 2}}, {"uri", "x"}});
    EXPECT_EQ(unknown["code"], "not_found");
}

TEST_F(LinksTest, DeleteByRectsAsReceived) {
    json list = links(targets);
    // The rectangles go back exactly as the listing gave them, so matching must tolerate whatever
    // form the listing uses. Entries 0 and 2 are the URI link and the named destination.
    std::string out =
        edit(targets, wire::cmd::linksDelete, {{"page", 0}, {"rects", {list[0]["rect"], list[2]["rect"]}}});
    json left = links(out);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["dest_page"], 3);
    EXPECT_EQ(left[1]["file"], "other.pdf");
    // The JavaScript link is never touched.
    EXPECT_EQ(fixtures::qpdfPageAnnots(fixtures::qpdfJson(out), 0).size(), 3u);
    // The first rectangle matches and the second does not. The request fails as a whole and writes
    // no file, instead of deleting the part it found.
    json miss = engine->call(
        wire::cmd::linksDelete,
        {{"src", targets}, {"dst", dir + "/m.pdf"}, {"page", 0}, {"rects", {list[0]["rect"], {1, 2, 3, 4}}}});
    EXPECT_EQ(miss["code"], "not_found");
    EXPECT_FALSE(fixtures::fileExists(dir + "/m.pdf"));
}

TEST_F(LinksTest, DetectFindsAddressesOnceAndAcrossLines) {
    std::string text = dir + "/text.pdf";
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt,
               .content = fixtures::textContent({"See https://example.com/a. Mail a@b.org, or visit www.test.org!",
                                                 "A long one: https://example.com/", "docs/page.html ends here."})});
    b.save(text);
    json r;
    std::string out = edit(text, wire::cmd::linksDetect, json::object(), &r);
    // Two web addresses and one mail address stand in the first line; the fourth is split over the
    // other two.
    EXPECT_EQ(r["added"], 4);
    json list = links(out);
    std::set<std::string> uris;
    for (const auto& l : list) uris.insert(l["uri"].get<std::string>());
    EXPECT_EQ(uris, (std::set<std::string>{"https://example.com/a", "mailto:a@b.org", "https://www.test.org",
                                           "https://example.com/docs/page.html"}));
    // The broken address is one link with a quadrilateral per line.
    json doc = fixtures::qpdfJson(out);
    bool twoQuads = false;
    for (int num : fixtures::qpdfPageAnnots(doc, 0)) {
        json o = fixtures::qpdfObject(doc, num);
        // The "u:" is qpdf's mark for a text string in its JSON. One quadrilateral is four points,
        // or 8 numbers, so two lines give 16.
        if (o["/A"]["/URI"] == "u:https://example.com/docs/page.html") twoQuads = o["/QuadPoints"].size() == 16;
    }
    EXPECT_TRUE(twoQuads);
    json again;
    edit(out, wire::cmd::linksDetect, json::object(), &again);
    // The second run works on the output of the first, where every address already has its link.
    EXPECT_EQ(again["added"], 0);
}

TEST_F(LinksTest, VideoRoundTripWithPosterAndSafeExtraction) {
    std::string video = dir + "/clip.mp4";
    std::string bytes(5000, '\0');
    // Gives a pattern of values from 0 to 250 that includes zero bytes and bytes above 127, so a
    // copy cut short at a zero or changed as text would differ. For example, byte 36 is 252 % 251
    // = 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 % 251);
    fixtures::writeFile(video, bytes);
    // A poster: a red picture written as a PPM, which MuPDF reads.
    std::string poster = dir + "/poster.ppm";
    // The header gives 16 by 9 pixels with a maximum of 255; three raw bytes per pixel follow.
    std::string ppm = "P6 16 9 255\n";
    for (int i = 0; i < 16 * 9; ++i) ppm += std::string("\xC8\x10\x10", 3);
    fixtures::writeFile(poster, ppm);
    json added;
    std::string out = edit(blank, wire::cmd::mediaAddVideo,
                           {{"page", 0}, {"rect", {100, 300, 420, 480}}, {"video", video}, {"poster", poster}}, &added);
    json annots = ok(wire::cmd::annotsList, {{"src", out}, {"page", 0}})["annots"];
    ASSERT_EQ(annots.size(), 1u);
    EXPECT_EQ(annots[0]["type"], "Screen");
    // Only the file name is kept, without the directory the video came from.
    EXPECT_EQ(annots[0]["video"], "clip.mp4");
    // Poppler draws the poster: the middle of the rect is dark red-grey, not white.
    fixtures::Raster r = fixtures::renderPage(out, 0, 36);
    EXPECT_GT(fixtures::darkPixels(r, 100, 300, 420, 480), 500);

    std::string media = dir + "/work/media";  // missing: created by the engine
    json x =
        ok(wire::cmd::mediaExtractVideo, {{"src", out}, {"page", 0}, {"xref", annots[0]["xref"]}, {"out_dir", media}});
    std::string path = x["path"];
    // Searching backwards from position 0 can match only at the start, so this tests that the path
    // begins with the media folder.
    EXPECT_EQ(path.rfind(media + "/", 0), 0u);
    EXPECT_EQ(fixtures::readFile(path), bytes);
    struct stat st1 {};
    ::stat(path.c_str(), &st1);
    // The same request again must return the same path and leave the file alone; the unchanged
    // modification time shows that it was not written a second time.
    json y =
        ok(wire::cmd::mediaExtractVideo, {{"src", out}, {"page", 0}, {"xref", annots[0]["xref"]}, {"out_dir", media}});
    struct stat st2 {};
    ::stat(path.c_str(), &st2);
    EXPECT_EQ(y["path"], path);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);

    // A hostile embedded name stays inside the media folder.
    RawPdf evil;
    int file = evil.addStream(bytes, "/Type /EmbeddedFile");
    // The video is reached from the annotation through its rendition action, the media clip and
    // the file specification to the embedded stream. Both names climb two folders: from work/media
    // that would end at escape.mp4 in the test directory, which is where the check below looks.
    int screen = evil.add(
        "<< /Type /Annot /Subtype /Screen /Rect [0 0 100 100] /A << /S /Rendition /R << /S /MR /C << /S /MCD "
        "/D << /Type /Filespec /F (../../escape.mp4) /UF (../../escape.mp4) /EF << /F " +
        RawPdf::ref(file) + " >> >> >> >> >> >>");
    evil.addPage("", "/Annots [" + RawPdf::ref(screen) + "]");
    std::string evilPdf = dir + "/evil.pdf";
    evil.save(evilPdf);
    json z = ok(wire::cmd::mediaExtractVideo, {{"src", evilPdf}, {"page", 0}, {"xref", screen}, {"out_dir", media}});
    std::string zp = z["path"];
    EXPECT_EQ(zp.rfind(media + "/", 0), 0u);
    // The name may be changed in any way, as long as no ".." is left anywhere in the path.
    EXPECT_EQ(zp.find(".."), std::string::npos);
    EXPECT_FALSE(fixtures::fileExists(dir + "/escape.mp4"));

    // Not a video, and a video kept outside the file.
    json notVideo =
        engine->call(wire::cmd::mediaExtractVideo, {{"src", out}, {"page", 0}, {"xref", 99999}, {"out_dir", media}});
    // No such object exists in the file, which is told apart from a video that exists but cannot
    // be extracted.
    EXPECT_EQ(notVideo["code"], "not_found");
    RawPdf ext;
    // The clip's data is a plain address with no embedded stream, so there is nothing to write
    // out.
    int s2 = ext.add(
        "<< /Type /Annot /Subtype /Screen /Rect [0 0 100 100] /A << /S /Rendition /R << /S /MR /C << /S /MCD /D "
        "(http://example.com/v.mp4) >> >> >> >>");
    ext.addPage("", "/Annots [" + RawPdf::ref(s2) + "]");
    ext.save(dir + "/ext.pdf");
    json external = engine->call(wire::cmd::mediaExtractVideo,
                                 {{"src", dir + "/ext.pdf"}, {"page", 0}, {"xref", s2}, {"out_dir", media}});
    EXPECT_EQ(external["code"], "unsupported");
}

TEST_F(LinksTest, VideoWithoutPosterShowsAPlaceholder) {
    std::string video = dir + "/raw.mov";
    // Neither input is usable as a picture or a movie: the video holds plain text and the poster
    // file does not exist. Adding it must succeed all the same.
    fixtures::writeFile(video, "not really a movie");
    std::string out =
        edit(blank, wire::cmd::mediaAddVideo,
             {{"page", 0}, {"rect", {100, 300, 300, 400}}, {"video", video}, {"poster", dir + "/missing.png"}});
    fixtures::Raster r = fixtures::renderPage(out, 0, 36);
    // Something dark has to be drawn inside the rectangle, so that the video's place on the page
    // can be seen.
    EXPECT_GT(fixtures::darkPixels(r, 100, 300, 300, 400), 200);
}

}  // namespace
