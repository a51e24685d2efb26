#pragma once

// A private X server (Xvfb) for one test, and the few X requests the test needs: find a top-level
// window by its title and ask it to close the way a window manager does (WM_DELETE_WINDOW).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace velmora::testing {

class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string const fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1000x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(Xvfb const&) = delete;
    Xvfb& operator=(Xvfb const&) = delete;

    // ":N", empty when the server did not start.
    std::string const& display() const { return display_; }

private:
    pid_t pid_ = -1;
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

}  // namespace velmora::testing
