// Writes the fuzz targets' starting corpus: small hostile and damaged PDFs and a sound one from the
// test fixtures into <dir>/pdf, and request lines into <dir>/request.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixtures/damaged_fixtures.h"
#include "fixtures/deep_fixtures.h"
#include "fixtures/hostile_fixtures.h"
#include "fixtures/pdf_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
        return 2;
    }
    std::string dir = argv[1], pdf = dir + "/pdf", request = dir + "/request";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(pdf.c_str(), 0755);
    ::mkdir(request.c_str(), 0755);
    fixtures::writeTextPdf(pdf + "/text.pdf", 2);
    for (const auto& d : fixtures::damagedFixtures()) fixtures::writeDamagedPdf(d.damage, pdf + "/" + d.name + ".pdf");
    for (const auto& h : fixtures::hostileFixtures()) {
        // The bombs and the long page list are megabytes: too big to mutate usefully.
        if (h.kind == fixtures::Hostile::FlateBomb || h.kind == fixtures::Hostile::ContentBomb ||
            h.kind == fixtures::Hostile::SharedPages)
            continue;
        fixtures::writeHostilePdf(h.kind, pdf + "/" + h.name + ".pdf");
    }
    // Of the deep and lying files, those small enough to mutate.
    for (const auto& d : fixtures::deepFixtures())
        if (d.kind == fixtures::Deep::LyingImage || d.kind == fixtures::Deep::NegativeWidth ||
            d.kind == fixtures::Deep::ManySquares)
            fixtures::writeDeepPdf(d.kind, pdf + "/" + d.name + ".pdf");
    const char* lines[] = {
        R"({"id":1,"cmd":"doc.info","args":{"src":"/tmp/a.pdf"}})",
        R"({"id":2.0,"cmd":"pages.rotate","args":{"pages":[0,1,1],"angle":90,"rect":[1,2,3,4]}})",
        R"({"id":3,"cmd":"annots.add","args":{"page":0,"color":"#FF00aa","point":[1e308,2],"matrix":[1,0,0,1,0,0]}})",
        R"({"id":4,"cmd":"x.y"})",
        R"({"id":5,"cmd":7})",
        R"({"id":6,"cmd":"doc.info","args":[1]})",
        R"({"cmd":"quit"})",
        R"({"id":"7","cmd":"doc.info"})",
        R"({"id":8,"cmd":"export.text","args":{"src":"a\u0000b","mode":"flow","password":"pw"}})",
        "   ",
        "[1,2,3]",
    };
    int n = 0;
    for (const char* line : lines) fixtures::writeFile(request + "/line-" + std::to_string(++n), line);
    return 0;
}
