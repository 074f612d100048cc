#include "ftp/upload_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "files/file.hpp"

namespace vantora::ftp {

namespace fs = std::filesystem;

namespace {

using vantora::files::Existing;
using vantora::files::Fd;
using vantora::files::last_error;
using vantora::files::publish_file;
using vantora::files::write_all;

// The first `length` bytes of `from` to the current position of `to`; in the kernel where the
// file system allows it.
Result<void, std::error_code> copy_prefix(int from, int to, std::uint64_t length) {
    off_t in_offset = 0;
    while (length > 0) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1U << 30));
        const auto n = ::copy_file_range(from, &in_offset, to, nullptr, step, 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) {
            return std::make_error_code(
                std::errc::io_error);  // the file shrank while it was copied
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return last_error();
        }
        std::vector<char> buffer(1 << 20);
        while (length > 0) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
            const auto got = ::pread(from, buffer.data(), want, in_offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            }
            if (auto written =
                    write_all(to, std::span(buffer.data(), static_cast<std::size_t>(got)));
                !written) {
                return written;
            }
            in_offset += got;
            length -= static_cast<std::uint64_t>(got);
        }
    }
    return {};
}

std::string random_suffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

// Starts write-back and flushes of one file on a thread of its own, so the writer never waits
// for the disk's queue and the final fsync has little left to wait for. The jobs run one after
// the other in the order they were asked for; those asked while one runs merge into the next,
// which covers the whole file anyway. Asking never waits; the owner joins the thread when it
// stops, after the job in hand (neither call can be cut short), before the file is closed.
class Flusher {
  public:
    /// Throws std::system_error when no thread can be started.
    explicit Flusher(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~Flusher() { (void)stop(); }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    /// Asks for write-back of everything written so far, with `flush` for putting it on disk
    /// too; gives the error of a flush that failed since the last ask (0 if none).
    int ask(bool flush) {
        int failed = 0;
        {
            std::lock_guard lock(m_mutex);
            m_wanted = std::max(m_wanted, flush ? Job::flush : Job::write_back);
            failed = std::exchange(m_error, 0);
        }
        m_changed.notify_one();
        return failed;
    }
    /// Drops the jobs not begun, waits for the one in hand and joins; gives the error of a flush
    /// that failed and was not reported yet (0 if none).
    int stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return std::exchange(m_error, 0);
    }

  private:
    enum class Job { none, write_back, flush };

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || m_wanted != Job::none; });
            if (m_stopping) {
                return;
            }
            const auto job = std::exchange(m_wanted, Job::none);
            lock.unlock();
            // The whole file: what is under write-back already is skipped, and the content an
            // append copied first is included.
            (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            const int failed = job == Job::flush && ::fdatasync(m_fd) != 0 ? errno : 0;
            lock.lock();
            if (failed != 0 && m_error == 0) {
                m_error = failed;
            }
        }
    }

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Job m_wanted = Job::none;  // guarded by m_mutex
    bool m_stopping = false;   // guarded by m_mutex
    int m_error = 0;           // guarded by m_mutex; errno of a flush not reported yet
    std::thread m_thread;      // last: it starts once the rest is ready
};

class HiddenFileUpload final : public Upload {
  public:
    struct Names {
        fs::path temporary;
        fs::path real_target;
        std::string target;  // virtual
        bool unique = false;
        // For a unique upload: the names asked for, and the number of the unique name that
        // real_target and target hold.
        std::string real_base;
        std::string base;
        int number = 0;
    };

    HiddenFileUpload(int fd, Names names) : m_fd(fd), m_names(std::move(names)) {}
    ~HiddenFileUpload() override {
        m_flusher.reset();  // it uses the file until it is joined
        if (!m_published) {
            m_fd.reset();
            ::unlink(m_names.temporary.c_str());
        }
    }
    HiddenFileUpload(const HiddenFileUpload&) = delete;
    HiddenFileUpload& operator=(const HiddenFileUpload&) = delete;

    int fd() const { return m_fd.get(); }
    const std::string& target() const override { return m_names.target; }

    Result<void, std::error_code> write(std::span<const char> data) override {
        if (auto written = write_all(m_fd.get(), data); !written) {
            return written;
        }
        m_written += data.size();
        m_on_disk = false;
        // Writing back as the bytes arrive, instead of all at the final fsync, overlaps the
        // disk with the network. Written back is not yet on disk either: a virtual disk, or one
        // with a write cache, holds the bytes until a flush, which then costs in proportion.
        if (m_written - m_written_back >= k_write_back_step) {
            m_written_back = m_written;
            const bool flush = m_written - m_flushed >= k_flush_step;
            if (flush) {
                m_flushed = m_written;
            }
            if (auto* flusher = background(); flusher != nullptr) {
                if (const int failed = flusher->ask(flush); failed != 0) {
                    return std::error_code(failed, std::generic_category());
                }
            }
        }
        return {};
    }

