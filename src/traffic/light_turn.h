// The turn at the traffic light. The light itself is a read and then a write, so two
// stations that read it green at the same moment would both measure; of the stations
// that hold for the light, only the one that created the turn file beside it may take
// the light, and none other until that file is gone again. The file is created
// exclusively, which the file server decides alone; it names its holder, and only the
// holder removes it. The turn is a lease: the holder writes it again every few seconds
// while it measures, so the server stamps it with its own time, and a waiting station
// takes it away only once that stamp is older than the light's hold time (a holder that
// died, stalled or hangs). Nothing is removed or put back without first being moved to
// a name of the station's own and compared; a put-back goes over a turn made in the
// moment the name was away, and a station that made a turn holds it only once it found
// it still standing. Stations that only follow the light never look at it.
#pragma once

#include <cstdint>

enum class TurnTaking {
    kOwn,          // the turn is this station's until it gives it back
    kOther,        // another station has it
    kUnavailable,  // no turn file can be made here: the light alone decides, as without one
};

TurnTaking TakeTurn();
// Removes the turn file when it is still this station's own; nothing else.
void GiveTurnBack();

enum class TurnRenewal {
    kRenewed,    // written again: the server's stamp on it is new
    kNotHeld,    // this station took no turn (none could be made): the light alone decides
    kLost,       // the file there is not this station's turn any more, or none is there
    kUnreached,  // the file could not be read or written: not renewed this time
};
// For a holder while it measures.
TurnRenewal RenewTurn();
// Whether the file there still holds this station's own turn, read whole; true when it
// took none.
bool TurnStillOwn();
bool TurnFileThere();
// Seconds from the server's stamp on the turn file to the server's clock now; -1 when
// either cannot be had.
std::int64_t TurnAgeOnServer();
// The age on the server's clock of a turn file there no older than `seconds`: a
// measurement under way, not a turn left by a station that died; -1 for none such.
std::int64_t LiveTurnAge(std::int64_t seconds);
// The connection number the turn file there names; 0 when none stands there or it
// names none.
int TurnHolderConnection();
// Moves a turn file older than `seconds` on the server's clock to a name of this
// station's own, so that of several stations that found it stale only one clears it;
// a younger one found there meanwhile is put back. True when this station moved it.
bool CaptureStaleTurn(std::int64_t seconds);
// Removes what CaptureStaleTurn moved aside.
void DropCapturedTurn();
