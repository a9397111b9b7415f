/*
 * Reaches the CUPS client library through function pointers looked up at run time, so the program
 * runs without it. Both printing calls take the same lock and load the library on first use; when
 * that fails, one answers false and the other returns a message for the user. One spooler object
 * serves the whole process, and a test can put its own in front of it.
 */
#include "window/print_system.h"

#include <dlfcn.h>

#include <mutex>

namespace orvik {

namespace {

// The spooler's client library is loaded when first needed: the print support of the toolkit
// already uses it where it is installed, and without it printing still works through page images.
// These declarations follow its stable C interface.
struct CupsOption {
    char* name;
    char* value;
};
// The library allocates these and reads them by layout, so the order and types of the fields must
// stay as they are.
struct CupsDest {
    char* name;
    char* instance;
    int isDefault;
    int numOptions;
    CupsOption* options;
};

class CupsPrintSystem : public PrintSystem {
public:
    bool acceptsPdf(const QString& printer) override {
        std::lock_guard lock(mu_);
        if (!load()) return false;
        const QByteArray name = printer.toUtf8();
        // The null arguments mean the default server and no printer instance. The result is ours
        // to free, even when no details come back below.
        CupsDest* dest = getNamedDest_(nullptr, name.constData(), nullptr);
        if (!dest) return false;
        bool accepts = false;
        if (void* info = copyDestInfo_(nullptr, dest)) {
            accepts = checkDestSupported_(nullptr, dest, info, "document-format", "application/pdf") != 0;
            freeDestInfo_(info);
        }
        freeDests_(1, dest);
        return accepts;
    }

    QString submitPdf(const QString& printer, const QString& file, const QString& title,
                      const Options& options) override {
        std::lock_guard lock(mu_);
        if (!load()) return QStringLiteral("The print system is not available.");
        // count and list belong together: each call may move the array and returns the new length,
        // so both must go into the next one. With copies and collate set, count goes 0, 1, 2.
        int count = 0;
        CupsOption* list = nullptr;
        for (const auto& [key, value] : options)
            count = addOption_(key.toUtf8().constData(), value.toUtf8().constData(), count, &list);
        const int job = printFile_(printer.toUtf8().constData(), file.toUtf8().constData(), title.toUtf8().constData(),
                                   count, list);
        freeOptions_(count, list);
        // A job number is above zero, so 57 gives an empty string; 0 gives the library's own
        // reason or, when that is null or empty, the fixed sentence.
        if (job > 0) return {};
        const char* why = lastErrorString_ ? lastErrorString_() : nullptr;
        return why && *why ? QString::fromUtf8(why) : QStringLiteral("The printer did not take the job.");
    }

private:
    // Call with mu_ held. The outcome of the first try is kept, so a library installed later is
    // found only after a restart.
    bool load() {
        if (tried_) return lib_ != nullptr;
        tried_ = true;
        lib_ = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return false;
        bool all = true;
        auto get = [&](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib_, symbol));
            all = all && fn;
        };
        get(getNamedDest_, "cupsGetNamedDest");
        get(copyDestInfo_, "cupsCopyDestInfo");
        get(checkDestSupported_, "cupsCheckDestSupported");
        get(freeDestInfo_, "cupsFreeDestInfo");
        get(freeDests_, "cupsFreeDests");
        get(addOption_, "cupsAddOption");
        get(freeOptions_, "cupsFreeOptions");
        get(printFile_, "cupsPrintFile");
        get(lastErrorString_, "cupsLastErrorString");
        // One missing function gives up the whole library. Pointers already found then lead
        // nowhere, so callers must stop when load() returns false.
        if (!all) {
            dlclose(lib_);
            lib_ = nullptr;
        }
        return lib_ != nullptr;
    }

    std::mutex mu_;  // the library keeps per-thread state, but one job at a time is plenty
    bool tried_ = false;
    void* lib_ = nullptr;
    CupsDest* (*getNamedDest_)(void*, const char*, const char*) = nullptr;
    void* (*copyDestInfo_)(void*, CupsDest*) = nullptr;
    int (*checkDestSupported_)(void*, CupsDest*, void*, const char*, const char*) = nullptr;
    void (*freeDestInfo_)(void*) = nullptr;
    void (*freeDests_)(int, CupsDest*) = nullptr;
    int (*addOption_)(const char*, const char*, int, CupsOption**) = nullptr;
    void (*freeOptions_)(int, CupsOption*) = nullptr;
    int (*printFile_)(const char*, const char*, const char*, int, CupsOption*) = nullptr;
    const char* (*lastErrorString_)() = nullptr;
};

PrintSystem* testSystem = nullptr;

}  // namespace

PrintSystem& PrintSystem::current() {
    static CupsPrintSystem cups;
    return testSystem ? *testSystem : cups;
}

void PrintSystem::setForTesting(PrintSystem* system) {
    testSystem = system;
}

}  // namespace orvik
