// MuPDF contexts: one root context with real locks and a shared store, and one clone per thread.
// Clones share the store, glyph cache and font context, which makes them cheap; a clone must only be
// used on the thread that made it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pdfcore/mupdf.h"

namespace pdfcore {

class ContextPool {
public:
    // The first call creates the root context (store capped at storeBytes) and registers the
    // document handlers. Safe to call from any thread.
    static ContextPool& instance(size_t storeBytes = 256u << 20);

    // The calling thread's own context, cloned from the root on first use and dropped at thread exit.
    fz_context* threadContext();

    // MuPDF warnings and errors go here instead of standard error; the sink is per thread, so each
    // request can collect its own. An empty sink restores the default (standard error).
    using Sink = std::function<void(const char* message)>;
    static void setThreadWarningSink(Sink sink);

    ContextPool(const ContextPool&) = delete;
    ContextPool& operator=(const ContextPool&) = delete;

private:
    explicit ContextPool(size_t storeBytes);
    fz_context* root_ = nullptr;
};

// Shorthand for ContextPool::instance().threadContext().
fz_context* ctx();

// A context that shares nothing with any other: its own store, glyph cache and fonts, and no locks.
// Threads that each hold one never wait on one another (clones all take the same allocation and
// reference-count lock), which matters when several threads work through a document's pages.
// Use it on one thread only, and let nothing made in it reach another context. Allocations go
// through the same per-thread accounting as the shared contexts, and so do warnings.
class PrivateContext {
public:
    explicit PrivateContext(size_t storeBytes = 64u << 20);
    ~PrivateContext();
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    fz_context* get() const { return ctx_; }

private:
    fz_context* ctx_ = nullptr;
};

// A cap on what MuPDF may allocate on the calling thread while the budget object lives: beyond
// `bytes` more than the thread held when it was made, MuPDF's allocations fail, which MuPDF reports
// as a memory error (after trying to free cached objects). Memory freed by another thread (shared
// cache entries) is not credited back, so the cap is meant for one request at a time.
class AllocationBudget {
public:
    explicit AllocationBudget(size_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

private:
    size_t previous_;
};

// Bytes MuPDF currently holds from allocations made on the calling thread.
size_t threadAllocatedBytes();

}  // namespace pdfcore
