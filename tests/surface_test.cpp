// Blits, label lifetime, splash waits and image loading of CSurface.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <psphost.h>

#include "CSurface.h"
#include "recorder.h"
#include "sdl_environment.h"

// The surfaces that IMG_Load and SDL_DisplayFormat gave last (the test program links with
// --wrap for both).
namespace {
// Reset by the tests before each load, so they never compare against a surface from an earlier
// call.
SDL_Surface* lastLoaded = nullptr;
SDL_Surface* lastConverted = nullptr;
}  // namespace

extern "C" {
SDL_Surface* __real_IMG_Load(const char* file);
SDL_Surface* __real_SDL_DisplayFormat(SDL_Surface* surface);

// Stores what the real loader returns, null included, and passes it on unchanged.
SDL_Surface* __wrap_IMG_Load(const char* file) {
    lastLoaded = __real_IMG_Load(file);
    return lastLoaded;
}

SDL_Surface* __wrap_SDL_DisplayFormat(SDL_Surface* surface) {
    lastConverted = __real_SDL_DisplayFormat(surface);
    return lastConverted;
}
}

namespace {

using testenv::Fill;
using testenv::PixelAt;
using testenv::Screen;

// Platform calls seen while a test runs.
class TraceLog {
  public:
    // Registers itself as the trace listener, with `this` as the context Append gets back; the
    // destructor passes nulls in its place, so each log must be destroyed before the next one is
    // made.
    TraceLog() { psphost::SetTraceListener(&TraceLog::Append, this); }
    ~TraceLog() { psphost::SetTraceListener(nullptr, nullptr); }
    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    static void Append(const char* line, void* self) {
        static_cast<TraceLog*>(self)->lines_.push_back(line);
    }
    std::vector<std::string> lines_;
};

// 32 bits with red, green and blue masks and no alpha: the layout PixelAt reads.
SDL_Surface* SolidSurface(int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    SDL_Surface* s =
        SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    Fill(s, r, g, b);
    return s;
}

bool IsColor(SDL_Color c, Uint8 r, Uint8 g, Uint8 b) {
    return c.r == r && c.g == g && c.b == b;
}

// Number of pixels of the screen in the given colour.
int CountColor(SDL_Surface* s, Uint8 r, Uint8 g, Uint8 b) {
    // Reads pixel by pixel through PixelAt, which locks once per pixel; the full screen is 480 x
    // 272 = 130560 pixels.
    int count = 0;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            count += IsColor(PixelAt(s, x, y), r, g, b);
        }
    }
    return count;
}

class SurfaceTest : public ::testing::Test {
  protected:
    // Each test starts from an all-white screen, so any count of another colour comes only from
    // the code under test.
    void SetUp() override { Fill(Screen(), 255, 255, 255); }
    CSurface surface;
};

TEST_F(SurfaceTest, DrawSurfaceCoversOnlyTheSourceAreaAtTheTopLeft) {
    SDL_Surface* source = SolidSurface(100, 50, 255, 0, 0);
    surface.DrawSurface(source, Screen());
    EXPECT_TRUE(IsColor(PixelAt(Screen(), 0, 0), 255, 0, 0));
    EXPECT_TRUE(IsColor(PixelAt(Screen(), 99, 49), 255, 0, 0));
    EXPECT_TRUE(IsColor(PixelAt(Screen(), 100, 0), 255, 255, 255));
    EXPECT_TRUE(IsColor(PixelAt(Screen(), 0, 50), 255, 255, 255));
    // 100 x 50 = 5000 red pixels, so nothing was drawn beyond the source's size.
    EXPECT_EQ(100 * 50, CountColor(Screen(), 255, 0, 0));
    SDL_FreeSurface(source);
}

TEST_F(SurfaceTest, NullSurfacesDrawNothingAndDoNotCrash) {
    SDL_Surface* source = SolidSurface(10, 10, 255, 0, 0);
    surface.DrawSurface(nullptr, Screen());
    surface.DrawSurface(source, nullptr);
    surface.DrawLabel(nullptr, Screen(), 10, 10);
    // All 480 x 272 pixels are still white, so none of the three calls drew.
    EXPECT_EQ(480 * 272, CountColor(Screen(), 255, 255, 255));
    SDL_FreeSurface(source);
}

