// Guards the ICE blob channel on real loopback agents against blobs that arrive cut, changed or
// never (lost chunks, a lost final acknowledgement), queues that grow or stall, hostile peers
// that make the receiver allocate what they announce, write past a buffer or fail it silently,
// and a blob read before the receiver could set its limit from the one before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "mods/mod_archive.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_state.h"
#include "netplay/vnet/vnet_ice_xfer.h"
#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr int CONNECT_MS = PELLORY_TEST_PATIENCE_MS;

void collect(const VNetIceSignal* signal, void* user) {
    static_cast<std::vector<VNetIceSignal>*>(user)->push_back(*signal);
}

struct Channel {
    VNetIceXfer* x = nullptr;
    std::vector<VNetIceSignal> out;
    size_t delivered = 0;
    explicit Channel(bool offer) {
        VNetIceConfig c = vnet_test_ice_config();
        c.gather_early = offer ? 1 : 0;
        EXPECT_EQ(vnet_ice_xfer_open(&x, &c, collect, &out), 0);
    }
    ~Channel() { vnet_ice_xfer_close(&x); }
    std::string failure() const {
        char text[128];
        return vnet_ice_xfer_failed(x, text, sizeof text) ? text : "";
    }
};

// One wire message as the filter or a raw peer sees it.
struct Wire {
    int kind = 0;
    uint32_t id = 0;
    int64_t total = 0;
    uint64_t offset = 0;  // DATA's offset, ACK's value
    int length = 0;
    uint64_t at_ms = 0;
};

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void put(std::string* s, uint64_t v, int n) {
    for (int i = 0; i < n; i++) s->push_back(static_cast<char>(v >> (8 * i)));
}

bool decode(const void* bytes, int n, Wire* w) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (n < 8 || std::memcmp(p, "VNETXF1", 7) != 0) return false;
    w->kind = p[7];
    if (w->kind == 1 && n >= 30) {
        w->id = static_cast<uint32_t>(le(p + 8, 4));
        w->total = static_cast<int64_t>(le(p + 12, 8));
        w->offset = le(p + 20, 8);
        w->length = static_cast<int>(le(p + 28, 2));
    } else if (w->kind == 2 && n >= 20) {
        w->id = static_cast<uint32_t>(le(p + 8, 4));
        w->offset = le(p + 12, 8);
    } else if (w->kind == 3 && n >= 9) {
        w->length = p[8];
    }
    return true;
}

std::string data_msg(uint32_t id, int64_t total, uint64_t offset, const std::string& bytes,
                     int claimed = -1) {
    std::string m = "VNETXF1";
    m.push_back(1);
    put(&m, id, 4);
    put(&m, static_cast<uint64_t>(total), 8);
    put(&m, offset, 8);
    put(&m, static_cast<uint64_t>(claimed < 0 ? static_cast<int>(bytes.size()) : claimed), 2);
    return m + bytes;
}

std::string ack_msg(uint32_t id, uint64_t value) {
    std::string m = "VNETXF1";
    m.push_back(2);
    put(&m, id, 4);
    put(&m, value, 8);
    return m;
}

std::string fail_msg(int length_byte, const std::string& text) {
    std::string m = "VNETXF1";
    m.push_back(3);
    m.push_back(static_cast<char>(length_byte));
    return m + text;
}

// Records every transfer datagram any agent receives and drops those it is told to, once each.
struct Tap {
    std::mutex lock;
    std::vector<Wire> seen;
    std::vector<Wire> drop;  // kind and offset (ACK: value) to lose once
    static int filter(const void* bytes, int n, void* user) {
        auto* t = static_cast<Tap*>(user);
        Wire w;
        if (!decode(bytes, n, &w)) return 1;
        w.at_ms = vnet_os_monotonic_ms();
        std::lock_guard<std::mutex> g(t->lock);
        for (size_t i = 0; i < t->drop.size(); i++)
            if (t->drop[i].kind == w.kind && t->drop[i].offset == w.offset) {
                t->drop.erase(t->drop.begin() + static_cast<long>(i));
                return 0;
            }
        t->seen.push_back(w);
        return 1;
    }
    std::vector<Wire> of(int kind) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Wire> r;
        for (const Wire& w : seen)
            if (w.kind == kind) r.push_back(w);
        return r;
    }
};

