/*
 * Builds preview files ahead of need on background threads. Queue adds tasks under one lock and
 * starts the workers on first use; each worker takes a task from the front, builds it unlocked,
 * then reports back. A second lock guards the keys of thumbnails still pending, which keep a photo
 * from being queued twice.
 */
#include "session/preview_pregen.h"

#include <algorithm>

#include "engine/parallel.h"
#include "session/preview_cache.h"

namespace session {
namespace {

constexpr std::size_t kPreviewsPerBurst = 6;

}  // namespace

int previewPregenWorkers() {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when unknown, which gives 4; 16 gives 8.
  return std::clamp(cpus, 4, 8);
}

PreviewPregen::PreviewPregen(BuildFn build, int workers)
    : build_(std::move(build)), workerCount_(std::max(1, workers)) {}

PreviewPregen::~PreviewPregen() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    queue_.clear();
    // Workers are taken out under the lock but joined after it is released, because each needs
    // that lock to finish.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.request_stop();
  wake_.notify_all();
  workers.clear();  // joins; a task already running finishes its one file
}

void PreviewPregen::Queue(const std::string& masterDir, const std::vector<std::string>& relPaths) {
  if (relPaths.empty()) return;
  std::vector<Task> tasks;
  const std::size_t previews = std::min(relPaths.size(), kPreviewsPerBurst);
  for (std::size_t i = 0; i < previews; ++i) {
    tasks.push_back({masterDir, relPaths[i], kCacheKindPreview, ""});
  }
  {
    std::lock_guard lock(pendingThumbMu_);
    for (const auto& rel : relPaths) {
      std::string key = masterDir + "::" + rel;
      // Skips thumbnails still queued or being built. Ten new photos give six previews, then ten
      // thumbnails.
      if (!pendingThumbs_.insert(key).second) continue;
      tasks.push_back({masterDir, rel, kCacheKindThumb, std::move(key)});
    }
  }
  std::lock_guard lock(mu_);
  for (auto& t : tasks) queue_.push_back(std::move(t));
  while (static_cast<int>(workers_.size()) < workerCount_) {
    workers_.emplace_back([this](std::stop_token stop) { Run(stop); });
  }
  wake_.notify_all();
}

void PreviewPregen::Run(std::stop_token stop) {
  // Many workers decode at once: pixel kernels run on this thread instead of the shared pool.
  engine::SerialPixelWorkScope serial;
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, stop, [&] { return !queue_.empty(); });
    // A stop also ends the wait with an empty queue, so this must precede front().
    if (stop.stop_requested()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Counted before unlocking, so WaitIdle cannot see an empty queue and miss the task in hand.
    ++running_;
    lock.unlock();
    build_(task.baseDir, task.relPath, task.kind);
    if (!task.pendingKey.empty()) {
      std::lock_guard pending(pendingThumbMu_);
      pendingThumbs_.erase(task.pendingKey);
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

void PreviewPregen::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t PreviewPregen::PendingThumbCount() const {
  std::lock_guard lock(pendingThumbMu_);
  return pendingThumbs_.size();
}

}  // namespace session
