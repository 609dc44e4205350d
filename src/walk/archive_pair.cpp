#include "walk/archive_pair.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "run/run.hpp"
#include "settings.hpp"
#include "thread_budget.hpp"
#include "walk/archive.hpp"
#include "walk/entries.hpp"

namespace {

// A pair of members handed to the comparing thread: the pipes' ends it reads.
struct StreamJob {
    FileHandle pipes[2] = {NO_FILE, NO_FILE};
    std::array<std::string, 2> paths;
    std::shared_ptr<StreamedPair> pair;
};

// What a side brings to a meeting.
struct Posted {
    std::vector<std::string> parts;
    bool streamable = false;
    bool plain = false;
};

// What a meeting decided for both sides.
struct Decision {
    std::uint64_t made_at = 0;  // the meeting's number; 0: not yet made
    StepAction actions[2] = {StepAction::alone, StepAction::alone};
    std::array<StreamTarget, 2> targets;
};

enum class Meeting { member, bytes };

// Pairs handed to the comparing thread that may wait at once: the readers of the next
// wait for it, so that the pipes of pairs not yet compared do not pile up.
constexpr std::size_t MOST_WAITING_PAIRS = 2;

// What the listings of all pairs compared as they streamed keep in memory, and what one
// pair keeps; beyond, they go on in the overflow file.
constexpr std::size_t STREAMED_LISTINGS_MEMORY = 16 * 1024 * 1024;
constexpr std::size_t MOST_KEPT_OF_ONE = 256 * 1024;

constexpr std::size_t DRAIN_BLOCK = 64 * 1024;

}  // namespace

struct Lockstep {
    const RunSettings settings;
    const OutputStyle style;
    std::string paths[2];
    std::string overflow_name;
    std::mutex lock;
    std::condition_variable changed;
    // The readers' meetings, each the two sides' n-th: what each brought and what was
    // decided, by the meeting's parity (a side is at most one meeting ahead).
    std::uint64_t meetings[2] = {0, 0};
    Posted posted[2][2];
    Decision decisions[2];
    bool left[2] = {false, false};
    // Where each side is at the end: 1 once its archive is read, 2 once it has looked at
    // the other's members; each side's members; and whether a side is gone, never to come.
    int ends[2] = {0, 0};
    const Member* roots[2] = {nullptr, nullptr};
    bool gone[2] = {false, false};
    // The paths of the members each side has gone past, to tell which side is behind.
    std::unordered_set<std::string> passed[2];
    // The comparing thread and the pairs waiting for it.
    std::deque<StreamJob> jobs;
    bool ending = false;
    std::size_t listings_kept = 0;
    std::thread thread;

    Lockstep(const RunSettings& walk_settings, const Output& out)
        : settings(walk_settings), style(style_of(out)) {}
};

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        path += part;
        path += '/';
    }
    return path;
}

// Which side keeps its member alone and which waits with its own, for two different
// members: the one whose member the other has gone past is behind, and goes on.
void decide_members(Lockstep& lockstep, Decision& decision, const Posted (&posted)[2]) {
    if (posted[CHANGED].parts == posted[ORIGINAL].parts) {
        bool together = posted[CHANGED].streamable && posted[ORIGINAL].streamable;
        for (int side : {CHANGED, ORIGINAL}) {
            decision.actions[side] = together ? StepAction::together : StepAction::alone;
            lockstep.passed[side].insert(joined(posted[side].parts));
        }
        return;
    }
    std::string paths[2] = {joined(posted[CHANGED].parts), joined(posted[ORIGINAL].parts)};
    for (int side : {CHANGED, ORIGINAL}) {
        int other = 1 - side;
        if (lockstep.passed[other].count(paths[side]) > 0) {
            decision.actions[side] = StepAction::alone;
            decision.actions[other] = StepAction::together;  // waits: meets again with it
            lockstep.passed[side].insert(paths[side]);
            return;
        }
    }
    // Neither is known to the other: both go on alone, and the next meeting tells more.
    for (int side : {CHANGED, ORIGINAL}) {
        decision.actions[side] = StepAction::alone;
        lockstep.passed[side].insert(paths[side]);
    }
}

