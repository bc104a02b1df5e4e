#include "platform/volume/pulse_volume_control.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <utility>

#include "platform/clock.hpp"
#include "platform/platform_exception.hpp"

namespace melvora {

namespace {

const char* const errorCode = "PulseAudio";

// What one exchange with the server ended with.
struct Outcome {
    std::optional<MasterVolume> reading;
    std::string failure;  // empty when the server answered
};

// One question to the server about its default sink, on a connection of its own. The
// library's thread runs the exchange; its callbacks only record and post the outcome to the
// event loop. Lives on the event loop's thread and is destroyed there; its destruction stops
// the library's thread, so no callback runs after it.
class SinkQuery final : public std::enable_shared_from_this<SinkQuery> {
public:
    SinkQuery() = default;
    SinkQuery(const SinkQuery&) = delete;
    SinkQuery& operator=(const SinkQuery&) = delete;
    ~SinkQuery() { close(); }

    // Connects and starts the library's thread and the time limit. Throws PlatformException
    // when the library cannot be set up or the connection fails at once (no server there).
    void start(const std::string& server, std::chrono::microseconds timeLimit) {
        self_ = weak_from_this();
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            throw PlatformException(errorCode, "Cannot create the PulseAudio main loop");
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Melvora");
        if (!context_) {
            throw PlatformException(errorCode, "Cannot create the PulseAudio context");
        }
        pa_context_set_state_callback(context_, &SinkQuery::onState, this);
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw PlatformException(errorCode, pa_strerror(pa_context_errno(context_)));
        }
        if (pa_threaded_mainloop_start(loop_) < 0) {
            throw PlatformException(errorCode, "Cannot start the PulseAudio main loop");
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeLimit).count();
        limit_ = clock().singleShot(timeLimit, [self = self_, ms] {
            if (auto query = self.lock()) {
                query->finish(Outcome{std::nullopt, "No answer from the sound server within " +
                                                        std::to_string(ms) + " ms"});
            }
        });
    }

    // Resumes the awaiting coroutine once the outcome is in.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SinkQuery> query) : query_(std::move(query)) {}
        Awaiter(Awaiter&&) noexcept = default;
        Awaiter& operator=(Awaiter&&) = delete;
        // A frame destroyed while waiting must not be resumed later.
        ~Awaiter() {
            if (query_) {
                query_->waiter_ = {};
            }
        }

        bool await_ready() const noexcept { return query_->outcome_.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { query_->waiter_ = waiter; }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<SinkQuery> query_;
    };

    // Throws PlatformException for a failed exchange.
    std::optional<MasterVolume> result() const {
        if (!outcome_->failure.empty()) {
            throw PlatformException(errorCode, outcome_->failure);
        }
        return outcome_->reading;
    }

private:
    // Library thread, under the main loop's lock.
    static void onState(pa_context* context, void* userdata) noexcept {
        auto* query = static_cast<SinkQuery*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY: {
                pa_operation* operation = pa_context_get_sink_info_by_name(
                    context, "@DEFAULT_SINK@", &SinkQuery::onSink, query);
                if (operation) {
                    pa_operation_unref(operation);
                } else {
                    query->post(Outcome{std::nullopt, pa_strerror(pa_context_errno(context))});
                }
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                query->post(Outcome{std::nullopt, pa_strerror(pa_context_errno(context))});
                break;
            default:
                break;
        }
    }

    // Library thread: called with the sink, then once more with `eol` set.
    static void onSink(pa_context* context, const pa_sink_info* info, int eol,
                       void* userdata) noexcept {
        auto* query = static_cast<SinkQuery*>(userdata);
        if (eol < 0) {
            const int error = pa_context_errno(context);
            // No default sink: the system has no output to read.
            query->post(error == PA_ERR_NOENTITY ? Outcome{}
                                                 : Outcome{std::nullopt, pa_strerror(error)});
        } else if (info) {
            if (pa_cvolume_valid(&info->volume)) {
                // The loudest channel, as the desktop's slider shows it.
                query->sink_ = MasterVolume{
                    static_cast<double>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM,
                    info->mute != 0};
            } else {
                query->invalid_ = true;
            }
        } else if (query->invalid_) {
            query->post(Outcome{std::nullopt, "The default sink has no valid volume"});
        } else {
            query->post(Outcome{query->sink_, {}});
        }
    }

    // Library thread. The first outcome goes to the event loop; the call is dropped there
    // when the query is gone by then.
    void post(Outcome outcome) noexcept {
        if (posted_) {
            return;
        }
        posted_ = true;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        try {
            QMetaObject::invokeMethod(
                app,
                [self = self_, outcome = std::move(outcome)] {
                    if (auto query = self.lock()) {
                        query->finish(outcome);
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
            // Out of memory: the time limit ends the reading.
        }
    }

    // Event loop. The caller holds a reference, so the query outlives the resumed frame.
    void finish(Outcome outcome) {
        if (outcome_) {
            return;
        }
        outcome_ = std::move(outcome);
        limit_.cancel();
        close();
        if (auto waiter = std::exchange(waiter_, {})) {
            waiter.resume();
        }
    }

    // Event loop. Stopping joins the library's thread, so the context is ours alone after.
    void close() noexcept {
        if (!loop_) {
            return;
        }
        pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    std::weak_ptr<SinkQuery> self_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;

    // Library thread only.
    std::optional<MasterVolume> sink_;
    bool invalid_ = false;
    bool posted_ = false;

    // Event loop only.
    Timer limit_;
    std::optional<Outcome> outcome_;
    std::coroutine_handle<> waiter_;
};

QCoro::Task<std::optional<MasterVolume>> readDefaultSink(std::string server,
                                                         std::chrono::microseconds timeLimit) {
    auto query = std::make_shared<SinkQuery>();
    query->start(server, timeLimit);
    co_await SinkQuery::Awaiter(query);
    co_return query->result();
}

}  // namespace

QCoro::Task<std::optional<MasterVolume>> PulseVolumeControl::readMaster() {
    // The reading takes copies: it does not need the control once started.
    return readDefaultSink(options_.server, options_.timeLimit);
}

std::shared_ptr<SystemVolumeControl> makeSystemVolumeControl() {
    return std::make_shared<PulseVolumeControl>();
}

}  // namespace melvora
