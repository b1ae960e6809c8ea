/*
 * Gives the end-to-end tests their tools for running the program and reading what it leaves
 * behind. A run points at, or copies, the built program, writes its input script and builds its
 * environment, with dummy SDL drivers and no delays unless the run overrides them. Child or
 * HostRun then start it through launch and turn the outcome into a RunResult holding its standard
 * error lines and snapshot count. The other helpers count trace and error lines, wait on
 * conditions, and find a free X display number. They also load BMP snapshots into Image, so they
 * can be compared pixel by pixel with pictures composed from the program's own images and font.
 */
#include "e2e_support.h"

#include "launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string PlainProgram() {
    return DICTIONARY_APP;
}

std::string MusicProgram() {
    return DICTIONARY_APP_MUSIC;
}

// ---------------------------------------------------------------------------------------
// Folders

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so the pattern is copied into a writable, NUL-ended
    // buffer; on failure path_ stays empty.
    std::string pattern = (fs::temp_directory_path() / "dictionary-e2e-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

TempDir::~TempDir() {
    // An empty path means mkdtemp failed and there is nothing to remove; errors during removal are
    // ignored.
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

std::string CopyProgram(const std::string& program, const std::string& folder,
                        const std::vector<std::string>& omit) {
    // The whole copy is made while launch::SpawnLock() is held, which serializes it with any other
    // holder of that lock.
    std::lock_guard<std::mutex> hold(launch::SpawnLock());
    fs::path source = fs::path(program).parent_path();
    fs::path copy = fs::path(folder) / "app";
    fs::create_directories(copy);
    // copy_file without options throws if the target already exists, so each folder takes at most
    // one copy of a program.
    fs::copy_file(program, copy / fs::path(program).filename());
    // Only the data folders that sit beside the program are copied, each one recursively.
    for (const char* data : {"images", "fonts", "music"}) {
        if (fs::exists(source / data)) {
            fs::copy(source / data, copy / data, fs::copy_options::recursive);
        }
    }
    for (const std::string& name : omit) {
        // Names are relative to the copied app folder; fs::remove returns false, not an error, for
        // a name that is not there.
        fs::remove(copy / name);
    }
    return (copy / fs::path(program).filename()).string();
}

// ---------------------------------------------------------------------------------------
// Scripts

Script::Script() {
    // A new script starts with one NONE sample, so samples_ is 1 before any caller adds more.
    Sample("NONE");
}

// A repeat other than 1 is written as a count suffix: Sample("UP", 3) appends "UP*3\n" and adds 3
// to samples_.
Script& Script::Sample(const std::string& buttons, int repeat) {
    text_ += buttons;
    if (repeat != 1) {
        text_ += "*" + std::to_string(repeat);
    }
    text_ += "\n";
    samples_ += repeat;
    return *this;
}

Script& Script::Press(const std::string& buttons) {
    // A press is two samples: the buttons, then NONE to release them.
    return Sample(buttons).Sample("NONE");
}

Script& Script::Mark(const std::string& name) {
    // Snapshot N is saved by read N and shows the screen after samples 1 to N - 1.
    marks_[name] = samples_ + 1;
    return *this;
}

std::string Script::Text() const {
    return text_;
}

int Script::SnapshotOf(const std::string& name) const {
    auto found = marks_.find(name);
    // -1 for a name that was never marked.
    return found == marks_.end() ? -1 : found->second;
}

// ---------------------------------------------------------------------------------------
// Processes

namespace {

bool HasPrefix(const std::string& text, const std::string& prefix) {
    // compare clamps to the text's length, so a text shorter than the prefix fails without reading
    // out of range.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The defaults of every run, then the run's own settings, over the test's environment.
std::vector<std::string> Environment(const Launch& launch, const std::string& dir) {
    // These defaults come first, and the run's own settings are appended after them, so a run's
    // setting for the same name comes later.
    std::vector<std::string> settings = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                         "PSP_HOST_NO_DELAY=1"};
    if (launch.recordCalls) {
        // An ASan-built program checks that its runtime comes first among the libraries;
        // the preloaded recorder comes before it.
        settings.push_back("LD_PRELOAD=" CALL_RECORDER);
        // Example: ASAN_OPTIONS=detect_leaks=0 in the test's environment becomes
        // ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0.
        settings.push_back(AsanLinkOrderUnchecked());
        settings.push_back("PSP_HOST_TRACE=" + dir + "/record.txt");
    }
    if (!launch.script.empty()) {
        // Script and snapshot paths are set only when there is a script, so snapshots without a
        // script are never named.
        settings.push_back("PSP_HOST_INPUT=" + dir + "/script.txt");
        if (launch.snapshots) {
            settings.push_back("PSP_HOST_SNAPSHOTS=" + dir + "/snapshots");
        }
    }
    settings.insert(settings.end(), launch.env.begin(), launch.env.end());
    return launch::Environment(settings);
}

std::string AsanLinkOrderUnchecked() {
    const char* asan = getenv("ASAN_OPTIONS");
    // An unset or empty ASAN_OPTIONS gives just "ASAN_OPTIONS=verify_asan_link_order=0", with no
    // leading colon.
    return std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
           "verify_asan_link_order=0";
}

void WriteFile(const std::string& path, const std::string& text) {
    launch::WriteFile(path, text);
}

std::string ReadFile(const std::string& path) {
    return launch::ReadFile(path);
}

std::string RunResult::SnapshotPath(int number) const {
    char name[16];
    // Pads to four digits, so 7 gives "0007.bmp"; the 16-byte buffer fits any int.
    std::snprintf(name, sizeof name, "%04d.bmp", number);
    return snapshotDir + "/" + name;
}

std::string RunResult::Describe() const {
    return outcome.Describe() + "\n(last snapshot " + std::to_string(lastSnapshot) + ")";
}

launch::Options Options(const Launch& launch, const std::string& dir) {
    launch::Options options;
    options.program = launch.program;
    options.env = Environment(launch, dir);
    // Both streams go to files in the run folder, where Result and the start tests read them back.
    options.out = launch::Stream::File(dir + "/stdout.txt");
    options.err = launch::Stream::File(dir + "/stderr.txt");
    options.dir = dir;
    return options;
}

bool Child::Start(const Launch& launch, const TempDir& dir) {
    dir_ = dir.path();
    // The snapshot folder is made even when the run takes no snapshots, before the script is
    // written and the process is started.
    fs::create_directories(dir_ + "/snapshots");
    if (!launch.script.empty()) {
        WriteFile(dir_ + "/script.txt", launch.script);
    }
    return process_.Start(Options(launch, dir_));
}

bool Child::Wait(int seconds, RunResult* result) {
    launch::Outcome outcome;
    // Returns false when the process is still running after `seconds`, and *result is then left
    // untouched.
    if (!process_.WaitFor(seconds, &outcome)) {
        return false;
    }
    *result = Result(outcome);
    return true;
}

RunResult Child::Result(const launch::Outcome& outcome) const {
    RunResult result;
    result.outcome = outcome;
    result.exited = outcome.exited;
    result.status = outcome.status;
    result.signal = outcome.signal;
    result.timedOut = outcome.timedOut;
    result.stderrText = outcome.err;
    // stderrText is the stream as launch captured it; stderrLines is the same stream re-read from
    // stderr.txt and split into lines.
    result.stderrLines = ReadLines(dir_ + "/stderr.txt");
    result.snapshotDir = dir_ + "/snapshots";
    result.lastSnapshot = 0;
    // Counts up from 0002.bmp while each file exists, so lastSnapshot is the highest number in an
    // unbroken run from 2, or 0 when 0002.bmp is missing.
    for (int number = 2; fs::exists(result.SnapshotPath(number)); ++number) {
        result.lastSnapshot = number;
    }
    return result;
}

HostRun::HostRun() {
    launch.program = PlainProgram();
    // The default script has three samples: release, press CROSS, release.
    launch.script = "NONE\nCROSS\nNONE\n";
    launch.snapshots = false;
}

// Callers may call Prepare themselves and edit the returned options before Start, which prepares
// only if that has not yet happened.
launch::Options& HostRun::Prepare() {
    if (!launch.script.empty()) {
        WriteFile(File("script.txt"), launch.script);
    }
    options = Options(launch, dir.path());
    prepared_ = true;
    return options;
}

bool HostRun::Start() {
    if (!prepared_) {
        Prepare();
    }
    return process.Start(options);
}

std::string SnapshotFault(const std::string& path) {
    const std::string bytes = ReadFile(path);
    // 54 bytes is the smallest size accepted, the BMP file header and info header together.
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) {
        return "no BMP header, " + std::to_string(bytes.size()) + " bytes";
    }
    uint32_t declared = 0;
    // Bytes 2 to 5 of a BMP hold the declared file size, and memcpy reads them without an
    // unaligned access.
    std::memcpy(&declared, bytes.data() + 2, 4);
    // Fewer bytes on disk than the header declares is reported as the snapshot being cut short.
    if (declared != bytes.size()) {
        return "cut short: " + std::to_string(bytes.size()) + " of " + std::to_string(declared) +
               " bytes";
    }
    const Image image = Image::Load(path);
    if (image.width() != 480 || image.height() != 272) {
        return "not a 480x272 picture";
    }
    // An empty string means no fault was found.
    return "";
}

std::string RecordPath(const TempDir& dir) {
    return dir.File("record.txt");
}

RunResult Run(const Launch& launch, const TempDir& dir) {
    Child child;
    if (!child.Start(launch, dir)) {
        RunResult result;
        // A child that could not start yields a default RunResult with only this text set.
        result.stderrText = "could not start " + launch.program;
        return result;
    }
    return child.Finish(launch.timeoutSeconds);
}

RunResult Child::Finish(int seconds) {
    return Result(process_.Wait(seconds));
}

// ---------------------------------------------------------------------------------------
// Text

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Strips one trailing carriage return, so CRLF files read the same as LF ones.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

const char* const kProgramMessages[6] = {"No image loaded",          "unable to load font",
                                         "unable to load audio",     "unable to play audio",
                                         "unable to initialize SDL", "unable to initialize audio"};

int CountMessage(const RunResult& result, const std::string& message) {
    // Counts whole lines equal to the message, not lines that merely contain it.
    return CountLinesEqualTo(result.stderrLines, message);
}

int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) {
        count += HasPrefix(line, prefix) ? 1 : 0;
    }
    return count;
}

