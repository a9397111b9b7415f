/*
 * Saves an edit by copying the source's bytes unchanged and adding the changed objects, a
 * cross-reference section for them and a new trailer at the end. whyNotAppendable comes first and
 * returns a reason when the document has to be written in full; appendUpdate does not repeat those
 * tests, apart from the one that the source file is unchanged. appendUpdate builds the update in
 * memory, noting each object's absolute offset as it goes, and then writes copy and update to the
 * temporary file. The AppendedUpdate it returns is what checkAppendedUpdate compares with the
 * written file once that has been opened again.
 */
#include "pdfio/appender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pdfcore/error.h"
#include "pdfcore/file_stream.h"
#include "pdfcore/handles.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/request.h"
#include "runtime/checked_file.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

struct Changed {
    int num;
    int gen;
    bool inUse;
};

// The objects of MuPDF's update section: everything an edit changed, made or deleted since the
// file was opened, in number order.
std::vector<Changed> changedObjects(pdf_document* doc) {
    std::vector<Changed> out;
    // Without an update section, xref_sections[0] is the file's own table, and its objects would
    // all be taken for changed ones.
    if (doc->num_incremental_sections < 1) return out;
    for (pdf_xref_subsec* sub = doc->xref_sections[0].subsec; sub; sub = sub->next) {
        for (int i = 0; i < sub->len; ++i) {
            const pdf_xref_entry& e = sub->table[i];
            int num = sub->start + i;
            // Number 0 is the head of the free list, and type 0 marks a slot this section says
            // nothing about; neither is a change.
            if (num <= 0 || e.type == 0) continue;
            bool inUse = e.type == 'n' || e.type == 'o';
            // An object moved out of an object stream keeps its index there as "gen".
            out.push_back({num, e.type == 'o' ? 0 : int(e.gen), inUse});
        }
    }
    // Subsections need not come in number order, but runs() finds neighbours only in a sorted
    // list.
    std::sort(out.begin(), out.end(), [](const Changed& a, const Changed& b) { return a.num < b.num; });
    return out;
}

// One number for the whole time, so that it compares directly with stamp.modifiedNs: 2 s and 5 ns
// give 2000000005.
long long nanos(const struct stat& st) {
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// "" when the descriptor MuPDF reads still shows the bytes the document was read from.
std::string sourceChanged(pdf_document* doc, const Source& src, int fd) {
    struct stat st {};
    // The descriptor is examined, not the path, because its bytes are the ones appendUpdate
    // copies.
    if (fd < 0 || ::fstat(fd, &st) != 0) return "source file cannot be checked";
    if ((unsigned long long)st.st_dev != src.stamp.device || (unsigned long long)st.st_ino != src.stamp.inode)
        return "source is another file";
    // The size must match MuPDF's own idea of it as well, since the new offsets are counted from
    // the end of the source.
    if (st.st_size != src.stamp.size || st.st_size != doc->file_size) return "source size changed";
    if (nanos(st) != src.stamp.modifiedNs) return "source modified since it was opened";
    return "";
}

// Filter may be one name or an array of names. For a single name the array length is 0, so the
// loop does not run.
bool filterHas(fz_context* ctx, pdf_obj* dict, pdf_obj* name) {
    pdf_obj* f = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_name_eq(ctx, f, name)) return true;
    for (int i = 0, n = pdf_array_len(ctx, f); i < n; ++i)
        if (pdf_name_eq(ctx, pdf_array_get(ctx, f, i), name)) return true;
    return false;
}

bool isImageCoded(fz_context* ctx, pdf_obj* dict) {
    return filterHas(ctx, dict, PDF_NAME(DCTDecode)) || filterHas(ctx, dict, PDF_NAME(JPXDecode)) ||
           filterHas(ctx, dict, PDF_NAME(JBIG2Decode)) || filterHas(ctx, dict, PDF_NAME(CCITTFaxDecode));
}

