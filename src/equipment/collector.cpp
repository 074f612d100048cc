/*
 * Drives equipment monitoring as a chain of coroutines around one shared CollectorState.
 * run_collector awaits a first discover and a first poll in turn, then leaves each to its own
 * periodic_loop. poll copies the device list held in the state and starts a poll_device task per
 * device, which walks it through the shared reader, notes the outcome in the sightings and hands a
 * report to the link. The device list is guarded by a shared mutex, since the two loops can be
 * under way together.
 */
#include "equipment/collector.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>

#include "equipment/data_text.hpp"
#include "equipment/server_list.hpp"
#include "log/log.hpp"
#include "runtime/task_handle.hpp"
#include "runtime/timing.hpp"

namespace vantora::equipment {

namespace {

constexpr std::string_view k_target = "VantoraHelper::equipment::collector";

using Run = runtime::Task<void> (*)(std::shared_ptr<CollectorState>);

// Tells the sightings when the next run of a kind is due.
using Schedule = void (Sightings::*)(WallTime);

// The timer's first tick is immediate and only marks the start; every later tick runs `run`.
runtime::Task<void> periodic_loop(std::shared_ptr<CollectorState> state,
                                  std::shared_ptr<runtime::PeriodicTimer> timer, Run run,
                                  runtime::Clock::duration period, Schedule schedule) {
    co_await timer->tick();
    for (;;) {
        ((*state->sightings()).*
         schedule)(std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(period));
        // The run is awaited inside the loop, so two runs of the same kind never overlap.
        co_await timer->tick();
        auto one_run = run(state);
        co_await std::move(one_run);
    }
}

}  // namespace

std::function<snmp::CredentialSets()> credential_sets(
    std::shared_ptr<const config::SharedConfig> config) {
    // The settings are read anew at each call, so a set added to them later is seen by the next
    // caller. The captured pointer keeps the settings alive as long as the function exists.
    return [config = std::move(config)]() -> snmp::CredentialSets {
        if (!config) {
            return std::nullopt;
        }
        return config->read([](const config::Config& c) { return c.snmp_credentials; });
    };
}

// The limiter and the reader are built from m_options and m_config, because the parameters have
// been moved from by then. This relies on the class declaring those two members first, as members
// are initialised in declaration order.
CollectorState::CollectorState(std::shared_ptr<protocol::ReportSink> link,
                               std::shared_ptr<config::SharedConfig> config,
                               runtime::Executor executor, EquipmentOptions options)
    : m_link(std::move(link)),
      m_config(std::move(config)),
      m_options(std::make_shared<const EquipmentOptions>(std::move(options))),
      m_scan_limiter(
          std::make_shared<runtime::Semaphore>(std::move(executor), m_options->scan_permits)),
      m_reader(std::make_shared<snmp::Reader>(credential_sets(m_config), m_options->snmp_port)) {}

std::shared_ptr<CollectorState> CollectorState::create(std::shared_ptr<protocol::ReportSink> link,
                                                       std::shared_ptr<config::SharedConfig> config,
                                                       runtime::Executor executor,
                                                       EquipmentOptions options) {
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<CollectorState>(new CollectorState(
        std::move(link), std::move(config), std::move(executor), std::move(options)));
}

// The returned copy is made before the lock is released, so callers can go through it without
// holding the lock.
std::vector<DiscoveredDevice> CollectorState::devices() const {
    std::shared_lock lock(m_devices_mutex);
    return m_devices;
}

// The caller builds the list beforehand and it is only moved in here, so a reader gets the whole
// old list or the whole new one, never a mix.
void CollectorState::replace_devices(std::vector<DiscoveredDevice> devices) {
    std::unique_lock lock(m_devices_mutex);
    m_devices = std::move(devices);
}

// Coroutine calls are made in their own statement and only then awaited throughout this module
// (docs/CONTRIBUTING.md, "Coroutines").

runtime::Task<void> run_collector(std::shared_ptr<CollectorState> state) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Awaited to its end before the first poll, so that poll can already use the devices this run
    // found; otherwise they would wait a full period.
    auto first_discovery = discover(state);
    co_await std::move(first_discovery);
    auto first_poll = poll(state);
    co_await std::move(first_poll);
    // Both timers start now, so the two kinds of run fall due together.
    auto discovery_timer =
        std::make_shared<runtime::PeriodicTimer>(state->options().discovery_period);
    auto polling_timer = std::make_shared<runtime::PeriodicTimer>(state->options().polling_period);
    auto discovery_loop =
        periodic_loop(state, discovery_timer, &discover, state->options().discovery_period,
                      &Sightings::next_discovery_at);
    auto polling_loop = periodic_loop(state, polling_timer, &poll, state->options().polling_period,
                                      &Sightings::next_poll_at);
    // The operator waits for both loops, and an exception leaving one of them cancels the other.
    // Neither loop ends by itself, so the await below does not complete normally.
    auto both = std::move(discovery_loop) && std::move(polling_loop);
    co_await std::move(both);
}

