// The real program on a real X desktop: where the window manager puts the
// meter, the tray icon the panel embeds, the close box and the tray click, a
// refused second copy, and what the screen shows.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "desktop/desktop_program.h"
#include "desktop/picture_checks.h"
#include "support/eventually.h"
#include "support/x_session.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

class X11DesktopTest : public ::testing::Test {
  protected:
    void StartSession(const XSessionOptions& options = {}) {
        x_ = XSession::Start(options);
        if (!x_ && !HasFailure()) {
            GTEST_SKIP() << XSession::SkipReason(options);
        }
    }
    void SetUp() override { StartSession(); }

    std::unique_ptr<ChildProcess> Launch(const ProgramDirs& dirs,
                                         const std::vector<std::string>& extraEnv = {}) {
        // The program's runtime directory replaces the session's.
        const auto env = WithEnv(WithEnv(x_->ClientEnv(), dirs.Env()), extraEnv);
        // Qt's default platform, as on a user's X desktop.
        return StartProgram(TALLYVANE_GUI_PATH, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}, env);
    }

    // The meter: the program's window that is no dialog of another, once shown.
    XWindow WaitForMeter(pid_t pid) {
        XWindow meter = 0;
        Eventually([&] {
            for (XWindow w : x_->ClientWindows(pid)) {
                if (x_->TransientFor(w) == 0 && x_->Viewable(w)) {
                    meter = w;
                }
            }
            return meter != 0;
        });
        return meter;
    }

    // The program with its meter shown and a capture-failure box, if any,
    // closed; its meter window in *meter (0 when it never showed).
    std::unique_ptr<ChildProcess> LaunchMeter(const ProgramDirs& dirs, XWindow* meter) {
        auto program = Launch(dirs);
        *meter = program ? WaitForMeter(program->Pid()) : 0;
        if (*meter != 0) {
            DismissCaptureFailure(program->Pid());
        }
        return program;
    }
    XWindow WaitForTrayIcon(pid_t pid) {
        XWindow icon = 0;
        Eventually([&] { return (icon = x_->TrayIcon(pid)) != 0; });
        return icon;
    }

    // Where the dock has put the icon, once it stays there: a dock moves an
    // icon while it takes it in, and a click at a place it has left lands on
    // whatever is there now (on a busy machine, the meter above the panel).
    std::optional<ScreenRect> SettledPlace(XWindow icon) {
        std::optional<ScreenRect> last = x_->ClientRect(icon);
        Eventually([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const std::optional<ScreenRect> now = x_->ClientRect(icon);
            const bool settled = now && last && *now == *last;
            last = now;
            return settled;
        });
        return last;
    }

    // Where capture cannot start the meter says why in a window-modal box at
    // one of its first ticks; it blocks the meter's close box. Closes it.
    void DismissCaptureFailure(pid_t pid) {
        if (CaptureStartsHere()) {
            return;
        }
        XWindow box = 0;
        ASSERT_TRUE(Eventually([&] {
            for (XWindow w : x_->ClientWindows(pid)) {
                if (x_->TransientFor(w) != 0 && x_->Viewable(w)) {
                    box = w;
                }
            }
            return box != 0;
        })) << "capture cannot start here, yet no message box says so";
        x_->RequestClose(box);
        ASSERT_TRUE(Eventually([&] { return !x_->Viewable(box); }));
    }

    // The frame once it has reached the bottom-right corner of the work area
    // and stayed there a moment; the last one seen when it never gets there.
    std::optional<ScreenRect> SettledFrame(XWindow meter, const ScreenRect& work) {
        std::optional<ScreenRect> frame;
        const auto atCorner = [&] {
            frame = x_->FrameRect(meter);
            return frame && frame->Right() == work.Right() && frame->Bottom() == work.Bottom();
        };
        if (Eventually(atCorner, 3s)) {
            std::this_thread::sleep_for(300ms);  // a late move would show now
            frame = x_->FrameRect(meter);
        }
        return frame;
    }

    // The miniature in the tray icon: 16 pixels square, in the middle of
    // whatever room the tray gives the icon.
    // The miniature is drawn at the size the host gives the icon: the
    // largest square in the middle of the icon's window.
    static QImage Miniature(const QImage& icon) {
        const int side = std::min(icon.width(), icon.height());
        if (side < 16) {
            return {};
        }
        return icon.copy((icon.width() - side) / 2, (icon.height() - side) / 2, side, side);
    }
    // Whether a picture looks like the miniature: the grid's green over black.
    static bool LooksLikeMiniature(const QImage& mini) {
        return !mini.isNull() && CountPixels(mini, mini.rect(), Near(kGrid)) >= 64 &&
               CountPixels(mini, mini.rect(), Near(kBackground)) >= 16;
    }
    // The tray icon's miniature once the first tick has drawn it (before, the
    // icon is the program's own); null when it never shows.
    QImage WaitForMiniature(pid_t pid, XWindow* iconOut = nullptr) {
        QImage mini;
        Eventually([&] {
            const XWindow icon = x_->TrayIcon(pid);
            mini = icon != 0 ? Miniature(x_->GrabWindow(icon)) : QImage();
            if (iconOut != nullptr) {
                *iconOut = icon;
            }
            return LooksLikeMiniature(mini);
        });
        return LooksLikeMiniature(mini) ? mini : QImage();
    }

    void ExpectCleanEnd(ChildProcess& program) {
        const ProcessResult result = EndProgram(program);
        EXPECT_EQ(result.signal, 0) << result.errors;
        EXPECT_EQ(result.exitCode, 0) << result.errors;
    }

    std::unique_ptr<XSession> x_;
};

