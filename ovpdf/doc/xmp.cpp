/*
 * Reads and rewrites the entries of the XMP packet that mirror the Info dictionary. Both public
 * functions find the catalog's metadata stream, parse it and walk its rdf:Description nodes,
 * matching entries through one shared table. Reading takes the first non-empty value for each key.
 * Updating changes entries where they stand, adds missing ones to the first description and saves
 * the tree back into the same stream. Names are compared as written, prefix included; namespaces
 * are not resolved.
 */
#include "doc/xmp.h"

#include <pugixml.hpp>
#include <sstream>
#include <string_view>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"

using pdfcore::call;

namespace ovpdf {
namespace {

struct Mirror {
    const char* infoKey;
    const char* element;    // qualified name in the packet
    const char* container;  // "rdf:Alt", "rdf:Seq" or nullptr for a simple value
};

// The names cross over: Info's Author is dc:creator, while Info's Creator is xmp:CreatorTool.
const Mirror kMirrors[] = {
    {"Title", "dc:title", "rdf:Alt"},         {"Author", "dc:creator", "rdf:Seq"},
    {"Subject", "dc:description", "rdf:Alt"}, {"Keywords", "pdf:Keywords", nullptr},
    {"Creator", "xmp:CreatorTool", nullptr},  {"Producer", "pdf:Producer", nullptr},
};

// Gives a borrowed pointer, or null when Metadata is missing or is not a stream.
pdf_obj* metadataStream(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] {
        pdf_obj* m = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Metadata");
        return pdf_is_stream(ctx, m) ? m : (pdf_obj*)nullptr;
    });
}

// load_buffer copies the bytes, so the tree outlives buf. Processing instructions have to be
// parsed as well, or the xpacket markers around the packet would be lost when it is saved.
bool loadPacket(fz_context* ctx, pdf_obj* stream, pugi::xml_document& xml) {
    pdfcore::Buffer buf(ctx, call(ctx, [&] { return pdf_load_stream(ctx, stream); }));
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf.get(), &data);
    return bool(xml.load_buffer(data, len,
                                pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_declaration));
}

// Every rdf:Description node; values may be child elements or attributes of these. Nodes nested
// deeper than any metadata packet needs are not looked into (the walk recurses).
template <class F>
void forEachDescription(pugi::xml_node node, F&& f, int depth = 0) {
    if (depth > 64) return;
    for (pugi::xml_node child : node.children()) {
        // f runs before the descent, so an outer description comes before those inside it, and f
        // may add or remove children of its node without upsetting the walk.
        if (std::string_view(child.name()) == "rdf:Description") f(child);
        forEachDescription(child, f, depth + 1);
    }
}

// Looks for the attribute form first, then the element. List items are joined, so two authors
// "Ann" and "Bob" read as "Ann; Bob"; an element without the expected container is read as plain
// text.
std::string valueOf(pugi::xml_node desc, const Mirror& m) {
    if (pugi::xml_attribute a = desc.attribute(m.element)) return a.value();
    pugi::xml_node el = desc.child(m.element);
    if (!el) return {};
    if (!m.container) return el.text().get();
    pugi::xml_node list = el.child(m.container);
    if (!list) return el.text().get();
    std::string joined;
    for (pugi::xml_node li : list.children("rdf:li")) {
        if (!joined.empty()) joined += "; ";
        joined += li.text().get();
    }
    return joined;
}

// Both forms are removed first, so that an old attribute does not stay beside the new element; for
// an empty value that is all there is to do. A list is replaced by a single item: "Ann; Bob" goes
// back as one rdf:li.
void setValue(pugi::xml_node desc, const Mirror& m, const std::string& value) {
    desc.remove_attribute(m.element);
    desc.remove_child(m.element);
    if (value.empty()) return;
    pugi::xml_node el = desc.append_child(m.element);
    if (!m.container) {
        el.text().set(value.c_str());
        return;
    }
    pugi::xml_node li = el.append_child(m.container).append_child("rdf:li");
    // Items of an rdf:Alt are told apart by language, and x-default marks the one to use when no
    // other fits.
    if (std::string_view(m.container) == "rdf:Alt") li.append_attribute("xml:lang") = "x-default";
    li.text().set(value.c_str());
}

}  // namespace