// Returns a borrowed pointer that the caller must not drop. It can raise a MuPDF error, so it has
// to run inside call() or fz_try.
pdf_obj* entryObject(fz_context* ctx, pdf_document* doc, int num) {
    pdf_xref_entry* e = pdf_get_xref_entry(ctx, doc, num);
    if (e && e->obj) return e->obj;
    pdf_obj* obj = pdf_load_object(ctx, doc, num);  // the cache keeps it
    pdf_drop_obj(ctx, obj);
    return obj;
}

// Callback for pdf_encrypt_data, which hands over its output in pieces; arg is the fz_buffer that
// collects them.
void appendToBuffer(fz_context* ctx, void* arg, const unsigned char* s, size_t n) {
    fz_append_data(ctx, static_cast<fz_buffer*>(arg), s, n);
}

// Keys of a trailer that describe its own cross-reference section rather than the document.
bool sectionKey(fz_context* ctx, pdf_obj* key) {
    // When the last section is a cross-reference stream, the trailer is that stream's dictionary.
    // Copying its W, Index, Length or Filter would describe the old section's data, not the new
    // one's; appendUpdate sets those that the new section needs.
    static const char* const keys[] = {"Size",    "Prev",         "XRefStm", "Type",        "W",
                                       "Index",   "Length",       "Filter",  "DecodeParms", "F",
                                       "FFilter", "FDecodeParms", "DL"};
    const char* name = pdf_to_name(ctx, key);
    for (const char* k : keys)
        if (std::strcmp(name, k) == 0) return true;
    return false;
}

// One changed object, written at the output's current position. Streams keep their data as the
// source held it (still compressed); data that has no filter is compressed, as a full save would.
void writeObject(fz_context* ctx, pdf_document* doc, fz_output* out, const Changed& c, pdf_crypt* crypt) {
    pdf_obj* obj = entryObject(ctx, doc, c.num);
    char head[48];
    std::snprintf(head, sizeof head, "%d %d obj\n", c.num, c.gen);
    fz_write_string(ctx, out, head);
    if (!pdf_obj_num_is_stream(ctx, doc, c.num)) {
        // Strings are encrypted with a key that, for most ciphers, depends on object and
        // generation number, so both must be the ones printed in the header above. Without a crypt
        // they are printed plain.
        pdf_print_encrypted_obj(ctx, out, obj, 1, 0, crypt, c.num, c.gen);
        fz_write_string(ctx, out, "\nendobj\n");
        return;
    }
    fz_buffer* raw = nullptr;
    fz_buffer* sealed = nullptr;
    pdf_obj* dict = nullptr;
    unsigned char* packed = nullptr;
    // These are assigned inside fz_try and read in fz_always; without fz_var a longjmp could leave
    // stale values there, and the cleanup would leak or free the wrong thing.
    fz_var(raw);
    fz_var(sealed);
    fz_var(dict);
    fz_var(packed);
    fz_try(ctx) {
        // The raw data is decrypted but still compressed, which is why it has to be encrypted
        // again further down.
        raw = pdf_load_raw_stream_number(ctx, doc, c.num);
        // Filter, DecodeParms and Length are altered on a copy, so the open document keeps its own
        // dictionary.
        dict = pdf_copy_dict(ctx, obj);
        const unsigned char* data = raw->data;
        size_t len = raw->len;
        // Data of 64 bytes or less is left as it is, since compression and the extra Filter entry
        // would gain little.
        if (!pdf_dict_get(ctx, dict, PDF_NAME(Filter)) && len > 64) {
            // Parameters without a filter mean nothing; they would belong to the new one.
            pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
            size_t packedLen = 0;
            packed = fz_new_deflated_data(ctx, &packedLen, data, len, FZ_DEFLATE_DEFAULT);
            // The compressed form is used only when it is shorter; otherwise the data goes out
            // unfiltered and no Filter is set.
            if (packedLen < len) {
                data = packed;
                len = packedLen;
                pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
            }
        }
        // An encrypted document may declare that its metadata stays readable; such a stream's data
        // must then be written without encryption.
        bool plainMetadata = pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(Metadata)) && crypt &&
                             !pdf_crypt_encrypt_metadata(ctx, crypt);
        if (crypt && !plainMetadata) {
            sealed = fz_new_buffer(ctx, pdf_encrypted_len(ctx, crypt, c.num, c.gen, len) + 16);
            pdf_encrypt_data(ctx, crypt, c.num, c.gen, appendToBuffer, sealed, data, len);
            data = sealed->data;
            len = sealed->len;
        }
        // Set last, because compression and encryption both change the length. With AES, 100 bytes
        // are padded to 112 and preceded by a 16-byte initialisation vector, so Length is 128.
        pdf_dict_put_int(ctx, dict, PDF_NAME(Length), int64_t(len));
        pdf_print_encrypted_obj(ctx, out, dict, 1, 0, crypt, c.num, c.gen);
        fz_write_string(ctx, out, "\nstream\n");
        fz_write_data(ctx, out, data, len);
        fz_write_string(ctx, out, "\nendstream\nendobj\n");
    }
    fz_always(ctx) {
        // Runs on success and on error alike; pointers not yet assigned are still null, which
        // these calls accept.
        fz_free(ctx, packed);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, sealed);
        fz_drop_buffer(ctx, raw);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// The document-wide keys of the current trailer: /Root, /Info, /ID, /Encrypt and whatever else a
