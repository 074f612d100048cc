#pragma once
// A StatusNotifier watcher on the session bus, standing in for a desktop's tray host (Debian
// offers none that runs headless). It owns org.kde.StatusNotifierWatcher, accepts every item
// and host registration and answers IsStatusNotifierHostRegistered as told.
#include <memory>

namespace vantora::test {

class StatusNotifierWatcher {
  public:
    /// Connects to $DBUS_SESSION_BUS_ADDRESS and owns the watcher name on its own thread;
    /// returns once the name is owned (or failed to be).
    explicit StatusNotifierWatcher(bool host_registered = true);
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    bool owned() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vantora::test