std::map<std::string, std::string> readXmp(fz_context* ctx, pdf_document* doc) {
    std::map<std::string, std::string> out;
    pdf_obj* stream = metadataStream(ctx, doc);
    pugi::xml_document xml;
    if (!stream || !loadPacket(ctx, stream, xml)) return out;
    forEachDescription(xml, [&](pugi::xml_node desc) {
        for (const Mirror& m : kMirrors) {
            // An earlier description wins, but an empty value is not stored and so does not block
            // a later one.
            if (out.count(m.infoKey)) continue;
            std::string v = valueOf(desc, m);
            if (!v.empty()) out[m.infoKey] = v;
        }
    });
    return out;
}

// Works in two passes: the first rewrites or removes entries in every description visited, the
// second adds those found nowhere. The stream is replaced only at the end, so an early return
// leaves the packet as it was.
void updateXmp(fz_context* ctx, pdf_document* doc, const std::map<std::string, std::string>& values,
               const std::string& isoDate) {
    pdf_obj* stream = metadataStream(ctx, doc);
    pugi::xml_document xml;
    if (!stream || !loadPacket(ctx, stream, xml)) return;
    pugi::xml_node first;
    forEachDescription(xml, [&](pugi::xml_node desc) {
        if (!first) first = desc;
        for (const Mirror& m : kMirrors) {
            auto it = values.find(m.infoKey);
            if (it == values.end()) continue;
            // Only rewrite where the entry lives; a missing entry is added to the first description.
            if (desc.attribute(m.element) || desc.child(m.element)) setValue(desc, m, it->second);
        }
        // The date is refreshed only where the packet already has one, and becomes an element even
        // if it was an attribute.
        if (desc.attribute("xmp:ModifyDate") || desc.child("xmp:ModifyDate")) {
            desc.remove_attribute("xmp:ModifyDate");
            desc.remove_child("xmp:ModifyDate");
            desc.append_child("xmp:ModifyDate").text().set(isoDate.c_str());
        }
    });
    // Without a description there is no place to put a new entry.
    if (!first) return;
    for (const Mirror& m : kMirrors) {
        auto it = values.find(m.infoKey);
        // Empty values mean removal, which the first pass has dealt with.
        if (it == values.end() || it->second.empty()) continue;
        bool present = false;
        forEachDescription(
            xml, [&](pugi::xml_node d) { present = present || d.attribute(m.element) || d.child(m.element); });
        if (!present) {
            // Takes the part before the colon, "dc" for "dc:title", to choose the namespace.
            std::string prefix = std::string(m.element).substr(0, std::string(m.element).find(':'));
            std::string ns = prefix == "dc"    ? "http://purl.org/dc/elements/1.1/"
                             : prefix == "pdf" ? "http://ns.adobe.com/pdf/1.3/"
                                               : "http://ns.adobe.com/xap/1.0/";
            std::string attr = "xmlns:" + prefix;
            // The prefix has to be bound for the new element to be valid; binding it again here is
            // harmless if an outer node already does so.
            if (!first.attribute(attr.c_str())) first.append_attribute(attr.c_str()) = ns.c_str();
            setValue(first, m, it->second);
        }
    }
    std::ostringstream out;
    // Raw format adds no indentation, and the flag keeps pugixml from putting an XML declaration
    // in front of the packet.
    xml.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    std::string bytes = out.str();
    call(ctx, [&] {
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)bytes.data(), bytes.size());
        // MuPDF errors jump past C++ destructors, so the buffer is dropped in fz_always before the
        // error goes on to call. The last argument, 0, says that the bytes are not compressed.
        fz_try(ctx) {
            pdf_update_stream(ctx, doc, stream, buf, 0);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
    });
}

}  // namespace ovpdf
