#pragma once
// The bytes of one transfer between a data connection and the storage, ending in an outcome
// value the session turns into its final reply.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "ftp/storage.hpp"
#include "runtime/runtime.hpp"

namespace vantora::ftp {

struct TransferOutcome {
    enum class Kind {
        done,
        data_failed,   // the data connection broke, or the client went away
        local_failed,  // reading or writing the file failed
        no_space,      // the disk (or the quota) is full
    };
    Kind kind = Kind::done;
    /// What failed, for the log.
    std::string error;
    /// For a published upload: the virtual path it now has.
    std::string published;

    static TransferOutcome from_file_error(const std::error_code& ec);
};

struct TransferSettings {
    /// Bytes per buffer; an upload keeps one, a download two.
    std::size_t buffer_size = 256 * 1024;
    /// Called when bytes moved (during an upload at most once a second), so the session's idle
    /// time-out sees the traffic.
    std::function<void()> progress;
};

/// Data connection → upload until the client closes the data connection, on a thread of the
/// upload's own that this call starts and joins before it returns, cancelled or not; the socket
/// is taken over (and closed) by it. `upload` goes to that thread and comes back only with
/// `done`: every byte is written and on disk, nothing is published yet. With any other outcome
/// the upload has been dropped (its hidden file is gone) by the time this returns.
runtime::Task<TransferOutcome> receive_upload(boost::asio::ip::tcp::socket& data,
                                              std::unique_ptr<Upload>& upload,
                                              const TransferSettings& settings);

/// Puts the upload on disk and under its name (on the blocking pool, where the upload is also
/// dropped).
runtime::Task<TransferOutcome> publish_upload(std::unique_ptr<Upload> upload);

/// Drops an unpublished upload, removing its hidden file, on the blocking pool; null is fine.
runtime::Task<void> discard_upload(std::unique_ptr<Upload> upload);

/// File → data connection.
runtime::Task<TransferOutcome> send_file(boost::asio::ip::tcp::socket& data,
                                         std::shared_ptr<ReadStream> in,
                                         const TransferSettings& settings);

/// A text (a listing) → data connection.
runtime::Task<TransferOutcome> send_text(boost::asio::ip::tcp::socket& data, std::string text,
                                         const TransferSettings& settings);

}  // namespace vantora::ftp
