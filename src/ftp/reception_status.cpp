/*
 * Keeps the latest state and running counts of the local FTP server and the cloud poller behind
 * one mutex. The receivers report events through small methods that each lock, change a few fields
 * and return; snapshot hands a reader a copy of the whole.
 */
#include "ftp/reception_status.hpp"

namespace vantora::ftp {

namespace {
auto now() {
    return std::chrono::system_clock::now();
}
}  // namespace

void ReceptionStatus::local_listening(std::uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_values.local.port = port;
    m_values.local.listening = true;
    // Clears the reason left by an earlier failed start, which would otherwise appear beside a
    // listening server.
    m_values.local.start_failure.clear();
    m_values.local.since = now();
}

void ReceptionStatus::local_start_failed(std::uint16_t port, std::string reason) {
    std::lock_guard lock(m_mutex);
    m_values.local.port = port;
    m_values.local.listening = false;
    m_values.local.start_failure = std::move(reason);
    m_values.local.since.reset();
}

// Keeps start_failure, the counters and the last upload. This is also called after a failed start,
// whose reason must remain readable.
void ReceptionStatus::local_stopped() {
    std::lock_guard lock(m_mutex);
    m_values.local.listening = false;
    m_values.local.since.reset();
}

void ReceptionStatus::upload_received(std::string name, std::uint64_t size, std::string peer) {
    std::lock_guard lock(m_mutex);
    ++m_values.local.uploads;
    m_values.local.last_name = std::move(name);
    m_values.local.last_size = size;
    m_values.local.last_at = now();
    m_values.local.last_peer = std::move(peer);
}

void ReceptionStatus::upload_refused() {
    std::lock_guard lock(m_mutex);
    ++m_values.local.refused;
}

void ReceptionStatus::upload_failed() {
    std::lock_guard lock(m_mutex);
    ++m_values.local.failed;
}

void ReceptionStatus::cloud_started() {
    std::lock_guard lock(m_mutex);
    m_values.cloud.running = true;
}

void ReceptionStatus::cloud_stopped() {
    std::lock_guard lock(m_mutex);
    m_values.cloud.running = false;
}

void ReceptionStatus::cloud_polled(bool ok, std::string outcome) {
    std::lock_guard lock(m_mutex);
    m_values.cloud.last_poll_at = now();
    m_values.cloud.last_poll_ok = ok;
    m_values.cloud.last_poll = std::move(outcome);
}

void ReceptionStatus::cloud_downloaded() {
    std::lock_guard lock(m_mutex);
    ++m_values.cloud.downloaded;
}

// Separate from the poll result: a later cloud_polled does not clear this error, so last_error_at
// tells how old it is.
void ReceptionStatus::cloud_failed(std::string error) {
    std::lock_guard lock(m_mutex);
    m_values.cloud.last_error = std::move(error);
    m_values.cloud.last_error_at = now();
}

ReceptionSnapshot ReceptionStatus::snapshot() const {
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released, so no update can fall between its fields.
    return m_values;
}

}  // namespace vantora::ftp
