// The peer datagram decoder on arbitrary bytes: as received, and again with the magic and the
// trailer made right so the payload checks are reached. A decoded record must stay within the
// protocol's limits.
#include <cstdint>
#include <cstring>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_record(const VNetMsg& m, int length) {
    check(m.row_count <= VNET_PROTO_MAX_INPUT_ROWS);
    for (int i = 0; i < m.row_count; i++) check(m.rows[i].payload_length <= VNET_ROW_PAYLOAD_MAX);
    check(m.ack_count == 0 || (m.ack_count >= 3 && m.ack_count <= VNET_PROTO_MAX_ACKS));
    check(m.data_length <= VNET_PROTO_MAX_CHUNK);
    check(m.seal_count <= VNET_PROTO_MAX_SEAL_ROWS);
    check(m.text_length <= VNET_PROTO_MAX_MODSET && m.text[m.text_length] == '\0');
    check(length >= 18);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2 * VNET_PROTO_MAX_DATAGRAM) return 0;
    static VNetMsg msg;
    const int length = static_cast<int>(size);
    if (vnet_proto_decode(data, length, VNET_PROTO_MAGIC, &msg) == 0) check_record(msg, length);
    if (size < 8) return 0;

    // Exactly `size` bytes on the heap, so any read past the datagram is caught.
    std::vector<uint8_t> d(data, data + size);
    const uint32_t magic = VNET_PROTO_MAGIC;
    for (int i = 0; i < 4; i++) d[i] = static_cast<uint8_t>(magic >> (8 * i));
    const uint32_t sum = vnet_proto_checksum(d.data(), length - 4);
    for (int i = 0; i < 4; i++) d[size - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    if (vnet_proto_decode(d.data(), length, magic, &msg) != 0) return 0;
    check_record(msg, length);
    if (vnet_proto_is_rb_control(msg.type) && !msg.has_tag) {
        // A tagged copy decodes with the tag.
        std::vector<uint8_t> tagged(d);
        tagged.resize(size + 2);
        const int n = vnet_proto_tag_rb_epoch(tagged.data(), length, length + 2, 0xBEEF);
        check(n == length + 2);
        check(vnet_proto_decode(tagged.data(), n, magic, &msg) == 0 && msg.epoch == 0xBEEF && msg.has_tag);
    }
    return 0;
}
