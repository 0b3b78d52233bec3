// A local source's pictures: their size, their rates after the receivers' reports, their coding
// and their packets.
#include "LocalSource.h"

#include <libyuv.h>

#include <algorithm>

namespace avenv::videomp {
namespace {

constexpr int kDefaultFrameRate = 15;
// A VNC host captures its desktop every 40 ms; text and edges of a screen want more bits per pixel
// than a camera's picture.
constexpr int kScreenFrameRate = 25;
// The largest camera picture sent while the room sets no size.
constexpr int kMaxCameraWidth = 640;
constexpr int kMaxCameraHeight = 480;

} // namespace

bool LocalSource::TakesPictureAt(Clock::time_point captured, int frameRate)
{
    if (frameRate <= 0) return true;
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / frameRate;
    // A quarter of a gap early still counts: capture times wobble.
    if (m_havePictureSlot && captured + gap / 4 < m_nextPicture) return false;
    // A long pause (or the first picture) starts the slots afresh instead of sending a burst.
    m_nextPicture = m_havePictureSlot && captured < m_nextPicture + gap ? m_nextPicture + gap : captured + gap;
    m_havePictureSlot = true;
    return true;
}

void LocalSource::AdaptRates(avmedia::VideoEncoderSettings* settings, Clock::time_point now)
{
    m_rate.SetLimits(settings->bitrateKbps, settings->frameRate);
    m_sender->TakeReports(&m_reports);
    for (const avmedia::ReceiverReport& report : m_reports) {
        m_rate.OnReport(report.receiver, report.path);
        m_keyAsks->OnReport(report.receiver, MsOf(now));
    }
    m_sender->TakeFailedRepairs(&m_failedRepairs);
    for (uint32_t receiver : m_failedRepairs) {
        m_keyAsks->OnRepairFailed(receiver);
        m_rate.OnRepairFailed(receiver);
    }
    if (m_rate.Update(MsOf(now))) {
        avmedia::WriteLimited(ProcessorLog, m_rateLog,
                              "source " + std::to_string(m_type) + "/" + std::to_string(m_id) + ": sent at " +
                                  std::to_string(m_rate.BitrateKbps()) + " kbit/s, " +
                                  std::to_string(m_rate.FrameRate()) + " frames/s" +
                                  (m_type == AVMP_MEDIA_VIDEO && m_rate.Scale() > 1 ? ", at half size" : "") +
                                  " for its receivers' reports (queue " +
                                  std::to_string(m_rate.QueueMs()) + " ms)");
    }
    settings->bitrateKbps = m_rate.BitrateKbps();
    settings->frameRate = m_rate.FrameRate();
    m_rates = static_cast<int64_t>(settings->bitrateKbps) << 32 | settings->frameRate;
}

StreamAsk LocalSource::CurrentAsk()
{
    if (m_type != AVMP_MEDIA_VIDEO) return {};
    std::lock_guard<std::mutex> guard(m_askLock);
    return m_ask;
}

avmedia::VideoEncoderSettings LocalSource::RoomSettings(const SendItem& item, const StreamAsk& ask) const
{
    // The asked size, whatever the camera gives. Until one is asked a camera is sent at most at
    // 640x480 (its aspect kept): a full-HD camera would cost every receiver several times the
    // bandwidth and the sender an encoder of that size. Shared screens keep their size.
    const int width = item.width, height = item.height;
    int scaledW = width, scaledH = height;
    if (ask.width > 0) {
        scaledW = ask.width;
        scaledH = ask.height;
    } else if (m_type != AVMP_MEDIA_SCREEN && (width > kMaxCameraWidth || height > kMaxCameraHeight)) {
        const double scale = std::min(static_cast<double>(kMaxCameraWidth) / width,
                                      static_cast<double>(kMaxCameraHeight) / height);
        scaledW = std::max(2, static_cast<int>(width * scale) & ~1);
        scaledH = std::max(2, static_cast<int>(height * scale) & ~1);
    }
    avmedia::VideoEncoderSettings settings;
    settings.width = scaledW;
    settings.height = scaledH;
    if (m_type == AVMP_MEDIA_SCREEN) {
        // A fifth of a bit per pixel per frame: 1280x720 at 25/s is some 4.6 Mbit/s.
        settings.frameRate = kScreenFrameRate;
        settings.bitrateKbps = std::clamp(scaledW * scaledH * kScreenFrameRate / 5000, 300, 8000);
    } else {
        settings.frameRate = ask.frameRate > 0 ? ask.frameRate : kDefaultFrameRate;
        // Unless asked, about a tenth of a bit per pixel per frame: 640x360 at 15/s is some 350 kbit/s.
        settings.bitrateKbps = ask.bitrateKbps > 0
                                   ? ask.bitrateKbps
                                   : std::clamp(scaledW * scaledH * settings.frameRate / 10000, 150, 4000);
    }
    return settings;
}

const uint8_t* LocalSource::ScaledPixels(const SendItem& item, int width, int height)
{
    const uint8_t* pixels = item.bytes.data();
    if (width == item.width && height == item.height) return pixels;
    const picture::I420Layout from = picture::I420LayoutOf(item.width, item.height);
    const picture::I420Layout to = picture::I420LayoutOf(width, height);
    if (!from.Valid() || !to.Valid() || item.bytes.size() < from.Bytes()) return nullptr;
    m_scaled.resize(to.Bytes());
    uint8_t* scaled = m_scaled.data();
    libyuv::I420Scale(pixels, from.width, from.U(pixels), from.chromaWidth, from.V(pixels), from.chromaWidth,
                      from.width, from.height, scaled, to.width, to.U(scaled), to.chromaWidth, to.V(scaled),
                      to.chromaWidth, to.width, to.height, libyuv::kFilterBilinear);
    return scaled;
}

bool LocalSource::ConfigureEncoder(const avmedia::VideoEncoderSettings& settings, Clock::time_point captured)
{
    const avmedia::VideoEncoderSettings& now = m_videoEncoder->Settings();
    if (!m_videoStarted || now.width != settings.width || now.height != settings.height) {
        if (!m_videoEncoder->Configure(settings)) return false;
        if (!m_videoStarted) m_videoStart = captured;
        m_videoStarted = true;
    } else if (now.bitrateKbps != settings.bitrateKbps || now.frameRate != settings.frameRate) {
        m_videoEncoder->SetRates(settings.bitrateKbps, settings.frameRate);  // no new key frame
    }
    return true;
}

bool LocalSource::SendPackets(Clock::time_point captured)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(captured - m_videoStart).count();
    const auto timestamp = static_cast<uint32_t>(static_cast<uint64_t>(us) * (kVideoClockRate / 1000) / 1000);
    size_t bytes = 0;
    for (size_t i = 0; i < m_payloads.Count(); ++i) bytes += m_payloads.Size(i);
    const int frameRate = m_rate.FrameRate();
    m_pacer.Start(bytes, m_rate.BitrateKbps(), frameRate);
    const Clock::time_point start = Clock::now();
    // This thread codes the next picture once this one is out: a picture's packets leave before
    // the next picture is due (a source behind its rate catches up back to back), and a source
    // whose rate is not known (pictures coded elsewhere) is not paced.
    const Clock::time_point due =
        frameRate > 0 ? std::max(start, captured + std::chrono::microseconds(900000 / frameRate)) : start;
    bool sent = true;
    for (size_t i = 0; i < m_payloads.Count(); ++i) {
        const int64_t atUs = m_pacer.NextUs(m_payloads.Size(i));
        // A failed send ends the sender: the rest of the picture goes into it without waiting.
        if (atUs > 0 && sent) {
            // An unpublication or the source's end does not wait for the rest of the picture.
            std::unique_lock<std::mutex> guard(m_queueLock);
            if (m_queueChanged.wait_until(guard, std::min(due, start + std::chrono::microseconds(atUs)),
                                          [this] { return m_stop || !m_published; }))
                return sent;
        }
        sent &= m_sender->Send(m_payloads.Data(i), m_payloads.Size(i), timestamp, i + 1 == m_payloads.Count());
    }
    return sent;
}