class IceXfer : public testing::Test {
   protected:
    void TearDown() override {
        vnet_ice_agent_set_recv_filter(nullptr, nullptr);
        vnet_os_set_table(nullptr);
    }
    void tap() { vnet_ice_agent_set_recv_filter(Tap::filter, &taps); }
    Tap taps;
};

template <typename Push>
void carry(std::vector<VNetIceSignal>& out, size_t& delivered, Push push) {
    while (delivered < out.size()) {
        const VNetIceSignal s = vnet_test_as_remote(out[delivered++]);
        push(&s);
    }
}

// Pumps two channels and carries their signals until `done` or the time is over.
template <typename Done>
bool run(Channel& a, Channel& b, Done done, int timeout_ms = CONNECT_MS) {
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        vnet_ice_xfer_pump(a.x);
        vnet_ice_xfer_pump(b.x);
        carry(a.out, a.delivered, [&](const VNetIceSignal* s) { vnet_ice_xfer_push_signal(b.x, s); });
        carry(b.out, b.delivered, [&](const VNetIceSignal* s) { vnet_ice_xfer_push_signal(a.x, s); });
        if (done()) return true;
        if (vnet_os_monotonic_ms() >= end) return false;
        vnet_os_sleep_micros(1000);
    }
}

bool linked(uint32_t state) {
    return state == VNET_ICE_STATE_CONNECTED || state == VNET_ICE_STATE_COMPLETED;
}

bool connect(Channel& a, Channel& b) {
    return run(a, b, [&] { return linked(vnet_ice_xfer_state(a.x)) && linked(vnet_ice_xfer_state(b.x)); });
}

void* blob_of(const std::string& bytes) {
    void* p = std::malloc(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) >> 3);
    return s;
}

std::string take(Channel& c) {
    void* data = nullptr;
    size_t size = 0;
    if (!vnet_ice_xfer_take_blob(c.x, &data, &size)) return "<none>";
    std::string s(static_cast<const char*>(data), size);
    std::free(data);
    return s;
}

TEST_F(IceXfer, BlobCrossesInChunksWithCumulativeAcks) {
    tap();
    Channel sender(true), receiver(false);
    ASSERT_TRUE(connect(sender, receiver));
    char path[16];
    vnet_ice_xfer_path(sender.x, path, sizeof path);
    EXPECT_STREQ(path, "host");
    EXPECT_EQ(vnet_ice_xfer_progress(sender.x), -1);
    const std::string blob = pattern(2500, 1);
    ASSERT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob_of(blob), blob.size()), 0);
    EXPECT_FALSE(vnet_ice_xfer_send_idle(sender.x));
    EXPECT_EQ(vnet_ice_xfer_progress(sender.x), 0);
    ASSERT_TRUE(run(sender, receiver, [&] { return vnet_ice_xfer_send_idle(sender.x); }));
    EXPECT_EQ(vnet_ice_xfer_progress(receiver.x), 0) << "a completed blob waits";
    EXPECT_EQ(vnet_ice_xfer_progress(sender.x), -1);
    EXPECT_EQ(take(receiver), blob);
    EXPECT_EQ(take(receiver), "<none>");
    EXPECT_EQ(vnet_ice_xfer_progress(receiver.x), -1);

    const std::vector<Wire> data = taps.of(1), acks = taps.of(2);
    ASSERT_EQ(data.size(), 3u);
    const uint64_t offsets[] = {0, 1024, 2048};
    const int lengths[] = {1024, 1024, 452};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(data[i].offset, offsets[i]);
        EXPECT_EQ(data[i].length, lengths[i]);
        EXPECT_EQ(data[i].total, 2500);
        EXPECT_EQ(data[i].id, 1u);
    }
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].offset, 1024u);
    EXPECT_EQ(acks[1].offset, 2048u);
    EXPECT_EQ(acks[2].offset, 2500u);
    EXPECT_EQ(receiver.failure(), "");
    EXPECT_EQ(sender.failure(), "");
}

