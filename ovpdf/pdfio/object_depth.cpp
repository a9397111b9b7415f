/*
 * Measures how deep objects nest by walking them depth-first with a stack of frames on the heap,
 * so depth costs memory rather than thread stack. The two checks start from the trailer or from
 * page objects, run objectDepth with its default limit and turn an excess into a Failure. The
 * number of frames is the depth, and visited object numbers are remembered so that cycles end and
 * shared objects are entered once.
 */
#include "pdfio/object_depth.h"

#include <algorithm>
#include <string>

#include "pdfcore/error.h"
#include "protocol/failure.h"

using pdfcore::call;

namespace ovpdf {
namespace {

struct Frame {
    pdf_obj* container;  // a resolved dictionary or array
    int next, len;
    bool dict;
};

class DepthWalk {
public:
    explicit DepthWalk(fz_context* ctx) : ctx_(ctx) {}

    int walk(pdf_obj* from, int limit) {
        std::vector<Frame> stack;
        int deepest = 0;
        enter(from, stack);
        while (!stack.empty()) {
            deepest = std::max(deepest, int(stack.size()));
            // With limit 2, [[[]]] pushes a third frame, so the walk stops and returns 3; [[1]]
            // gives 2, since a number gets no frame.
            if (deepest > limit) return limit + 1;
            Frame& f = stack.back();
            if (f.next >= f.len) {
                stack.pop_back();
                continue;
            }
            // The index moves on before enter() runs: its push_back may reallocate the stack and
            // leave f dangling, so f is not used after that call.
            int i = f.next++;
            pdf_obj* child = call(ctx_, [&, c = f.container, d = f.dict] {
                return d ? pdf_dict_get_val(ctx_, c, i) : pdf_array_get(ctx_, c, i);
            });
            enter(child, stack);
        }
        return deepest;
    }

private:
    // Pushes v's frame when it is a container the walk has not been into yet.
    void enter(pdf_obj* v, std::vector<Frame>& stack) {
        if (!v) return;
        int num = call(ctx_, [&] { return pdf_is_indirect(ctx_, v) ? pdf_to_num(ctx_, v) : 0; });
        if (num != 0) {
            if (num < 0) return;
            if (size_t(num) >= seen_.size()) seen_.resize(size_t(num) + 1);
            if (seen_[size_t(num)]) return;
            // Marked before resolving, so a reference back to an object still on the stack ends
            // here and an unreadable object is tried only once.
            seen_[size_t(num)] = true;
            try {
                v = call(ctx_, [&] { return pdf_resolve_indirect(ctx_, v); });
            } catch (const pdfcore::Error& e) {
                // Running out of memory or an abort says nothing about the object, so neither may
                // pass as an empty one.
                if (e.isMemory() || e.isAbort()) throw;
                return;
            }
            if (!v) return;
        }
        Frame f = call(ctx_, [&] {
            Frame r{v, 0, 0, false};
            if (pdf_is_dict(ctx_, v)) {
                r.dict = true;
                r.len = pdf_dict_len(ctx_, v);
            } else if (pdf_is_array(ctx_, v)) {
                r.len = pdf_array_len(ctx_, v);
            } else {
                r.container = nullptr;
            }
            return r;
        });
        if (f.container) stack.push_back(f);
    }

    fz_context* ctx_;
    std::vector<bool> seen_;
};

[[noreturn]] void failTooDeep(const std::string& what) {
    throw Failure(code::damaged,
                  "This PDF is damaged: its objects refer to one another too many levels deep to be " + what + ".",
                  "object nesting deeper than " + std::to_string(kMaxObjectDepth) + " levels");
}

}  // namespace

int objectDepth(fz_context* ctx, const std::vector<pdf_obj*>& from, int limit) {
    // One walker serves all starting objects, so seen_ carries over: what the first page reached
    // adds no depth under the second.
    DepthWalk w(ctx);
    int deepest = 0;
    for (pdf_obj* o : from) {
        deepest = std::max(deepest, w.walk(o, limit));
        if (deepest > limit) break;
    }
    return deepest;
}

void checkDepthForSave(fz_context* ctx, pdf_document* doc) {
    pdf_obj* trailer = call(ctx, [&] { return pdf_trailer(ctx, doc); });
    if (objectDepth(ctx, {trailer}) > kMaxObjectDepth) failTooDeep("saved");
}

void checkDepthForCopy(fz_context* ctx, const std::vector<pdf_obj*>& pages) {
    if (objectDepth(ctx, pages) > kMaxObjectDepth) failTooDeep("copied");
}

}  // namespace ovpdf