void LocalSource::SendVideo(const SendItem& item)
{
    if (item.coded) {
        if (!m_videoStarted) m_videoStart = item.captured;
        m_videoStarted = true;
        if (!m_packetizer.Packetize(item.bytes.data(), item.bytes.size(), &m_payloads)) return;
        if (!SendPackets(item.captured)) return DropSender();
        ++m_sent;
        return;
    }
    if (!m_videoEncoder) m_videoEncoder = std::make_unique<avmedia::VideoEncoder>();
    const StreamAsk ask = CurrentAsk();
    avmedia::VideoEncoderSettings settings = RoomSettings(item, ask);
    const int roomFrameRate = settings.frameRate;
    AdaptRates(&settings, item.captured);
    // A new size is a key frame too, but not held: a picture too large for the rate overshoots it.
    // Half the size too while the coder cannot make the rate at the full size.
    const int scale = m_type == AVMP_MEDIA_VIDEO
                          ? std::max(m_rate.Scale(),
                                     m_coderFit.Scale(settings.bitrateKbps, settings.width, settings.height))
                          : 1;
    if (scale > 1) {
        settings.width = std::max(2, settings.width / scale & ~1);
        settings.height = std::max(2, settings.height / scale & ~1);
    }
    // A camera faster than the asked rate has pictures left out, evenly; so has any source whose
    // frame rate went down with its bit rate.
    if (!TakesPictureAt(item.captured, settings.frameRate < roomFrameRate ? settings.frameRate : ask.frameRate)) return;
    const int width = settings.width, height = settings.height;
    const uint8_t* pixels = ScaledPixels(item, width, height);
    const picture::I420Layout layout = picture::I420LayoutOf(width, height);
    if (!pixels || !layout.Valid() || !ConfigureEncoder(settings, item.captured)) return;
    if (KeyFrameDue(item.captured)) m_videoEncoder->RequestKeyFrame();
    avmedia::I420Planes picture;
    picture.y = pixels;
    picture.u = layout.U(pixels);
    picture.v = layout.V(pixels);
    picture.strideY = width;
    picture.strideU = picture.strideV = layout.chromaWidth;
    picture.width = width;
    picture.height = height;
    bool key = false;
    if (!m_videoEncoder->Encode(picture, &m_coded, &key) || m_coded.empty()) return;
    if (m_type == AVMP_MEDIA_VIDEO)
        m_coderFit.OnPicture(m_coded.size(), settings.bitrateKbps, scale, MsOf(item.captured), key);
    if (key) OnKeyFrameSent(m_coded.size(), settings.bitrateKbps);
    if (!m_packetizer.Packetize(m_coded.data(), m_coded.size(), &m_payloads)) return;
    if (!SendPackets(item.captured)) return DropSender();
    ++m_sent;
}

} // namespace avenv::videomp
