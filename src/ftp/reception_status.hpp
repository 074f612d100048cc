#pragma once
// What the file receivers have done since start-up, for the status command: the local FTP server
// (listening or why not, uploads received, refused and failed, the last upload) and the CloudFTP
// poller (its last poll, files downloaded, the last error). One short lock around the values.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vantora::ftp {

struct ReceptionSnapshot {
    using WallTime = std::chrono::system_clock::time_point;
    struct Local {
        std::uint16_t port = 0;
        bool listening = false;
        /// Why the last start failed; empty when it did not.
        std::string start_failure;
        std::optional<WallTime> since;  // listening since
        std::uint64_t uploads = 0;
        std::uint64_t refused = 0;
        std::uint64_t failed = 0;
        std::string last_name;  // virtual path of the last upload received
        std::uint64_t last_size = 0;
        std::optional<WallTime> last_at;
        std::string last_peer;
    };
    struct Cloud {
        bool running = false;
        std::optional<WallTime> last_poll_at;
        bool last_poll_ok = false;
        std::string last_poll;  // "파일 N개 대기" or the error
        std::uint64_t downloaded = 0;
        std::string last_error;
        std::optional<WallTime> last_error_at;
    };
    Local local;
    Cloud cloud;
};

class ReceptionStatus {
  public:
    // Local FTP server.
    void local_listening(std::uint16_t port);
    void local_start_failed(std::uint16_t port, std::string reason);
    void local_stopped();
    void upload_received(std::string name, std::uint64_t size, std::string peer);
    void upload_refused();
    void upload_failed();

    // CloudFTP poller.
    void cloud_started();
    void cloud_stopped();
    void cloud_polled(bool ok, std::string outcome);
    void cloud_downloaded();
    void cloud_failed(std::string error);

    ReceptionSnapshot snapshot() const;

  private:
    mutable std::mutex m_mutex;
    ReceptionSnapshot m_values;  // guarded by m_mutex
};

}  // namespace vantora::ftp