TEST_F(X11DesktopTest, TheSessionAdmitsOnlyCookieHoldersAndKeepsThePanelOutOfTheWorkArea) {
    EXPECT_FALSE(x_->AdmitsWithoutCookie());
    const auto work = x_->WorkArea();
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, (ScreenRect{0, 0, XSession::kScreenWidth,
                                 XSession::kScreenHeight - XSession::kPanelHeight}));
    EXPECT_TRUE(x_->TrayHostPresent());
}

// At scale 2 Qt works in half the pixels: the corner is still reached, as
// closely as whole steps of the scale allow, and never overshot.
TEST_F(X11DesktopTest, TheMeterSitsInTheWorkAreasBottomRightCorner) {
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale);
        ProgramDirs dirs;
        auto program = Launch(dirs, {std::string("QT_SCALE_FACTOR=") + scale});
        ASSERT_TRUE(program);
        const XWindow meter = WaitForMeter(program->Pid());
        ASSERT_NE(meter, 0u) << x_->Logs();
        const auto work = x_->WorkArea();
        ASSERT_TRUE(work);
        const auto frame = SettledFrame(meter, *work);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(work->Contains(*frame))
            << "frame " << ToString(*frame) << " work area " << ToString(*work);
        // At scale 2 a window moves in steps of two pixels, and a frame edge
        // of odd width leaves it one pixel short of the corner at best.
        const int step = std::stoi(scale);
        EXPECT_LT(work->Right() - frame->Right(), step) << ToString(*frame);
        EXPECT_LT(work->Bottom() - frame->Bottom(), step) << ToString(*frame);
        // The frame is the window manager's: the client sits inside it.
        const auto client = x_->ClientRect(meter);
        ASSERT_TRUE(client);
        EXPECT_TRUE(frame->Contains(*client)) << ToString(*client);
        // Once placed, the window is the user's: a move (as a drag makes it)
        // stays.
        x_->MoveFrame(meter, 100, 100);
        EXPECT_TRUE(Eventually([&] {
            const auto moved = x_->FrameRect(meter);
            return moved && moved->x == 100 && moved->y == 100;
        })) << "the window manager did not move the meter";
        std::this_thread::sleep_for(1s);
        const auto kept = x_->FrameRect(meter);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->x, 100) << ToString(*kept);
        EXPECT_EQ(kept->y, 100) << ToString(*kept);
        ExpectCleanEnd(*program);
    }
}

