// A component stand-in for session tests: a Notifier that runs the handler on the calling
// thread and records every notification, and a wait for the posted finish that lets
// simulated time run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core_iface/message_pump.h"
#include "core_iface/notifier.h"
#include "fax/engine/clock.h"
#include "fax/engine/session_defs.h"

namespace pellora::fax::test {

class RecordingNotifier : public Notifier {
public:
    explicit RecordingNotifier(Clock& clock) : clock_(clock) {}

    void setHandler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::optional<std::int64_t> send(const Notification& n, std::chrono::milliseconds) override {
        Handler h;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(n);
            h = handler_;
        }
        return h ? h(n) : 0;
    }

    void post(const Notification& n) override {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(n);
            finished_ = true;
        }
        clock_.wake(finishWake_);
    }

    // Waits (in the clock's time) for the finish notification.
    bool waitFinish(ClockMs limitMs) {
        ClockMs end = clock_.now() + limitMs;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (finished_) return true;
            }
            if (clock_.now() >= end) return false;
            clock_.waitUntil(finishWake_, std::min(end, clock_.now() + 1000));
        }
    }

    std::vector<Notification> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::int64_t> payloads(int message) {
        std::vector<std::int64_t> out;
        for (const auto& n : seen())
            if (n.message == message) out.push_back(n.payload);
        return out;
    }
    std::optional<std::int64_t> finishCode() {
        for (const auto& n : seen())
            if (n.message == kNotifyFinish) return n.payload;
        return std::nullopt;
    }

private:
    Clock& clock_;
    std::mutex mutex_;
    Handler handler_;
    std::vector<Notification> seen_;
    bool finished_ = false;
    Wakeup finishWake_;
};

// A component's event queue in simulated time, for running real components (which take a
// Notifier and a MessagePump) against scripted modems: like the program's event queue, but a
// sender waits on the clock, so time stands still while the owner thread (announced to the
// clock) handles a notification, and moves on only while everyone waits.
class SimEventQueue : public Notifier, public MessagePump {
public:
    explicit SimEventQueue(Clock& clock) : clock_(clock), owner_(std::this_thread::get_id()) {}

    void setHandler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::optional<std::int64_t> send(const Notification& n, std::chrono::milliseconds timeout) override {
        if (std::this_thread::get_id() == owner_) return run(n);
        auto r = std::make_shared<Request>();
        r->n = n;
        r->wait = true;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(r);
        }
        clock_.wake(ownerWake_);
        const ClockMs end = clock_.now() + timeout.count();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (r->done) return r->answer;
                if (clock_.now() >= end) {
                    r->dropped = true;  // never run late
                    return std::nullopt;
                }
            }
            clock_.waitUntil(r->doneWake, end);
        }
    }
    void post(const Notification& n) override {
        auto r = std::make_shared<Request>();
        r->n = n;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(r);
        }
        clock_.wake(ownerWake_);
    }
    bool processPending() override {
        for (;;) {
            std::shared_ptr<Request> r;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return true;
                r = queue_.front();
                queue_.pop_front();
                if (r->dropped) continue;
            }
            std::int64_t answer = run(r->n);
            if (r->wait) {
                {
                    std::lock_guard lock(mutex_);
                    r->answer = answer;
                    r->done = true;
                }
                clock_.wake(r->doneWake);
            }
        }
    }
    // Waits (in the clock's time) up to `ms` for something to be queued, then runs it.
    void waitAndProcess(ClockMs ms) {
        bool empty;
        {
            std::lock_guard lock(mutex_);
            empty = queue_.empty();
        }
        if (empty) clock_.waitUntil(ownerWake_, clock_.now() + ms);
        processPending();
    }

private:
    struct Request {
        Notification n;
        bool wait = false, done = false, dropped = false;
        std::int64_t answer = 0;
        Wakeup doneWake;
    };
    std::int64_t run(const Notification& n) {
        Handler h;
        {
            std::lock_guard lock(mutex_);
            h = handler_;
        }
        return h ? h(n) : 0;
    }

    Clock& clock_;
    const std::thread::id owner_;
    std::mutex mutex_;
    Handler handler_;
    std::deque<std::shared_ptr<Request>> queue_;
    Wakeup ownerWake_;
};

}  // namespace pellora::fax::test
