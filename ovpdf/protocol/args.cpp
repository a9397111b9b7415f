/*
 * Typed access to the JSON arguments of a request, held in j_. Lookups go through one function
 * that treats null like an absent key; required values then fail with badRequest, while optional
 * ones come back empty or as a fallback. A value that is present but has the wrong type fails in
 * both cases. The static converters report a bad value by their result instead, which leaves the
 * wording to the caller. Path accessors also consult the file system, and those for output create
 * folders.
 */
#include "protocol/args.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "protocol/failure.h"

namespace ovpdf {
namespace {

// This and wrong() never return, which is why the accessors can dereference a pointer or optional
// right after the check that calls them.
[[noreturn]] void missing(const std::string& key) {
    fail(code::badRequest, "The request is missing " + quote(key) + ".");
}
[[noreturn]] void wrong(const std::string& key, const std::string& what) {
    fail(code::badRequest, quote(key) + " must be " + what + ".");
}

// Gives "/x" for "/x/a.pdf" and "/" for "/a.pdf", where the plain cut would leave an empty string.
// The path must contain a slash; without one the whole text comes back.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that holds a NUL would be cut there by every system call, so a different file would be
// used than the one named.
std::string pathText(const Args& a, const std::string& key) {
    std::string p = a.string(key);
    if (p.find('\0') != std::string::npos) fail(code::badRequest, quote(key) + " must not contain a NUL character.");
    return p;
}

// The input files a request reads: an output must never be one of them.
std::vector<std::string> inputPaths(const json& args) {
    // Entries that are absent or not text are skipped without a failure, since this only collects
    // candidates for the comparison in pathOut().
    std::vector<std::string> paths;
    for (const char* key : {"src", "file", "video"})
        if (auto it = args.find(key); it != args.end() && it->is_string()) paths.push_back(it->get<std::string>());
    if (auto it = args.find("files"); it != args.end() && it->is_array())
        for (const json& f : *it)
            if (f.is_string()) paths.push_back(f.get<std::string>());
    return paths;
}

// A range bound as sentences show it: 0, 1, 0.5, 100.
std::string formatBound(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// The pointer refers into j_ itself, so it is good only while the Args object lives and that entry
// is not replaced.
const json* Args::get(const std::string& key) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool Args::isIntegral(const json& v) {
    // Integers travel as doubles on the editor's side, so only values up to 2^53 are exact.
    constexpr double kMaxExact = 9007199254740992.0;
    // Unsigned values are tested first because is_number_integer() is true for them as well. Read
    // as int64_t, 18446744073709551615 would turn into -1 and pass the next test.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(kMaxExact);
    if (v.is_number_integer()) return std::fabs(double(v.get<int64_t>())) <= kMaxExact;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    // A whole number written as a float is accepted: 3.0 passes, 3.5 does not.
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= kMaxExact;
}

std::optional<double> Args::toFiniteNumber(const json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

namespace {

// Geometry is held in floats; a finite double beyond their range would become infinite there.
std::optional<float> toFloat(const json& v) {
    auto d = Args::toFiniteNumber(v);
    if (!d || std::fabs(*d) > double(std::numeric_limits<float>::max())) return std::nullopt;
    return float(*d);
}

}  // namespace

// The corners may come in any order: [100, 50, 20, 200] becomes x0 20, y0 50, x1 100, y1 200. A
// box of zero width or height is accepted here; area() is the stricter reader.
std::optional<fz_rect> Args::toBox(const json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    float n[4];
    for (int i = 0; i < 4; ++i) {
        auto f = toFloat(v[i]);
        if (!f) return std::nullopt;
        n[i] = *f;
    }
    return fz_make_rect(std::fmin(n[0], n[2]), std::fmin(n[1], n[3]), std::fmax(n[0], n[2]), std::fmax(n[1], n[3]));
}

std::optional<fz_point> Args::toPoint(const json& v) {
    if (!v.is_array() || v.size() != 2) return std::nullopt;
    auto x = toFloat(v[0]), y = toFloat(v[1]);
    if (!x || !y) return std::nullopt;
    return fz_make_point(*x, *y);
}

std::string Args::string(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    if (!v->is_string()) wrong(key, "text");
    return v->get<std::string>();
}

std::optional<std::string> Args::optString(const std::string& key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrong(key, "text");
    return v->get<std::string>();
}

// The fallback covers only an absent or null value. Text such as "true" fails and is not read as a
// flag.
bool Args::boolean(const std::string& key, bool fallback) const {
    const json* v = get(key);
    if (!v) return fallback;
    if (!v->is_boolean()) wrong(key, "true or false");
    return v->get<bool>();
}

double Args::number(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    auto d = toFiniteNumber(*v);
    if (!d) wrong(key, "a number");
    return *d;
}

// Only absence gives nullopt. A value that is present goes through number(), so a wrong type still
// fails the request.
std::optional<double> Args::optNumber(const std::string& key) const {
    if (!get(key)) return std::nullopt;
    return number(key);
}

int64_t Args::integer(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    if (!isIntegral(*v)) wrong(key, "a whole number");
    // The cast from double is exact because isIntegral() has already limited the value to whole
    // numbers of at most 2^53 in size.
    return v->is_number_integer() ? v->get<int64_t>() : int64_t(v->get<double>());
}

std::optional<int64_t> Args::optInteger(const std::string& key) const {
    if (!get(key)) return std::nullopt;
    return integer(key);
}

// Returns a reference into j_, not a copy, so it must not outlive this object. The elements are
// unchecked; the caller has to test each one.
const json& Args::array(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    if (!v->is_array()) wrong(key, "a list");
    return *v;
}

const json& Args::object(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    if (!v->is_object()) wrong(key, "an object");
    return *v;
}

// Indexes count from 0 and names from 1, so index 4 reads "Page 5". The sum is unsigned so that
// the largest int64_t does not overflow, and a negative index is shown as it was sent.
std::string pageName(int64_t index) {
    if (index < 0) return "Page index " + std::to_string(index);
    return "Page " + std::to_string(uint64_t(index) + 1);
}

void failNoSuchPage(int64_t index, int pageCount) {
    fail(code::page, pageName(index) + " does not exist; this PDF has " + std::to_string(pageCount) +
                         (pageCount == 1 ? " page." : " pages."));
}

static int checkedPage(const json& v, int pageCount) {
    if (!Args::isIntegral(v)) fail(code::badRequest, "The request is missing a page number.");
    int64_t p = v.is_number_integer() ? v.get<int64_t>() : int64_t(v.get<double>());
    // The range is checked in 64 bits before narrowing to int; otherwise 4294967296 would be cut
    // to 0 and select the first page.
    if (p < 0 || p >= pageCount) failNoSuchPage(p, pageCount);
    return int(p);
}

int Args::page(const std::string& key, int pageCount) const {
    const json* v = get(key);
    if (!v) fail(code::badRequest, "The request is missing a page number.");
    return checkedPage(*v, pageCount);
}

// Repeats are dropped and the order of first mention is kept, so [2, 0, 2] gives [2, 0]. One bad
// entry fails the whole list, and the result is never empty.
std::vector<int> Args::pages(const std::string& key, int pageCount) const {
    const json* v = get(key);
    if (!v || !v->is_array() || v->empty()) fail(code::badRequest, "The request names no pages.");
    std::vector<int> out;
    std::unordered_set<int> seen;
    for (const json& item : *v) {
        int p = checkedPage(item, pageCount);
        if (seen.insert(p).second) out.push_back(p);
    }
    return out;
}

fz_rect Args::box(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    auto r = toBox(*v);
    if (!r) wrong(key, "four numbers");
    return *r;
}

fz_rect Args::area(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    auto r = toBox(*v);
    if (!r) wrong(key, "four numbers");
    const json& a = *v;
    // The raw numbers are compared because toBox() has already sorted the corners, which would
    // hide a reversed box. The floats are compared too: 1 and 1.00000001 differ as doubles but
    // become the same float, leaving no width.
    if (!(a[0].get<double>() < a[2].get<double>()) || !(a[1].get<double>() < a[3].get<double>()) || !(r->x0 < r->x1) ||
        !(r->y0 < r->y1))
        wrong(key, "a box with a positive width and height");
    return *r;
}

// Both bounds are allowed values. NaN would slip through these comparisons, but number() has
// already refused it.
double Args::numberIn(const std::string& key, double lo, double hi) const {
    double d = number(key);
    if (d < lo || d > hi) wrong(key, "a number from " + formatBound(lo) + " to " + formatBound(hi));
    return d;
}

fz_point Args::point(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    auto p = toPoint(*v);
    if (!p) wrong(key, "two numbers");
    return *p;
}

// A value that is not text leaves c empty, so it fails with the same sentence as text that
// parseHex() cannot read.
pdfcore::Rgb Args::hex(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    std::optional<pdfcore::Rgb> c;
    if (v->is_string()) c = pdfcore::parseHex(v->get<std::string>());
    if (!c) fail(code::badRequest, quote(key) + " is not a colour.");
    return *c;
}

std::optional<pdfcore::Rgb> Args::optHex(const std::string& key) const {
    if (!get(key)) return std::nullopt;
    return hex(key);
}

fz_matrix Args::matrix(const std::string& key) const {
    const json* v = get(key);
    if (!v) missing(key);
    if (!v->is_array() || v->size() != 6) wrong(key, "six numbers");
    float n[6];
    for (int i = 0; i < 6; ++i) {
        auto f = toFloat((*v)[i]);
        if (!f) wrong(key, "six numbers");
        n[i] = *f;
    }
    fz_matrix m = fz_make_matrix(n[0], n[1], n[2], n[3], n[4], n[5]);
    // Tests the determinant a*d - b*c, worked out in double. [2, 0, 0, 3, 10, 20] gives 6 and
    // passes; [1, 2, 2, 4, 0, 0] gives 0 and is refused. Very small scales fall under the limit
    // too: 0.00001 both ways gives about 1e-10.
    if (std::fabs(double(m.a) * m.d - double(m.b) * m.c) <= 1e-9) wrong(key, "an invertible transform");
    return m;
}

// The match is exact, including case. The list for the sentence grows as candidates are ruled out,
// so it is complete by the time the failure needs it.
std::string Args::oneOf(const std::string& key, std::initializer_list<const char*> allowed) const {
    std::string v = string(key);
    std::string list;
    for (const char* a : allowed) {
        if (v == a) return v;
        list += (list.empty() ? "" : ", ") + std::string(a);
    }
    fail(code::badRequest, quote(key) + " must be one of " + list + ".");
}

std::string Args::pathIn(const std::string& key) const {
    std::string p = pathText(*this, key);
    if (p.empty() || p[0] != '/') fail(code::badRequest, quote(key) + " must be an absolute path.");
    // stat() follows symbolic links, so a link to a readable regular file is accepted.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), R_OK) != 0) {
        // errno is saved before the string work below can change it. Since st starts zeroed, a
        // failed stat() does not look like a folder and the system's reason is given.
        int err = errno;
        std::string reason = S_ISDIR(st.st_mode) ? "it is a folder" : std::strerror(err ? err : EACCES);
        fail(code::io, quote(p) + " could not be read (" + reason + ").");
    }
    return p;
}

std::string Args::pathOut(const std::string& key, bool existingFolder) const {
    std::string p = pathText(*this, key);
    if (p.empty() || p[0] != '/' || p.back() == '/')
        fail(code::badRequest, quote(key) + " must be an absolute file path.");
    struct stat st {};
    // A path that does not exist yet cannot be one of the inputs, so these checks run only when
    // something is there. Files are matched by device and inode, which also catches a link or
    // another spelling of the same path.
    if (::stat(p.c_str(), &st) == 0) {
        // Writing over the file being read would destroy it while it is read.
        for (const std::string& in : inputPaths(j_)) {
            struct stat is {};
            if (::stat(in.c_str(), &is) == 0 && is.st_dev == st.st_dev && is.st_ino == st.st_ino)
                fail(code::badRequest, quote(key) + " is the file being read; the result must go to another file.");
        }
        // A device, a pipe or a socket is never replaced by a regular file.
        if (S_ISDIR(st.st_mode)) fail(code::io, quote(p) + " could not be written (a folder has that name).");
        if (!S_ISREG(st.st_mode)) fail(code::io, quote(p) + " could not be written (it is not a regular file).");
    }
    // With existingFolder the parent must already be there, and makeDirs() then finds nothing to
    // do. Otherwise missing parents are created now, before the caller writes anything.
    const std::string folder = folderOf(p);
    if (existingFolder && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        fail(code::io, quote(p) + " could not be written because the folder " + quote(folder) + " does not exist.");
    makeDirs(folder);
    return p;
}

std::string Args::dirOut(const std::string& key) const {
    // Trailing slashes are removed below, so "/out//" is returned as "/out", while "/" itself
    // stays.
    std::string p = pathText(*this, key);
    if (p.empty() || p[0] != '/') fail(code::badRequest, quote(key) + " must be an absolute folder path.");
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    makeDirs(p);
    return p;
}

// Overwrites the characters in place through a reference to the stored string. The length is
// unchanged, so a later read of "password" yields that many NULs; take the password before calling
// this. Copies that string() returned earlier are separate and keep their text.
void Args::scrubPassword() {
    auto it = j_.find("password");
    if (it == j_.end() || !it->is_string()) return;
    std::string& s = it->get_ref<std::string&>();
    std::fill(s.begin(), s.end(), '\0');
}

// Creates parents first by recursion: for "/a/b/c" with only "/a" present, it goes up to "/a",
// then makes "/a/b" and "/a/b/c". Pass an absolute path, since the climb ends at an existing
// folder or at "/".
void makeDirs(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            fail(code::io, "The folder " + quote(dir) + " could not be created (a file has that name).");
        return;
    }
    if (dir != "/") makeDirs(folderOf(dir));
    // EEXIST is accepted because another process may create the folder between the stat() above
    // and this call.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        fail(code::io, "The folder " + quote(dir) + " could not be created (" + std::strerror(errno) + ").");
}

}  // namespace ovpdf