TEST_F(X11DesktopTest, TheTrayIconInThePanelIsTheLiveMiniatureOfTheGraph) {
    ProgramDirs dirs;
    auto program = Launch(dirs);
    ASSERT_TRUE(program);
    // The meter sits above the panel, out of the dock's way.
    ASSERT_NE(WaitForMeter(program->Pid()), 0u);
    XWindow icon = 0;
    QImage first = WaitForMiniature(program->Pid(), &icon);
    ASSERT_FALSE(first.isNull()) << "no miniature in the tray\n" << x_->Logs();
    const auto where = x_->ClientRect(icon);
    ASSERT_TRUE(where);
    EXPECT_GE(where->y, XSession::kScreenHeight - XSession::kPanelHeight) << ToString(*where);
    // A few ticks later it still is the miniature: the grid's green over
    // black, the frame's grey, and no colour the graph does not draw.
    std::this_thread::sleep_for(2500ms);
    const QImage later = Miniature(x_->GrabWindow(icon));
    SavePicture(x_->GrabWindow(icon), "desktop-x11-tray.png");
    for (const QImage& mini : {first, later}) {
        EXPECT_TRUE(LooksLikeMiniature(mini));
        // Drawn at the host's size, not a 16-pixel picture in the middle:
        // the frame's grey runs along the square's own edges.
        EXPECT_EQ(mini.pixel(0, mini.height() / 2), qRgb(128, 128, 128)) << mini.width();
        EXPECT_EQ(mini.pixel(mini.width() / 2, 0), qRgb(128, 128, 128)) << mini.width();
        EXPECT_EQ(CountPixels(mini, mini.rect(), [](QRgb p) { return !InMiniaturePalette(p); }), 0);
    }
    ExpectCleanEnd(*program);
}

TEST_F(X11DesktopTest, TheCloseBoxHidesTheMeterAndATrayClickShowsItAgain) {
    ProgramDirs dirs;
    XWindow meter = 0;
    auto program = LaunchMeter(dirs, &meter);
    ASSERT_TRUE(program && meter != 0 && !HasFailure());
    const pid_t pid = program->Pid();
    const XWindow icon = WaitForTrayIcon(pid);
    ASSERT_NE(icon, 0u);

    x_->RequestClose(meter);
    ASSERT_TRUE(Eventually([&] { return !x_->Viewable(meter); }))
        << "the close box left the meter on the screen";
    EXPECT_FALSE(x_->Iconic(meter));  // hidden, not minimised
    EXPECT_TRUE(Alive(pid));
    EXPECT_NE(x_->TrayIcon(pid), 0u);

    const auto at = SettledPlace(icon);
    ASSERT_TRUE(at);
    x_->Click(at->x + at->width / 2, at->y + at->height / 2);
    EXPECT_TRUE(Eventually([&] { return x_->Viewable(meter); }))
        << "a click on the tray icon did not show the meter";
    ExpectCleanEnd(*program);
}

// Hidden by its close box and shown again by a click on the tray icon, the
// meter comes back where it was, if its frame lies inside the work area
// there: in its corner, or where the user had moved it. One the user had
// left partly under the panel comes back in the corner.
TEST_F(X11DesktopTest, AHiddenMeterComesBackWhereItWasOrInTheCorner) {
    ProgramDirs dirs;
    XWindow meter = 0;
    auto program = LaunchMeter(dirs, &meter);
    ASSERT_TRUE(program && meter != 0 && !HasFailure());
    const XWindow icon = WaitForTrayIcon(program->Pid());
    ASSERT_NE(icon, 0u);
    const auto at = SettledPlace(icon);
    ASSERT_TRUE(at);
    const auto work = x_->WorkArea();
    ASSERT_TRUE(work);
    const auto corner = SettledFrame(meter, *work);
    ASSERT_TRUE(corner && corner->Right() == work->Right() && corner->Bottom() == work->Bottom());

    struct Case {
        const char* name;
        int x, y;  // where the user moves the frame first
        bool movedByUser;
        ScreenRect expected;
    };
    ScreenRect inTheMiddle = *corner;
    inTheMiddle.x = 100;
    inTheMiddle.y = 100;
    ScreenRect underThePanel = *corner;
    underThePanel.y += 25;
    const Case cases[] = {
        {"left in its corner", 0, 0, false, *corner},
        {"moved into the middle", inTheMiddle.x, inTheMiddle.y, true, inTheMiddle},
        {"moved partly under the panel", underThePanel.x, underThePanel.y, true, *corner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.movedByUser) {
            x_->MoveFrame(meter, c.x, c.y);
            ASSERT_TRUE(Eventually([&] {
                const auto moved = x_->FrameRect(meter);
                return moved && moved->x == c.x && moved->y == c.y;
            })) << "the window manager did not move the meter";
        }
        x_->RequestClose(meter);
        ASSERT_TRUE(Eventually([&] { return !x_->Viewable(meter); }));
        std::this_thread::sleep_for(1s);  // not a double click with the last one
        x_->Click(at->x + at->width / 2, at->y + at->height / 2);
        ASSERT_TRUE(Eventually([&] { return x_->Viewable(meter); }));
        std::optional<ScreenRect> frame;
        EXPECT_TRUE(Eventually([&] { return (frame = x_->FrameRect(meter)) == c.expected; }, 3s));
        std::this_thread::sleep_for(300ms);  // a late move would show now
        frame = x_->FrameRect(meter);
        ASSERT_TRUE(frame);
        EXPECT_EQ(ToString(*frame), ToString(c.expected));
        EXPECT_TRUE(work->Contains(*frame))
            << "frame " << ToString(*frame) << " work area " << ToString(*work);
    }
    ExpectCleanEnd(*program);
}