// producer put there.
void copyTrailerKeys(fz_context* ctx, pdf_obj* from, pdf_obj* to) {
    for (int i = 0, n = pdf_dict_len(ctx, from); i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx, from, i);
        if (!sectionKey(ctx, key)) pdf_dict_put(ctx, to, key, pdf_dict_get_val(ctx, from, i));
    }
}

// The offset counts from the start of the finished file, not from the start of the update.
struct Entry {
    int num;
    int gen;
    long long offset;  // < 0: free
};

// Runs of consecutive numbers, as the sections' subsection headers and /Index want them.
std::vector<std::pair<size_t, size_t>> runs(const std::vector<Entry>& entries) {
    // Each pair is a half-open range of indices into entries, which must be sorted by number.
    // Numbers 3, 4, 5, 9 give {0,3} and {3,4}, written as the subsections "3 3" and "9 1".
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].num == entries[j - 1].num + 1) ++j;
        out.push_back({i, j});
        i = j;
    }
    return out;
}

// Each entry line must be exactly 20 bytes, as readers find entries by multiplication: 10 digits,
// a space, 5 digits, a space, the letter and a two-byte line end. Free entries give 0 as the next
// free object.
std::string classicSection(const std::vector<Entry>& entries) {
    std::string s = "xref\n";
    char line[64];
    for (auto [a, b] : runs(entries)) {
        std::snprintf(line, sizeof line, "%d %d\n", entries[a].num, int(b - a));
        s += line;
        for (size_t i = a; i < b; ++i) {
            const Entry& e = entries[i];
            if (e.offset >= 0)
                std::snprintf(line, sizeof line, "%010lld %05d n\r\n", e.offset, e.gen);
            else
                std::snprintf(line, sizeof line, "%010d %05d f\r\n", 0, e.gen);
            s += line;
        }
    }
    return s;
}

// The source's last cross-reference section is a stream unless its offset shows the keyword "xref".
bool endsWithXrefStream(int fd, long long startxref) {
    char head[64] = {};
    // pread leaves the descriptor's position alone, and reading one byte less than the zeroed
    // array holds keeps the text terminated for strncmp. If nothing can be read, the answer is a
    // classic table.
    ssize_t n = ::pread(fd, head, sizeof head - 1, off_t(startxref));
    if (n <= 0) return false;
    const char* p = head;
    while (p < head + n && std::strchr(" \t\r\n\f", *p) && *p) ++p;
    return std::strncmp(p, "xref", 4) != 0;
}