// The second chunk is lost: the third is answered with the last ACK again, and 200 ms after its
// last send the sender goes back to the acknowledged offset.
TEST_F(IceXfer, LostChunkIsSentAgainAfterTheGoBackDelay) {
    tap();
    taps.drop.push_back(Wire{1, 0, 0, 1024});
    Channel sender(true), receiver(false);
    ASSERT_TRUE(connect(sender, receiver));
    const std::string blob = pattern(2500, 2);
    ASSERT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob_of(blob), blob.size()), 0);
    ASSERT_TRUE(run(sender, receiver, [&] { return vnet_ice_xfer_send_idle(sender.x); }));
    EXPECT_EQ(take(receiver), blob);

    std::vector<uint64_t> acked;
    for (const Wire& w : taps.of(2)) acked.push_back(w.offset);
    EXPECT_EQ(acked, (std::vector<uint64_t>{1024, 1024, 2048, 2500}));
    const std::vector<Wire> data = taps.of(1);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[1].offset, 2048u);
    EXPECT_EQ(data[2].offset, 1024u) << "back to the acknowledged offset";
    EXPECT_EQ(data[3].offset, 2048u);
    EXPECT_GE(data[2].at_ms - data[1].at_ms, 190u);
}

// The final ACK is lost after the receiver completed the blob: the sender's repeat is answered
// with that ACK again and no second, empty-handed blob starts.
TEST_F(IceXfer, LostFinalAckDoesNotStallTheSender) {
    tap();
    taps.drop.push_back(Wire{2, 0, 0, 2500});
    Channel sender(true), receiver(false);
    ASSERT_TRUE(connect(sender, receiver));
    const std::string blob = pattern(2500, 3);
    ASSERT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob_of(blob), blob.size()), 0);
    ASSERT_TRUE(run(
        sender, receiver, [&] { return vnet_ice_xfer_send_idle(sender.x); }, 3000));
    EXPECT_EQ(take(receiver), blob);
    EXPECT_EQ(take(receiver), "<none>");
    EXPECT_EQ(vnet_ice_xfer_progress(receiver.x), -1) << "nothing half received";
    const std::vector<Wire> acks = taps.of(2);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back().offset, 2500u);
}

TEST_F(IceXfer, QueueAndCompletedListsKeepTheirLimits) {
    Channel sender(true), receiver(false);
    // Seventeen blobs: the last is refused (and freed: the leak checker would see it).
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob_of(pattern(300 + i, i)), 300 + i), 0) << i;
    EXPECT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob_of("x"), 1), -1);
    // An empty blob would never be sent and would block the queue for good.
    Channel other(true);
    EXPECT_EQ(vnet_ice_xfer_queue_blob(other.x, std::malloc(1), 0), -1);
    EXPECT_EQ(vnet_ice_xfer_queue_blob(other.x, nullptr, 5), -1);
    EXPECT_TRUE(vnet_ice_xfer_send_idle(other.x));
    EXPECT_EQ(vnet_ice_xfer_queue_blob(nullptr, blob_of("x"), 1), -1);

    // Sixteen blobs cross; four wait untaken, the rest are dropped as they complete.
    ASSERT_TRUE(connect(sender, receiver));
    ASSERT_TRUE(run(sender, receiver, [&] { return vnet_ice_xfer_send_idle(sender.x); }));
    for (int i = 0; i < 4; i++) EXPECT_EQ(take(receiver), pattern(300 + i, i)) << i;
    EXPECT_EQ(take(receiver), "<none>");

    // A failed channel refuses new blobs.
    vnet_ice_xfer_fail(other.x, nullptr);
    EXPECT_EQ(other.failure(), "transfer failed");
    EXPECT_EQ(vnet_ice_xfer_queue_blob(other.x, blob_of("x"), 1), -1);
    EXPECT_EQ(vnet_ice_xfer_progress(other.x), -2);
}