TEST_F(SurfaceTest, AreaOverloadBlitsTheGivenSourceRectangle) {
    SDL_Surface* source = SolidSurface(40, 40, 0, 0, 255);
    SDL_Rect red = {10, 20, 5, 5};
    SDL_FillRect(source, &red, SDL_MapRGB(source->format, 255, 0, 0));
    // x 10, y 20, height 5, width 5: exactly the red square.
    surface.DrawSurface(source, Screen(), 1, 2, 3, 4, 10, 20, 5, 5);
    EXPECT_EQ(25, CountColor(Screen(), 255, 0, 0));
    // No blue pixel, so nothing outside the 5x5 source rectangle was copied.
    EXPECT_EQ(0, CountColor(Screen(), 0, 0, 255));
    SDL_FreeSurface(source);
}

// Where a 20x10 label lands and how much of it shows; every label is freed once.
struct LabelCase {
    int x, y;
    int visiblePixels;
};

class DrawLabelTest : public SurfaceTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(DrawLabelTest, BlitsTheClippedPartAndFreesTheLabel) {
    const LabelCase& c = GetParam();
    // A black label on the white screen, so the black count is the part of the label that shows.
    SDL_Surface* label = SolidSurface(20, 10, 0, 0, 0);
    // Recording starts after the label is made, so the log holds only the calls made by DrawLabel.
    recorder::Start();
    surface.DrawLabel(label, Screen(), c.x, c.y);
    recorder::Stop();
    EXPECT_EQ(c.visiblePixels, CountColor(Screen(), 0, 0, 0));
    std::vector<recorder::Event> frees = recorder::EventsOf(recorder::Kind::Free);
    // The test never frees the label itself: DrawLabel must free it, exactly once.
    ASSERT_EQ(1u, frees.size());
    EXPECT_EQ(label, frees[0].surface);
    std::vector<recorder::Event> blits = recorder::EventsOf(recorder::Kind::Blit);
    ASSERT_EQ(1u, blits.size());
    // The recorder logs the position asked for, so even a clipped or wholly off-screen label must
    // be blitted once at (x, y).
    EXPECT_EQ(c.x, blits[0].x);
    EXPECT_EQ(c.y, blits[0].y);
}

// Visible counts for a 20x10 label: at (470, 100) columns 470 to 479 show, 10 x 10 = 100; at (100,
// 267) rows 267 to 271 show, 20 x 5 = 100; at (-5, -5) 15 x 5 = 75 show.
INSTANTIATE_TEST_SUITE_P(Positions, DrawLabelTest,
                         ::testing::Values(LabelCase{100, 100, 200},  // inside
                                           LabelCase{470, 100, 100},  // past the right edge
                                           LabelCase{100, 267, 100},  // past the bottom edge
                                           LabelCase{-5, -5, 75},     // negative corner
                                           LabelCase{480, 100, 0},    // wholly right
                                           LabelCase{-20, 0, 0},      // wholly left
                                           LabelCase{0, 300, 0}));    // wholly below

TEST_F(SurfaceTest, DrawIntroFlipsThenWaitsInMicroseconds) {
    struct Wait {
        float seconds;
        const char* expected;
    };
    // The last four: where one product by 1e6, a rounding or double precision would give
    // another count.
    const Wait waits[] = {
        {1.5f, "delay 1500000"},       {0.0f, "delay 0"},
        {0.25f, "delay 250000"},       {-1.0f, "delay 0"},
        {3000.0f, "delay 3000000000"}, {1e7f, "delay 4294967295"},
        {0.0167f, "delay 16699"},      {0.0001f, "delay 99"},
        {0.7f, "delay 700000"},        {0.9f, "delay 900000"},
    };
    SDL_Surface* image = SolidSurface(480, 272, 0, 255, 0);
    // A new TraceLog each round, once the previous one is gone, so exactly one delay line is
    // expected per call. The expectations map negative seconds to 0 and 1e7 to 4294967295, the
    // largest 32-bit unsigned value. They also require 0.0167f, which is a little under 0.0167, to
    // give 16699.
    for (const Wait& wait : waits) {
        TraceLog trace;
        recorder::Start();
        surface.DrawIntro(image, Screen(), wait.seconds);
        recorder::Stop();
        std::vector<recorder::Event> flips = recorder::EventsOf(recorder::Kind::Flip);
        ASSERT_EQ(1u, flips.size()) << wait.seconds;
        EXPECT_EQ(Screen(), flips[0].surface);
        ASSERT_EQ(1u, trace.Lines().size()) << wait.seconds;
        EXPECT_EQ(wait.expected, trace.Lines()[0]) << wait.seconds;
    }
    // After the loop, the image's green shows at the screen centre, so it was drawn.
    EXPECT_TRUE(IsColor(PixelAt(Screen(), 240, 136), 0, 255, 0));
    SDL_FreeSurface(image);
}

