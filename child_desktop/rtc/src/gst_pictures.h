#pragma once
// Pictures out of a pipeline: decoded from the other side, or the local preview.

#include "gst_common.h"

#include <QImage>

#include <functional>
#include <memory>

namespace wdn::rtc::gst {

// The image shares the sample's memory rather than copying it: a copy of each picture into a
// fresh image cost more than decoding it. The buffer goes back when the last image sharing it goes.
QImage imageFromSample(GstSample* sample);

// "BGRx" in memory is Qt's RGB32 on little-endian machines.
GstElement* makeImageSink();

// A preview of the pictures passing `tee` in `pipe`: a leaky queue, conversion and an image sink.
// One picture in flight: `show` gets the next one on the Qt thread (through `bridge`) once the
// last one was shown. False, with nothing added or left behind, when an element is missing.
bool addPreview(GstElement* pipe, GstElement* tee, std::shared_ptr<Bridge> bridge, std::function<void(const QImage&)> show);

// Every stream received through the webrtcbin asks its sender for a key frame with its first
// packet after an outage (see the definition).
void askForKeyFramesAfterOutages(GstElement* webrtc);

}  // namespace wdn::rtc::gst