std::atomic<uint64_t> s_ahead_ms{0};

uint64_t ahead_clock_ns(void*) {
    return vnet_os_system_table()->monotonic_ns(nullptr) + s_ahead_ms.load() * 1000000ull;
}

TEST_F(IceXfer, ConnectThatNeverCompletesTimesOutAfter25Seconds) {
    VNetOsTable t = *vnet_os_system_table();
    t.monotonic_ns = ahead_clock_ns;
    vnet_os_set_table(&t);
    s_ahead_ms = 0;
    Channel lonely(true);
    vnet_ice_xfer_pump(lonely.x);
    s_ahead_ms = 24900;
    vnet_ice_xfer_pump(lonely.x);
    EXPECT_EQ(lonely.failure(), "");
    EXPECT_EQ(vnet_ice_xfer_progress(lonely.x), -1);
    s_ahead_ms = 25100;
    vnet_ice_xfer_pump(lonely.x);
    EXPECT_EQ(lonely.failure(), "ICE connect timed out");
    EXPECT_EQ(vnet_ice_xfer_progress(lonely.x), -2);
    vnet_ice_xfer_fail(lonely.x, "later text");
    EXPECT_EQ(lonely.failure(), "ICE connect timed out") << "the first failure stays";
    s_ahead_ms = 0;
}

// A bare agent speaks to one channel: it writes the datagrams and reads what comes back.
class IceXferRawPeer : public IceXfer {
   protected:
    void SetUp() override {
        VNetIceConfig c = vnet_test_ice_config();
        c.gather_early = 1;
        peer = new VNetTestIcePeer(c);
        ASSERT_EQ(vnet_ice_agent_start_gathering(peer->agent), 0);
        ASSERT_TRUE(pump_until([&] {
            return linked(vnet_ice_xfer_state(chan.x)) && linked(vnet_ice_agent_state(peer->agent));
        }));
    }
    void TearDown() override {
        delete peer;
        IceXfer::TearDown();
    }
    template <typename Done>
    bool pump_until(Done done, int timeout_ms = CONNECT_MS) {
        const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
        for (;;) {
            vnet_ice_xfer_pump(chan.x);
            vnet_ice_agent_poll(peer->agent);
            carry(chan.out, chan.delivered,
                  [&](const VNetIceSignal* s) { vnet_ice_agent_push_signal(peer->agent, s); });
            carry(peer->out, peer->delivered,
                  [&](const VNetIceSignal* s) { vnet_ice_xfer_push_signal(chan.x, s); });
            if (done()) return true;
            if (vnet_os_monotonic_ms() >= end) return false;
            vnet_os_sleep_micros(1000);
        }
    }
    // Sends `m`, then pumps the channel for a while and returns what it sent back.
    std::vector<Wire> exchange(const std::string& m, int ms = 150) {
        if (!m.empty()) {
            EXPECT_EQ(vnet_ice_agent_send(peer->agent, m.data(), static_cast<int>(m.size())),
                      static_cast<int>(m.size()));
        }
        std::vector<Wire> got;
        const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(ms);
        while (vnet_os_monotonic_ms() < end) {
            vnet_ice_xfer_pump(chan.x);
            uint8_t buf[2048];
            int n = 0;
            Wire w;
            while (vnet_ice_agent_recv(peer->agent, buf, sizeof buf, &n) == 0)
                if (decode(buf, n, &w)) got.push_back(w);
            vnet_os_sleep_micros(1000);
        }
        return got;
    }
    Channel chan{false};
    VNetTestIcePeer* peer = nullptr;
};

std::string acks_text(const std::vector<Wire>& got) {
    std::string s;
    for (const Wire& w : got)
        s += (w.kind == 2 ? "A" + std::to_string(w.offset) : "K" + std::to_string(w.kind)) + " ";
    return s;
}

