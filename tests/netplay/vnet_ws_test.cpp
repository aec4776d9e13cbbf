// Guards the websocket send side against frames with a wrong length form, unmasked or reused
// masking keys, a send queue that loses or reorders bytes around a would-block (discarding a
// partly written frame, miscounting blocks) or grows past its cap, and a wrong accept value.
#include "netplay/vnet_ws.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet_sha1.h"
#include "platform/platform_net.h"

namespace {

// One frame as a reader sees it.
struct Parsed {
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    // Width in bits of the length field, 7, 16 or 64; it stays 0 when not even the two-byte header
    // is there.
    int len_form = 0;
    // The text after unmasking, so masked and plain frames compare alike.
    std::string payload;
    uint64_t size = 0;  // whole frame
};

// Parses one frame at the start of `bytes`; size 0 when incomplete.
Parsed parse_frame(const uint8_t* bytes, size_t n) {
    Parsed p;
    if (n < 2) return p;
    p.fin = bytes[0] & 0x80;
    p.opcode = bytes[0] & 0x0F;
    p.masked = bytes[1] & 0x80;
    // Values up to 125 are the length itself; 126 and 127 announce a longer field after these two
    // bytes.
    uint64_t len = bytes[1] & 0x7F;
    size_t at = 2;
    p.len_form = 7;
    if (len == 126) {
        if (n < 4) return p;
        // High byte first: a payload of 126 bytes carries 0x00 0x7E here.
        len = static_cast<uint64_t>(bytes[2]) << 8 | bytes[3];
        at = 4;
        p.len_form = 16;
    } else if (len == 127) {
        // The 64-bit form is noted but not read, so size stays 0 and the frame counts as
        // incomplete. The sender under test refuses texts that would need it.
        p.len_form = 64;
        return p;
    }
    // A key of zeros changes nothing under XOR, so one loop serves masked and plain payloads.
    uint8_t key[4] = {0, 0, 0, 0};
    if (p.masked) {
        if (n < at + 4) return p;
        std::memcpy(key, bytes + at, 4);
        at += 4;
    }
    if (n < at + len) return p;
    p.payload.resize(len);
    for (uint64_t i = 0; i < len; i++) p.payload[i] = static_cast<char>(bytes[at + i] ^ key[i & 3]);
    p.size = at + len;
    return p;
}

std::vector<Parsed> parse_all(const std::string& stream) {
    std::vector<Parsed> frames;
    size_t at = 0;
    while (at < stream.size()) {
        Parsed p = parse_frame(reinterpret_cast<const uint8_t*>(stream.data()) + at, stream.size() - at);
        // Without this stop an incomplete frame would loop forever, as `at` would no longer move;
        // the check after the loop then reports the leftover bytes.
        if (p.size == 0) break;
        at += p.size;
        frames.push_back(p);
    }
    EXPECT_EQ(at, stream.size()) << "bytes left over after the last whole frame";
    return frames;
}

TEST(VNetWsFrame, HeaderFormsByLength) {
    // The lengths sit on both sides of each change of form: 125 still fits the two-byte header,
    // 126 needs four bytes, and 65,536 no longer fits 16 bits and is refused.
    struct Case {
        size_t length;
        int unmasked_size;  // -1: refused
        int len_form;
    } cases[] = {
        {0, 2, 7}, {125, 2 + 125, 7}, {126, 4 + 126, 16}, {65535, 4 + 65535, 16}, {65536, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        std::vector<uint8_t> out(c.length + 16);
        const int plain = vnet_ws_frame_text(text.c_str(), 0, out.data(), out.size());
        ASSERT_EQ(plain, c.unmasked_size);
        if (plain < 0) continue;
        // The final-frame bit 0x80 together with opcode 1, text.
        EXPECT_EQ(out[0], 0x81);
        Parsed p = parse_frame(out.data(), static_cast<size_t>(plain));
        EXPECT_EQ(p.len_form, c.len_form);
        EXPECT_FALSE(p.masked);
        EXPECT_EQ(p.payload, text);
        const int masked = vnet_ws_frame_text(text.c_str(), 1, out.data(), out.size());
        // Masking adds just the 4-byte key to the header.
        ASSERT_EQ(masked, plain + 4);
        p = parse_frame(out.data(), static_cast<size_t>(masked));
        EXPECT_TRUE(p.masked);
        EXPECT_EQ(p.payload, text);
        // One byte short of header plus payload is refused.
        EXPECT_EQ(vnet_ws_frame_text(text.c_str(), 1, out.data(), static_cast<size_t>(masked) - 1), -1);
    }
}

TEST(VNetWsFrame, EveryMaskedFrameTakesAFreshKey) {
    const char* text = "{\"op\":\"ping\"}";
    uint8_t a[64], b[64];
    const int n = vnet_ws_frame_text(text, 1, a, sizeof a);
    ASSERT_EQ(vnet_ws_frame_text(text, 1, b, sizeof b), n);
    // For this 13-byte text the header takes bytes 0 and 1, the key bytes 2 to 5, and the payload
    // starts at byte 6.
    EXPECT_NE(std::memcmp(a + 2, b + 2, 4), 0) << "two frames carried the same masking key";
    EXPECT_NE(std::memcmp(a + 6, text, std::strlen(text)), 0) << "the payload went out unmasked";
}

// A non-blocking socket pair whose writer side holds only a few kilobytes.
class WsQueue : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Kept small so that the larger test queues cannot go out in one flush.
        ASSERT_EQ(platform_net_set_option(fds[0], PLATFORM_NET_OPT_SENDBUF, 4096), 0);
        ASSERT_EQ(platform_net_set_nonblocking(fds[0]), 0);
        // The reader must not block either: drain_reader reads until nothing is left, and a
        // blocking read would then hang the test.
        ASSERT_EQ(platform_net_set_nonblocking(fds[1]), 0);
        link = VNetWsLink{fds[0], nullptr};
    }
    void TearDown() override {
        vnet_ws_tx_free(&tx);
        if (fds[0] >= 0) close(fds[0]);
        close(fds[1]);
    }
    // Everything the reader side holds now.
    std::string drain_reader() {
        std::string got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fds[1], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    int fds[2] = {-1, -1};
    VNetWsLink link{};
    VNetWsTx tx{};
};

// The frame takes 60,008 bytes with its header and key, far more than the socket holds, so the
// first flush stops inside it. The unsent rest must survive another message being queued.
TEST_F(WsQueue, AFrameCutByWouldBlockSurvivesTheNextQueueAndArrivesWhole) {
    const std::string big(60000, 'a');
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, big.c_str(), 1), 0);
    const int64_t left = vnet_ws_tx_flush(&tx, &link);
    ASSERT_GT(left, 0) << "the small socket buffer took the whole frame";
    EXPECT_EQ(tx.would_blocks, 1u);
    EXPECT_EQ(tx.mid_frame_blocks, 1u);
    // frame_end marks the end of the last frame written whole, and only bytes before it may be
    // dropped.
    EXPECT_EQ(tx.frame_end, 0u) << "a partly written frame counted as written";
    EXPECT_EQ(static_cast<uint64_t>(left), vnet_ws_tx_pending(&tx));

    // Queueing now must not compact over the half-sent frame.
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, "second", 1), 0);
    EXPECT_EQ(tx.frames_queued, 2u);

    std::string stream;
    // Reader and writer share one thread, so draining and flushing take turns; the limit of 1,000
    // rounds turns a stalled queue into a failure, not a hang.
    for (int i = 0; i < 1000 && vnet_ws_tx_pending(&tx) > 0; i++) {
        stream += drain_reader();
        // A would-block is no error: flush returns the bytes still waiting, and a negative result
        // means failure.
        ASSERT_GE(vnet_ws_tx_flush(&tx, &link), 0);
    }
    stream += drain_reader();
    ASSERT_EQ(vnet_ws_tx_pending(&tx), 0u);
    // Once all is sent, the queue starts again from offset 0.
    EXPECT_EQ(tx.len, 0u);
    EXPECT_EQ(tx.frame_end, 0u);
    const std::vector<Parsed> frames = parse_all(stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, big);
    EXPECT_EQ(frames[1].payload, "second");
    EXPECT_GE(tx.high_water, big.size());
}

