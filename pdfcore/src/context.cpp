#include "pdfcore/context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "pdfcore/budget_stop.h"

namespace pdfcore {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];

// How many of MuPDF's locks other than its allocation lock the calling thread holds. An allocation
// refused while one is held makes MuPDF empty its store to find room, and what that drops (a font)
// can take the very lock the thread holds (FreeType's, taken around every FreeType call, which
// allocates through us): the thread would wait on itself. Such allocations are small and are let
// through, still charged; the budget refuses the next one made outside the lock.
thread_local int t_locksHeld = 0;

void lockFn(void*, int lock) {
    g_locks[lock].lock();
    if (lock != FZ_LOCK_ALLOC) ++t_locksHeld;
}
void unlockFn(void*, int lock) {
    if (lock != FZ_LOCK_ALLOC) --t_locksHeld;
    g_locks[lock].unlock();
}

thread_local ContextPool::Sink t_sink;

// A budget's account. Accounts live in a fixed table so that a block can name the one it was
// charged to in its header; a block freed after its budget ended (a shared cache entry dropped by a
// later request) finds a newer generation there and credits nothing.
struct Account {
    std::atomic<bool> busy{false};
    std::atomic<uint32_t> generation{0};
    std::atomic<size_t> used{0};
    size_t limit = 0;
    const int* stop = nullptr;  // set by another thread: nothing more is allocated
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};
constexpr uint32_t kAccounts = 1024;  // slot 0 means "no budget"
Account g_accounts[kAccounts];

// What all budgets together hold, and the most they may: requests running side by side share it.
std::atomic<size_t> g_processUsed{0};
std::atomic<size_t> g_processLimit{SIZE_MAX};

// Every MuPDF block carries a 16-byte header (keeping malloc's alignment): its size, so the thread
// that frees it can credit its own count, and the account it was charged to.
struct Header {
    uint64_t size;
    uint32_t slot;
    uint32_t generation;
};
static_assert(sizeof(Header) == 16);
constexpr size_t kHeader = sizeof(Header);
thread_local size_t t_live = 0;
thread_local uint32_t t_slot = 0;
thread_local uint32_t t_generation = 0;
thread_local const AllocationBudget* t_budget = nullptr;

// Charges `more` bytes to the calling thread's budget; false when that would exceed it.
bool charge(size_t more) {
    if (t_slot == 0 || more == 0) return true;
    Account& a = g_accounts[t_slot];
    if (t_locksHeld > 0) {
        a.used.fetch_add(more);
        g_processUsed.fetch_add(more);
        return true;
    }
    if (a.stop && __atomic_load_n(a.stop, __ATOMIC_RELAXED) != 0) return false;
    if (a.deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() > a.deadline)
        return false;
    size_t before = a.used.fetch_add(more);
    if (before + more < before || before + more > a.limit) {
        a.used.fetch_sub(more);
        return false;
    }
    size_t all = g_processUsed.fetch_add(more);
    if (all + more < all || all + more > g_processLimit.load()) {
        g_processUsed.fetch_sub(more);
        a.used.fetch_sub(more);
        return false;
    }
    return true;
}

void credit(uint32_t slot, uint32_t generation, size_t bytes) {
    if (slot == 0 || slot >= kAccounts || bytes == 0) return;
    Account& a = g_accounts[slot];
    if (a.generation.load() != generation) return;
    size_t used = a.used.load();
    while (!a.used.compare_exchange_weak(used, used - std::min(used, bytes))) {
    }
    size_t taken = std::min(used, bytes), all = g_processUsed.load();
    while (!g_processUsed.compare_exchange_weak(all, all - std::min(all, taken))) {
    }
}

Header* headerOf(void* p) {
    return reinterpret_cast<Header*>(static_cast<unsigned char*>(p) - kHeader);
}

void* allocFn(void*, size_t size) {
    if (size > SIZE_MAX - kHeader || !charge(size)) return nullptr;
    auto* block = static_cast<Header*>(std::malloc(size + kHeader));
    if (!block) {
        credit(t_slot, t_generation, size);
        return nullptr;
    }
    *block = Header{size, t_slot, t_generation};
    t_live += size;
    return reinterpret_cast<unsigned char*>(block) + kHeader;
}

void freeFn(void*, void* p) {
    if (!p) return;
    Header* block = headerOf(p);
    credit(block->slot, block->generation, size_t(block->size));
    t_live -= std::min(t_live, size_t(block->size));
    std::free(block);
}

