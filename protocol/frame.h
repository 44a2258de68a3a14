// The two frames spoken with the pack: the status request and the status reply.
//
//   AF FA | id | LEN | cmd | id | payload (LEN-3) | sum | AF A0
//
// LEN counts the bytes after it up to and including the checksum; the checksum is the
// low 8 bits of the sum of the bytes from the first id through the last payload byte.
// Nothing is escaped: receivers find frames by the markers alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/battery_status.h"

namespace vornel {

inline constexpr uint8_t kMarkerLead = 0xAF;
inline constexpr uint8_t kStartTail = 0xFA;
inline constexpr uint8_t kEndTail = 0xA0;
inline constexpr uint16_t FRAME_START = 0xAFFA;
inline constexpr uint16_t FRAME_END = 0xAFA0;

inline constexpr uint8_t CMD_STATUS_REQUEST = 0x01;
inline constexpr uint8_t CMD_STATUS_REPLY = 0x03;

// The first battery ID follows the start marker; the checksum covers it and what follows
// up to the payload's end.
inline constexpr std::size_t kFrameIdOffset = 2;

inline constexpr std::size_t kStatusRequestSize = 11;
inline constexpr std::size_t kRequestChecksumOffset = 8;
inline constexpr uint8_t kStatusRequestLen = 5;
inline constexpr uint8_t kRequestPayload0 = 0x7F;
inline constexpr uint8_t kRequestPayload1 = 0x07;

inline constexpr std::size_t kStatusReplySize = 29;
inline constexpr uint8_t kStatusReplyLen = 23;
inline constexpr std::size_t kReplyWordsOffset = 6;  // voltage; ten words follow
inline constexpr std::size_t kReplyChecksumOffset = 26;

using StatusRequest = std::array<uint8_t, kStatusRequestSize>;
using StatusReply = std::array<uint8_t, kStatusReplySize>;

// Low 8 bits of the unsigned sum of the bytes.
uint8_t Checksum(std::span<const uint8_t> bytes);

StatusRequest BuildStatusRequest(uint8_t batteryId);

// A well-formed reply carrying the given values; what a pack sends.
StatusReply BuildStatusReply(uint8_t batteryId, const BatteryStatus& status);

// Reads a battery ID text the way the ID list's texts are meant: leading blanks skipped,
// an optional sign, an optional "0x", hex digits up to the first other character.
// No digits read as 0; only the low 8 bits of the number are kept ("1FF" is 0xFF,
// "-1" is 0xFF).
uint8_t ParseBatteryId(std::string_view text);

// A battery ID given on a command line: one or two hex digits, optionally after "0x";
// nothing for any other text.
std::optional<uint8_t> ParseBatteryIdByte(std::string_view text);

// One byte as two upper-case hex digits ("7F"): how battery IDs and single frame bytes
// are written everywhere.
std::string HexByte(uint8_t byte);

// A 16-bit word as four upper-case hex digits ("0041"): how the state word is shown by
// every outlet but the window's detail view, which keeps its own short form. The format
// is printf's and Python's alike, so Home Assistant's templates format with it too.
inline constexpr const char* kHexWordFormat = "%04X";
std::string HexWord(uint16_t word);

// Bytes as two upper-case hex digits each, one space apart ("AF FA 60"), for traces.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace vornel
