// The benchmark's probe copies of the built programs: they record the program's own
// controller reads, with the buttons each delivers, and its flips, and nothing during the
// splash waits, which pump SDL's events too; the program runs as without the probe.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pspctrl.h>

#include "e2e_support.h"
#include "probe_record.h"
#include "row_name.h"

namespace {

// The records as words: "flip", "read" (a read's start) and "gives N" (its end, N the
// buttons it delivers).
std::vector<std::string> Events(const std::string& path) {
    std::string data = e2e::ReadFile(path);
    std::vector<std::string> events;
    if (data.size() < kProbeHeaderBytes) {
        return events;
    }
    uint64_t count = 0;
    std::memcpy(&count, data.data(), sizeof count);
    for (uint64_t i = 0; i < count && i < kProbeCapacity; ++i) {
        ProbeRecord record;
        size_t at = kProbeHeaderBytes + i * sizeof record;
        if (at + sizeof record > data.size()) {
            break;
        }
        std::memcpy(&record, data.data() + at, sizeof record);
        switch (record.kind) {
            case kProbeFlip:
                events.push_back("flip");
                break;
            case kProbeReadStart:
                events.push_back("read");
                break;
            case kProbeReadEnd:
                events.push_back("gives " + std::to_string(record.result));
                break;
            default:
                events.push_back("kind " + std::to_string(record.kind));
        }
    }
    return events;
}

struct ProbeProgram {
    const char* name;
    const char* path;
};

void PrintTo(const ProbeProgram& program, std::ostream* out) {
    *out << program.name;
}

class BenchProbeTest : public testing::TestWithParam<ProbeProgram> {};

TEST_P(BenchProbeTest, RecordsTheProgramsReadsAndFlipsWithTheRealSplashWaits) {
    e2e::TempDir dir;
    e2e::Launch launch;
    launch.program = GetParam().path;
    launch.script = "NONE\nCROSS\nNONE\nDOWN\nNONE\n";
    launch.snapshots = false;
    launch.env = {"PSP_HOST_NO_DELAY", "BENCH_PROBE_OUT=" + dir.File("probe.bin")};
    launch.timeoutSeconds = 60;
    e2e::RunResult result = e2e::Run(launch, dir);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.status, 0) << result.Describe();
    // Beside its data folders, the copy reports no missing file.
    EXPECT_EQ(result.stderrText, "") << result.Describe();

    // The priming read before SDL starts; the two splash images and the notice, with no read
    // during the waits; CROSS, then the main menu; the release; DOWN, then the next item;
    // the release; and the read that finds the script at its end, which never ends.
    const std::string cross = "gives " + std::to_string(PSP_CTRL_CROSS);
    const std::string down = "gives " + std::to_string(PSP_CTRL_DOWN);
    const std::vector<std::string> expected = {
        "read", "gives 0", "flip", "flip", "flip", "read", cross,     "flip",
        "read", "gives 0", "read", down,   "flip", "read", "gives 0", "read"};
    EXPECT_EQ(Events(dir.File("probe.bin")), expected);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, BenchProbeTest,
                         testing::Values(ProbeProgram{"dictionary_app", DICTIONARY_APP_PROBE},
                                         ProbeProgram{"dictionary_app_music",
                                                      DICTIONARY_APP_MUSIC_PROBE}),
                         RowName());

}  // namespace
