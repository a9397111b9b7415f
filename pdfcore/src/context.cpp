#include "pdfcore/context.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace pdfcore {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];

void lockFn(void*, int lock) { g_locks[lock].lock(); }
void unlockFn(void*, int lock) { g_locks[lock].unlock(); }

thread_local ContextPool::Sink t_sink;

void warningCallback(void*, const char* message) {
    if (t_sink)
        t_sink(message);
    else
        std::fprintf(stderr, "mupdf: %s\n", message);
}

// Owns the calling thread's clone and drops it when the thread ends.
struct ThreadContext {
    fz_context* ctx = nullptr;
    ~ThreadContext() {
        if (ctx) fz_drop_context(ctx);
    }
};

}  // namespace

ContextPool& ContextPool::instance(size_t storeBytes) {
    static ContextPool pool(storeBytes);
    return pool;
}

ContextPool::ContextPool(size_t storeBytes) {
    static fz_locks_context locks{nullptr, lockFn, unlockFn};
    root_ = fz_new_context(nullptr, &locks, storeBytes);
    if (!root_) throw std::runtime_error("MuPDF could not create its context");
    fz_set_warning_callback(root_, warningCallback, nullptr);
    fz_set_error_callback(root_, warningCallback, nullptr);
    fz_try(root_) { fz_register_document_handlers(root_); }
    fz_catch(root_) {
        fz_drop_context(root_);
        root_ = nullptr;
    }
    if (!root_) throw std::runtime_error("MuPDF could not register its document handlers");
}

fz_context* ContextPool::threadContext() {
    thread_local ThreadContext tc;
    if (!tc.ctx) {
        tc.ctx = fz_clone_context(root_);
        if (!tc.ctx) throw std::runtime_error("MuPDF could not clone its context");
    }
    return tc.ctx;
}

void ContextPool::setThreadWarningSink(Sink sink) { t_sink = std::move(sink); }

fz_context* ctx() { return ContextPool::instance().threadContext(); }

}  // namespace pdfcore