int CountLinesEqualTo(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line == text ? 1 : 0;
    }
    return count;
}

int UnusedDisplayNumber() {
    const int first = 1000;
    const int count = 29000;
    // Candidates run from 1000 to 28999, starting at an offset taken from the pid so parallel
    // tests spread out. For example, pid 31000 gives start 2000, so the first number tried is
    // 3000, and the search wraps back to 1000 after 28999.
    const int start = static_cast<int>(getpid() % count);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(first + (start + i) % count);
        std::error_code error;
        // A number is free when neither its X socket nor its lock file exists. symlink_status also
        // sees dangling links, and a lookup error counts as absent.
        if (!fs::exists(fs::symlink_status("/tmp/.X11-unix/X" + n, error)) &&
            !fs::exists(fs::symlink_status("/tmp/.X" + n + "-lock", error))) {
            return first + (start + i) % count;
        }
    }
    // -1 only when all 29000 numbers are taken.
    return -1;
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is checked before the deadline, so it gets at least one try even with 0
    // seconds; between tries the loop sleeps 2 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> Names(const std::string& dir, bool hidden) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // With hidden true the list holds exactly the dot names, otherwise exactly the others; a
        // directory that cannot be read gives an empty list.
        if ((name[0] == '.') == hidden) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------
// Images