// A right click on the icon in the dock opens the tray menu with its right
// edge at the cursor; at the bottom of the screen it opens upwards.
TEST_F(X11DesktopTest, TheTrayMenuOpensWithItsRightEdgeAtTheCursor) {
    ProgramDirs dirs;
    XWindow meter = 0;
    auto program = LaunchMeter(dirs, &meter);
    ASSERT_TRUE(program && meter != 0 && !HasFailure());
    const pid_t pid = program->Pid();
    const XWindow icon = WaitForTrayIcon(pid);
    ASSERT_NE(icon, 0u);
    const auto at = SettledPlace(icon);
    ASSERT_TRUE(at);
    const int x = at->x + at->width / 2;
    const int y = at->y + at->height / 2;
    // The menu: a popup of the program that is no tooltip.
    const auto shownMenu = [&]() -> std::optional<ScreenRect> {
        for (XWindow w : x_->PopupWindows(pid)) {
            if (!x_->HasWindowType(w, "_NET_WM_WINDOW_TYPE_TOOLTIP")) {
                return x_->ClientRect(w);
            }
        }
        return std::nullopt;
    };
    x_->Click(x, y, 3);
    std::optional<ScreenRect> menu;
    EXPECT_TRUE(Eventually([&] {
        menu = shownMenu();
        return menu && menu->Right() == x && menu->Bottom() == y;
    })) << "menu "
        << (menu ? ToString(*menu) : std::string("not shown")) << ", cursor " << x << "," << y;
    // Drawn: light with dark text, in one band of text per item (the meter
    // under an unpainted menu would show through, dark).
    ASSERT_TRUE(menu);
    const QRect area(menu->x, menu->y, menu->width, menu->height);
    const auto dark = [](QRgb p) { return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100; };
    const auto textBands = [&](const QImage& screen) {
        int bands = 0;
        bool inBand = false;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const bool text = CountPixels(screen, QRect(area.left(), y, area.width(), 1), dark) > 0;
            bands += text && !inBand ? 1 : 0;
            inBand = text;
        }
        return bands;
    };
    QImage screen;
    int bands = 0;
    EXPECT_TRUE(Eventually([&] {
        screen = x_->GrabScreen();
        const int light = CountPixels(screen, area, [](QRgb p) {
            return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        });
        bands = textBands(screen);
        return light * 2 > area.width() * area.height() && bands == 6;
    })) << "the menu was not drawn with its six items; bands of text: "
        << bands;
    SavePicture(screen, "desktop-x11-tray-menu.png");
    x_->PressKey(XK_Escape);
    EXPECT_TRUE(Eventually([&] { return !shownMenu(); }));
    ExpectCleanEnd(*program);
}

