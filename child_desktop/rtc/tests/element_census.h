#pragma once
// What tests of the players and previews need of GStreamer itself: elements followed to their
// end, and a plugin taken away as on a system without it.

#include <gst/gst.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wdn::rtc::test {

// The elements made while it watches, followed to their end. Elements that never joined a bin
// have no other handle, so every element made is seen through a tracer hook; hooks cannot be
// taken back, so the tracer stays for the process and counts only while watching.
class ElementCensus {
public:
    static ElementCensus& instance()
    {
        // Never destroyed: an element followed by a test that ended early may go at the process's exit.
        static ElementCensus* census = new ElementCensus;
        return *census;
    }
    // Starting a watch forgets the last one.
    void watch(bool on)
    {
        std::lock_guard lock(m_mutex);
        if (on) {
            m_alive.clear();
            m_kinds.clear();
            m_made = 0;
        }
        m_watching = on;
    }
    int made() const
    {
        std::lock_guard lock(m_mutex);
        return m_made;
    }
    bool madeOne(const std::string& factory) const
    {
        std::lock_guard lock(m_mutex);
        return m_kinds.count(factory) > 0;
    }
    // The factories of the elements still alive, one per element.
    std::vector<std::string> alive() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [element, factory] : m_alive) out.push_back(factory);
        return out;
    }

private:
    ElementCensus()
    {
        const GType type = g_type_register_static_simple(GST_TYPE_TRACER, "WdnElementCensus", sizeof(GstTracerClass), nullptr,
                                                         sizeof(GstTracer), nullptr, GTypeFlags(0));
        auto* tracer = GST_TRACER(g_object_new(type, nullptr));
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(&ElementCensus::elementNew));
        gst_object_unref(tracer);
    }
    static void elementNew(GstTracer*, GstClockTime, GstElement* element)
    {
        auto& census = instance();
        GstElementFactory* factory = gst_element_get_factory(element);
        std::lock_guard lock(census.m_mutex);
        if (!census.m_watching) return;
        const std::string name = factory ? GST_OBJECT_NAME(factory) : G_OBJECT_TYPE_NAME(element);
        ++census.m_made;
        census.m_alive[element] = name;
        census.m_kinds.insert(name);
        g_object_weak_ref(G_OBJECT(element), &ElementCensus::gone, nullptr);
    }
    static void gone(gpointer, GObject* element)
    {
        auto& census = instance();
        std::lock_guard lock(census.m_mutex);
        census.m_alive.erase(element);
    }

    mutable std::mutex m_mutex;  // guards the fields below; the hook runs on streaming threads
    bool m_watching = false;
    int m_made = 0;
    std::map<const void*, std::string> m_alive;
    std::set<std::string> m_kinds;
};

// A registry feature hidden while this lives, as on a system without its plugin.
class HiddenFeature {
public:
    explicit HiddenFeature(const char* name) : m_feature(gst_registry_lookup_feature(gst_registry_get(), name))
    {
        if (m_feature) gst_registry_remove_feature(gst_registry_get(), m_feature);
    }
    ~HiddenFeature()
    {
        if (!m_feature) return;
        gst_registry_add_feature(gst_registry_get(), m_feature);
        gst_object_unref(m_feature);
    }
    HiddenFeature(const HiddenFeature&) = delete;
    HiddenFeature& operator=(const HiddenFeature&) = delete;
    bool hidden() const { return m_feature != nullptr; }

private:
    GstPluginFeature* m_feature;
};

}  // namespace wdn::rtc::test
