#pragma once
// Pictures out of a pipeline: decoded from the other side, or the local preview.

#include <gst/gst.h>

#include <QImage>

namespace wdn::rtc::gst {

// The image shares the sample's memory rather than copying it: a copy of each picture into a
// fresh image cost more than decoding it. The buffer goes back when the last image sharing it goes.
QImage imageFromSample(GstSample* sample);

// "BGRx" in memory is Qt's RGB32 on little-endian machines.
GstElement* makeImageSink();

// Every stream received through the webrtcbin asks its sender for a key frame with its first
// packet after an outage (see the definition).
void askForKeyFramesAfterOutages(GstElement* webrtc);

}  // namespace wdn::rtc::gst
