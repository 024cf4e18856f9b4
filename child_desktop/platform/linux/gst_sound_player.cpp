// The sound player over GStreamer's playbin. Bus messages arrive on streaming threads and are
// handed to the Qt thread; the pipeline is only ever stopped from the Qt thread.
#include <gst/gst.h>

#include "wdn/platform/sound_player.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace wdn::platform {

namespace {

class GstPlayback : public SoundPlayer::Playback {
public:
    GstPlayback(const QString& path, std::function<void(bool)> finished) : m_finished(std::move(finished))
    {
        m_state->owner = this;
        m_pipe = gst_element_factory_make("playbin", nullptr);
        if (!m_pipe) {
            finishLater(false);
            return;
        }
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        // Audio only: no picture, no subtitles.
        g_object_set(m_pipe, "uri", uri.constData(), "flags", 0x2, nullptr);
        GstBus* bus = gst_element_get_bus(m_pipe);
        gst_bus_set_sync_handler(bus, &GstPlayback::onBus, new std::shared_ptr<State>(m_state),
                                 [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
        gst_object_unref(bus);
        if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) finishLater(false);
    }

    ~GstPlayback() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->owner = nullptr;
        }
        if (m_pipe) {
            gst_element_set_state(m_pipe, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(m_pipe);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(m_pipe);
        }
    }

private:
    struct State {
        std::mutex mutex;
        GstPlayback* owner = nullptr;
        QObject ctx;
        std::atomic<bool> done{false};
    };

    void finishLater(bool ok)
    {
        State* state = m_state.get();
        if (state->done.exchange(true)) return;
        std::weak_ptr<State> weak = m_state;
        QMetaObject::invokeMethod(&state->ctx, [weak, ok] {
            auto s = weak.lock();
            if (!s) return;
            GstPlayback* owner = nullptr;
            {
                std::lock_guard lock(s->mutex);
                owner = s->owner;
            }
            if (!owner || !owner->m_finished) return;
            // The callback may destroy this playback: it is the last thing done here.
            auto fn = std::move(owner->m_finished);
            owner->m_finished = nullptr;
            fn(ok);
        }, Qt::QueuedConnection);
    }

    static GstBusSyncReply onBus(GstBus*, GstMessage* msg, gpointer data)
    {
        // The pipeline stops before this data goes, so the state outlives every call here.
        State* state = static_cast<std::shared_ptr<State>*>(data)->get();
        const auto type = GST_MESSAGE_TYPE(msg);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
            if (type == GST_MESSAGE_ERROR) {
                GError* err = nullptr;
                gst_message_parse_error(msg, &err, nullptr);
                qInfo("sound: %s", err ? err->message : "error");
                if (err) g_error_free(err);
            }
            std::lock_guard lock(state->mutex);
            if (state->owner) state->owner->finishLater(type == GST_MESSAGE_EOS);
        }
        // A dropped message is the handler's to free: each one holds its source element, and
        // so the whole playbin with its bus, alive after the playback is gone.
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }

    std::function<void(bool)> m_finished;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    GstElement* m_pipe = nullptr;
};

class GstSoundPlayer : public SoundPlayer {
public:
    std::unique_ptr<Playback> play(const QString& path, std::function<void(bool)> finished) override
    {
        static std::once_flag once;
        std::call_once(once, [] { gst_init(nullptr, nullptr); });
        auto playback = std::make_unique<GstPlayback>(path, std::move(finished));
        return playback;
    }
};

}  // namespace

SoundPlayer& systemSoundPlayer()
{
    static GstSoundPlayer player;
    return player;
}

}  // namespace wdn::platform
