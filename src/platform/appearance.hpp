#pragma once
// Whether the desktop asks applications for a dark appearance.
#include <memory>

namespace vantora::platform {

class Appearance {
  public:
    virtual ~Appearance() = default;
    /// The last known preference; cheap, safe to call every frame on the main thread.
    virtual bool prefers_dark() const = 0;
};

/// Watches the desktop setting (kept current by the GUI toolkit's main loop). Main thread only,
/// after the toolkit is initialised.
std::unique_ptr<Appearance> watch_appearance();

}  // namespace vantora::platform
