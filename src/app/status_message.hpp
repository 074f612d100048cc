#pragma once
// The footer's status line: one short message shared by the window and the tasks it starts.
// A message is shown for three seconds after it was set; nothing ever clears the slot, an
// expired message is simply no longer shown.
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vantora::app {

class StatusMessage {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds k_lifetime{3};

    /// Replaces whatever was there; the text is shown until `now` + 3 s.
    void set(std::string text, Clock::time_point now = Clock::now()) {
        std::unique_lock lock(m_mutex);
        m_message = Message{std::move(text), now + k_lifetime};
    }

    /// The text while its expiry is still ahead of `now`; nullopt otherwise.
    std::optional<std::string> visible(Clock::time_point now = Clock::now()) const {
        std::shared_lock lock(m_mutex);
        if (!m_message || now >= m_message->expiry) {
            return std::nullopt;
        }
        return m_message->text;
    }

  private:
    struct Message {
        std::string text;
        Clock::time_point expiry;
    };
    mutable std::shared_mutex m_mutex;
    std::optional<Message> m_message;  // guarded by m_mutex
};

}  // namespace vantora::app
