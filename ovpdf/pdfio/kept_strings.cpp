/*
 * Reads a PDF's information strings, page-label prefixes and outline titles into plain values, and
 * compares two such readings. readKeptStrings opens the file and walks the label tree and the
 * outline recursively, with one record of progress per walk shared by all its levels.
 * keptStringsDiffer works on the collected values alone and reports the first difference as text.
 */
#include "pdfio/kept_strings.h"

#include <qpdf/QPDFObjectHandle.hh>

#include "pdfio/qpdf_open.h"

namespace ovpdf {
namespace {

// Bounds for hostile files: number trees and outlines are walked at most this deep and this long.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxItems = 200000;

void collectLabels(QPDFObjectHandle node, int depth, std::set<std::string>& out, size_t& seen) {
    if (depth > kMaxDepth || !node.isDictionary()) return;
    QPDFObjectHandle nums = node.getKey("/Nums");
    if (nums.isArray()) {
        int n = nums.getArrayNItems();
        // /Nums alternates page index and label dictionary: in [0 A 4 B] the labels sit at 1 and
        // 3. seen is passed by reference, so the limit holds for the whole tree and not per node.
        for (int i = 1; i < n && seen < kMaxItems; i += 2, ++seen) {
            QPDFObjectHandle label = nums.getArrayItem(i);
            if (label.isDictionary() && label.getKey("/P").isString()) out.insert(label.getKey("/P").getUTF8Value());
        }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (int i = 0; i < kids.getArrayNItems() && seen < kMaxItems; ++i)
            collectLabels(kids.getArrayItem(i), depth + 1, out, seen);
}

void collectTitles(QPDFObjectHandle parent, int depth, std::set<std::string>& out, std::set<QPDFObjGen>& visited) {
    if (depth > kMaxDepth || !parent.isDictionary()) return;
    // Siblings are followed by the loop and only children by recursion, so a long flat outline
    // uses up no depth.
    for (QPDFObjectHandle item = parent.getKey("/First"); item.isDictionary() && visited.size() < kMaxItems;
         item = item.getKey("/Next")) {
        // Loops through /Next or /First end the walk instead of running forever.
        if (item.isIndirect() && !visited.insert(item.getObjGen()).second) break;
        if (item.getKey("/Title").isString()) out.insert(item.getKey("/Title").getUTF8Value());
        collectTitles(item, depth + 1, out, visited);
    }
}

}  // namespace

KeptStrings readKeptStrings(const std::string& path, const std::string& password) {
    auto q = openQpdf(path, password);
    KeptStrings k;
    QPDFObjectHandle info = q->getTrailer().getKey("/Info");
    // Keys lose their leading slash, "/Title" becoming "Title", so editedInfo must name them
    // without it.
    if (info.isDictionary())
        for (auto [key, value] : info.ditems())
            if (value.isString()) k.info[key.substr(1)] = value.getUTF8Value();
    QPDFObjectHandle root = q->getRoot();
    size_t seen = 0;
    collectLabels(root.getKey("/PageLabels"), 0, k.labelPrefixes, seen);
    std::set<QPDFObjGen> visited;
    collectTitles(root.getKey("/Outlines"), 0, k.outlineTitles, visited);
    return k;
}

std::string keptStringsDiffer(const KeptStrings& source, const KeptStrings& written,
                              const std::set<std::string>& editedInfo) {
    // Checked from source to written, so entries that the edit added pass.
    for (const auto& [key, value] : source.info) {
        if (editedInfo.count(key)) continue;
        auto it = written.info.find(key);
        if (it == written.info.end()) return "/Info /" + key + " is missing";
        if (it->second != value) return "/Info /" + key + " changed";
    }
    // The direction reverses here: written {"A-"} against source {"A-", "B-"} passes, while
    // written {"C-"} does not.
    for (const auto& p : written.labelPrefixes)
        if (!source.labelPrefixes.count(p)) return "a page-label prefix changed";
    for (const auto& t : written.outlineTitles)
        if (!source.outlineTitles.count(t)) return "an outline title changed";
    return "";
}

}  // namespace ovpdf
