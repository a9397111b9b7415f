#include "pdfcore/context.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace pdfcore {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];

void lockFn(void*, int lock) { g_locks[lock].lock(); }
void unlockFn(void*, int lock) { g_locks[lock].unlock(); }

thread_local ContextPool::Sink t_sink;

// Every MuPDF block carries its size in a 16-byte header (keeping malloc's alignment), so the
// thread that frees it can credit its own count.
constexpr size_t kHeader = 16;
thread_local size_t t_live = 0;
thread_local size_t t_limit = SIZE_MAX;

bool fits(size_t more) { return t_limit == SIZE_MAX || (more <= t_limit && t_live <= t_limit - more); }

void* allocFn(void*, size_t size) {
    if (!fits(size) || size > SIZE_MAX - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<size_t*>(block) = size;
    t_live += size;
    return block + kHeader;
}

void freeFn(void*, void* p) {
    if (!p) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    size_t size = *reinterpret_cast<size_t*>(block);
    t_live -= std::min(t_live, size);
    std::free(block);
}

void* reallocFn(void* opaque, void* p, size_t size) {
    if (!p) return allocFn(opaque, size);
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    size_t old = *reinterpret_cast<size_t*>(block);
    if ((size > old && !fits(size - old)) || size > SIZE_MAX - kHeader) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!grown) return nullptr;
    *reinterpret_cast<size_t*>(grown) = size;
    t_live = t_live - std::min(t_live, old) + size;
    return grown + kHeader;
}

// Called from inside MuPDF's C frames: nothing may propagate out of it.
void warningCallback(void*, const char* message) {
    try {
        if (t_sink) {
            t_sink(message);
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "mupdf: %s\n", message);
}

// Owns the calling thread's clone and drops it when the thread ends.
struct ThreadContext {
    fz_context* ctx = nullptr;
    ~ThreadContext() {
        if (ctx) fz_drop_context(ctx);
    }
};

fz_alloc_context g_alloc{nullptr, allocFn, reallocFn, freeFn};

// A new root context (locks null: MuPDF's no-op ones) with our allocator, warning routing and the
// document handlers.
fz_context* newRootContext(const fz_locks_context* locks, size_t storeBytes) {
    fz_context* ctx = fz_new_context(&g_alloc, locks, storeBytes);
    if (!ctx) throw std::runtime_error("MuPDF could not create its context");
    fz_set_warning_callback(ctx, warningCallback, nullptr);
    fz_set_error_callback(ctx, warningCallback, nullptr);
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) {
        fz_drop_context(ctx);
        ctx = nullptr;
    }
    if (!ctx) throw std::runtime_error("MuPDF could not register its document handlers");
    return ctx;
}

}  // namespace

ContextPool& ContextPool::instance(size_t storeBytes) {
    static ContextPool pool(storeBytes);
    return pool;
}

ContextPool::ContextPool(size_t storeBytes) {
    static fz_locks_context locks{nullptr, lockFn, unlockFn};
    root_ = newRootContext(&locks, storeBytes);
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

PrivateContext::PrivateContext(size_t storeBytes) : ctx_(newRootContext(nullptr, storeBytes)) {}

PrivateContext::~PrivateContext() { fz_drop_context(ctx_); }

AllocationBudget::AllocationBudget(size_t bytes) : previous_(t_limit) {
    t_limit = bytes > SIZE_MAX - t_live - 1 ? SIZE_MAX : t_live + bytes;
}

AllocationBudget::~AllocationBudget() { t_limit = previous_; }

size_t threadAllocatedBytes() { return t_live; }

}  // namespace pdfcore