// Appends the lowest bytes of v, highest first: 70000 in 3 bytes becomes 01 11 70 in hexadecimal.
void putBigEndian(std::string& s, unsigned long long v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

// Returns "" when the update can be appended, otherwise the reason it cannot. The tests on the
// document's fields come first; those that need the file or the changed objects follow.
std::string whyNotAppendable(fz_context* ctx, pdf_document* doc, const Source& src) {
    if (!src.stamp.known) return "source not read from a file";
    // After a repair the cross-reference table exists only in memory, so the file has no sound
    // section for Prev to point at.
    if (call(ctx, [&] { return pdf_was_repaired(ctx, doc); })) return "source needed repair";
    if (src.mendedStartxref) return "source's startxref points at the wrong place";
    // changedObjects reads only the newest section, so changes held in a second one would be lost.
    if (doc->num_incremental_sections > 1) return "several update sections";
    if (doc->local_xref_nesting > 0) return "local changes pending";
    if (doc->num_incremental_sections == 1 && doc->xref_sections[0].unsaved_sigs) return "unsaved signatures";
    if (doc->startxref <= 0) return "no cross-reference offset";
    if ((doc->crypt != nullptr) != src.encrypted) return "encryption changed";
    std::string changed = sourceChanged(doc, src, pdfcore::windowedFileDescriptor(doc->file));
    if (!changed.empty()) return changed;
    std::vector<Changed> objects = changedObjects(doc);
    std::string why;
    call(ctx, [&] {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        pdf_obj* encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
        if ((encrypt != nullptr) != (doc->crypt != nullptr)) {
            why = "encryption changed";
            return;
        }
        // An encryption dictionary written directly in the trailer has number 0 and cannot be
        // among the changed objects.
        int encryptNum = pdf_to_num(ctx, encrypt);
        for (const Changed& c : objects) {
            // writeObject would encrypt this dictionary's strings, yet a reader needs them plain
            // to derive the key.
            if (encryptNum > 0 && c.num == encryptNum) {
                why = "encryption dictionary changed";
                return;
            }
            if (!c.inUse || !pdf_obj_num_is_stream(ctx, doc, c.num)) continue;
            pdf_obj* obj = entryObject(ctx, doc, c.num);
            // Streams that name their own crypt filter, and cross-reference streams, are left to
            // the full writer.
            if (filterHas(ctx, obj, PDF_NAME(Crypt)) ||
                pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(XRef))) {
                why = "stream of a kind the update does not carry";
                return;
            }
        }
    });
    return why;
}