namespace {

// A 32-bit surface with the video surface's layout holding a copy of `source`.
SDL_Surface* RgbCopy(SDL_Surface* source) {
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, with no alpha mask;
    // FromSurface relies on this layout.
    SDL_Surface* rgb = SDL_CreateRGBSurface(SDL_SWSURFACE, source->w, source->h, 32, 0xFF0000,
                                            0x00FF00, 0x0000FF, 0);
    if (rgb != nullptr) {
        // Turning off the source's per-surface alpha makes the blit copy its colours instead of
        // blending them onto the new surface.
        SDL_SetAlpha(source, 0, 255);
        SDL_BlitSurface(source, nullptr, rgb, nullptr);
    }
    return rgb;
}

}  // namespace

// Reads the pixels of a 32-bit surface made by RgbCopy.
Image FromSurface(SDL_Surface* rgb) {
    Image image;
    // Copies each 4-byte pixel out of its row with memcpy, stepping rows by pitch, which may be
    // wider than 4 * w.
    SDL_LockSurface(rgb);
    image.width_ = rgb->w;
    image.height_ = rgb->h;
    image.pixels_.resize(static_cast<size_t>(rgb->w) * rgb->h);
    for (int y = 0; y < rgb->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(rgb->pixels) + y * rgb->pitch;
        for (int x = 0; x < rgb->w; ++x) {
            Uint32 value;
            std::memcpy(&value, row + 4 * x, sizeof value);
            image.pixels_[y * rgb->w + x] = {static_cast<uint8_t>(value >> 16),
                                             static_cast<uint8_t>(value >> 8),
                                             static_cast<uint8_t>(value)};
        }
    }
    SDL_UnlockSurface(rgb);
    return image;
}