// Two plain members: a pipe for each side, the pair handed to the comparing thread once
// there is room among the pairs waiting for it. Nothing when no pipe can be had.
void decide_bytes(Lockstep& lockstep, std::unique_lock<std::mutex>& guard, Decision& decision,
                  const Posted (&posted)[2]) {
    if (!posted[CHANGED].plain || !posted[ORIGINAL].plain) {
        return;
    }
    StreamJob job;
    FileHandle ends[2][2] = {{NO_FILE, NO_FILE}, {NO_FILE, NO_FILE}};
    if (!make_pipe(ends[CHANGED])) {
        return;
    }
    if (!make_pipe(ends[ORIGINAL])) {
        close_file(ends[CHANGED][0]);
        close_file(ends[CHANGED][1]);
        return;
    }
    job.pair = std::make_shared<StreamedPair>();
    for (int side : {CHANGED, ORIGINAL}) {
        job.pipes[side] = ends[side][0];
        job.paths[static_cast<std::size_t>(side)] = lockstep.paths[side];
        for (const std::string& part : posted[side].parts) {
            append_name(job.paths[static_cast<std::size_t>(side)], part);
        }
        decision.targets[static_cast<std::size_t>(side)] = {ends[side][1], job.pair};
    }
    lockstep.changed.wait(guard, [&] { return lockstep.jobs.size() < MOST_WAITING_PAIRS; });
    lockstep.jobs.push_back(std::move(job));
}

// Brings `posted` to this side's next meeting and waits for the other side's, or for it
// to leave: the side that comes second decides for both.
Decision meet(Lockstep& lockstep, int side, Meeting meeting, Posted posted) {
    std::unique_lock<std::mutex> guard(lockstep.lock);
    int other = 1 - side;
    std::uint64_t number = ++lockstep.meetings[side];
    std::size_t parity = number % 2;
    lockstep.posted[parity][side] = std::move(posted);
    Decision& decision = lockstep.decisions[parity];
    if (lockstep.left[other] && lockstep.meetings[other] < number) {
        return {};
    }
    if (lockstep.meetings[other] >= number) {
        decision = Decision{};
        const Posted(&both)[2] = lockstep.posted[parity];
        switch (meeting) {
            case Meeting::member:
                decide_members(lockstep, decision, both);
                break;
            case Meeting::bytes:
                decide_bytes(lockstep, guard, decision, both);
                break;
        }
        decision.made_at = number;
        lockstep.changed.notify_all();
        return decision;
    }
    lockstep.changed.wait(guard, [&] {
        return decision.made_at == number || (lockstep.left[other] && decision.made_at != number &&
                                              lockstep.meetings[other] < number);
    });
    return decision.made_at == number ? decision : Decision{};
}

// Reads what is left in a pipe once the comparing is done, so that its writer is never
// held up, until the writer closes it. A stop request does not end it: the pipe must not
// close under a writer (which a broken pipe would end, leaving the spool behind), and
// every writer closes its end once its member is read or a stop request came.
void drain(FileHandle pipe) {
    unsigned char block[DRAIN_BLOCK];
    while (read_now(pipe, block, DRAIN_BLOCK) > 0) {
    }
}

// The comparing thread: each pair as it comes, into its own StreamedPair, as a worker
// of the walk compares a pair into memory.
void compare_streams(Lockstep& lockstep) {
    auto out = std::make_unique<Output>();
    take_style(*out, lockstep.style);
    out->overflow_name = lockstep.overflow_name;
    for (;;) {
        StreamJob job;
        std::size_t limit = 0;
        {
            std::unique_lock<std::mutex> guard(lockstep.lock);
            lockstep.changed.wait(guard, [&] { return !lockstep.jobs.empty() || lockstep.ending; });
            if (lockstep.jobs.empty()) {
                break;
            }
            job = std::move(lockstep.jobs.front());
            lockstep.jobs.pop_front();
            limit = std::min(MOST_KEPT_OF_ONE, STREAMED_LISTINGS_MEMORY - lockstep.listings_kept);
            lockstep.changed.notify_all();
        }
        StreamedPair& pair = *job.pair;
        out->used = 0;
        out->failed = false;
        out->outgrown = false;
        out->captured = &pair.out;
        out->captured_errors = &pair.errors;
        out->capture_limit = limit;
        std::uint64_t spilled_before = out->overflowed;
        Pair compared{{job.paths[CHANGED].c_str(), job.paths[ORIGINAL].c_str()}};
        compared.files[CHANGED] = job.pipes[CHANGED];
        compared.files[ORIGINAL] = job.pipes[ORIGINAL];
        compared.in_tree = true;
        compared.lengths_count = true;  // a member cut short is not the same member
        compared.ignored_bytes = &pair.ignored_bytes;
        pair.status = run_comparison(lockstep.settings, compared, *out);
        pair.kept = flush_output(*out);
        pair.compared.store(true);
        for (FileHandle pipe : job.pipes) {
            drain(pipe);
            close_file(pipe);
        }
        pair.overflow_name = lockstep.overflow_name;
        pair.spilled_at = spilled_before;
        pair.spilled = out->overflowed - spilled_before;
        std::lock_guard<std::mutex> guard(lockstep.lock);
        lockstep.listings_kept += std::min(pair.out.size(), limit);
    }
    close_file(out->overflow);
}

}  // namespace