TEST_F(IceXferRawPeer, ReceiverAnswersBadChunksWithoutStoringThem) {
    const std::string a = pattern(1024, 4), b = pattern(1024, 5), c = pattern(452, 6);
    struct Step {
        std::string m;
        const char* acks;  // what comes back
        int progress;      // the receiver's afterwards
    } steps[] = {
        {data_msg(9, 2500, 0, a), "A1024 ", 40},
        {data_msg(9, 2500, 2048, c), "A1024 ", 40},                 // ahead of what arrived: not stored
        {data_msg(9, 2500, 0, a), "A1024 ", 40},                    // behind: not stored again
        {data_msg(9, 2500, 1024, b + "x", 1025), "", 40},           // longer than a chunk: ignored
        {data_msg(9, 2500, 1024, b.substr(0, 100), 1000), "", 40},  // length past the datagram
        {data_msg(9, 999999, 1024, b), "A2048 ", 81},  // another total for the same id changes nothing
        {data_msg(9, 2500, 2048, c), "A2500 ", 0},
        {data_msg(9, 2500, 2048, c), "A2500 ", 0},  // a repeat after completion: the last ACK again
    };
    for (const Step& s : steps) {
        const std::vector<Wire> got = exchange(s.m);
        EXPECT_EQ(acks_text(got), s.acks) << acks_text(got);
        EXPECT_EQ(vnet_ice_xfer_progress(chan.x), s.progress);
    }
    EXPECT_EQ(take(chan), a + b + c);
    EXPECT_EQ(take(chan), "<none>");

    // A new id drops the partial blob: one incoming buffer at a time.
    exchange(data_msg(20, 3000, 0, a));
    exchange(data_msg(21, 2000, 0, b));
    EXPECT_EQ(vnet_ice_xfer_progress(chan.x), 51);
    exchange(data_msg(21, 2000, 1024, b.substr(0, 976)));
    EXPECT_EQ(take(chan), b + b.substr(0, 976));
    EXPECT_EQ(take(chan), "<none>");
    // An empty blob is complete at once.
    EXPECT_EQ(acks_text(exchange(data_msg(22, 0, 0, ""))), "A0 ");
    EXPECT_EQ(take(chan), "");
    EXPECT_EQ(chan.failure(), "");
}

TEST_F(IceXferRawPeer, SenderFollowsOnlyAcksThatMoveForward) {
    const std::string blob = pattern(2500, 7);
    ASSERT_EQ(vnet_ice_xfer_queue_blob(chan.x, blob_of(blob), blob.size()), 0);
    std::vector<Wire> got = exchange("");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].offset, 0u);
    EXPECT_EQ(got[2].offset, 2048u);
    exchange(ack_msg(1, 2048));
    EXPECT_EQ(vnet_ice_xfer_progress(chan.x), 81);
    exchange(ack_msg(1, 1024));
    EXPECT_EQ(vnet_ice_xfer_progress(chan.x), 81) << "going back is ignored";
    exchange(ack_msg(2, 2500));
    EXPECT_FALSE(vnet_ice_xfer_send_idle(chan.x)) << "another blob's ACK";
    exchange(ack_msg(1, 1u << 30));
    EXPECT_TRUE(vnet_ice_xfer_send_idle(chan.x));
    EXPECT_EQ(vnet_ice_xfer_progress(chan.x), -1);
    EXPECT_EQ(chan.failure(), "");
}

