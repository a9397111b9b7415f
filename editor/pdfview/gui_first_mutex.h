// A mutex that lets the GUI thread go first: when the GUI thread waits for it, no other thread
// takes it before the GUI thread has had its turn. Worker threads that read pages one after another
// would otherwise take turns among themselves while the window waits behind every one of them.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvik {

class GuiFirstMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex mu_;
    std::condition_variable free_;
    bool held_ = false;
    int guiWaiting_ = 0;
};

}  // namespace orvik
