#pragma once
// Public IPv4 discovery: the office's address as the internet sees it, asked once per process
// from the counting server and, failing that, from public echo services.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace vantora::network {

/// The shared `public_ip` slot: empty, or one dotted-quad address. Readers copy under the read
/// lock; the discovery task stores once under the write lock.
class PublicIpSlot {
  public:
    std::optional<std::string> get() const {
        std::shared_lock lock(m_mutex);
        return m_value;
    }
    void set(std::string address) {
        std::unique_lock lock(m_mutex);
        m_value = std::move(address);
    }

  private:
    mutable std::shared_mutex m_mutex;
    std::optional<std::string> m_value;
};

/// Time allowed for one request (connect, send, whole body).
inline constexpr std::chrono::seconds k_public_ip_request_budget{5};

/// The leftmost IPv4 address in `body` after trimming white space, exactly as it is written
/// there (leading zeros kept); nullopt when there is none. The text is read as UTF-8; a word
/// boundary is one between a word character (a letter, mark or digit of any script, or a connector
/// such as "_") and any other character. The address digits themselves are ASCII digits only.
std::optional<std::string> find_ipv4_address(std::string_view body);

/// Asks the six endpoints of network::endpoints() in order, one at a time, and returns the first
/// address found; nullopt when none yields one. Logs nothing.
runtime::Task<std::optional<std::string>> fetch_public_ip();

/// The same over the given addresses (tests use loopback peers), with the given budget per request.
runtime::Task<std::optional<std::string>> fetch_public_ip(
    std::vector<std::string> urls,
    std::chrono::milliseconds per_request = k_public_ip_request_budget);

/// The one-shot discovery: fetch_public_ip and, when it finds an address, store it in the slot.
runtime::Task<void> discover_public_ip(std::shared_ptr<PublicIpSlot> slot);
runtime::Task<void> discover_public_ip(
    std::shared_ptr<PublicIpSlot> slot, std::vector<std::string> urls,
    std::chrono::milliseconds per_request = k_public_ip_request_budget);

/// Starts discover_public_ip(slot) on the executor and returns at once.
void start_public_ip_discovery(runtime::Executor executor, std::shared_ptr<PublicIpSlot> slot);

}  // namespace vantora::network