// "Usage history", chosen in the tray menu on a real desktop, opens its
// window, framed by the window manager, with the month's chart and list.
TEST_F(X11DesktopTest, TheTrayMenusUsageHistoryOpensItsWindow) {
    ProgramDirs dirs;
    XWindow meter = 0;
    auto program = LaunchMeter(dirs, &meter);
    ASSERT_TRUE(program && meter != 0 && !HasFailure());
    const pid_t pid = program->Pid();
    const XWindow icon = WaitForTrayIcon(pid);
    ASSERT_NE(icon, 0u);
    const auto at = x_->ClientRect(icon);
    ASSERT_TRUE(at);
    x_->Click(at->x + at->width / 2, at->y + at->height / 2, 3);
    std::optional<ScreenRect> menu;
    ASSERT_TRUE(Eventually([&] {
        for (XWindow w : x_->PopupWindows(pid)) {
            if (!x_->HasWindowType(w, "_NET_WM_WINDOW_TYPE_TOOLTIP")) {
                menu = x_->ClientRect(w);
            }
        }
        return menu.has_value();
    }));
    // The fourth of its six items.
    x_->Click(menu->x + menu->width / 2, menu->y + menu->height * 7 / 12);
    XWindow history = 0;
    ASSERT_TRUE(Eventually([&] {
        for (XWindow w : x_->ClientWindows(pid)) {
            if (x_->Viewable(w) && x_->Title(w) == "Usage history") {
                history = w;
            }
        }
        return history != 0;
    })) << "no \"Usage history\" window";
    const auto frame = x_->FrameRect(history);
    const auto client = x_->ClientRect(history);
    ASSERT_TRUE(frame && client);
    EXPECT_GT(frame->width, client->width);  // framed by the window manager
    // The chart's black plot with its green grid, and under it the month's
    // day numbers in yellow once the month has been read.
    QImage window;
    EXPECT_TRUE(Eventually([&] {
        window = x_->GrabWindow(history);
        return !window.isNull() && CountPixels(window, window.rect(), Near(kGrid)) > 100 &&
               CountPixels(window, window.rect(), Near(qRgb(255, 255, 0), 60)) > 100;
    }));
    SavePicture(window, "desktop-x11-history.png");
    ExpectCleanEnd(*program);
}

// A display that answers but refuses the program (no cookie for it): the
// program says so with Qt's words and exit code 3, so scripts/run falls back
// to the terminal meter, instead of aborting.
TEST_F(X11DesktopTest, WithoutTheCookieTheProgramSaysWhyAndExitsWithThree) {
    ProgramDirs dirs;
    const auto env = WithEnv(WithEnv(x_->ClientEnv(), dirs.Env()), {"XAUTHORITY=/dev/null"});
    auto program = StartProgram(TALLYVANE_GUI_PATH, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}, env);
    ASSERT_TRUE(program);
    const ProcessResult result = program->Wait(30000);
    EXPECT_EQ(result.signal, 0) << result.errors;
    EXPECT_EQ(result.exitCode, 3) << result.errors;
    EXPECT_NE(result.errors.find("no usable display"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("could not connect to display " + x_->DisplayName()),
              std::string::npos)
        << result.errors;
}

// A second copy says "Tallyvane is runing." in a box of its own; answered
// with Enter it ends with exit code 1 and leaves the first copy running.
TEST_F(X11DesktopTest, ASecondCopyIsRefusedInABoxAndEndsWithOne) {
    ProgramDirs dirs;
    auto first = Launch(dirs);
    ASSERT_TRUE(first);
    const XWindow meter = WaitForMeter(first->Pid());
    ASSERT_NE(meter, 0u);

    auto second = Launch(dirs);
    ASSERT_TRUE(second);
    XWindow box = 0;
    ASSERT_TRUE(Eventually([&] {
        const auto windows = x_->ClientWindows(second->Pid());
        box = windows.empty() ? 0 : windows.front();
        return box != 0 && x_->Viewable(box);
    })) << "the second copy showed no box";
    EXPECT_EQ(x_->Title(box), "Tallyvane");
    x_->Activate(box);
    ASSERT_TRUE(Eventually([&] { return x_->Focus() == box; })) << "the box never got the keyboard";
    x_->PressKey(XK_Return);
    const ProcessResult refused = second->Wait(15000);
    EXPECT_EQ(refused.signal, 0) << refused.errors;
    EXPECT_EQ(refused.exitCode, 1) << refused.errors;

    EXPECT_TRUE(Alive(first->Pid()));
    EXPECT_TRUE(x_->Viewable(meter));
    ExpectCleanEnd(*first);
}

