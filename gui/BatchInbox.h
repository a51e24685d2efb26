#pragma once

// BatchInbox: items handed from a producing thread (a stream thread, a logging thread) to the GUI
// thread in batches. The producer puts items in; only the put that finds the inbox empty asks for
// a wake-up, so the GUI thread is woken once per batch however fast the items come, and takes
// everything that has gathered in one go.
//
// Failures: none. Threads: put() from any thread, takeAll() from the consuming thread.

#include <mutex>
#include <utility>
#include <vector>

namespace velmora::gui {

template <typename Item>
class BatchInbox {
public:
    // True when the inbox was empty: the caller then wakes the consumer.
    bool put(Item item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(item));
        return items_.size() == 1;
    }

    std::vector<Item> takeAll() {
        std::vector<Item> taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(items_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

}  // namespace velmora::gui