TEST_F(WsQueue, WholeFramesAreDroppedFromTheFrontWhenTheNextIsQueued) {
    // Small frames first, so that a block falls after at least one whole frame.
    std::vector<std::string> texts;
    // 40 frames of 1,008 bytes each, with changing letters so that a lost or swapped frame shows
    // in its payload.
    for (int i = 0; i < 40; i++) texts.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
    for (const std::string& t : texts) ASSERT_EQ(vnet_ws_tx_queue_text(&tx, t.c_str(), 1), 0);
    ASSERT_GT(vnet_ws_tx_flush(&tx, &link), 0);
    const uint64_t written_whole = tx.frame_end;
    EXPECT_GT(written_whole, 0u);
    // `sent` may lie inside the next frame, past the last whole one.
    EXPECT_LE(written_whole, tx.sent);
    const uint64_t unsent = vnet_ws_tx_pending(&tx);

    texts.push_back("tail");
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, "tail", 1), 0);
    EXPECT_EQ(tx.frame_end, 0u) << "no compaction before the new frame";
    // "tail" adds 4 bytes of text and 6 of header and key. Dropping the written frames must not
    // change the count of unsent bytes.
    EXPECT_EQ(vnet_ws_tx_pending(&tx), unsent + 4 + 6);

    std::string stream;
    for (int i = 0; i < 1000 && vnet_ws_tx_pending(&tx) > 0; i++) {
        stream += drain_reader();
        ASSERT_GE(vnet_ws_tx_flush(&tx, &link), 0);
    }
    stream += drain_reader();
    const std::vector<Parsed> frames = parse_all(stream);
    ASSERT_EQ(frames.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(frames[i].payload, texts[i]) << "frame " << i;
}

