// The peer datagram protocol: one encoder per message type writing into a caller's buffer, the
// rollback epoch tag, and one checked decoder. Little-endian; an 11-byte header (magic, type,
// session number, sender's wire seat) and a trailer holding the FNV-1a hash of every byte
// before it. No allocation; nothing is read or written outside the given lengths.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_input_history.h"
#include "netplay/vnet/vnet_rings.h"

static constexpr uint32_t VNET_PROTO_MAGIC = 0x564E4554u;
static constexpr int VNET_PROTO_MAX_DATAGRAM = 1200;
static constexpr uint8_t VNET_PROTO_WIRE_VERSION = 2;
static constexpr int VNET_PROTO_HEADER = 11;
static constexpr int VNET_PROTO_MAX_INPUT_ROWS = 21;
static constexpr int VNET_PROTO_MAX_ACKS = 8;
static constexpr int VNET_PROTO_MAX_CHUNK = 1120;
static constexpr int VNET_PROTO_MAX_SEAL_ROWS = 24;
static constexpr int VNET_PROTO_SEAL_ROW_BYTES = 9;
static constexpr int VNET_PROTO_MAX_MODSET = 1023;
static constexpr int VNET_PROTO_MAX_MODSET_ACK = 95;
// The longest reason a BYE carries (see vnet_proto_encode_bye_reason).
static constexpr int VNET_PROTO_MAX_BYE_REASON = 31;

enum VNetMsgType : uint16_t {
    VNET_MSG_HELLO = 1,
    VNET_MSG_READY = 2,
    VNET_MSG_START = 3,
    VNET_MSG_INPUT = 4,
    VNET_MSG_DELAY_SYNC = 5,
    VNET_MSG_INPUT_CONFIRM = 6,
    VNET_MSG_BYE = 7,
    VNET_MSG_STATE_BEGIN = 8,
    VNET_MSG_STATE_CHUNK = 9,
    VNET_MSG_STATE_ACK = 10,
    VNET_MSG_STATE_PROBE = 11,
    VNET_MSG_STATE_PROBE_REPLY = 12,
    VNET_MSG_SIO_MULTI_XFER = 13,
    VNET_MSG_STATE_PROBE_DONE = 14,
    // A learning peer's challenge and its answer: the proof that the sender holds the match key
    // (see vnet_proto_peer_proof). A build without it drops the type as unassigned.
    VNET_MSG_PEER_AUTH = 15,
    VNET_MSG_RB_SYNC = 20,
    VNET_MSG_RB_SEAL_ROWS = 21,
    VNET_MSG_RB_BASELINE = 22,
    VNET_MSG_RB_POST = 23,
    VNET_MSG_RB_FRAME_COMMIT = 24,
    VNET_MSG_RB_RESOLVED = 25,
    VNET_MSG_MODSET = 26,
    VNET_MSG_MODSET_ACK = 27,
};

// A decoded datagram; zeroed before every decode. Fields are grouped by the types that fill them.
struct VNetMsg {
    uint16_t type;
    uint32_t session;
    uint8_t seat;     // sender's wire seat (0 for START and DELAY_SYNC, which carry none)
    uint16_t epoch;   // rollback epoch: INPUT header, INPUT_CONFIRM field or the control tag
    uint8_t has_tag;  // a control message (types 20..25) carried an epoch tag

    // HELLO
    uint8_t seat_count;
    uint8_t delay;  // HELLO committed delay; DELAY_SYNC new delay
    uint8_t wire_version;
    // START
    uint32_t start_tick;
    // INPUT
    uint8_t row_count;
    uint32_t ack_tick;
    VNetInputRow rows[VNET_PROTO_MAX_INPUT_ROWS];  // valid flag clear
    uint8_t ack_count;                             // 0, or 3..8 with the acknowledgement block
    uint32_t acks[VNET_PROTO_MAX_ACKS];
    // DELAY_SYNC change tick, INPUT_CONFIRM tick, RB_FRAME_COMMIT tick, RB_RESOLVED tick
    uint32_t tick;
    // INPUT_CONFIRM, RB_POST, RB_FRAME_COMMIT digest
    uint32_t digest;
    // STATE_BEGIN / CHUNK / ACK / PROBE / PROBE_REPLY / PROBE_DONE
    uint8_t op;
    uint8_t slot;  // also RB_SYNC's slot
    uint32_t transfer_id;
    uint32_t size;      // STATE_BEGIN blob size; probe length
    uint32_t checksum;  // STATE_BEGIN blob checksum; probe checksum
    uint32_t offset;
    uint16_t data_length;
    uint8_t data[VNET_PROTO_MAX_CHUNK];
    uint32_t acked_bytes;
    uint8_t answered_mask;
    uint8_t match;
    // SIO_MULTI_XFER
    uint8_t channel;
    uint32_t value;
    uint16_t word_a16;
    uint16_t word_b16;
    // RB_SYNC
    uint32_t rb_epoch;  // also RB_SEAL_ROWS, RB_BASELINE, RB_POST
    uint32_t word_a;
    uint32_t word_b;
    uint32_t word_c;
    uint8_t kind;
    uint8_t flags;
    // RB_SEAL_ROWS
    uint8_t owner_seat;
    uint16_t seal_count;
    uint32_t load_tick;    // also RB_BASELINE
    uint32_t target_tick;  // also RB_POST
    uint32_t first_row;
    VNetInputFrame seal_rows[VNET_PROTO_MAX_SEAL_ROWS];  // tick 0: the wire carries none
    // RB_BASELINE
    uint32_t master_digest;
    uint32_t part_digest[3];
    // RB_POST
    uint32_t extra;
    uint8_t flag;  // RB_POST flag; MODSET_ACK accepted flag
    // PEER_AUTH (kind: 0 challenge, 1 proof)
    uint64_t auth_nonce;
    uint32_t auth_address;  // the address and port the challenger saw the datagrams come from
    uint16_t auth_port;
    uint64_t auth_proof;  // 0 in a challenge
    // MODSET, MODSET_ACK, BYE (the reason; 0 without one)
    uint16_t text_length;
    char text[VNET_PROTO_MAX_MODSET + 1];
};