Image Image::Load(const std::string& path) {
    // Any failure, either loading or converting, returns an empty Image.
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) {
        return Image();
    }
    SDL_Surface* rgb = RgbCopy(loaded);
    // The loaded surface is freed as soon as it is copied, on both paths.
    SDL_FreeSurface(loaded);
    if (rgb == nullptr) {
        return Image();
    }
    Image image = FromSurface(rgb);
    SDL_FreeSurface(rgb);
    return image;
}

namespace {

std::string DataPath(const std::string& relative) {
    // Images and fonts are taken from the folder beside the plain program.
    return (fs::path(PlainProgram()).parent_path() / relative).string();
}

void DrawLabel(SDL_Surface* target, const Label& label) {
    // The font is opened and closed for each label; if it cannot be opened, the label is left off
    // the picture.
    TTF_Font* font = TTF_OpenFont(DataPath("fonts/comic.ttf").c_str(), label.pointSize);
    if (font == nullptr) {
        return;
    }
    TTF_SetFontStyle(font, label.bold ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
    SDL_Color colour = {label.colour.r, label.colour.g, label.colour.b, 0};
    SDL_Surface* text = TTF_RenderText_Blended(font, label.text.c_str(), colour);
    if (text != nullptr) {
        // SDL_Rect positions are Sint16, and a blit ignores the w and h of the destination
        // rectangle.
        SDL_Rect where = {static_cast<Sint16>(label.x), static_cast<Sint16>(label.y), 0, 0};
        SDL_BlitSurface(text, nullptr, target, &where);
        SDL_FreeSurface(text);
    }
    TTF_CloseFont(font);
}

}  // namespace

Image Compose(const std::string& background, const std::vector<Label>& labels) {
    // TTF is started once and left running; a failed start gives an empty Image.
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        return Image();
    }
    SDL_Surface* loaded = IMG_Load(DataPath("images/" + background).c_str());
    if (loaded == nullptr) {
        return Image();
    }
    SDL_Surface* screen = RgbCopy(loaded);
    SDL_FreeSurface(loaded);
    if (screen == nullptr) {
        return Image();
    }
    for (const Label& label : labels) {
        DrawLabel(screen, label);
    }
    Image image = FromSurface(screen);
    SDL_FreeSurface(screen);
    return image;
}

Label MenuItem(const std::string& text, bool selected, int x, int y) {
    // Selected items are black, the others grey 100, all bold at 14 points.
    Rgb colour = selected ? Rgb{0, 0, 0} : Rgb{100, 100, 100};
    return {text, 14, true, colour, x, y};
}

std::vector<Label> MenuLabels(const std::vector<std::string>& items,
                              const std::vector<model::Spot>& spots, int selected,
                              const std::string* help) {
    std::vector<Label> labels;
    for (size_t i = 0; i < items.size(); ++i) {
        // selected counts from 1, so 0 highlights nothing; spots needs at least as many entries as
        // items.
        const bool highlighted = static_cast<int>(i) + 1 == selected;
        labels.push_back(MenuItem(items[i], highlighted, spots[i].x, spots[i].y));
    }
    // The help line, when given, is a plain 11-point black label at kHelpLineSpot.
    if (help != nullptr) {
        labels.push_back(
            {*help, 11, false, {0, 0, 0}, model::kHelpLineSpot.x, model::kHelpLineSpot.y});
    }
    return labels;
}

std::vector<Label> MainMenuLabels(int row) {
    return MenuLabels(model::kMainItems, model::kMainSpots, row);
}

