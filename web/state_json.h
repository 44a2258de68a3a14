// The state as JSON for /api/packs and the page's event stream. Raw values go out as the
// replies give them; the table of values says how each is scaled and shown, so the page
// holds no copy of it. Every text is valid UTF-8 (bad bytes become U+FFFD).
#pragma once

#include <string>

#include "web/web_state.h"

namespace vornel::web {

// Everything: {"node", "values": [table], "alarms": [captions], "link", "packs"}.
std::string StateJson(const Snapshot& snapshot);
// One pack: {"id", "seen", "stale", "lastReply", "raw": [ten], "hexText": {"stateWord": "0041"},
// "alarms": [seven]}.
std::string PackJson(const PackView& pack);
// The link: {"port", "state", "requests", ...}.
std::string LinkJson(const LinkView& link);
// The graphs: {"spanMs", "packs": {"60": [[ms, voltage, current], ...]}}.
std::string GraphJson(const std::vector<std::pair<uint8_t, std::vector<GraphPoint>>>& graphs);

}  // namespace vornel::web
