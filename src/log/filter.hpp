#pragma once
// Log filter directives: a comma-separated list of `level` (the default for every target) and
// `target=level` (for that target and every target below it, "a::b" covering "a::b::c").
// The most specific matching directive wins.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace vantora::log {

class Filter {
  public:
    /// INFO and up for VantoraHelper and below, WARN and up for everything else.
    static Filter default_filter();
    /// Parses a spec such as "debug" or "VantoraHelper::snmp=debug,warn"; nullopt when invalid.
    static std::optional<Filter> parse(std::string_view spec);

    bool allows(std::string_view target, Level level) const;
    /// The lowest level any directive lets through (a fast pre-check).
    Level most_verbose() const;

  private:
    struct Directive {
        std::string target;  // empty: applies to every target
        Level level;
    };
    std::vector<Directive> m_directives;
};

std::optional<Level> parse_level(std::string_view text);

}  // namespace vantora::log