TEST_F(IceXferRawPeer, HostileDatagramsFailTheChannelWithTheirText) {
    struct Case {
        std::string m;
        const char* text;
        bool told;  // the peer gets a FAIL with the text
    } cases[] = {
        {data_msg(1, int64_t{1} << 40, 0, "abc"), "package too large", true},
        {data_msg(1, VNET_ICE_XFER_MAX_TOTAL + 1, 0, "abc"), "package too large", true},
        {data_msg(1, -1, 0, "abc"), "package too large", true},
        {data_msg(1, 2, 0, "abc"), "chunk overrun", true},
        {fail_msg(0, ""), "peer failed", false},
        {fail_msg(12, "too short"), "peer failed", false},
        {fail_msg(11, "disk full!!"), "disk full!!", false},
        {fail_msg(200, std::string(200, 'w')), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "long text");
        if (&c != &cases[0]) {
            delete peer;
            peer = nullptr;
            vnet_ice_xfer_close(&chan.x);
            chan.out.clear();
            chan.delivered = 0;
            VNetIceConfig cfg = vnet_test_ice_config();
            ASSERT_EQ(vnet_ice_xfer_open(&chan.x, &cfg, collect, &chan.out), 0);
            SetUp();
        }
        const std::vector<Wire> got = exchange(c.m);
        const std::string expected = c.text ? c.text : std::string(80, 'w');
        EXPECT_EQ(chan.failure(), expected);
        EXPECT_EQ(vnet_ice_xfer_progress(chan.x), -2);
        const bool told =
            !got.empty() && got.back().kind == 3 && got.back().length == static_cast<int>(expected.size());
        EXPECT_EQ(told, c.told) << acks_text(got);
        EXPECT_EQ(take(chan), "<none>");
    }
}

TEST_F(IceXferRawPeer, TotalAtTheLimitIsAccepted) {
    exchange(data_msg(3, VNET_ICE_XFER_MAX_TOTAL, 0, "abcd"));
    EXPECT_EQ(chan.failure(), "");
    EXPECT_EQ(vnet_ice_xfer_progress(chan.x), 0);
}

// A receiver told how much is coming takes nothing larger from then on: a new blob over the
// limit fails the channel (and the peer hears it), one being received when the limit comes fails
// it at once, and the blob completed before is still answered when it is repeated.
TEST_F(IceXferRawPeer, AnIncomingLimitRefusesLargerBlobs) {
    const std::string done = pattern(200, 8), part = pattern(1024, 9);
    EXPECT_EQ(acks_text(exchange(data_msg(5, 200, 0, done))), "A200 ");
    EXPECT_EQ(take(chan), done);
    vnet_ice_xfer_limit_incoming(chan.x, 100, "more than announced");
    EXPECT_EQ(acks_text(exchange(data_msg(5, 200, 0, done))), "A200 ") << "the completed blob again";
    EXPECT_EQ(acks_text(exchange(data_msg(6, 100, 0, done.substr(0, 100)))), "A100 ");
    EXPECT_EQ(take(chan), done.substr(0, 100));
    vnet_ice_xfer_limit_incoming(chan.x, 5000, nullptr);
    EXPECT_EQ(acks_text(exchange(data_msg(8, 3000, 0, part))), "A1024 ");
    EXPECT_EQ(chan.failure(), "");
    vnet_ice_xfer_limit_incoming(chan.x, 2000, "more than announced");
    EXPECT_EQ(chan.failure(), "more than announced");
    const std::vector<Wire> got = exchange("");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, 3);
    EXPECT_EQ(take(chan), "<none>");
}

// A receiver that limits the first blob to a header reads the header before the next blob's
// first chunk is looked at, however close behind it that chunk arrived: the limit of the next
// follows from what the header said, never from the header's own limit.
TEST_F(IceXferRawPeer, AStepCompletesOneBlobSoTheNextOneGetsItsOwnLimit) {
    const std::string head = pattern(80, 3), part = pattern(1024, 4);
    tap();
    vnet_ice_xfer_limit_incoming(chan.x, 100, "more than a header");
    // The header whole, the package's first chunk, and an ACK the channel passes over: sent in
    // this order on one socket, so once the ACK is in, both chunks wait for the channel.
    for (const std::string& m : {data_msg(1, 80, 0, head), data_msg(2, 3000, 0, part), ack_msg(9, 0)})
        ASSERT_EQ(vnet_ice_agent_send(peer->agent, m.data(), static_cast<int>(m.size())),
                  static_cast<int>(m.size()));
    ASSERT_TRUE(pellory_test_wait_until([&] { return !taps.of(2).empty(); }));
    vnet_ice_xfer_pump(chan.x);
    EXPECT_EQ(chan.failure(), "");
    EXPECT_EQ(take(chan), head);
    vnet_ice_xfer_limit_incoming(chan.x, 3000, "more than announced");
    ASSERT_TRUE(pump_until([&] { return vnet_ice_xfer_progress(chan.x) == 34 || !chan.failure().empty(); }));
    EXPECT_EQ(chan.failure(), "");
}

