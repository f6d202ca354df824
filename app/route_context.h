#pragma once
// What the route handlers share beyond the application state: the tasks some routes leave
// running after their reply and the gates of the image routes. The context outlives every
// handler call and, when it goes, stops those tasks so none of them touches the application
// state after the server is gone.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/background_work.h"
#include "session/app_state.h"

namespace app {

// The shutdown route's quit, run once after a short delay so the reply reaches the page.
// Only the first request starts it; later ones are answered without starting another.
class DelayedQuit {
 public:
  DelayedQuit() = default;
  // Cancels a quit that has not run yet. Never waits for a quit that is running.
  ~DelayedQuit();
  DelayedQuit(const DelayedQuit&) = delete;
  DelayedQuit& operator=(const DelayedQuit&) = delete;

  // Starts the quit unless one was already started; true when this call started it.
  bool Start(std::function<void()> quit, std::chrono::milliseconds delay);

 private:
  // Shared with the waiting task, which holds nothing else.
  struct Shared {
    std::mutex mu;  // guards cancelled
    std::condition_variable wake;
    bool cancelled = false;
  };
  std::mutex mu_;  // guards started_
  bool started_ = false;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class RouteContext {
 public:
  explicit RouteContext(session::AppState& appState) : state(appState) {}
  RouteContext(const RouteContext&) = delete;
  RouteContext& operator=(const RouteContext&) = delete;

  session::AppState& state;
  DelayedQuit quit;
  // Held from setting the studio's preset to writing its file, and by the preset's reload; taken
  // before any lock of the state.
  std::mutex presetMu;
  // Equal image requests made at the same time share one decode: cache files by kind, folder
  // and photo; enhanced previews by everything that shapes them.
  SingleFlight<std::string, std::optional<std::string>> cacheFiles;
  SingleFlight<std::string, session::EnhancePreviewPtr> enhancedPreviews;
  // The enhanced previews of the neighbours of the photo last asked for. Declared last: it
  // ends (letting its step in progress finish) before the gates it uses go.
  LatestOnlyWorker prefetch;
};

}  // namespace app
