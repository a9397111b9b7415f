// Worker threads pulling from three lanes: urgent first, then queries, then work. At most
// maxWork work-lane jobs run at once, so a thread is always free for urgent and query requests.
#pragma once

#include <wire/commands.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovpdf {

using Lane = wire::Lane;

class WorkerPool {
public:
    WorkerPool(int threads, int maxWork);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(Lane lane, std::function<void()> job);
    // Waits until no job is queued or running; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout);
    void waitIdle();

private:
    void loop();
    bool takeJob(std::function<void()>& job, bool& isWork);
    bool idleLocked() const;

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> lanes_[3];
    int running_ = 0, runningWork_ = 0;
    const int maxWork_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ovpdf
