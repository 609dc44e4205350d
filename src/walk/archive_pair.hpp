// Two archives read side by side (--archives). While both sides' archives are read at
// once, each regular member that comes up on both sides together, under the same path,
// is compared as it streams out of both: each side's reader writes its bytes into a pipe
// of its own, and a thread of the walk's budget compares the two pipes as it would two
// files, keeping what it writes until the walk comes to the pair. Such a member is never
// kept anywhere; only what comes up out of step waits in the spool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output.hpp"
#include "platform/platform.hpp"

struct Member;
struct RunSettings;
struct Spool;

// What comparing a pair of members as they streamed wrote, for the walk to write in its
// turn: standard output's part is the first `spilled` bytes of the overflow file from
// `spilled_at` on, if it outgrew memory, then `out`.
struct StreamedPair {
    int status = 0;
    std::uint64_t ignored_bytes = 0;  // the differing bytes its masks took as equal
    std::string out;
    std::string errors;
    std::string overflow_name;
    std::uint64_t spilled_at = 0;
    std::uint64_t spilled = 0;
    bool kept = true;  // false: the listing could not all be kept
    // Set once the comparing has ended: the readers write no more of the pair's bytes
    // (but still read them to their end, for the archive's own check of them).
    std::atomic<bool> compared{false};
};

struct Lockstep;

/// Starts the thread that compares pairs of members as they stream, on the budget, for
/// two archives whose paths in the walk are `paths`; null, and no member is streamed,
/// when the budget has no thread for it or the spool cannot be had.
Lockstep* start_lockstep(const RunSettings& settings, const Output& out,
                         const std::string (&paths)[2], Spool& spool);

/// Ends the comparing thread once every pair handed to it is compared, and frees all.
/// Both sides have left first. Null is nothing.
void end_lockstep(Lockstep* lockstep);

// What a side's reader does with the regular member it has come to.
enum class StepAction {
    alone,     // keep it in the spool, as when read alone
    together,  // the other side has the same one now: look at its first bytes
};

/// Tells the other side the path (`parts`) of the regular member this side has come to,
/// and whether it could be streamed at all (`streamable`), and waits for the other side's
/// next one, until the two agree what each does with its own. A side one member behind
/// the other keeps it aside alone while the other waits with its own.
StepAction meet_at_member(Lockstep& lockstep, int side, const std::vector<std::string>& parts,
                          bool streamable);

// Where a side writes a member's bytes that are compared as they stream.
struct StreamTarget {
    FileHandle pipe = NO_FILE;  // closed by the side once all is written
    std::shared_ptr<StreamedPair> pair;
};

/// For two members that came up together (at `parts`): tells whether this side's is a plain file
/// (no archive in it), as its first bytes show, and waits for the other side's answer. Where both
/// are plain, the target to write this side's bytes into; else nothing, and both keep theirs in the
/// spool.
StreamTarget meet_at_bytes(Lockstep& lockstep, int side, const std::vector<std::string>& parts,
                           bool plain);

/// This side reads nothing more in step: the other goes on alone. Called again, nothing.
void leave_lockstep(Lockstep& lockstep, int side);

/// Once this side's archive is read to its end (it leaves the meetings for members):
/// waits for the other side's, and returns its members (null when it has none). A member
/// streamed whose counterpart there is not the one it was compared with (a later member
/// of the same path took its place) is then this side's to read again. Both then wait
/// for each other once more (meet_again) before either changes its members.
const Member* meet_at_end(Lockstep& lockstep, int side, const Member* root);
void meet_again(Lockstep& lockstep, int side);

/// This side's reading is over, whether it came to the end or never began: nothing waits
/// for it any more.
void lockstep_gone(Lockstep& lockstep, int side);
