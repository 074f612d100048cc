#include "platform/menu_events.hpp"

namespace vantora::platform {

void MenuEventQueue::push(std::string id) {
    std::lock_guard lock(m_mutex);
    m_ids.push_back(std::move(id));
}

std::vector<std::string> MenuEventQueue::take_all() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids(std::make_move_iterator(m_ids.begin()),
                                 std::make_move_iterator(m_ids.end()));
    m_ids.clear();
    return ids;
}

}  // namespace vantora::platform