// Expects whyNotAppendable to have returned "" for the same document. Throws a Failure if the
// source file changes before the copy is finished.
AppendedUpdate appendUpdate(Request& req, pdf_document* doc, const Source& src, const TempFile& tmp) {
    fz_context* ctx = req.ctx;
    const int fd = pdfcore::windowedFileDescriptor(doc->file);
    const long long size = src.stamp.size;
    std::vector<Changed> objects = changedObjects(doc);

    // Where the update starts: after a line end, which the source gets when it lacks one.
    char last = '\n';
    // If the last byte cannot be read, 0 stands in for it and a line end is added, which does no
    // harm after an existing one.
    if (size > 0 && ::pread(fd, &last, 1, off_t(size - 1)) != 1) last = 0;
    const bool newline = last != '\n' && last != '\r';
    // A source of 1000 bytes without a final line end gives base 1001, the offset of the first
    // object written.
    const long long base = size + (newline ? 1 : 0);
    // The new section takes the same form as the source's last one, table or stream.
    const bool xrefStream = endsWithXrefStream(fd, doc->startxref);
    const std::string moved =
        quote(fileNameOf(src.path)) + " changed while the edit was being made, so the edit was not kept.";

    if (objects.empty()) {
        // Nothing changed: the version is the source's bytes.
        CheckedFile file(tmp.path(), tmp.finalPath());
        file.copyFrom(fd, size);
        file.close();
        // Checked after copying, so that a change made during the copy is noticed too.
        std::string changed = sourceChanged(doc, src, fd);
        if (!changed.empty()) throw Failure(code::io, moved, changed);
        AppendedUpdate same;
        same.xrefOffset = doc->startxref;
        same.size = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
        return same;
    }

    // The update is completed in memory first: its length gives the offsets, and an error while
    // building it leaves the output file unwritten.
    pdfcore::Buffer update(ctx, call(ctx, [&] { return fz_new_buffer(ctx, 16384); }));
    pdfcore::Output out(ctx, call(ctx, [&] { return fz_new_output_with_buffer(ctx, update.get()); }));
    std::vector<Entry> entries;
    AppendedUpdate result;
    pdf_crypt* crypt = doc->crypt;
    for (const Changed& c : objects) {
        if (!c.inUse) {
            // Deleted objects get a free entry and no body. They stay out of result.objects,
            // because checkAppendedUpdate loads every number listed there.
            entries.push_back({c.num, c.gen, -1});
            continue;
        }
        long long at = base + (long long)update->len;
        call(ctx, [&] {
            writeObject(ctx, doc, out.get(), c, crypt);
            // update->len must include everything written so far, as the next offset is computed
            // from it.
            fz_flush_output(ctx, out.get());
        });
        entries.push_back({c.num, c.gen, at});
        result.objects.push_back(c.num);
    }
    const int docSize = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    pdfcore::PdfObj trailer(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 12); }));
    // The keys go into a new dictionary, so Size and Prev can be set without touching the
    // document's own trailer.
    call(ctx, [&] { copyTrailerKeys(ctx, pdf_trailer(ctx, doc), trailer.get()); });
    const long long xrefAt = base + (long long)update->len;
    std::string tail;
    if (!xrefStream) {
        result.size = docSize;
        tail = classicSection(entries);
        call(ctx, [&] {
            pdf_dict_put_int(ctx, trailer.get(), PDF_NAME(Size), docSize);
            // Prev leads readers on to the source's last section, where they find every object
            // this update does not list.
            pdf_dict_put_int(ctx, trailer.get(), PDF_NAME(Prev), doc->startxref);
            fz_write_data(ctx, out.get(), tail.data(), tail.size());
            fz_write_string(ctx, out.get(), "trailer\n");
            pdf_print_obj(ctx, out.get(), trailer.get(), 1, 0);
            fz_write_string(ctx, out.get(), "\n");
        });
    } else {
        // The stream lists itself, as the next object after the document's last.
        const int self = docSize;
        result.size = self + 1;
        // The new number is higher than all the others, so entries stays sorted for runs(). If
        // docSize is 120, the stream is object 120 and Size becomes 121.
        entries.push_back({self, 0, xrefAt});
        // The stream lies behind every object it lists, so its own offset is the largest and sets
        // the column width. An offset of 70000 needs 3 bytes.
        int width = 1;
        while (width < 8 && (unsigned long long)xrefAt >> (8 * width)) ++width;
        std::string rows;
        for (const Entry& e : entries) {
            // A row is type, offset and generation, in the widths given by W below. With width 3,
            // an object in use at 70000 with generation 0 becomes 01 01 11 70 00 00.
            rows.push_back(char(e.offset >= 0 ? 1 : 0));
            putBigEndian(rows, e.offset >= 0 ? (unsigned long long)e.offset : 0, width);
            putBigEndian(rows, (unsigned long long)e.gen, 2);
        }
        call(ctx, [&] {
            pdf_obj* t = trailer.get();
            pdf_dict_put(ctx, t, PDF_NAME(Type), PDF_NAME(XRef));
            pdf_dict_put_int(ctx, t, PDF_NAME(Size), self + 1);
            pdf_dict_put_int(ctx, t, PDF_NAME(Prev), doc->startxref);
            pdf_obj* w = pdf_dict_put_array(ctx, t, PDF_NAME(W), 3);
            pdf_array_push_int(ctx, w, 1);
            pdf_array_push_int(ctx, w, width);
            pdf_array_push_int(ctx, w, 2);
            pdf_obj* index = pdf_dict_put_array(ctx, t, PDF_NAME(Index), 4);
            for (auto [a, b] : runs(entries)) {
                pdf_array_push_int(ctx, index, entries[a].num);
                pdf_array_push_int(ctx, index, int64_t(b - a));
            }
            size_t packedLen = 0;
            unsigned char* packed = fz_new_deflated_data(ctx, &packedLen, (const unsigned char*)rows.data(),
                                                         rows.size(), FZ_DEFLATE_DEFAULT);
            // The inner fz_try frees the compressed rows even when a write fails, before the error
            // goes on to call().
            fz_try(ctx) {
                pdf_dict_put(ctx, t, PDF_NAME(Filter), PDF_NAME(FlateDecode));
                pdf_dict_put_int(ctx, t, PDF_NAME(Length), int64_t(packedLen));
                char head[48];
                std::snprintf(head, sizeof head, "%d 0 obj\n", self);
                fz_write_string(ctx, out.get(), head);
                // Printed without the crypt: cross-reference streams are not encrypted, since a
                // reader needs them before it can set up decryption.
                pdf_print_obj(ctx, out.get(), t, 1, 0);
                fz_write_string(ctx, out.get(), "\nstream\n");
                fz_write_data(ctx, out.get(), packed, packedLen);
                fz_write_string(ctx, out.get(), "\nendstream\nendobj\n");
            }
            fz_always(ctx) fz_free(ctx, packed);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    }
    char end[64];
    // The doubled percent signs print as "%%EOF". The offset is that of the "xref" keyword or of
    // the stream's object header.
    std::snprintf(end, sizeof end, "startxref\n%lld\n%%%%EOF\n", xrefAt);
    call(ctx, [&] {
        fz_write_string(ctx, out.get(), end);
        fz_close_output(ctx, out.get());
    });
    result.xrefOffset = xrefAt;

    CheckedFile file(tmp.path(), tmp.finalPath());
    // Building the update also read from the source, so it is checked before the copy starts and
    // once more after the file is closed.
    std::string changed = sourceChanged(doc, src, fd);
    if (!changed.empty()) throw Failure(code::io, moved, changed);
    file.copyFrom(fd, size);
    if (newline) file.write("\n", 1);
    file.write(update->data, update->len);
    file.close();
    changed = sourceChanged(doc, src, fd);
    if (!changed.empty()) throw Failure(code::io, moved, changed);
    return result;
}

// Takes the written file, opened again, and throws when the update does not read back. For a copy
// without changes the object list is empty, and only offset and size are compared.
void checkAppendedUpdate(fz_context* ctx, pdf_document* written, const AppendedUpdate& update) {
    // A different offset means the reader did not arrive at the section just written.
    if (written->startxref != update.xrefOffset) throw std::runtime_error("update's cross-reference section not found");
    int len = call(ctx, [&] { return pdf_xref_len(ctx, written); });
    if (len < update.size) throw std::runtime_error("update's /Size not read back");
    for (int num : update.objects) {
        call(ctx, [&] {
            // Loading parses the object, and loading a stream also runs its filters, so a wrong
            // offset or data that does not decode can show up here. For other objects data stays
            // null.
            pdf_obj* obj = pdf_load_object(ctx, written, num);
            fz_buffer* data = nullptr;
            fz_var(data);
            fz_try(ctx) {
                if (pdf_obj_num_is_stream(ctx, written, num)) {
                    // Pictures' own codings are left for their readers; their bytes must be whole.
                    data = isImageCoded(ctx, obj) ? pdf_load_raw_stream_number(ctx, written, num)
                                                  : pdf_load_stream_number(ctx, written, num);
                }
            }
            fz_always(ctx) {
                fz_drop_buffer(ctx, data);
                pdf_drop_obj(ctx, obj);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
    }
}

}  // namespace ovpdf
