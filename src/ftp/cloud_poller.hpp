#pragma once
// The CloudFTP poller: every cycle it asks the CloudFTP web service which files wait for this
// agent and downloads each one not yet in the save folder. Runs until its stop signal fires.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "config/config.hpp"
#include "ftp/cloud_account.hpp"
#include "ftp/reception_status.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/timing.hpp"

namespace vantora::ftp {

inline constexpr std::chrono::seconds k_cloud_poll_period{10};
/// The largest file the poller downloads; a longer body fails that download.
inline constexpr std::uint64_t k_cloud_download_limit = std::uint64_t{2} << 30;

/// The poller task. Reads guid and save folder once, creates the folder, then runs a cycle at
/// once and again `period` after each cycle's work ends. When `stop` fires (or its sender is
/// dropped) the running cycle is dropped wherever it waits; a request in flight is aborted and
/// its temporary file removed. Downloads are streamed to their temporary file as they arrive.
runtime::Task<void> run_cloud_poller(runtime::StopReceiver stop,
                                     std::shared_ptr<config::SharedConfig> config,
                                     CloudSite site = CloudSite::from_endpoints(),
                                     runtime::Clock::duration period = k_cloud_poll_period,
                                     std::uint64_t download_limit = k_cloud_download_limit,
                                     std::shared_ptr<ReceptionStatus> reception = nullptr);

/// The file name a listed name is saved under: "/", "\" and NUL removed; "file_<unix seconds>.bin"
/// when that leaves "", "." or "..".
std::string local_file_name(std::string_view listed_name, std::int64_t unix_seconds);

}  // namespace vantora::ftp
