#include "gst_common.h"

#include <QDebug>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wdn::rtc::gst {

namespace {

// Above this size a block is mapped on its own and goes back to the system when freed.
constexpr int kOwnMappingBytes = 256 * 1024;

}  // namespace

void ensureGst()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // Pictures are blocks of megabytes freed on other threads than the ones that made them.
        // glibc raises its mapping threshold to the size of the first one freed, and from then
        // on they land in the threads' heaps, which keep them from the system for good (about
        // 10 MB more after every session). A fixed threshold keeps that sliding rule off.
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
        gst_init(nullptr, nullptr);
    });
}

GstElement* make(const char* factory)
{
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) qWarning("rtc: GStreamer element %s is missing", factory);
    return e;
}

void dropAll(const std::vector<GstElement*>& elements)
{
    for (auto* e : elements)
        if (e) gst_object_unref(gst_object_ref_sink(e));
}

void setIf(GstElement* e, const char* name, const char* value)
{
    if (e && g_object_class_find_property(G_OBJECT_GET_CLASS(e), name)) gst_util_set_object_arg(G_OBJECT(e), name, value);
}

void setCaps(GstElement* e, GstCaps* caps)
{
    if (e) g_object_set(e, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

bool installed(const char* factory)
{
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) return false;
    gst_object_unref(f);
    return true;
}

GstElement* rtpBinOf(GstElement* webrtc)
{
    GstElement* rtpbin = nullptr;
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc), "rtpbin");
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) rtpbin = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    return rtpbin;
}

guint newSsrc()
{
    guint ssrc = 0;
    while (ssrc == 0 || ssrc == G_MAXUINT) ssrc = g_random_int();
    return ssrc;
}

}  // namespace wdn::rtc::gst
