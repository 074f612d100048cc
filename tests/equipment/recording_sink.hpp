#pragma once
// A report sink that keeps every report handed to it.
#include <chrono>
#include <mutex>
#include <vector>

#include "protocol/report.hpp"
#include "support.hpp"

namespace vantora::test {

class RecordingSink : public protocol::ReportSink {
  public:
    void send_report(protocol::Report report) override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
    }
    std::vector<protocol::Report> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_reports.size();
    }
    /// Waits until at least `n` reports have arrived.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return eventually([&] { return size() >= n; }, limit);
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<protocol::Report> m_reports;
};

}  // namespace vantora::test