Lockstep* start_lockstep(const RunSettings& settings, const Output& out,
                         const std::string (&paths)[2], Spool& spool) {
    // The fields of --ignore-stamps are read by position from each member's headers,
    // which a member streaming through a pipe cannot give: such members are kept.
    if (settings.ignore_stamps || !ready_spool(spool) ||
        take_threads(1, 1, OUTPUT_BUFFER_SIZE + 2 * INPUT_BLOCK_SIZE) != 1) {
        return nullptr;
    }
    auto* lockstep = new Lockstep(settings, out);
    lockstep->paths[CHANGED] = paths[CHANGED];
    lockstep->paths[ORIGINAL] = paths[ORIGINAL];
    lockstep->overflow_name =
        spool.directory + "/" + std::to_string(spool.next.fetch_add(1)) + ".listing";
    hold_interruptions();  // a stop request comes to the walk's thread
    try {
        lockstep->thread = std::thread(compare_streams, std::ref(*lockstep));
    } catch (const std::system_error&) {
        release_interruptions();
        give_back_threads(1, OUTPUT_BUFFER_SIZE + 2 * INPUT_BLOCK_SIZE);
        delete lockstep;
        return nullptr;
    }
    release_interruptions();
    return lockstep;
}

void end_lockstep(Lockstep* lockstep) {
    if (lockstep == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lockstep->lock);
        lockstep->ending = true;
        lockstep->changed.notify_all();
    }
    lockstep->thread.join();
    give_back_threads(1, OUTPUT_BUFFER_SIZE + 2 * INPUT_BLOCK_SIZE);
    delete lockstep;
}

StepAction meet_at_member(Lockstep& lockstep, int side, const std::vector<std::string>& parts,
                          bool streamable) {
    // A side told to wait meets again with the same member, until the other side comes
    // to it too, or goes past it.
    for (;;) {
        Posted posted;
        posted.parts = parts;
        posted.streamable = streamable;
        Decision decision = meet(lockstep, side, Meeting::member, std::move(posted));
        if (decision.made_at == 0 || decision.actions[side] == StepAction::alone) {
            return StepAction::alone;
        }
        if (decision.actions[1 - side] == StepAction::together) {
            return StepAction::together;
        }
    }
}

StreamTarget meet_at_bytes(Lockstep& lockstep, int side, const std::vector<std::string>& parts,
                           bool plain) {
    Posted posted;
    posted.parts = parts;
    posted.plain = plain;
    return meet(lockstep, side, Meeting::bytes, std::move(posted))
        .targets[static_cast<std::size_t>(side)];
}

void leave_lockstep(Lockstep& lockstep, int side) {
    std::lock_guard<std::mutex> guard(lockstep.lock);
    lockstep.left[side] = true;
    lockstep.changed.notify_all();
}

namespace {

// Waits for the other side to come to the same point of the end (`point`), or to be gone.
void wait_at_end(Lockstep& lockstep, std::unique_lock<std::mutex>& guard, int side, int point) {
    int other = 1 - side;
    lockstep.ends[side] = point;
    lockstep.changed.notify_all();
    lockstep.changed.wait(guard,
                          [&] { return lockstep.ends[other] >= point || lockstep.gone[other]; });
}

}  // namespace

const Member* meet_at_end(Lockstep& lockstep, int side, const Member* root) {
    std::unique_lock<std::mutex> guard(lockstep.lock);
    lockstep.left[side] = true;
    lockstep.roots[side] = root;
    wait_at_end(lockstep, guard, side, 1);
    return lockstep.ends[1 - side] >= 1 ? lockstep.roots[1 - side] : nullptr;
}

void meet_again(Lockstep& lockstep, int side) {
    std::unique_lock<std::mutex> guard(lockstep.lock);
    wait_at_end(lockstep, guard, side, 2);
}

void lockstep_gone(Lockstep& lockstep, int side) {
    std::lock_guard<std::mutex> guard(lockstep.lock);
    lockstep.left[side] = true;
    lockstep.gone[side] = true;
    lockstep.changed.notify_all();
}
