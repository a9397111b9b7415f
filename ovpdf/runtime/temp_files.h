// Outputs are written under a temporary name in their final folder and renamed into place only
// when complete, so a failure, "Stop" (SIGTERM) or a crash never leaves a half-written file.
// Every temporary path is registered where the signal handler can unlink it without allocating.
#pragma once

#include <string>
#include <vector>

namespace ovpdf {

struct TempSlot;  // where the signal handler finds the path

class TempFile {
public:
    // Creates an empty temporary file beside finalPath (beside its target when finalPath is a
    // symbolic link): "<dir>/.<name>.orvik-<pid>-<rand>.tmp". Creating it at once turns a folder
    // that cannot be written into an "io" failure before any work is done, and claims the name.
    explicit TempFile(std::string finalPath);
    ~TempFile();  // unlinks the temporary file unless it was published
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return tmp_; }
    const std::string& finalPath() const { return final_; }

    // Renames the temporary file onto the final path. When the final path is a symbolic link its
    // target is replaced; an existing file's permission bits carry over. durable: the file and its
    // folder are flushed to disk. Throws Failure("io") naming the final file.
    void publish(bool durable);

private:
    std::string final_, target_, tmp_;
    TempSlot* slot_ = nullptr;
    bool published_ = false;
};

// The files of a multi-file command: all of them stay, or none. Each is removed again unless
// commit() is called, so a failed request leaves nothing behind; until then they are registered
// like temporary files, so Stop (SIGTERM) and the quit line remove them too.
class OutputGroup {
public:
    OutputGroup() = default;
    ~OutputGroup();
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;
    // Adds a file before it is put in place (a name no file has yet, see uniqueName).
    void add(const std::string& path);
    void commit();
    const std::vector<std::string>& files() const { return files_; }

private:
    std::vector<std::string> files_;
    std::vector<TempSlot*> slots_;
    bool committed_ = false;
};

// A name inside folder that does not exist yet: "name.ext", then "name (2).ext", "name (3).ext"...
std::string uniqueName(const std::string& folder, const std::string& stem, const std::string& ext);

// Async-signal-safe: unlinks every registered temporary file (and every file of an uncommitted
// output group). From then on the process is ending: nothing more is replied.
void unlinkAllTempFiles();

// Whether unlinkAllTempFiles has begun.
bool endingNow();

}  // namespace ovpdf
