/*
 * Parses a filter spec into a list of directives and decides from it whether a message is let
 * through. For a message, the longest directive that covers its target sets the threshold, and an
 * empty target covers everything. The comparisons rely on Level being ordered from the most
 * verbose to off.
 */
#include "log/filter.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace vantora::log {

namespace {

std::string_view trim(std::string_view s) {
    return vantora::text::trim_ascii(s, vantora::text::k_ascii_blanks);
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) {
        return true;
    }
    if (!target.starts_with(directive)) {
        return false;
    }
    // The prefix has to end at a "::" boundary: "a::b" covers "a::b" and "a::b::c" but not
    // "a::bc".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

bool valid_target(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    const std::string lower = vantora::text::to_ascii_lower(text);
    if (lower == "trace")
        return Level::trace;
    if (lower == "debug")
        return Level::debug;
    if (lower == "info")
        return Level::info;
    if (lower == "warn" || lower == "warning")
        return Level::warn;
    if (lower == "error")
        return Level::error;
    if (lower == "off")
        return Level::off;
    return std::nullopt;
}

Filter Filter::default_filter() {
    Filter f;
    f.m_directives = {{"", Level::warn}, {"VantoraHelper", Level::info}};
    return f;
}

// One bad item rejects the whole spec, while empty items, as in "debug,,", are skipped. A spec
// with no directive at all also gives nullopt, which lets the caller fall back to its own default.
std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter f;
    bool have_default = false;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const auto item = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // Level names are tried first, so a bare "debug" sets the default level and is never
            // read as a target.
            if (auto level = parse_level(item)) {
                f.m_directives.push_back({"", *level});
                have_default = true;
                continue;
            }
            // A bare target means "everything" for that target.
            if (!valid_target(item)) {
                return std::nullopt;
            }
            f.m_directives.push_back({std::string(item), Level::trace});
            continue;
        }
        const auto target = trim(item.substr(0, eq));
        const auto level = parse_level(trim(item.substr(eq + 1)));
        if (!valid_target(target) || !level) {
            return std::nullopt;
        }
        f.m_directives.push_back({std::string(target), *level});
    }
    if (f.m_directives.empty()) {
        return std::nullopt;
    }
    if (!have_default) {
        // Targets no directive names stay at the usual threshold for foreign targets.
        f.m_directives.insert(f.m_directives.begin(), Directive{"", Level::error});
    }
    return f;
}

bool Filter::allows(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const auto& d : m_directives) {
        if (target_matches(d.target, target) &&
            (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    // Off needs its own test, because the comparison alone would let a message of level off pass.
    return best != nullptr && best->level != Level::off && level >= best->level;
}

// Starts from off, the highest level, so a filter without directives reports off.
Level Filter::most_verbose() const {
    Level lowest = Level::off;
    for (const auto& d : m_directives) {
        lowest = std::min(lowest, d.level);
    }
    return lowest;
}

}  // namespace vantora::log
