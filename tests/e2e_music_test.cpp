// End-to-end runs of the music build beside the plain build: the background music from
// cross on the notice screen, silence otherwise, and a missing music file.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using e2e::CountMessage;
using e2e::Image;
using e2e::kProgramMessages;
using e2e::Launch;
using e2e::RunResult;
using e2e::Script;
using e2e::TempDir;

const int kRate = 22050;  // frames a second; two samples a frame
const int kChannels = 2;

// Leaves the notice screen with `first`, then walks through a few screens with pauses.
Script WalkFromNotice(const std::string& first, int pause) {
    Script script;
    script.Sample("NONE", pause).Press(first);
    for (const char* press : {"DOWN", "CROSS", "CROSS", "START", "CROSS", "CIRCLE"}) {
        script.Sample("NONE", pause).Press(press);
    }
    script.Sample("NONE", pause);
    return script;
}

bool MusicFilePresent(const std::string& program) {
    return std::filesystem::exists(std::filesystem::path(program).parent_path() / "music" /
                                   "bgsound1.mp3");
}

// ---------------------------------------------------------------------------------------
// What the disk audio driver wrote.

struct Sound {
    std::vector<int16_t> samples;
    long Frames() const { return static_cast<long>(samples.size()) / kChannels; }
    // The first frame with a sample that is not zero, or -1.
    long FirstSoundingFrame() const {
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != 0) {
                return static_cast<long>(i) / kChannels;
            }
        }
        return -1;
    }
    int Peak(long firstFrame, long frames) const {
        int peak = 0;
        for (long i = firstFrame * kChannels; i < (firstFrame + frames) * kChannels; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        return peak;
    }
    // The first window of `frames` from `firstFrame` on whose peak is at most `quiet`, or -1.
    long FirstQuietWindow(long firstFrame, long frames, int quiet) const {
        for (long start = firstFrame; start + frames <= Frames(); start += frames) {
            if (Peak(start, frames) <= quiet) {
                return start;
            }
        }
        return -1;
    }
};

struct AudioCase {
    const char* name;
    bool musicBuild;
    const char* first;  // the press that leaves the notice screen
    bool music;
};

TEST(MusicTest, MusicPlaysFromCrossOnTheNoticeAndOnlyThen) {
    const AudioCase cases[] = {
        {"music build, cross", true, "CROSS", true},
        {"music build, start", true, "START", false},
        {"music build, cross and start together", true, "CROSS+START", true},
        {"plain build, cross", false, "CROSS", false},
        {"plain build, start", false, "START", false},
    };
    ASSERT_TRUE(MusicFilePresent(e2e::MusicProgram())) << "music/bgsound1.mp3 is not built";

    // The runs take seconds of real time each; they run side by side. The disk driver writes
    // a buffer of 5120 frames (232 ms) every 20 ms, so a second of the run makes some ten
    // seconds of audio: the music is heard through its end and looped.
    const int pause = 40;  // samples, at 60 a second
    struct Running {
        std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
        std::unique_ptr<e2e::Child> child = std::make_unique<e2e::Child>();
        Script script;
    };
    std::vector<Running> runs;
    for (const AudioCase& c : cases) {
        Running run;
        run.script = WalkFromNotice(c.first, pause);
        Launch launch;
        launch.program = c.musicBuild ? e2e::MusicProgram() : e2e::PlainProgram();
        launch.script = run.script.Text();
        launch.snapshots = false;
        launch.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + run.dir->File("audio.raw"),
                      "SDL_DISKAUDIODELAY=20", "PSP_HOST_REALTIME=1"};
        ASSERT_TRUE(run.child->Start(launch, *run.dir)) << c.name;
        runs.push_back(std::move(run));
    }

    for (size_t i = 0; i < runs.size(); ++i) {
        const AudioCase& c = cases[i];
        SCOPED_TRACE(c.name);
        RunResult result;
        ASSERT_TRUE(runs[i].child->Wait(60, &result)) << "still running";
        ASSERT_TRUE(result.exited) << result.Describe();
        EXPECT_EQ(result.status, 0) << result.Describe();
        EXPECT_EQ(CountMessage(result, "unable to load audio"), 0) << result.stderrText;
        EXPECT_EQ(CountMessage(result, "unable to play audio"), 0) << result.stderrText;

        Sound sound{e2e::ReadSamples(runs[i].dir->File("audio.raw"))};
        ASSERT_GT(sound.Frames(), kRate) << "the run wrote a second of audio at least";
        long first = sound.FirstSoundingFrame();
        if (!c.music) {
            EXPECT_EQ(first, -1) << "silence throughout, yet sound at frame " << first;
            continue;
        }
        ASSERT_GE(first, 0) << "no music at all";
        // The notice screen is silent: the music begins with the press that leaves it.
        EXPECT_GT(first, kRate / 2) << "music before the press";
        // It then goes on through every later screen to the end of the run.
        const long window = kRate / 4;
        EXPECT_EQ(sound.FirstQuietWindow(first, window, 50), -1)
            << "the music stopped; " << sound.Frames() << " frames in all, sound from " << first;
        EXPECT_GT(sound.Frames() - first, 30L * kRate) << "music for thirty seconds at least";
    }
}

