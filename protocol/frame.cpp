/*
 * Builds the request and reply frames as fixed-size arrays, and turns bytes and words into hex
 * text and ID text back into a byte. Both builders write the bytes that precede the checksum first
 * and sum them afterwards, since the sum covers the payload. ParseBatteryIdByte judges only the
 * shape of a text and leaves the conversion to ParseBatteryId, which takes any text. Nothing is
 * kept between calls.
 */
#include "protocol/frame.h"

#include <cctype>
#include <cstdio>

namespace vornel {

uint8_t Checksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

StatusRequest BuildStatusRequest(uint8_t batteryId) {
  StatusRequest frame = {kMarkerLead,
                         kStartTail,
                         batteryId,
                         kStatusRequestLen,
                         CMD_STATUS_REQUEST,
                         batteryId,
                         kRequestPayload0,
                         kRequestPayload1,
                         0,
                         kMarkerLead,
                         kEndTail};
  // Offsets 2 to 7 are summed; the checksum's own slot at 8 is left out. For ID 0x60 that is
  // 60+05+01+60+7F+07 = 0x14C, stored as 0x4C.
  frame[kRequestChecksumOffset] =
      Checksum(std::span(frame).subspan(kFrameIdOffset, kRequestChecksumOffset - kFrameIdOffset));
  return frame;
}

namespace {

void PutWord(StatusReply& frame, std::size_t offset, uint16_t word) {
  frame[offset] = static_cast<uint8_t>(word >> 8);
  frame[offset + 1] = static_cast<uint8_t>(word & 0xFF);
}

}  // namespace

StatusReply BuildStatusReply(uint8_t batteryId, const BatteryStatus& s) {
  StatusReply frame{};
  frame[0] = kMarkerLead;
  frame[1] = kStartTail;
  frame[2] = batteryId;
  frame[3] = kStatusReplyLen;
  frame[4] = CMD_STATUS_REPLY;
  frame[5] = batteryId;
  // The order is the wire order that CheckStatusReply reads back by index, so a swap here puts
  // values in the wrong fields. The casts keep the two's complement bits: a current of -105
  // travels as 0xFF97.
  const uint16_t words[] = {s.voltage,
                            static_cast<uint16_t>(s.current),
                            s.soc,
                            s.stateWord,
                            s.chargeMinutes,
                            s.dischargeMinutes,
                            static_cast<uint16_t>(s.temperature),
                            s.soh,
                            s.remainCapacity,
                            s.remainEnergy};
  std::size_t offset = kReplyWordsOffset;
  // Ten words of two bytes from offset 6 end at 25, right before the checksum at 26.
  for (uint16_t word : words) {
    PutWord(frame, offset, word);
    offset += 2;
  }
  frame[kReplyChecksumOffset] =
      Checksum(std::span(frame).subspan(kFrameIdOffset, kReplyChecksumOffset - kFrameIdOffset));
  frame[kReplyChecksumOffset + 1] = kMarkerLead;
  frame[kReplyChecksumOffset + 2] = kEndTail;
  return frame;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint8_t ParseBatteryId(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the "0" is the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  // Unsigned arithmetic wraps, which keeps exactly the low bits of the whole number.
  unsigned value = 0;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16U + static_cast<unsigned>(HexDigit(text[i]));
  }
  if (negative) value = 0U - value;
  return static_cast<uint8_t>(value);
}

std::optional<uint8_t> ParseBatteryIdByte(std::string_view text) {
  std::string_view digits = text;
  // A bare "0x" is too short to lose its prefix, so it is refused below at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  for (char c : digits) {
    // isxdigit is undefined for negative values other than EOF, which a plain char above 0x7F may
    // have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The whole text can be passed on: signs and blanks were refused above, and ParseBatteryId skips
  // the prefix itself.
  return ParseBatteryId(text);
}

std::string HexByte(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexWord(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, kHexWordFormat, static_cast<unsigned>(word));
  return text;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += HexByte(b);
  }
  return text;
}

}  // namespace vornel
