#include "x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace vantora::test {

namespace {

constexpr const char* k_agent_title = "Vantora Helper";
/// The agent's application name, the class of its main window.
constexpr const char* k_agent_class = "Vantora Agent";

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

X11Windows::X11Windows() : m_display(XOpenDisplay(nullptr)) {
    XSetErrorHandler(ignore_x_errors);
}

X11Windows::~X11Windows() {
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

std::vector<Window> X11Windows::top_levels() {
    std::vector<Window> out;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(m_display, DefaultRootWindow(m_display), &root_return, &parent, &children,
                   &count) != 0) {
        out.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return out;
}

std::vector<Window> X11Windows::shown(int pid, const std::string& title) {
    std::vector<Window> out;
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    for (Window w : top_levels()) {
        if (text_property(w, "_NET_WM_NAME", utf8) == title && window_pid(w) == pid &&
            viewable(w) && (title != k_agent_title || main_class(w))) {
            out.push_back(w);
        }
    }
    return out;
}

std::optional<Window> X11Windows::main_window(int pid) {
    for (Window w : top_levels()) {
        if (main_class(w) && window_pid(w) == pid) {
            return w;
        }
    }
    return std::nullopt;
}

bool X11Windows::viewable(Window w) {
    return attributes(w).map_state == IsViewable;
}

XWindowAttributes X11Windows::attributes(Window w) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, w, &attributes);
    return attributes;
}

std::optional<std::array<int, 4>> X11Windows::geometry(Window w) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, w, &attributes) == 0) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return std::array<int, 4>{x, y, attributes.width, attributes.height};
}

void X11Windows::request_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, w, False, NoEventMask, &event);
    XFlush(m_display);
}

bool X11Windows::main_class(Window w) {
    XClassHint hint{};
    bool ours = false;
    if (XGetClassHint(m_display, w, &hint) != 0) {
        ours = hint.res_class != nullptr && std::string(hint.res_class) == k_agent_class &&
               hint.res_name != nullptr && std::string(hint.res_name) == k_agent_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return ours;
}

std::string X11Windows::text_property(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(m_display, w, XInternAtom(m_display, name, False), 0, 1024, False, type,
                           &actual, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 8) {
        out.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

long X11Windows::window_pid(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

void X11Windows::watch_root() {
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XSync(m_display, False);
}

bool X11Windows::iconify_requested(Window w) {
    // What XIconifyWindow sends to the root window for a window manager to act on.
    const Atom change_state = XInternAtom(m_display, "WM_CHANGE_STATE", False);
    bool seen = false;
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        seen |= event.type == ClientMessage && event.xclient.window == w &&
                event.xclient.message_type == change_state &&
                event.xclient.data.l[0] == IconicState;
    }
    return seen;
}

void X11Windows::unmap(Window w) {
    XUnmapWindow(m_display, w);
    XSync(m_display, False);
}

}  // namespace vantora::test