// The pictures of the meter on the desktop, in both languages and at both
// scales; each shows the graph (black, with its green grid) over the strip
// with the download's green and the upload's red swatch.
TEST_F(X11DesktopTest, PicturesShowTheGraphOverTheStripWithBothSwatches) {
    struct Case {
        const char* language;
        int scale;
    };
    for (const Case c : {Case{"en", 1}, Case{"cn", 1}, Case{"en", 2}, Case{"cn", 2}}) {
        const std::string name =
            std::string("desktop-x11-") + c.language + "-scale" + std::to_string(c.scale) + ".png";
        SCOPED_TRACE(name);
        ProgramDirs dirs;
        ProgramSettings settings;
        settings.language = c.language;
        dirs.Write(settings);
        auto program = Launch(dirs, {"QT_SCALE_FACTOR=" + std::to_string(c.scale)});
        ASSERT_TRUE(program);
        const pid_t pid = program->Pid();
        const XWindow meter = WaitForMeter(pid);
        ASSERT_NE(meter, 0u);
        ASSERT_NO_FATAL_FAILURE(DismissCaptureFailure(pid));
        EXPECT_EQ(x_->Title(meter), c.language == std::string("en") ? "Tallyvane" : "互联网流量表");
        const auto work = x_->WorkArea();
        ASSERT_TRUE(work);
        ASSERT_TRUE(SettledFrame(meter, *work));
        const auto client = x_->ClientRect(meter);
        ASSERT_TRUE(client);
        const QImage screen = x_->GrabScreen();
        EXPECT_FALSE(SavePicture(screen, name).empty());

        const QRect window(client->x, client->y, client->width, client->height);
        const int strip = 20 * c.scale;  // the label strip's height at scale 1
        const QRect graph =
            window.adjusted(4 * c.scale, 4 * c.scale, -4 * c.scale, -strip - 4 * c.scale);
        const QRect labels = window.adjusted(0, window.height() - strip, 0, 0);
        const QRect left = labels.adjusted(0, 0, -labels.width() / 2, 0);
        const QRect right = labels.adjusted(labels.width() / 2, 0, 0, 0);
        EXPECT_GT(CountPixels(screen, graph, Near(kBackground)) * 2,
                  graph.width() * graph.height());
        EXPECT_GT(CountPixels(screen, graph, Near(kGrid)), graph.width());
        const int swatch = 16 * c.scale * c.scale;
        EXPECT_GE(CountPixels(screen, left, Near(kDown)), swatch);
        EXPECT_GE(CountPixels(screen, right, Near(kUp)), swatch);
        ExpectCleanEnd(*program);
    }
}

class X11DesktopWithoutTrayTest : public X11DesktopTest {
  protected:
    void SetUp() override {
        XSessionOptions options;
        options.trayHost = false;
        StartSession(options);
    }
};

// With nowhere to put the icon the close box minimises the meter (a hidden
// window could not be brought back); a tray host that comes later takes the
// icon.
TEST_F(X11DesktopWithoutTrayTest, TheCloseBoxMinimisesAndALateTrayHostTakesTheIcon) {
    ASSERT_FALSE(x_->TrayHostPresent());
    ProgramDirs dirs;
    auto program = Launch(dirs);
    ASSERT_TRUE(program);
    const pid_t pid = program->Pid();
    const XWindow meter = WaitForMeter(pid);
    ASSERT_NE(meter, 0u);
    ASSERT_NO_FATAL_FAILURE(DismissCaptureFailure(pid));

    x_->RequestClose(meter);
    EXPECT_TRUE(Eventually([&] { return x_->Iconic(meter); }, 5s))
        << "the meter was not minimised; shown: " << x_->Viewable(meter);
    EXPECT_TRUE(Alive(pid));

    ASSERT_TRUE(x_->StartTrayer()) << x_->Logs();
    EXPECT_TRUE(Eventually([&] { return x_->TrayIcon(pid) != 0; }))
        << "the icon did not go into the tray that came later";
    ExpectCleanEnd(*program);
}

