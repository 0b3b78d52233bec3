// oRTP on the loopback as the media path will use it: no scheduler thread and no blocking, the
// caller's thread polls; the receiver's jitter buffer hands packets out in order (one overtaken on the way) and a lost packet
// leaves a gap in the sequence numbers.
#include "TestWait.h"

#include <gtest/gtest.h>

#include <ortp/ortp.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kPcmuType = 0;       // 8 kHz in the standard profile
constexpr uint32_t kStep = 160;    // 20 ms at 8 kHz
constexpr int kPackets = 30;
constexpr int kLost = 7;           // the packet that never leaves the sender
constexpr int kLate = 12;          // overtaken by the packet after it

class RtpLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ortp_init();
        ortp_set_log_level_mask(nullptr, ORTP_ERROR | ORTP_FATAL);
    }
    static void TearDownTestSuite() { ortp_exit(); }

    static RtpSession* NewSession(int mode) {
        RtpSession* s = rtp_session_new(mode);
        rtp_session_set_scheduling_mode(s, 0);
        rtp_session_set_blocking_mode(s, 0);
        rtp_session_set_profile(s, &av_profile);
        rtp_session_set_payload_type(s, kPcmuType);
        return s;
    }
    void TearDown() override {
        if (m_tx) rtp_session_destroy(m_tx);
        if (m_rx) rtp_session_destroy(m_rx);
    }

    RtpSession* m_tx = nullptr;
    RtpSession* m_rx = nullptr;
};

TEST_F(RtpLibrary, JitterBufferHandsPacketsOutInOrderAndALostOneLeavesAGap) {
    m_rx = NewSession(RTP_SESSION_RECVONLY);
    ASSERT_EQ(rtp_session_set_local_addr(m_rx, "127.0.0.1", -1, -1), 0);
    rtp_session_enable_jitter_buffer(m_rx, TRUE);
    rtp_session_set_jitter_compensation(m_rx, 60);
    const int port = rtp_session_get_local_port(m_rx);
    ASSERT_GT(port, 0);

    m_tx = NewSession(RTP_SESSION_SENDONLY);
    ASSERT_EQ(rtp_session_set_remote_addr(m_tx, "127.0.0.1", port), 0);
    const uint16_t firstSeq = rtp_session_get_seq_number(m_tx);
    for (int i = 0; i < kPackets; ++i) {
        if (i == kLost) continue;  // lost on the way: its sequence number and time pass
        // Packets kLate and kLate + 1 leave in swapped order.
        int index = i == kLate ? kLate + 1 : i == kLate + 1 ? kLate : i;
        rtp_session_set_seq_number(m_tx, uint16_t(firstSeq + index));
        uint8_t payload[kStep];
        std::memset(payload, index, sizeof(payload));
        ASSERT_GT(rtp_session_send_with_ts(m_tx, payload, sizeof(payload), uint32_t(index) * kStep), 0);
    }

    std::vector<int> got;  // packet index, from the payload
    std::vector<uint16_t> seqs;
    uint32_t userTs = 0;
    const bool all = vyntest::WaitUntil([&] {
        // The playout clock advances a step per poll; the buffer hands out what is due.
        while (mblk_t* mp = rtp_session_recvm_with_ts(m_rx, userTs)) {
            unsigned char* data = nullptr;
            const int length = rtp_get_payload(mp, &data);
            if (length == int(kStep)) got.push_back(data[0]);
            seqs.push_back(uint16_t(rtp_get_seqnumber(mp) - firstSeq));
            freemsg(mp);
        }
        userTs += kStep;
        return got.size() >= size_t(kPackets - 1);
    });
    ASSERT_TRUE(all) << got.size() << " packets";
    std::vector<int> expected;
    for (int i = 0; i < kPackets; ++i) {
        if (i != kLost) expected.push_back(i);
    }
    EXPECT_EQ(got, expected);
    // The gap stays visible in the sequence numbers, where loss handling will see it.
    EXPECT_EQ(seqs, std::vector<uint16_t>(expected.begin(), expected.end()));
    const rtp_stats_t* stats = rtp_session_get_stats(m_rx);
    EXPECT_EQ(stats->packet_recv, uint64_t(kPackets - 1));
}

}  // namespace
