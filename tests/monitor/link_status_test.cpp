// The status line's wording for each state of the link.
#include "monitor/link_status.h"

#include <gtest/gtest.h>

namespace vornel {
namespace {

// Sets only what the user chose and the state. The rest keeps its defaults, so a bare status reads
// "last reply none | accepted 0, rejected 0".
LinkStatus Chosen(LinkState state) {
  LinkStatus s;
  s.port = "SIM1";
  s.baud = "19200";
  s.batteryId = "60";
  s.state = state;
  return s;
}

// Later statuses are copies of earlier ones with a few fields changed, so the order of these
// blocks matters: silent, slowPoll and mqttDropping take over the counts of live.
TEST(LinkStatus, EachStateReadsAsTheOperatorNeedsIt) {
  LinkStatus closedAfterFailure = Chosen(LinkState::kClosed);
  closedAfterFailure.problem = "held by another program: minicom (pid 812)";
  LinkStatus live = Chosen(LinkState::kPolling);
  // Ages are cut, not rounded: 0.46 must read "0.4 s ago", where rounding would give 0.5.
  live.sinceAccepted = 0.46;
  live.silentFor = 0.46;
  live.accepted = 12;
  live.rejected = 3;
  LinkStatus silent = live;
  // The same 3.9 shows up in two forms: whole seconds in "no valid reply for 3 s", one decimal in
  // "last reply 3.9 s ago".
  silent.sinceAccepted = 3.9;
  silent.silentFor = 3.9;
  LinkStatus neverAnswered = Chosen(LinkState::kPolling);
  // sinceAccepted stays unset here, so the silence has to come from silentFor: "for 2 s", while
  // the last reply reads "none".
  neverAnswered.silentFor = 2.2;
  LinkStatus lost = Chosen(LinkState::kReconnecting);
  // Long ages turn into whole minutes, cut as well: 150 s is 2.5 min and reads "2 min ago".
  lost.sinceAccepted = 150;
  lost.accepted = 300;
  // A reply a moment before the port went: the values are stale at once, and the age
  // goes on counting.
  LinkStatus lostJustNow = Chosen(LinkState::kReconnecting);
  lostJustNow.sinceAccepted = 0.3;
  lostJustNow.accepted = 5;
  lostJustNow.problem = "waiting for simulated pack SIM1";
  LinkStatus closedAfterReplies = Chosen(LinkState::kClosed);
  // Half a second would be fresh while polling, but a closed port makes the values stale at any
  // age. The reply age and counts stay on the line, unlike in the closed rows that had no reply.
  closedAfterReplies.sinceAccepted = 0.5;
  closedAfterReplies.accepted = 7;
  closedAfterReplies.rejected = 1;
  LinkStatus notThereYet = Chosen(LinkState::kWaiting);
  notThereYet.port = "SIM7";
  notThereYet.problem = "waiting for SIM7";
  LinkStatus noPort = Chosen(LinkState::kClosed);
  noPort.port = "";
  // Polled every 2 s: three seconds after a reply the values are still live.
  LinkStatus slowPoll = live;
  // With the limit at 6 s, 3.1 s still counts as polling and 6.2 s as silent.
  slowPoll.staleAfter = 6;
  slowPoll.sinceAccepted = 3.1;
  slowPoll.silentFor = 3.1;
  LinkStatus slowPollSilent = slowPoll;
  slowPollSilent.sinceAccepted = 6.2;
  slowPollSilent.silentFor = 6.2;
  LinkStatus mqttDropping = live;
  mqttDropping.mqttDropped = 5;
  LinkStatus mqttStopped = noPort;
  // The count is set to show that it gives way: once publishing has stopped, the line says "MQTT
  // stopped" and leaves out the 2 dropped.
  mqttStopped.mqttDropped = 2;
  mqttStopped.mqttStopped = true;

  const struct {
    const char* name;
    LinkStatus status;
    const char* text;
    // False only in rows that are polling and whose silence is within the limit; every other state
    // expects stale values.
    bool stale;
  } rows[] = {
      {"closed after a failed opening", closedAfterFailure,
       "SIM1 19200 baud, ID 60 | closed: held by another program: minicom (pid 812)", true},
      {"nothing chosen yet", noPort, "no port 19200 baud, ID 60 | closed", true},
      {"open, not polling", Chosen(LinkState::kOpen),
       "SIM1 19200 baud, ID 60 | open | last reply none | accepted 0, rejected 0", true},
      {"polling with fresh replies", live,
       "SIM1 19200 baud, ID 60 | polling | last reply 0.4 s ago | accepted 12, rejected 3", false},
      {"polling, the pack silent", silent,
       "SIM1 19200 baud, ID 60 | no valid reply for 3 s | last reply 3.9 s ago | accepted 12, "
       "rejected 3",
       true},
      {"polling, no reply ever", neverAnswered,
       "SIM1 19200 baud, ID 60 | no valid reply for 2 s | last reply none | accepted 0, rejected 0",
       true},
      {"lost and waiting", lost,
       "SIM1 19200 baud, ID 60 | port lost, reconnecting | last reply 2 min ago | accepted 300, "
       "rejected 0",
       true},
      {"lost a moment after a reply", lostJustNow,
       "SIM1 19200 baud, ID 60 | port lost, reconnecting: waiting for simulated pack SIM1 | "
       "last reply 0.3 s ago | accepted 5, rejected 0",
       true},
      {"closed after replies", closedAfterReplies,
       "SIM1 19200 baud, ID 60 | closed | last reply 0.5 s ago | accepted 7, rejected 1", true},
      {"waiting for a port not there yet", notThereYet,
       "SIM7 19200 baud, ID 60 | port not there yet: waiting for SIM7 | last reply none | "
       "accepted 0, rejected 0",
       true},
      {"a slow poll between two replies", slowPoll,
       "SIM1 19200 baud, ID 60 | polling | last reply 3.1 s ago | accepted 12, rejected 3", false},
      {"a slow poll past three periods", slowPollSilent,
       "SIM1 19200 baud, ID 60 | no valid reply for 6 s | last reply 6.2 s ago | accepted 12, "
       "rejected 3",
       true},
      {"publishing dropped states", mqttDropping,
       "SIM1 19200 baud, ID 60 | polling | last reply 0.4 s ago | accepted 12, rejected 3 | "
       "MQTT: 5 dropped",
       false},
      {"publishing stopped for good", mqttStopped,
       "no port 19200 baud, ID 60 | closed | MQTT stopped", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(StatusLineText(row.status), row.text) << row.name;
    EXPECT_EQ(ValuesAreStale(row.status), row.stale) << row.name;
  }
}

}  // namespace
}  // namespace vornel
