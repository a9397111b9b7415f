/*
 * Gathers the font programs embedded in a PDF into one record each, with a name, a type label, a
 * stored size and the dictionaries that use it. The scan goes through the document's objects,
 * follows each font's descriptor to its program stream and merges fonts that share a stream
 * through a map keyed by object number. Composite fonts are entered from the parent, so that
 * parent and descendant land in the same record. Sorting comes last because the map holds
 * positions in the unsorted list.
 */
#include "optimize/font_programs.h"

#include <algorithm>
#include <map>
#include <qpdf/QPDF.hh>

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;

bool isName(QOH h, const char* name) {
    return h.isName() && h.getName() == name;
}

// Takes /Length when it is a non-negative integer, which avoids loading the data, and otherwise
// measures the raw, still encoded bytes. Anything that is not a stream, or can't be read, counts
// as 0.
long long storedLength(QOH stream) {
    if (!stream.isStream()) return 0;
    QOH len = stream.getDict().getKey("/Length");
    if (len.isInteger() && len.getIntValue() >= 0) return len.getIntValue();
    try {
        return (long long)stream.getRawStreamData()->getSize();
    } catch (const std::exception&) {
        return 0;
    }
}

// The substr calls strip the slash that qpdf keeps on names: "/ABCDEF+Body" gives "ABCDEF+Body".
// The result is empty if neither the font nor its descriptor has a name.
std::string nameOf(QOH font) {
    QOH base = font.getKey("/BaseFont");
    if (base.isName()) return base.getName().substr(1);
    QOH desc = font.getKey("/FontDescriptor");
    if (desc.isDictionary() && desc.getKey("/FontName").isName()) return desc.getKey("/FontName").getName().substr(1);
    return "";
}

// The type text for a program stream under key in a descriptor of a font with subtype fontType.
std::string programType(const std::string& key, QOH program, const std::string& fontType) {
    bool cid = fontType == "/CIDFontType0" || fontType == "/CIDFontType2";
    if (key == "/FontFile") return "Type 1";
    if (key == "/FontFile2") return cid ? "CID TrueType" : "TrueType";
    // Only /FontFile3 gets this far, and the stream's own /Subtype tells its formats apart.
    QOH sub = program.getDict().getKey("/Subtype");
    if (isName(sub, "/OpenType")) {
        // An OpenType program with TrueType outlines starts like a TrueType file, one with CFF
        // outlines with "OTTO".
        try {
            auto data = program.getStreamData(qpdf_dl_all);
            if (data->getSize() >= 4 && std::string(reinterpret_cast<const char*>(data->getBuffer()), 4) != "OTTO")
                return cid ? "CID TrueType" : "TrueType";
        } catch (const std::exception&) {
        }
        // Reached for data that starts with "OTTO", and also for data shorter than four bytes or
        // impossible to decode.
        return "OpenType (CFF)";
    }
    if (isName(sub, "/CIDFontType0C") || cid) return "CID Type 0";
    return "Type 1 (CFF)";
}

}  // namespace

std::string plainFontName(const std::string& baseFont, bool* subset) {
    // The size test demands at least one character after the plus sign: "ABCDEF+X" becomes "X",
    // while "ABCDEF+" is kept whole and is not a subset.
    bool prefixed = baseFont.size() > 7 && baseFont[6] == '+' &&
                    std::all_of(baseFont.begin(), baseFont.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
    if (subset) *subset = prefixed;
    return prefixed ? baseFont.substr(7) : baseFont;
}

std::vector<EmbeddedFont> embeddedFonts(QPDF& q) {
    std::vector<EmbeddedFont> out;
    std::map<QPDFObjGen, size_t> byProgram;  // program stream (or Type 3 font) -> index in out

    auto add = [&](QPDFObjGen key, QOH font, QOH descriptor, QOH parent, const std::string& type,
                   const std::string& programKey, long long bytes) {
        auto it = byProgram.find(key);
        // The first font found for a program sets the record's name, type and size; later ones
        // only add their handles below.
        if (it == byProgram.end()) {
            EmbeddedFont f;
            f.plain = plainFontName(nameOf(font), &f.subset);
            f.type = type;
            f.bytes = bytes;
            f.programKey = programKey;
            byProgram[key] = out.size();
            out.push_back(std::move(f));
            it = byProgram.find(key);
        }
        EmbeddedFont& f = out[it->second];
        f.fonts.push_back(font);
        if (descriptor.isDictionary()) f.descriptors.push_back(descriptor);
        // Simple fonts have no parent, so type0 can be shorter than fonts and the two can't be
        // paired by index. A descendant shared by two parents is entered in fonts twice.
        if (parent.isDictionary()) f.type0.push_back(parent);
    };

    auto simpleOrCid = [&](QOH font, QOH parent) {
        QOH desc = font.getKey("/FontDescriptor");
        if (!desc.isDictionary()) return;
        std::string fontType = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName() : "";
        // The first key that holds a stream wins. A font with none of the three is not embedded
        // and gets no record.
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            QOH program = desc.getKey(key);
            if (!program.isStream()) continue;
            add(program.getObjGen(), font, desc, parent, programType(key, program, fontType), key,
                storedLength(program));
            return;
        }
    };

    for (QOH h : q.getAllObjects()) {
        if (!h.isDictionary() || !isName(h.getKey("/Type"), "/Font")) continue;
        QOH subtype = h.getKey("/Subtype");
        if (isName(subtype, "/Type3")) {
            QOH procs = h.getKey("/CharProcs");
            if (!procs.isDictionary()) continue;
            long long bytes = 0;
            for (auto& [name, s] : procs.getDictAsMap()) bytes += storedLength(s);
            // The font's own object number serves as the key, since there is no program stream to
            // share.
            add(h.getObjGen(), h, QOH::newNull(), QOH::newNull(), "Type 3", "", bytes);
        } else if (isName(subtype, "/Type0")) {
            QOH kids = h.getKey("/DescendantFonts");
            if (kids.isArray() && kids.getArrayNItems() > 0 && kids.getArrayItem(0).isDictionary())
                simpleOrCid(kids.getArrayItem(0), h);
        } else if (!isName(subtype, "/CIDFontType0") && !isName(subtype, "/CIDFontType2")) {
            // Descendant fonts are reached from their Type 0 parent.
            simpleOrCid(h, QOH::newNull());
        }
    }
    // The sort is stable, so programs of equal size keep the order in which the scan found them.
    // The positions in byProgram no longer hold after this.
    std::stable_sort(out.begin(), out.end(),
                     [](const EmbeddedFont& a, const EmbeddedFont& b) { return a.bytes > b.bytes; });
    return out;
}

}  // namespace ovpdf
