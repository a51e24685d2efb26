#pragma once

// The position messages waiting for the broker: first in, first out, at most `limit` of them. A
// message beyond the limit pushes out the oldest, which is counted as dropped on the counters of
// the device it came from. A message kept as its device's latest only (outage = "latest")
// replaces the one of the same topic kept before, which is counted as dropped too.
//
// No failures. Threads: none of its own and no lock; the publisher guards it.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <uwbd/DeviceCounters.h>

namespace velmora::uwbd {

// What becomes of a device's positions while the broker is away.
enum class OutageMode {
    All,     // each kept (up to queue_limit), sent in order once it is back
    Latest,  // only the newest kept
    None,    // none kept
};

struct PositionMessage {
    std::shared_ptr<std::string const> topic;
    std::string payload;
    std::shared_ptr<DeviceCounters> counters;
    int qos = 0;  // 1 for events, which must not be lost once the broker has them
    bool retain = false;
    bool late = false;  // kept while the broker was away: marked as late when sent
    int expiry_s = 0;   // MQTT 5 message expiry (0: none)
};

class PositionQueue {
public:
    explicit PositionQueue(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    void push(PositionMessage message) {
        if (messages_.size() >= limit_) {
            drop(messages_.front());
            messages_.pop_front();
        }
        messages_.push_back(std::move(message));
    }
    // Keeps the message in place of an earlier late one of the same topic.
    void pushLatest(PositionMessage message) {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (it->late && *it->topic == *message.topic) {
                drop(*it);
                messages_.erase(it);
                break;
            }
        }
        push(std::move(message));
    }
    // Puts a message that could not be sent back in front, keeping the order.
    void pushFront(PositionMessage message) {
        if (messages_.size() >= limit_) {
            drop(message);
            return;
        }
        messages_.push_front(std::move(message));
    }
    PositionMessage pop() {
        PositionMessage message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }
    bool empty() const { return messages_.empty(); }
    std::size_t size() const { return messages_.size(); }
    std::size_t limit() const { return limit_; }

private:
    static void drop(PositionMessage const& message) {
        if (message.counters) {
            message.counters->dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::size_t limit_;
    std::deque<PositionMessage> messages_;
};

}  // namespace velmora::uwbd
