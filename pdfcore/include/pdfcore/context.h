// MuPDF contexts: one root context with real locks and a shared store, and one clone per thread.
// Clones share the store, glyph cache and font context, which makes them cheap; a clone must only be
// used on the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A cap on what MuPDF may allocate for one request while the budget object lives: allocations made
// on the calling thread (and on threads that share the budget through SharedBudget) count against
// it until they are freed, on whatever thread that happens; beyond `bytes` MuPDF's allocations fail,
// which MuPDF reports as a memory error (after trying to free cached objects). What the thread held
// before the budget began is not counted.
class AllocationBudget {
public:
    explicit AllocationBudget(size_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Bytes charged to the budget and not yet freed.
    size_t used() const;
    // A cap on what all budgets together may hold, so that requests running side by side stay within
    // one process-wide figure as well as their own; unlimited until set.
    static void setProcessLimit(size_t bytes);
    // Bytes charged to all budgets now.
    static size_t processUsed();
    // The budget in force on the calling thread, or null.
    static const AllocationBudget* current();

private:
    friend class SharedBudget;
    uint32_t slot_ = 0, generation_ = 0;
    uint32_t previousSlot_, previousGeneration_;
    const AllocationBudget* previous_;
};

// Lets a helper thread draw on a budget made on another thread while this object lives, so work a
// request spreads over threads of its own stays within the request's one budget. The budget must
// outlive it. A null budget leaves the thread unlimited.
class SharedBudget {
public:
    explicit SharedBudget(const AllocationBudget* budget);
    ~SharedBudget();
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

private:
    uint32_t previousSlot_, previousGeneration_;
    const AllocationBudget* previous_;
};

// Bytes MuPDF currently holds from allocations made on the calling thread.
size_t threadAllocatedBytes();

}  // namespace pdfcore
