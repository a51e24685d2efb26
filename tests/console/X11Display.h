#pragma once

// A private X server (Xvfb) for one test, and the few X requests the test needs: find a top-level
// window by its title and ask it to close the way a window manager does (WM_DELETE_WINDOW).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <tests/support/ChildProcess.h>

namespace velmora::tests {

class Xvfb {
public:
    // Xvfb writes the number of the display it took to our end of its standard output.
    // `screen` is the screen's size, "WIDTHxHEIGHT".
    explicit Xvfb(std::string const& screen = "1280x1000")
        : server_({"Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp"}) {
        if (server_.waitForLines(1, std::chrono::seconds(15))) {
            display_ = ":" + server_.lines().front();
        }
    }
    ~Xvfb() {
        server_.sendSignal(SIGTERM);
        server_.finish(std::chrono::seconds(5));
    }
    Xvfb(Xvfb const&) = delete;
    Xvfb& operator=(Xvfb const&) = delete;

    // ":N", empty when the server did not start.
    std::string const& display() const { return display_; }

private:
    ChildProcess server_;
    std::string display_;
};

class X11Client {
public:
    explicit X11Client(std::string const& display) : display_(XOpenDisplay(display.c_str())) {}
    ~X11Client() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    X11Client(X11Client const&) = delete;
    X11Client& operator=(X11Client const&) = delete;

    bool connected() const { return display_ != nullptr; }

    // A mapped window whose title is `title`, searched through the whole tree.
    std::optional<Window> findWindow(std::string const& title) {
        return search(DefaultRootWindow(display_), title);
    }

    std::optional<Window> waitForWindow(std::string const& title, std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto found = findWindow(title)) {
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // What a window manager sends when the user clicks the close button.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    std::optional<Window> search(Window window, std::string const& title) {
        char* name = nullptr;
        if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
            bool const match = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            if (match && XGetWindowAttributes(display_, window, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                return window;
            }
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            found = search(children[i], title);
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    Display* display_;
};

}  // namespace velmora::tests