// A panel that hosts StatusNotifier items (KDE, xfce4-panel, GNOME with its
// extension) instead of XEmbed icons: the test's own host owns the watcher
// on a private session bus and reports what the item shows.
TEST_F(X11DesktopWithoutTrayTest, AStatusNotifierHostGetsTheMiniatureTheTooltipAndTheMenu) {
    if (!ProgramOnPath("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(x_->StartSessionBus()) << x_->Logs();
    const std::string pictures = std::string(TALLYVANE_PICTURE_DIR) + "/sni";
    auto host = ChildProcess::Start({TALLYVANE_SNI_HOST_PATH, pictures}, x_->ClientEnv());
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->WaitForText("READY", true)) << host->Wait(1000).errors;

    ProgramDirs dirs;
    auto program = Launch(dirs);
    ASSERT_TRUE(program);
    const pid_t pid = program->Pid();
    const XWindow meter = WaitForMeter(pid);
    ASSERT_NE(meter, 0u);
    ASSERT_NO_FATAL_FAILURE(DismissCaptureFailure(pid));
    EXPECT_TRUE(host->WaitForText("ITEM pid=" + std::to_string(pid), true));
    // The tray menu as the host shows it, and the speeds in the tooltip.
    EXPECT_TRUE(
        host->WaitForText("MENU Show main Window|Show proccess infomation|Show sockets|"
                          "Usage history|Start with the desktop|Exit",
                          true))
        << "the exported tray menu; the host said:\n"
        << host->OutputSoFar();
    EXPECT_TRUE(host->WaitForText("TOOLTIP Down speed:", true));
    // The pictures are the miniature, drawn at each size the host is given.
    ASSERT_TRUE(host->WaitForText("ICON ", true));
    ASSERT_TRUE(Eventually([&] {
        return std::filesystem::exists(pictures + "/sni-icon-16x16.png") &&
               std::filesystem::exists(pictures + "/sni-icon-32x32.png");
    }));
    std::this_thread::sleep_for(1500ms);  // a tick or two drawn
    for (const char* size : {"16x16", "22x22", "32x32"}) {
        SCOPED_TRACE(size);
        const QImage icon(QString::fromStdString(pictures + "/sni-icon-" + size + ".png"));
        if (icon.isNull() && std::string(size) == "22x22") {
            continue;  // not every Qt offers that size
        }
        ASSERT_FALSE(icon.isNull());
        const QImage mini = icon.convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(LooksLikeMiniature(mini));
        EXPECT_EQ(mini.pixel(0, mini.height() / 2), qRgb(128, 128, 128));
        EXPECT_EQ(CountPixels(mini, mini.rect(), [](QRgb p) { return !InMiniaturePalette(p); }), 0);
        SavePicture(icon.scaled(128, 128), std::string("desktop-sni-icon-") + size + ".png");
    }
    // A host's click brings back the window its close box hid (a tray
    // exists, so it is hidden, not minimised).
    // A request the program has not acted on within some seconds is made
    // again: the program asks the session bus whether a host is there before
    // it hides, and a busy bus can hold that answer back for long.
    bool hidden = false;
    for (int attempt = 0; attempt < 4 && !hidden; ++attempt) {
        x_->RequestClose(meter);
        hidden = Eventually([&] { return !x_->Viewable(meter); }, 8s);
    }
    ASSERT_TRUE(hidden) << "the close box did not hide the meter";
    EXPECT_FALSE(x_->Iconic(meter));
    // The click, too, is made again when the program has not acted on it.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        host->Signal(SIGUSR1);
        EXPECT_TRUE(host->WaitForText("ACTIVATED", true));
        shown = Eventually([&] { return x_->Viewable(meter); });
    }
    EXPECT_TRUE(shown) << "the host's click did not show the meter";
    ExpectCleanEnd(*program);
}

class X11CompositedDesktopTest : public X11DesktopTest {
  protected:
    void SetUp() override {
        XSessionOptions options;
        options.compositor = true;
        StartSession(options);
    }
};

// On a compositing desktop the meter is as translucent as its settings say:
// its black graph over a white desktop shows grey, and black when opaque.
TEST_F(X11CompositedDesktopTest, TheGraphIsAsTranslucentAsTheSettingsSay) {
    x_->PaintRoot(qRgb(255, 255, 255));
    struct Case {
        const char* translucency;
        int grey;  // 255 * (1 - alpha / 255)
    };
    for (const Case c : {Case{"", 55}, Case{"255", 0}, Case{"128", 127}}) {
        SCOPED_TRACE(std::string("Translucency=") + c.translucency);
        ProgramDirs dirs;
        ProgramSettings settings;
        settings.translucency = c.translucency;
        dirs.Write(settings);
        auto program = Launch(dirs);
        ASSERT_TRUE(program);
        const XWindow meter = WaitForMeter(program->Pid());
        ASSERT_NE(meter, 0u);
        ASSERT_NO_FATAL_FAILURE(DismissCaptureFailure(program->Pid()));
        const auto client = x_->ClientRect(meter);
        ASSERT_TRUE(client);
        const QRect graph(client->x + 8, client->y + 8, client->width - 16, 40);
        QImage screen;
        EXPECT_TRUE(Eventually([&] {
            screen = x_->GrabScreen();
            return CountPixels(screen, graph, Near(qRgb(c.grey, c.grey, c.grey), 4)) * 2 >
                   graph.width() * graph.height();
        })) << "the graph's background is not the expected grey";
        if (c.translucency[0] == '\0') {
            SavePicture(screen, "desktop-x11-composited.png");
        }
        ExpectCleanEnd(*program);
    }
}

}  // namespace
}  // namespace tv::test