TEST_F(WsQueue, TheCapRefusesWithoutChangingTheQueue) {
    // Each frame takes 4,008 bytes: two make 8,016 and fit, while a third would make 12,024 and
    // pass the cap.
    tx.cap = 10000;
    const std::string text(4000, 'c');
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, text.c_str(), 1), 0);
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, text.c_str(), 1), 0);
    const uint64_t len = tx.len;
    // -2 means the queue is full for now and a later try may succeed; -1, further down, means the
    // message or the arguments can never be queued.
    EXPECT_EQ(vnet_ws_tx_queue_text(&tx, text.c_str(), 1), -2);
    EXPECT_EQ(tx.len, len);
    EXPECT_EQ(tx.frames_queued, 2u);
    // Once the bytes are out, the same message fits again.
    ASSERT_EQ(vnet_ws_tx_flush(&tx, &link), 0);
    EXPECT_EQ(vnet_ws_tx_queue_text(&tx, text.c_str(), 1), 0);

    const std::string too_long(65536, 'x');
    EXPECT_EQ(vnet_ws_tx_queue_text(&tx, too_long.c_str(), 1), -1);
    EXPECT_EQ(vnet_ws_tx_queue_text(nullptr, "x", 1), -1);
    EXPECT_EQ(vnet_ws_tx_queue_text(&tx, nullptr, 1), -1);

    vnet_ws_tx_free(&tx);
    EXPECT_EQ(tx.data, nullptr);
    EXPECT_EQ(tx.frames_queued, 0u);
    EXPECT_EQ(tx.cap, 10000u) << "freeing keeps the cap";
}

TEST_F(WsQueue, APeerThatClosedFailsTheFlush) {
    ASSERT_EQ(vnet_ws_tx_queue_text(&tx, "hello", 1), 0);
    close(fds[1]);
    fds[1] = socket(AF_UNIX, SOCK_STREAM, 0);  // something for TearDown to close
    // Writing to a closed peer raises SIGPIPE, which by default ends the process, so getting -1
    // back also needs that signal kept from doing so.
    EXPECT_EQ(vnet_ws_tx_flush(&tx, &link), -1);
}

TEST(VNetWsWrite, BlockingSendWritesOneWholeFrame) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    for (size_t length : {size_t{5}, size_t{3000}}) {
        const std::string text(length, 'w');
        ASSERT_EQ(vnet_ws_write_text(fds[0], text.c_str(), 1), 0);
        // Room for the largest header, 4 bytes and a 4-byte key. The 5-byte text uses a 2-byte
        // header, so its frame is 11 bytes in a buffer of 13.
        std::string got(length + 8, 0);
        size_t have = 0;
        while (have < length + 8) {
            const ssize_t n = read(fds[1], &got[have], got.size() - have);
            ASSERT_GT(n, 0);
            have += static_cast<size_t>(n);
            // Stops once the bytes so far are one whole frame. This socket blocks, so waiting for
            // the 2 spare bytes of the short case would hang.
            if (parse_frame(reinterpret_cast<const uint8_t*>(got.data()), have).size == have) break;
        }
        const Parsed p = parse_frame(reinterpret_cast<const uint8_t*>(got.data()), have);
        EXPECT_EQ(p.size, have);
        EXPECT_EQ(p.payload, text);
    }
    EXPECT_EQ(vnet_ws_write_text(fds[0], std::string(65536, 'x').c_str(), 1), -1);
    EXPECT_EQ(vnet_ws_write_text(fds[0], nullptr, 1), -1);
    close(fds[1]);
    EXPECT_EQ(vnet_ws_write_text(fds[0], "gone", 1), -1);
    close(fds[0]);
}

TEST(VNetWsAccept, SampleKeyAndLimits) {
    // The 20-byte SHA-1 digest becomes 28 base64 characters, and the terminator makes 29.
    char out[29];
    ASSERT_EQ(vnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(vnet_ws_accept_key("", out), -1);
    EXPECT_EQ(vnet_ws_accept_key(nullptr, out), -1);
    // The key and the 36-character GUID together: 127 characters pass, 128 do not.
    EXPECT_EQ(vnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
    EXPECT_EQ(std::strlen(out), 28u);
    EXPECT_EQ(vnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
}

TEST(VNetSha1, KnownDigests) {
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        uint8_t digest[20];
        vnet_sha1(c.input.data(), c.input.size(), digest);
        char hex[41];
        // Each call writes two digits and a terminator, which the next call overwrites; the last
        // one ends the string at index 40.
        for (int i = 0; i < 20; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.input.size() << " bytes";
    }
}

}  // namespace