TEST_F(SurfaceTest, DrawIntroWithoutImageStillFlipsAndWaits) {
    TraceLog trace;
    recorder::Start();
    surface.DrawIntro(nullptr, Screen(), 1.5f);
    recorder::Stop();
    EXPECT_EQ(1u, recorder::EventsOf(recorder::Kind::Flip).size());
    ASSERT_EQ(1u, trace.Lines().size());
    EXPECT_EQ("delay 1500000", trace.Lines()[0]);
    // Still all white: without an image nothing is drawn, and the screen is only flipped.
    EXPECT_EQ(480 * 272, CountColor(Screen(), 255, 255, 255));
}

TEST_F(SurfaceTest, DrawIntroWithoutDestinationNeverFlips) {
    TraceLog trace;
    recorder::Start();
    surface.DrawIntro(nullptr, nullptr, 0.0f);
    recorder::Stop();
    EXPECT_TRUE(recorder::EventsOf(recorder::Kind::Flip).empty());
    // The delay is still traced even though no flip happens.
    EXPECT_EQ(1u, trace.Lines().size());
}

// The image is converted, the loaded surface freed and the converted one returned.
TEST_F(SurfaceTest, LoadSurfaceConvertsToTheScreenFormat) {
    const char* paths[] = {"images/menu.jpg", "images/missed.png"};
    for (const char* path : paths) {
        TraceLog trace;
        // Reset so that a load which never reaches the wrappers cannot pass with the pointers of
        // the previous path.
        lastLoaded = lastConverted = nullptr;
        recorder::Start();
        SDL_Surface* image = surface.LoadSurface(path);
        recorder::Stop();
        ASSERT_NE(nullptr, image) << path;
        ASSERT_NE(nullptr, lastLoaded) << path;
        EXPECT_EQ(lastConverted, image) << path << ": the converted surface is returned";
        // The loaded and converted surfaces differ, so the single free checked below is of the
        // loaded one only.
        EXPECT_NE(lastLoaded, image) << path;
        std::vector<recorder::Event> frees = recorder::EventsOf(recorder::Kind::Free);
        ASSERT_EQ(1u, frees.size()) << path << ": the loaded surface is freed, once";
        EXPECT_EQ(lastLoaded, frees[0].surface) << path;
        // Both images are expected at the screen's 480x272 size.
        EXPECT_EQ(480, image->w);
        EXPECT_EQ(272, image->h);
        EXPECT_EQ(Screen()->format->BitsPerPixel, image->format->BitsPerPixel);
        EXPECT_EQ(Screen()->format->Rmask, image->format->Rmask);
        EXPECT_EQ(Screen()->format->Gmask, image->format->Gmask);
        EXPECT_EQ(Screen()->format->Bmask, image->format->Bmask);
        // A successful load traces nothing.
        EXPECT_TRUE(trace.Lines().empty()) << path;
        SDL_FreeSurface(image);
    }
}

TEST_F(SurfaceTest, LoadSurfaceOfAMissingOrBrokenFileReportsAndGivesNull) {
    // A missing file, a font file that is not an image, and an empty path: each must give null and
    // the same two trace lines.
    const char* paths[] = {"images/no-such-file.jpg", "fonts/comic.ttf", ""};
    for (const char* path : paths) {
        TraceLog trace;
        EXPECT_EQ(nullptr, surface.LoadSurface(path)) << path;
        const std::vector<std::string> expected = {"debug-init", "debug-print No image loaded"};
        EXPECT_EQ(expected, trace.Lines()) << path;
    }
}

}  // namespace
