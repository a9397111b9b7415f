/*
 * Finds the words a paragraph's line ends split at a hyphen and mends them in its running text.
 * The line texts only supply pairs of word halves; each pair is then searched for in a copy of the
 * text, and the spelling dictionary decides whether its hyphen turns soft or stays. The dictionary
 * is one shared object, loaded at the first lookup and locked for each check.
 */
#include "text/line_joins.h"

#include <hunspell.h>

#include <cctype>
#include <mutex>

namespace ovpdf::text {
namespace {

// The dictionaries asked, in order; the first one installed is used.
constexpr const char* kDictionaries[] = {"/usr/share/hunspell/en_US", "/usr/share/hunspell/en_GB"};

class Dictionary {
public:
    Dictionary() {
        for (const char* base : kDictionaries) {
            std::string aff = std::string(base) + ".aff", dic = std::string(base) + ".dic";
            // Hunspell_create gives a handle even for missing files, so opening the word list
            // first is what tells whether this dictionary is installed.
            if (FILE* f = std::fopen(dic.c_str(), "rb")) {
                std::fclose(f);
                handle_ = Hunspell_create(aff.c_str(), dic.c_str());
                if (handle_) break;
            }
        }
    }
    ~Dictionary() {
        if (handle_) Hunspell_destroy(handle_);
    }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    bool knows(const std::string& word) {
        if (!handle_ || word.empty()) return false;
        // One checker serves every request; it is not made for several threads at once.
        std::lock_guard<std::mutex> lock(mutex_);
        return Hunspell_spell(handle_, word.c_str()) != 0;
    }

private:
    Hunhandle* handle_ = nullptr;
    std::mutex mutex_;
};

Dictionary& dictionary() {
    static Dictionary d;
    return d;
}

bool wordByte(unsigned char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so accented letters stay inside
    // their word. Digits and hyphens end it: "state-of-" yields "of" as its last word.
    return std::isalpha(c) || c >= 0x80 || c == '\'';
}

// The word that ends at end (exclusive) and the one that starts at from.
std::string wordBefore(const std::string& s, size_t end) {
    size_t b = end;
    while (b > 0 && wordByte((unsigned char)s[b - 1])) --b;
    return s.substr(b, end - b);
}
std::string wordAfter(const std::string& s, size_t from) {
    size_t e = from;
    while (e < s.size() && wordByte((unsigned char)s[e])) ++e;
    return s.substr(from, e - from);
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

bool isDictionaryWord(const std::string& word) {
    return dictionary().knows(word);
}

std::string mendLineEndHyphens(const std::string& text, const std::vector<std::string>& lineTexts) {
    // The joins to look for: the last word of a line ending in a hyphen, the first of the next.
    struct Join {
        std::string left, right;
    };
    std::vector<Join> joins;
    for (size_t i = 0; i + 1 < lineTexts.size(); ++i) {
        std::string a = trimmed(lineTexts[i]), b = trimmed(lineTexts[i + 1]);
        if (a.size() < 2 || a.back() != '-' || b.empty()) continue;
        std::string left = wordBefore(a, a.size() - 1), right = wordAfter(b, 0);
        if (!left.empty() && !right.empty()) joins.push_back({left, right});
    }
    if (joins.empty()) return text;
    std::string out = text;
    for (const Join& j : joins) {
        for (size_t at = out.find(j.left + "-"); at != std::string::npos; at = out.find(j.left + "-", at + 1)) {
            size_t hyphen = at + j.left.size(), gap = hyphen + 1;
            // The match must start a word: "prove-" inside "improve-" is passed over.
            if (at > 0 && wordByte((unsigned char)out[at - 1])) continue;
            size_t next = gap;
            while (next < out.size() && (out[next] == ' ' || out[next] == '\n')) ++next;
            // With no gap after the hyphen the word is already whole, as in "well-known", and
            // stays as it is.
            if (next == gap || out.compare(next, j.right.size(), j.right) != 0) continue;
            if (next + j.right.size() < out.size() && wordByte((unsigned char)out[next + j.right.size()])) continue;
            // In "improve- ments" hyphen is 7, gap 8 and next 9. If only "improvements" is known,
            // bytes 7 and 8 become the soft hyphen; otherwise byte 8 alone goes, leaving
            // "improve-ments".
            bool broken = isDictionaryWord(j.left + j.right) && !isDictionaryWord(j.left + "-" + j.right);
            if (broken)
                out.replace(hyphen, next - hyphen, kSoftHyphen);
            else
                out.erase(gap, next - gap);
            // One place is mended per join. A pair that occurs at two line ends is listed twice,
            // and its second search passes the mended place, which no longer matches.
            break;
        }
    }
    return out;
}

std::string mendLineEndHyphens(const std::string& text, const Paragraph& para) {
    std::vector<std::string> lineTexts;
    for (const Paragraph::LineShape& l : para.lines) lineTexts.push_back(l.text);
    return mendLineEndHyphens(text, lineTexts);
}

std::string withoutSoftHyphens(std::string text) {
    // The soft hyphen takes two bytes in UTF-8, hence the 2.
    for (size_t at; (at = text.find(kSoftHyphen)) != std::string::npos;) text.erase(at, 2);
    return text;
}

}  // namespace ovpdf::text