void* reallocFn(void* opaque, void* p, size_t size) {
    if (!p) return allocFn(opaque, size);
    Header old = *headerOf(p);
    if (size > SIZE_MAX - kHeader) return nullptr;
    // A block grown under a budget is charged to it as a whole; the part it had before goes back
    // to where it came from.
    if (!charge(size)) return nullptr;
    auto* grown = static_cast<Header*>(std::realloc(headerOf(p), size + kHeader));
    if (!grown) {
        credit(t_slot, t_generation, size);
        return nullptr;
    }
    credit(old.slot, old.generation, size_t(old.size));
    *grown = Header{size, t_slot, t_generation};
    t_live = t_live - std::min(t_live, size_t(old.size)) + size;
    return reinterpret_cast<unsigned char*>(grown) + kHeader;
}

// What reaches standard error when no sink takes MuPDF's messages. A damaged file can make MuPDF
// warn for every page or object it looks at, millions of lines: a burst passes, then a few a second,
// and each line after a gap says how many were left out.
std::mutex g_warnMutex;
constexpr int kWarnBurst = 50;
constexpr int kWarnPerSecond = 5;
double g_warnTokens = kWarnBurst;
std::chrono::steady_clock::time_point g_warnRefilled = std::chrono::steady_clock::now();
unsigned long long g_warnDropped = 0;

void printWarning(const char* message) {
    unsigned long long dropped = 0;
    {
        std::lock_guard lock(g_warnMutex);
        auto now = std::chrono::steady_clock::now();
        g_warnTokens = std::min<double>(
            kWarnBurst, g_warnTokens + std::chrono::duration<double>(now - g_warnRefilled).count() * kWarnPerSecond);
        g_warnRefilled = now;
        if (g_warnTokens < 1) {
            ++g_warnDropped;
            return;
        }
        g_warnTokens -= 1;
        dropped = std::exchange(g_warnDropped, 0);
    }
    if (dropped) std::fprintf(stderr, "mupdf: (%llu more messages not shown)\n", dropped);
    std::fprintf(stderr, "mupdf: %s\n", message);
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
    printWarning(message);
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
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
    }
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

void ContextPool::setThreadWarningSink(Sink sink) {
    t_sink = std::move(sink);
}

fz_context* ctx() {
    return ContextPool::instance().threadContext();
}

PrivateContext::PrivateContext(size_t storeBytes) : ctx_(newRootContext(nullptr, storeBytes)) {}

PrivateContext::~PrivateContext() {
    fz_drop_context(ctx_);
}

AllocationBudget::AllocationBudget(size_t bytes)
    : previousSlot_(t_slot), previousGeneration_(t_generation), previous_(t_budget) {
    for (uint32_t i = 1; i < kAccounts; ++i) {
        bool expected = false;
        if (g_accounts[i].busy.compare_exchange_strong(expected, true)) {
            slot_ = i;
            break;
        }
    }
    if (slot_ == 0) throw std::runtime_error("too many allocation budgets at once");
    Account& a = g_accounts[slot_];
    a.used = 0;
    a.limit = bytes;
    a.stop = nullptr;
    a.deadline = std::chrono::steady_clock::time_point::max();
    generation_ = a.generation.load();
    t_slot = slot_;
    t_generation = generation_;
    t_budget = this;
}

AllocationBudget::~AllocationBudget() {
    t_slot = previousSlot_;
    t_generation = previousGeneration_;
    t_budget = previous_;
    Account& a = g_accounts[slot_];
    // What the request leaves behind (cached objects) is no longer its charge, nor the process's.
    a.generation.fetch_add(1);
    size_t left = a.used.exchange(0), all = g_processUsed.load();
    while (!g_processUsed.compare_exchange_weak(all, all - std::min(all, left))) {
    }
    a.busy = false;
}

size_t AllocationBudget::used() const {
    return g_accounts[slot_].used.load();
}

void AllocationBudget::setProcessLimit(size_t bytes) {
    g_processLimit = bytes;
}

size_t AllocationBudget::processUsed() {
    return g_processUsed.load();
}

const AllocationBudget* AllocationBudget::current() {
    return t_budget;
}

SharedBudget::SharedBudget(const AllocationBudget* budget)
    : previousSlot_(t_slot), previousGeneration_(t_generation), previous_(t_budget) {
    if (!budget) return;
    t_slot = budget->slot_;
    t_generation = budget->generation_;
    t_budget = budget;
}

SharedBudget::~SharedBudget() {
    t_slot = previousSlot_;
    t_generation = previousGeneration_;
    t_budget = previous_;
}

size_t threadAllocatedBytes() {
    return t_live;
}

void stopBudgetWith(const int* stop, std::chrono::steady_clock::time_point deadline) {
    if (t_slot == 0) return;
    g_accounts[t_slot].stop = stop;
    g_accounts[t_slot].deadline = deadline;
}

}  // namespace pdfcore
