#pragma once
// Background building of the cache files of new arrivals: a fixed pool of
// clamp(processors, 4, 8) workers taking tasks from one queue, so a burst of shots never starts
// more decodes at once than that, and the routes stay responsive. Workers start with the first
// task and are joined when the pool goes away; tasks still queued then are dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace session {

// clamp(number of processors, 4, 8).
int previewPregenWorkers();

class PreviewPregen {
 public:
  // Builds one cache file: (base folder, relative path, kind).
  using BuildFn =
      std::function<void(const std::string& baseDir, const std::string& relPath, std::string_view kind)>;

  PreviewPregen(BuildFn build, int workers);
  ~PreviewPregen();
  PreviewPregen(const PreviewPregen&) = delete;
  PreviewPregen& operator=(const PreviewPregen&) = delete;

  // Queues the previews of the first six paths, then the thumbnail of every path whose
  // thumbnail is not already queued or being built; returns at once.
  void Queue(const std::string& masterDir, const std::vector<std::string>& relPaths);

  // Returns once the queue is empty and no task runs (tests and benchmarks).
  void WaitIdle();
  // Keys of thumbnails queued or being built ("<masterDir>::<relPath>").
  std::size_t PendingThumbCount() const;

 private:
  struct Task {
    std::string baseDir;
    std::string relPath;
    std::string_view kind;
    std::string pendingKey;  // set for thumbnails
  };
  void Run(std::stop_token stop);

  const BuildFn build_;
  const int workerCount_;

  std::mutex mu_;  // guards queue_, running_, workers_ (leaf)
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  int running_ = 0;
  std::vector<std::jthread> workers_;

  mutable std::mutex pendingThumbMu_;  // guards pendingThumbs_ (leaf)
  std::unordered_set<std::string> pendingThumbs_;
};

}  // namespace session