Image Picture(const std::string& name) {
    return Image::Load(DataPath("images/" + name));
}

namespace {

bool SameSize(const Image& a, const Image& b) {
    // An empty a never matches, not even another empty image.
    return !a.empty() && a.width() == b.width() && a.height() == b.height();
}

bool Inside(const Rect& rect, int x, int y) {
    // The ranges are half-open: Rect{10, 20, 5, 5} covers x 10 to 14 and y 20 to 24.
    return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
}

bool SamePixel(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Calls `visit` for each pixel of `rect` that lies on the image.
template <typename Visit>
void ForEachIn(const Image& image, const Rect& rect, Visit visit) {
    // Clips the rectangle to the image, so a rect running off an edge visits only the pixels that
    // lie on the image.
    for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.h, image.height()); ++y) {
        for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.w, image.width()); ++x) {
            visit(x, y);
        }
    }
}

}  // namespace

bool SameImage(const Image& a, const Image& b) {
    // A zero-sized rect excludes no pixel, so every pixel must match exactly.
    return SameOutside(a, b, Rect{0, 0, 0, 0});
}

double MatchFraction(const Image& a, const Image& b, int tolerance) {
    if (!SameSize(a, b)) {
        return 0.0;
    }
    long matching = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            matching += SamePixel(a.At(x, y), b.At(x, y), tolerance) ? 1 : 0;
        }
    }
    // Example: two 480x272 images with 13056 differing pixels give 1 - 13056 / 130560 = 0.9.
    return static_cast<double>(matching) / (static_cast<double>(a.width()) * a.height());
}

bool SameRegion(const Image& a, const Image& b, const Rect& rect) {
    if (!SameSize(a, b)) {
        return false;
    }
    bool same = true;
    // Only an exact match counts; once one pixel differs, && skips the remaining comparisons.
    ForEachIn(a, rect, [&](int x, int y) { same = same && SamePixel(a.At(x, y), b.At(x, y), 0); });
    return same;
}

bool SameOutside(const Image& a, const Image& b, const Rect& rect) {
    if (!SameSize(a, b)) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!Inside(rect, x, y) && !SamePixel(a.At(x, y), b.At(x, y), 0)) {
                return false;
            }
        }
    }
    return true;
}

namespace {

bool IsBlack(Rgb pixel) {
    // A pixel is black when each of its channels is below 60.
    return pixel.r < 60 && pixel.g < 60 && pixel.b < 60;
}

int Sum(Rgb pixel) {
    return pixel.r + pixel.g + pixel.b;
}

}  // namespace

bool IsInk(Rgb shot, Rgb background, Ink ink) {
    if (ink == Ink::Black) {
        // Black ink means the shot pixel is black where the background is not, so black already in
        // the background never counts.
        return IsBlack(shot) && !IsBlack(background);
    }
    // Any other ink needs the shot's channel sum to be at least 200 below the background's: a
    // background of (200, 200, 200), sum 600, needs a shot sum of 400 or less.
    return Sum(shot) <= Sum(background) - 200;
}

int InkCount(const Image& shot, const Image& background, const Rect& rect, Ink ink) {
    if (!SameSize(shot, background)) {
        // -1 marks images of different sizes or an empty shot.
        return -1;
    }
    int count = 0;
    ForEachIn(shot, rect, [&](int x, int y) {
        count += IsInk(shot.At(x, y), background.At(x, y), ink) ? 1 : 0;
    });
    return count;
}

int InkRightEdge(const Image& shot, const Image& background, const Rect& rect, Ink ink) {
    if (!SameSize(shot, background)) {
        return -1;
    }
    int edge = -1;
    ForEachIn(shot, rect, [&](int x, int y) {
        if (IsInk(shot.At(x, y), background.At(x, y), ink)) {
            edge = std::max(edge, x);
        }
    });
    // The result is also -1 when no pixel in rect is ink.
    return edge;
}

// ---------------------------------------------------------------------------------------
// Audio

std::vector<int16_t> ReadSamples(const std::string& path) {
    std::string bytes = ReadFile(path);
    // Reads little-endian 16-bit pairs; an odd last byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint16_t low = static_cast<uint8_t>(bytes[2 * i]);
        uint16_t high = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(low | (high << 8));
    }
    return samples;
}

}  // namespace e2e
