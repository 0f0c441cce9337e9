#pragma once

// The named temporary files of files in the making, kept so that a process ending by a signal
// removes them: a file system without unnamed files (a FAT memory card) gets the data under a
// short name first, which must not stay behind.

#include <mutex>
#include <set>
#include <string>

// A short name of fixed length for a file in the making, whatever the target's name is, so that
// every legal target name can be written: ".raw2bmp-" and eight letters or digits.
std::string TemporaryName();

// Named temporary files being written right now, by their full paths. They are made, renamed
// and removed under a Hold, and the removal for a signal ending runs under one too: no file can
// be made that the removal misses, or be renamed after it was removed.
class TemporaryRegistry {
public:
    class Hold {
    public:
        explicit Hold(TemporaryRegistry& registry) : registry_(registry), lock_(registry.lock_) {}
        // True once the process is ending by a signal: no temporary may be made, nor a file be
        // put in place, any more.
        bool Ending() const { return registry_.ending_; }
        // Notes the temporary `path`, just made.
        void Add(const std::string& path) { registry_.paths_.insert(path); }
        // Forgets the temporary `path`, renamed or about to be removed; false when it was not
        // noted (any more), so that it is not the caller's to remove.
        bool Forget(const std::string& path) { return registry_.paths_.erase(path) > 0; }
        // Removes every temporary noted, and lets no new one be made.
        void RemoveAllAndEnd() { registry_.RemoveAllAndEnd(); }

    private:
        TemporaryRegistry& registry_;
        std::lock_guard<std::mutex> lock_;
    };

private:
    friend void RemoveTemporariesForGood();
    // With the lock held.
    void RemoveAllAndEnd();

    std::mutex lock_;
    std::set<std::string> paths_;
    bool ending_ = false;
};

// The process's temporaries.
TemporaryRegistry& ProcessTemporaries();

// Removes every named temporary file being written now, and lets no new one be made: for a
// process that is about to end by a signal. Every thread that then makes, puts in place or
// gives up a file waits until the process has ended. Safe to call from any thread, once.
void RemoveTemporariesForGood();
