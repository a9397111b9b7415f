#include "runtime/worker_pool.h"

namespace ovpdf {

WorkerPool::WorkerPool(int threads, int maxWork) : maxWork_(maxWork) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::submit(Lane lane, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lanes_[int(lane)].push_back(std::move(job));
    }
    wake_.notify_all();
}

bool WorkerPool::takeJob(std::function<void()>& job, bool& isWork) {
    for (int lane = 0; lane < 3; ++lane) {
        auto& q = lanes_[lane];
        if (q.empty()) continue;
        isWork = lane == int(Lane::Work);
        if (isWork && runningWork_ >= maxWork_) continue;
        job = std::move(q.front());
        q.pop_front();
        return true;
    }
    return false;
}

void WorkerPool::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::function<void()> job;
        bool isWork = false;
        wake_.wait(lock, [&] { return stopping_ || takeJob(job, isWork); });
        if (!job) return;
        ++running_;
        if (isWork) ++runningWork_;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --running_;
        if (isWork) {
            --runningWork_;
            wake_.notify_all();  // a waiting work job may start now
        }
        if (idleLocked()) idle_.notify_all();
    }
}

bool WorkerPool::idleLocked() const {
    return running_ == 0 && lanes_[0].empty() && lanes_[1].empty() && lanes_[2].empty();
}

bool WorkerPool::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return idleLocked(); });
}

void WorkerPool::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return idleLocked(); });
}

}  // namespace ovpdf
