// The benchmark's probe preloaded into the built program: it records the program's own
// controller reads, with the buttons each delivers, and its flips, and nothing during the
// splash waits, which pump SDL's events too; the program runs as without it.
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pspctrl.h>

#include "e2e_support.h"
#include "probe_record.h"

namespace {

// Where the program's controller read lies in its file, as bench/measure.py finds it.
std::string ReadOffset(const std::string& program) {
    std::string command = "nm '" + program + "'";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) {
        return "";
    }
    std::string offset;
    char line[512];
    while (fgets(line, sizeof line, output) != nullptr) {
        char address[64];
        char name[256];
        char type;
        if (sscanf(line, "%63s %c %255s", address, &type, name) == 3 && type == 'T' &&
            std::strcmp(name, "sceCtrlReadBufferPositive") == 0) {
            offset = address;
        }
    }
    pclose(output);
    return offset;
}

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

TEST(BenchProbeTest, RecordsTheProgramsReadsAndFlipsWithTheRealSplashWaits) {
    const std::string program = e2e::PlainProgram();
    const std::string offset = ReadOffset(program);
    ASSERT_FALSE(offset.empty()) << "nm finds no sceCtrlReadBufferPositive in " << program;

    e2e::TempDir dir;
    e2e::Launch launch;
    launch.program = program;
    launch.script = "NONE\nCROSS\nNONE\nDOWN\nNONE\n";
    launch.snapshots = false;
    const char* asan = getenv("ASAN_OPTIONS");
    launch.env = {"PSP_HOST_NO_DELAY", "LD_PRELOAD=" BENCH_PROBE,
                  "BENCH_PROBE_OUT=" + dir.File("probe.bin"), "BENCH_PROBE_READ=" + offset,
                  // An ASan-built program checks that its runtime comes first.
                  std::string("ASAN_OPTIONS=") + (asan && *asan ? asan : "") +
                      (asan && *asan ? ":" : "") + "verify_asan_link_order=0"};
    launch.timeoutSeconds = 60;
    e2e::RunResult result = e2e::Run(launch, dir);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.status, 0) << result.Describe();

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

}  // namespace
