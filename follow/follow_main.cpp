// tumbra-follow: the visualiser following the desktop's sound, in one
// command (and one click, from its desktop entry).
//
// When no player owns the visualiser's port it starts `tumbra-player
// --capture`, or `tumbra-player FILE...` when given music files (as "Open
// with" gives them), waits until that port answers, and then runs `tumbra`
// with its own words; the player it started lives exactly as long as the
// visualiser: it is ended (and waited for) when the visualiser ends, and
// ends the visualiser when it ends first (a capture that fails, or music
// that has played out). A player found running is used and never signalled;
// since it cannot be handed files, files given then start nothing. Stop
// requests go to the visualiser, so that it unregisters before its player
// goes.
//
// Limits: the player listens to what `tumbra-player --capture` chooses, the
// monitor of the default output. One that cannot capture (no sound server)
// ends before it offers its port, and tumbra-follow then ends with the
// player's message and status 1 without starting the visualiser; one that
// fails later takes the visualiser with it. A player of files offers its
// port before it has tried them, so files of which none plays start the
// visualiser for a moment. Nothing here shows a requester: started from the
// desktop, those messages go where the session puts the launcher's stderr.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "follow/children.h"
#include "follow/follow_options.h"
#include "follow/port_probe.h"
#include "follow/programs.h"
#include "text/shown_text.h"
#include "wire/plugin_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a started player may take to open its port (SDL and the sound
// server's first answer, on a loaded machine), how often the port is asked
// meanwhile, and how long a child has to end once asked to.
constexpr auto portWait = std::chrono::seconds(20);
constexpr int portPollMs = 25;
constexpr int endGraceMs = 10000;

void say(const std::string& line) {
    std::fprintf(stderr, "tumbra-follow: %s\n", line.c_str());
    std::fflush(stderr);
}

// The player as the messages name it.
std::string playerCommand(const FollowWords& words) {
    return words.files.empty() ? "tumbra-player --capture" : "tumbra-player";
}

// 0 once the player's port answers; otherwise the status tumbra-follow ends
// with, the player ended and reaped.
int awaitPlayerPort(ChildProcess& player, const FollowWords& words) {
    const std::string command = playerCommand(words);
    const auto deadline = Clock::now() + portWait;
    for (;;) {
        const int stop = waitForEvent(portPollMs);
        reapChildren({&player});
        if (stop) {
            endChild(player, SIGTERM, endGraceMs);
            return 128 + stop;
        }
        if (player.ended) {
            say(command + " could not start (it ended with " + describeEnd(player.status) + "); " +
                (words.files.empty() ? "nothing to follow" : "nothing to show"));
            return 1;
        }
        std::string why;
        switch (probeHostPort(why)) {
        case PortState::owned: return 0;
        case PortState::absent: break;
        case PortState::unreachable:
            say("cannot reach the player's port: " + why);
            endChild(player, SIGTERM, endGraceMs);
            return 1;
        }
        if (Clock::now() >= deadline) {
            say(command + " did not open its port within 20 seconds; ending it");
            endChild(player, SIGTERM, endGraceMs);
            return 1;
        }
    }
}

// A player started here that ended with a status of its own, not one that
// was asked to end.
bool playerFailed(const ChildProcess& player) {
    return player.pid > 0 && player.ended && WIFEXITED(player.status) && WEXITSTATUS(player.status) != 0;
}

// Runs until the visualiser has ended, and gives its status. A player
// started for it that ends first ends it too; `playerAnnounced` says
// whether that was said. A player of files that ends well has played them
// out, which needs no word.
int followVisualiser(ChildProcess& visualiser, ChildProcess& player, const FollowWords& words, bool& playerAnnounced) {
    bool stopping = false;
    bool playerSeen = false;
    Clock::time_point killAt;
    for (;;) {
        int wait = -1;
        if (stopping)
            wait = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count()));
        const int stop = waitForEvent(wait);
        reapChildren({&visualiser, &player});
        if (visualiser.ended) break;
        int sendNow = 0;
        if (stop && !stopping) sendNow = stop;
        if (player.pid > 0 && player.ended && !playerSeen) {
            playerSeen = true;
            if (!stopping && !sendNow) {
                if (words.files.empty() || playerFailed(player)) {
                    say(playerCommand(words) + " ended (" + describeEnd(player.status) + "); ending the visualiser");
                    playerAnnounced = true;
                }
                sendNow = SIGTERM;
            }
        }
        if (sendNow) {
            kill(visualiser.pid, sendNow);
            stopping = true;
            killAt = Clock::now() + std::chrono::milliseconds(endGraceMs);
        } else if (stopping && Clock::now() >= killAt) {
            kill(visualiser.pid, SIGKILL);
            stopping = false;  // nothing more to send: the wait has no end now
        }
    }
    return shellStatus(visualiser.status);
}

}  // namespace

int main(int argc, char** argv) {
    FollowWords words;
    if (parseFollowOptions(argc, argv, words) != 0) return 0;

    std::string where;
    const std::string visualiserProgram = findProgram("tumbra", where);
    if (visualiserProgram.empty()) {
        say("cannot find the visualiser, tumbra, " + where);
        return 1;
    }
    blockFollowSignals();

    std::string why;
    ChildProcess player;
    switch (probeHostPort(why)) {
    case PortState::owned:
        if (!words.files.empty()) {
            say("a player is already running, and it cannot be given " + text::quotedName(words.files[0]) +
                (words.files.size() > 1 ? " and the rest" : "") + "; end it first, or play them with it");
            return 1;
        }
        break;
    case PortState::unreachable: say(std::string("cannot reach the port \"") + hostPortName + "\": " + why); return 1;
    case PortState::absent: {
        const std::string playerProgram = findProgram("tumbra-player", where);
        if (playerProgram.empty()) {
            say("cannot find the player, tumbra-player, " + where);
            return 1;
        }
        // The player gets no terminal input: its keys would take the
        // terminal from the shell, and q would end only half of the pair.
        std::vector<std::string> playerArgs{playerProgram, "--capture"};
        if (!words.files.empty()) {
            playerArgs.back() = "--";
            playerArgs.insert(playerArgs.end(), words.files.begin(), words.files.end());
        }
        if (!startChild(playerArgs, true, player, why)) {
            say("cannot run " + text::shownName(playerProgram) + ": " + why);
            return 1;
        }
        if (int failed = awaitPlayerPort(player, words); failed != 0) return failed;
        break;
    }
    }

    std::vector<std::string> args{visualiserProgram};
    args.insert(args.end(), words.visualiser.begin(), words.visualiser.end());
    ChildProcess visualiser;
    if (!startChild(args, false, visualiser, why)) {
        say("cannot run " + text::shownName(visualiserProgram) + ": " + why);
        endChild(player, SIGTERM, endGraceMs);
        return 1;
    }
    bool playerAnnounced = false;
    const int status = followVisualiser(visualiser, player, words, playerAnnounced);
    endChild(player, SIGTERM, endGraceMs);
    // A capture that failed is the outcome, even when the visualiser was
    // quicker to end (it may have found the port gone, or no display).
    if (playerFailed(player)) {
        if (!playerAnnounced) say(playerCommand(words) + " failed (" + describeEnd(player.status) + ")");
        return 1;
    }
    return status;
}