// ---------------------------------------------------------------------------------------
// Without its music file the music build reports it and otherwise behaves as the plain build.

struct Build {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    RunResult result;
};

Build RunScript(const std::string& program, const Script& script) {
    Build build;
    Launch launch;
    launch.program = program;
    launch.script = script.Text();
    build.result = e2e::Run(launch, *build.dir);
    return build;
}

void ExpectSameSnapshots(const RunResult& a, const RunResult& b) {
    ASSERT_GT(a.lastSnapshot, 1) << a.Describe();
    ASSERT_EQ(a.lastSnapshot, b.lastSnapshot) << a.Describe() << "\n" << b.Describe();
    for (int number = 2; number <= a.lastSnapshot; ++number) {
        Image left = Image::Load(a.SnapshotPath(number));
        ASSERT_FALSE(left.empty()) << number;
        EXPECT_TRUE(e2e::SameImage(left, Image::Load(b.SnapshotPath(number))))
            << "snapshot " << number;
    }
}

TEST(MusicTest, WithoutTheMusicFileItBehavesAsThePlainBuild) {
    struct Case {
        const char* first;
        bool dropMusicFile;
        int loadMessages;
        int playMessages;
    };
    const Case cases[] = {
        {"CROSS", true, 1, 1},
        {"START", true, 1, 0},  // the music is never started
        {"CROSS", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + (c.dropMusicFile ? ", no music file" : ""));
        Script script = WalkFromNotice(c.first, 1);
        script.Press("DOWN").Press("CROSS").Press("CROSS").Press("DOWN").Press("RIGHT");
        script.Press("CROSS").Press("CIRCLE").Press("SELECT").Press("CROSS").Press("RTRIGGER");

        TempDir copyDir;
        std::vector<std::string> omit;
        if (c.dropMusicFile) {
            omit.push_back("music/bgsound1.mp3");
        }
        std::string music = e2e::CopyProgram(e2e::MusicProgram(), copyDir.path(), omit);
        ASSERT_EQ(MusicFilePresent(music), !c.dropMusicFile);

        Build withMusic = RunScript(music, script);
        Build plain = RunScript(e2e::PlainProgram(), script);
        for (const Build* build : {&withMusic, &plain}) {
            ASSERT_TRUE(build->result.exited) << build->result.Describe();
            EXPECT_EQ(build->result.status, 0) << build->result.Describe();
        }
        EXPECT_EQ(CountMessage(withMusic.result, "unable to load audio"), c.loadMessages)
            << withMusic.result.stderrText;
        EXPECT_EQ(CountMessage(withMusic.result, "unable to play audio"), c.playMessages)
            << withMusic.result.stderrText;
        if (c.loadMessages > 0 && c.playMessages > 0) {
            auto& lines = withMusic.result.stderrLines;
            auto load = std::find(lines.begin(), lines.end(), "unable to load audio");
            auto play = std::find(lines.begin(), lines.end(), "unable to play audio");
            EXPECT_LT(load, play) << "loading is reported at start-up, playing on the press";
        }
        for (const char* message : {"unable to load audio", "unable to play audio"}) {
            EXPECT_EQ(CountMessage(plain.result, message), 0) << plain.result.stderrText;
        }
        ExpectSameSnapshots(withMusic.result, plain.result);
    }
}

}  // namespace
