// The video inputs GStreamer's device monitor lists (V4L2 devices, or PipeWire's cameras).
#include "wdn/rtc/rtc.h"

#include <gst/gst.h>


namespace wdn::rtc {

std::vector<CameraInfo> systemCameras()
{
    if (auto standIns = testCameras()) return *standIns;
    std::vector<CameraInfo> out;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    gst_device_monitor_add_filter(monitor, "Video/Source", caps);
    gst_caps_unref(caps);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* d = devices; d; d = d->next) {
        GstDevice* device = GST_DEVICE(d->data);
        CameraInfo info;
        gchar* name = gst_device_get_display_name(device);
        info.name = name ? name : "";
        g_free(name);
        // The path v4l2src opens; a device without one cannot be opened by path.
        if (GstStructure* props = gst_device_get_properties(device)) {
            for (const char* key : {"api.v4l2.path", "device.path"}) {
                if (const gchar* path = gst_structure_get_string(props, key)) {
                    info.id = path;
                    break;
                }
            }
            gst_structure_free(props);
        }
        if (!info.id.empty()) out.push_back(std::move(info));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return out;
}

}  // namespace wdn::rtc