    Result<void, std::error_code> sync() override {
        if (auto stopped = stop_flusher(); !stopped) {
            return stopped;
        }
        if (m_on_disk) {
            return {};
        }
        if (::fsync(m_fd.get()) != 0) {
            return last_error();
        }
        m_on_disk = true;
        return {};
    }

    Result<std::string, std::error_code> publish() override {
        if (auto stopped = stop_flusher(); !stopped) {
            return stopped.error();
        }
        if (m_on_disk) {
            // sync() put every byte on disk: a second fsync would only flush the disk's cache
            // again, and a close after it has nothing left to report.
            m_fd.reset();
        }
        if (m_names.unique) {
            if (auto moved = move_to_free_name(); !moved) {
                return moved.error();
            }
        } else if (auto failed = publish_file(m_fd, m_names.temporary, m_names.real_target,
                                              Existing::replace)) {
            return failed;
        }
        m_published = true;
        return m_names.target;
    }

  private:
    // Nothing is left for the helper once the file is to be put on disk. An error of its flush
    // is reported to it alone, not to a later fsync.
    Result<void, std::error_code> stop_flusher() {
        if (m_flusher) {
            const int failed = m_flusher->stop();
            m_flusher.reset();
            if (failed != 0) {
                return std::error_code(failed, std::generic_category());
            }
        }
        return {};
    }

    // Another upload may have taken the name chosen at the start: then the next free one, made
    // from the name asked for ("scan.pdf.2" after "scan.pdf.1"). The first try puts the file on
    // disk; the later ones only rename.
    Result<void, std::error_code> move_to_free_name() {
        for (int i = m_names.number; i <= 1000; ++i) {
            const auto candidate = unique_name(m_names.real_base, i);
            const auto failed = publish_file(m_fd, m_names.temporary, candidate, Existing::keep);
            if (!failed) {
                m_names.real_target = candidate;
                m_names.target = unique_name(m_names.base, i);
                return {};
            }
            if (failed != std::errc::file_exists) {
                return failed;
            }
        }
        return std::make_error_code(std::errc::file_exists);
    }

    // The upload's helper, started with the first write-back: small files never need one.
    Flusher* background() {
        if (!m_flusher && !m_no_flusher) {
            try {
                m_flusher.emplace(m_fd.get());
            } catch (const std::system_error&) {
                m_no_flusher = true;  // no thread to spare: the final fsync does it all
            }
        }
        return m_flusher ? &*m_flusher : nullptr;
    }

    static constexpr std::uint64_t k_write_back_step = 8 * 1024 * 1024;
    static constexpr std::uint64_t k_flush_step = 32 * 1024 * 1024;

    Fd m_fd;
    Names m_names;
    bool m_published = false;
    std::uint64_t m_written = 0;  // by write(), after the copied earlier content
    std::uint64_t m_written_back = 0;
    std::uint64_t m_flushed = 0;
    bool m_on_disk = false;  // nothing written since the last fsync
    std::optional<Flusher> m_flusher;
    bool m_no_flusher = false;
};

}  // namespace

std::string unique_name(const std::string& base, int n) {
    return n == 0 ? base : base + "." + std::to_string(n);
}

Result<std::unique_ptr<Upload>, std::error_code> create_upload_file(UploadTarget target,
                                                                    int earlier,
                                                                    std::uint64_t keep) {
    HiddenFileUpload::Names names;
    names.real_target = target.real;
    names.target = target.path;
    names.unique = target.unique;
    if (target.unique) {
        names.real_base = target.real.native();
        names.base = target.path;
        names.number = target.first_free;
        names.real_target = unique_name(names.real_base, names.number);
        names.target = unique_name(names.base, names.number);
    }
    const auto folder = names.real_target.parent_path();
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        names.temporary = folder / (std::string(k_upload_prefix) + random_suffix());
        fd = ::open(names.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd < 0 && errno != EEXIST) {
            return last_error();
        }
    }
    if (fd < 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    auto upload = std::make_unique<HiddenFileUpload>(fd, std::move(names));
    if (keep > 0) {
        if (auto copied = copy_prefix(earlier, upload->fd(), keep); !copied) {
            return copied.error();  // the upload's end removes the partial copy
        }
    }
    return std::unique_ptr<Upload>(std::move(upload));
}

}  // namespace vantora::ftp