// ---- vnet_protocol.cpp ------------------------------------------------------------------
uint32_t vnet_proto_checksum(const void* bytes, int length);
int vnet_proto_is_rb_control(int type);
// Writes the epoch where the trailer stood and a fresh trailer after it: the new length, or -1
// for a length of 13 or less or a capacity below length + 2.
int vnet_proto_tag_rb_epoch(uint8_t* buffer, int length, int capacity, uint16_t epoch);

// Every encoder returns the bytes written or -1 (buffer too small, argument out of range).
int vnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint8_t seat_count, uint8_t delay);
int vnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat);
int vnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat);
// BYE with the reason the sender ends the match for: 12-13 its length, 14.. its bytes (at most
// VNET_PROTO_MAX_BYE_REASON, -1 for a longer one). Without one (null or empty) the datagram is
// the plain 18-byte BYE. A decoder that predates the reason reads the longer BYE as a plain one:
// it checks the trailer over the whole length and reads nothing of a BYE past byte 10. A BYE
// whose reason length does not fit its datagram, or is over the limit, decodes as one without a
// reason.
int vnet_proto_encode_bye_reason(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 const char* reason);
int vnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick);
int vnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint16_t epoch, uint32_t ack_tick, const VNetInputRow* rows, int row_count);
int vnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint16_t epoch, uint32_t ack_tick, const VNetInputRow* rows, int row_count,
                                 const uint32_t* acks, int ack_count);
int vnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t change_tick);
int vnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int vnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t op, uint8_t slot, uint32_t transfer_id, uint32_t size,
                                  uint32_t checksum);
int vnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void* data, int data_length);
int vnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint32_t transfer_id, uint32_t acked_bytes);
int vnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum);
int vnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum,
                                     uint8_t answered_mask);
int vnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                        uint8_t op, uint8_t slot, int match, uint32_t length,
                                        uint32_t checksum);
int vnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                       uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum);
int vnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t channel, uint32_t value, uint16_t word_a, uint16_t word_b);
int vnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch, uint32_t word_a, uint32_t word_b, uint32_t word_c, uint8_t slot,
                              uint8_t kind, uint8_t flags);
int vnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                   uint32_t epoch, uint32_t load_tick, uint32_t target_tick,
                                   uint8_t owner_seat, uint32_t first_row, const VNetInputFrame* rows,
                                   int count);
int vnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t epoch, uint32_t load_tick, uint32_t master_digest, uint32_t part0,
                                  uint32_t part1, uint32_t part2);
int vnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t extra,
                              int flag);
int vnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                      uint32_t tick, uint32_t digest);
int vnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t resolved_through);
int vnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                             const char* text);
int vnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 int accepted, const char* text);

// PEER_AUTH: 10 seat; 11 kind (0 challenge, 1 proof); 12-13 zero; 14-21 u64 nonce; 22-25 u32 the
// IPv4 address and 26-27 u16 the port the challenger saw; 28-35 u64 proof; 40 bytes.
static constexpr uint8_t VNET_PEER_AUTH_CHALLENGE = 0;
static constexpr uint8_t VNET_PEER_AUTH_PROOF = 1;
int vnet_proto_encode_peer_auth(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint8_t kind, uint64_t nonce, uint32_t address, uint16_t port,
                                uint64_t proof);
// The proof a peer holding the 64-bit match key gives for a challenge: the first eight bytes of
// HMAC-SHA-256 under the key, of the magic, session number, seat, nonce and the address and port
// the challenger saw (0 if the hash cannot be made), so an answer proves the key, is bound to that challenge
// and to that source, and cannot be replayed from anywhere else.
uint64_t vnet_proto_peer_proof(uint64_t key, uint32_t magic, uint32_t session, uint8_t seat, uint64_t nonce,
                               uint32_t address, uint16_t port);
// The key of one guest seat under a match key: the first eight bytes of HMAC-SHA-256 under the
// match key, of the seat and a domain word (0 for a match key of 0, or if the hash cannot be
// made). A host hands each guest its seat's key alone; the key proves that seat and no other,
// while the match key proves any.
uint64_t vnet_proto_seat_key(uint64_t match_key, uint8_t seat);

// 0 and the filled record, or -1. A refused datagram leaves the zeroed record with only the
// type and session number (when the magic matched and they were present).
int vnet_proto_decode(const uint8_t* datagram, int length, uint32_t expected_magic, VNetMsg* out);
