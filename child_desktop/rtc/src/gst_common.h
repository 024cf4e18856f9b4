#pragma once
// What every part of the GStreamer adapter shares: start-up, the hand-over from GStreamer's
// threads to the Qt thread, the worker that may wait on the X server, element helpers.

#include <gst/gst.h>

#include "wdn/rtc/rtc.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <thread>

namespace wdn::rtc::gst {

void ensureGst();

// Hands work from GStreamer threads to the Qt thread of one peer connection. Detached when
// the peer goes away, so late callbacks post nothing.
class Bridge {
public:
    explicit Bridge(QObject* ctx) : m_ctx(ctx) {}
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_ctx) QMetaObject::invokeMethod(m_ctx, std::move(fn), Qt::QueuedConnection);
    }
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_ctx = nullptr;
    }

private:
    std::mutex m_mutex;  // guards m_ctx
    QObject* m_ctx;
};

// Signal user data: the bridge plus one payload, freed by GLib when the handler goes.
template <typename T>
struct Hook {
    std::shared_ptr<Bridge> bridge;
    T target;
    static void destroy(gpointer data, GClosure*) { delete static_cast<Hook*>(data); }
};

template <typename T>
gulong connectHook(gpointer instance, const char* signal, GCallback cb, std::shared_ptr<Bridge> bridge, T target)
{
    auto* hook = new Hook<T>{std::move(bridge), std::move(target)};
    return g_signal_connect_data(instance, signal, cb, hook, &Hook<T>::destroy, GConnectFlags(0));
}

GstElement* make(const char* factory);

// Lets go of elements not yet in a bin (floating or not); nullptr ones are skipped.
void dropAll(const std::vector<GstElement*>& elements);

// One thread for the process that opens, starts and stops screen captures and lists the
// monitors: a capture's own thread may hold the X server for a while, and the Qt thread must
// never wait on it.
class MediaWorker {
public:
    static MediaWorker& instance()
    {
        static MediaWorker* worker = new MediaWorker;  // lives as long as the process
        return *worker;
    }

    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_wake.notify_all();
    }

private:
    MediaWorker() { std::thread([this] { run(); }).detach(); }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what the job held goes here, not under the lock
            lock.lock();
        }
    }

    std::mutex m_mutex;  // guards m_jobs
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

// Sets a property given as text when the element has it: encoders differ between versions.
void setIf(GstElement* e, const char* name, const char* value);

// Sets an element's "caps" and lets go of the caller's reference.
void setCaps(GstElement* e, GstCaps* caps);

bool installed(const char* factory);

// The RTP bin inside a webrtcbin (referenced), or null.
GstElement* rtpBinOf(GstElement* webrtc);

// Hands `f` every buffer a buffer probe sees, single or in a list (a list may carry several streams).
template <typename F>
void forEachBuffer(GstPadProbeInfo* info, F&& f)
{
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) f(gst_buffer_list_get(list, i));
    } else {
        f(GST_PAD_PROBE_INFO_BUFFER(info));
    }
}

// A sending stream's SSRC, chosen before its payloader starts so the descriptions can name it:
// never 0 (webrtcbin reads it as none) nor G_MAXUINT (a payloader's "choose one yourself").
guint newSsrc();

}  // namespace wdn::rtc::gst