TEST_F(IceXferRawPeer, ANewBlobOverTheLimitFailsTheChannel) {
    vnet_ice_xfer_limit_incoming(chan.x, 100, nullptr);
    const std::vector<Wire> got = exchange(data_msg(1, 101, 0, "abc"));
    EXPECT_EQ(chan.failure(), "blob too large");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, 3);
    EXPECT_EQ(take(chan), "<none>");
}

// A mod package travels from one mods root to another: exported by the host's runtime, carried
// over the channel with one chunk lost on the way, installed on the guest's runtime only after
// its digest checks out, and named there by the same digest.
class IceXferPackage : public IceXfer {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("xfer-package"); }
    void TearDown() override {
        IceXfer::TearDown();
        Pellory::state() = Pellory::Runtime{};
    }
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::filesystem::path m_dir;
};

TEST_F(IceXferPackage, AnExportedPackageIsInstalledOnTheOtherSideUnderItsDigest) {
    const std::string sha(64, 'c');
    const std::filesystem::path host = m_dir / "host", guest = m_dir / "guest";
    const std::filesystem::path folder = host / "packages" / "demo.pack" / "1.0";
    write(folder / "manifest.toml",
          "format_version = 1\nid = \"demo.pack\"\nversion = \"1.0\"\nname = \"Demo\"\n"
          "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
              sha + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n");
    write(folder / "data" / "table.bin", pattern(4000, 3));
    ASSERT_EQ(snes_mod_runtime_initialize_c(host.string().c_str(), "game", sha.c_str()), 1);
    uint8_t* blob = nullptr;
    int size = 0;
    char digest[65], error[160];
    ASSERT_EQ(snes_mod_runtime_export_package_c("demo.pack", "1.0", &blob, &size, digest, sizeof digest,
                                                error, sizeof error),
              1)
        << error;
    ASSERT_GT(size, 2048);  // several chunks

    tap();
    Wire lost;
    lost.kind = 1;
    lost.offset = 1024;
    taps.drop.push_back(lost);
    Channel sender(true), receiver(false);
    ASSERT_TRUE(connect(sender, receiver));
    ASSERT_EQ(vnet_ice_xfer_queue_blob(sender.x, blob, static_cast<size_t>(size)),
              0);  // the channel owns it now
    void* data = nullptr;
    size_t received = 0;
    ASSERT_TRUE(run(sender, receiver, [&] { return vnet_ice_xfer_take_blob(receiver.x, &data, &received); }));
    EXPECT_TRUE(taps.drop.empty()) << "the chunk was not lost";

    // The guest's runtime on its own mods root.
    ASSERT_EQ(snes_mod_runtime_initialize_c(guest.string().c_str(), "game", sha.c_str()), 1);
    char id[96], version[32];
    const int installed =
        snes_mod_runtime_install_blob_c(static_cast<const uint8_t*>(data), received, digest, "demo.pack",
                                        "1.0", id, sizeof id, version, sizeof version, error, sizeof error);
    std::free(data);
    ASSERT_EQ(installed, 1) << error;
    EXPECT_STREQ(id, "demo.pack");
    EXPECT_STREQ(version, "1.0");
    char guest_digest[65];
    ASSERT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0", guest_digest, sizeof guest_digest), 1);
    EXPECT_STREQ(guest_digest, digest);
    std::ifstream copied(guest / "packages" / "demo.pack" / "1.0" / "data" / "table.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), pattern(4000, 3));

    // A blob changed on the way is refused and installs nothing.
    std::string changed = pattern(100, 1);
    EXPECT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(changed.data()),
                                              changed.size(), digest, "demo.pack", "1.0", nullptr, 0, nullptr,
                                              0, error, sizeof error),
              0);
    EXPECT_NE(std::string(error).find("digest mismatch"), std::string::npos) << error;
}

}  // namespace
