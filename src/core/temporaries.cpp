#include "core/temporaries.h"

#include <unistd.h>

#include <cstddef>
#include <random>

#include "core/file_handle.h"

std::string TemporaryName()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    std::string name = ".raw2bmp-XXXXXXXX";
    for (std::size_t i = name.size() - 8; i < name.size(); ++i) {
        name[i] = Letters[random() % (sizeof Letters - 1)];
    }
    return name;
}

void TemporaryRegistry::RemoveAllAndEnd()
{
    ending_ = true;
    for (const std::string& path : paths_) {
        RetriedOnInterrupt([&] { return ::unlink(path.c_str()); });
    }
    paths_.clear();
}

TemporaryRegistry& ProcessTemporaries()
{
    static TemporaryRegistry temporaries;
    return temporaries;
}

void RemoveTemporariesForGood()
{
    TemporaryRegistry& temporaries = ProcessTemporaries();
    // Held for good, never released: until the process has ended, every other thread that
    // would make, put in place or give up a temporary waits here, so that none can end the
    // process first by finishing (or failing) the file it writes.
    temporaries.lock_.lock();
    temporaries.RemoveAllAndEnd();
}