runtime::Task<void> discover(std::shared_ptr<CollectorState> state) {
    log::info(k_target, "장비 발견 시작");
    state->sightings()->discovery_started();
    auto fetch = fetch_equipment_list(state->link(), state->config(), state->shared_options(),
                                      state->sightings(), state->reader());
    co_await std::move(fetch);
    auto scan = scan_local_networks(state);
    co_await std::move(scan);
    state->sightings()->discovery_finished();
}

runtime::Task<void> poll(std::shared_ptr<CollectorState> state) {
    // A snapshot: a discovery that replaces the list during this poll affects only the next one.
    const auto devices = state->devices();
    if (devices.empty()) {
        log::debug(k_target, "폴링할 장비 없음");
        co_return;
    }
    log::info(k_target, "폴링 시작 — {} 대", devices.size());
    const auto executor = co_await runtime::asio::this_coro::executor;
    // Made anew for each poll, unlike the scan limiter in the state. With the default of 4 permits
    // and 10 devices, all 10 tasks are started, but 6 of them wait in acquire at first.
    auto limiter = std::make_shared<runtime::Semaphore>(executor, state->options().poll_permits);
    std::vector<runtime::TaskHandle<bool>> tasks;
    tasks.reserve(devices.size());
    for (const auto& device : devices) {
        tasks.emplace_back(executor, poll_device(limiter, state, device), "장비 폴링");
    }
    // Joining in list order does not hold up the other tasks, which run on their own; it only
    // makes sure that all have ended before the closing log line. Their results are not used.
    for (auto& task : tasks) {
        co_await task.join();
    }
    log::info(k_target, "폴링 완료");
}

// The parameters are taken by value, so the coroutine owns its share of the limiter and the state
// and its own copy of the device, whatever becomes of the caller's variables.
runtime::Task<bool> poll_device(std::shared_ptr<runtime::Semaphore> limiter,
                                std::shared_ptr<CollectorState> state, DiscoveredDevice device) {
    // Held until the coroutine ends, so the permits bound not only the walks but also how many
    // walk results and report texts are in memory at once.
    auto permit = co_await limiter->acquire();
    const auto address = device.device_address.to_string();
    const boost::asio::ip::address target(device.device_address);
    auto walking = state->reader()->walk(target);
    auto walk = co_await std::move(walking);
    const auto& sightings = state->sightings();
    if (!walk) {
        log::warn(k_target, "SNMP walk 실패 ({}): {}", address, walk.error().message());
        sightings->read(address, ReadingOutcome::failed(walk.error().message()));
        co_return false;
    }
    // A walk that succeeds without entries counts as a failed reading too and sends no report, but
    // is logged only at debug level.
    if (walk->entries.empty()) {
        log::debug(k_target, "SNMP 응답 없음: {}", address);
        sightings->read(address, ReadingOutcome::failed("응답 없음"));
        co_return false;
    }
    // Has to come before the entries are released below, as both their count and the device name
    // are taken from them.
    sightings->read(address, ReadingOutcome::values(walk->entries.size()),
                    device_name(walk->entries), walk->set_name);
    // Read for each report, so a changed value is used from the next report on.
    auto guid = state->config()->read([](const config::Config& c) { return c.unique_guid; });
    auto data = walk_data_text(walk->address, walk->entries);
    // Gone before the report is sent: with large values the walk is as big as the report.
    std::vector<snmp::WalkEntry>().swap(walk->entries);
    state->link()->send_report(protocol::make_report(
        std::move(guid), device.local_address.to_string(), address, std::move(data), 0));
    co_return true;
}

}  // namespace vantora::equipment
