/*
 * Tests CSortHeaderCtrl, the header of a CSortListCtrl, by painting it and inspecting pixels.
 * PaintedHeader shows a two-column list whose palette gives the button face, light and shadow
 * roles distinct colours. A grab of the header viewport can then tell face, light mark lines, dark
 * mark lines and title text apart. The mark test compares those pixels with the geometry from
 * SortMarkLines and MarkInset. The press test compares where the title's corner lies at rest and
 * while the mouse is held down.
 */
#include "controls/qt/sort_header_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "controls/qt/sort_list_ctrl.h"
#include "controls/sort_mark.h"

namespace tv {
namespace {

// Each palette role gets its own colour, so every pixel of a grab shows which role painted it.
const QRgb kFace = qRgb(200, 200, 200);
const QRgb kLight = qRgb(255, 0, 0);
const QRgb kDark = qRgb(0, 0, 255);

// A shown list of two columns whose header paints in telling colours.
struct PaintedHeader {
    PaintedHeader() {
        // A fixed size lets both columns, 150 and 120 wide, fit inside the viewport.
        list.resize(400, 200);
        EXPECT_TRUE(list.InsertColumnsFromSpec(L"Name,150;Port,120"));
        QPalette palette = list.header()->palette();
        palette.setColor(QPalette::Button, QColor(kFace));
        palette.setColor(QPalette::Light, QColor(kLight));
        palette.setColor(QPalette::Shadow, QColor(kDark));
        palette.setColor(QPalette::ButtonText, Qt::black);
        list.header()->setPalette(palette);
        list.show();
        // Showing the widget and then processing events lays the header out, so section positions
        // and grabs reflect real geometry.
        QApplication::processEvents();
    }
    QImage Grab() const {
        // Converting to RGB32 makes pixel() return opaque QRgb values that compare directly with
        // qRgb colours, whatever format the grab came in.
        return list.header()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The rectangle is in viewport coordinates, with right one past the last column of pixels, as
    // the scans below treat it.
    HeadingRect Heading(int column) const {
        const QHeaderView* header = list.header();
        const int left = header->sectionViewportPosition(column);
        return {left, 0, left + header->sectionSize(column), header->viewport()->height()};
    }
    CSortListCtrl list;
};

// The pixels of a colour inside a heading.
std::vector<QPoint> PixelsOf(const QImage& image, const HeadingRect& r, QRgb colour) {
    // Scans the half-open rectangle row by row, collecting every exact match of the colour.
    std::vector<QPoint> points;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            if (image.pixel(x, y) == colour) {
                points.push_back(QPoint(x, y));
            }
        }
    }
    return points;
}

// A fresh header has no sort column (-1) and reports ascending. SetSortMark records the pair even
// with no columns and no painting.
TEST(SortHeaderCtrlTest, SetSortMarkStoresColumnAndDirection) {
    CSortHeaderCtrl header;
    EXPECT_EQ(header.SortColumn(), -1);
    EXPECT_TRUE(header.Ascending());
    header.SetSortMark(2, false);
    EXPECT_EQ(header.SortColumn(), 2);
    EXPECT_FALSE(header.Ascending());
}

TEST(SortHeaderCtrlTest, TheMarkIsDrawnWhereTheGeometrySaysOnTheSortColumnOnly) {
    PaintedHeader h;
    const HeadingRect other = h.Heading(0);
    const HeadingRect sorted = h.Heading(1);
    ASSERT_GE(MarkInset(sorted), 3) << "a header this low leaves no room to check the mark";
    const int o = MarkInset(sorted);
    const int r = sorted.right;
    const int b = sorted.bottom;
    for (bool ascending : {true, false}) {
        // The sort goes through the list, which sets the mark on column 1; both directions are
        // checked on the same pair of headings.
        h.list.SortByColumn(1, ascending);
        const QImage image = h.Grab();
        // Column 0 must show neither mark colour, and its corner must still show the face colour.
        EXPECT_TRUE(PixelsOf(image, other, kLight).empty());
        EXPECT_TRUE(PixelsOf(image, other, kDark).empty());
        EXPECT_EQ(image.pixel(other.left + 2, other.top + 2), kFace);

        // Every mark pixel lies in the box the lines span.
        const std::vector<MarkLine> lines = SortMarkLines(sorted, ascending);
        // The box starts inverted, with the minimums at the right and bottom edges and the
        // maximums at 0, so the first line sets it.
        int minX = r, maxX = 0, minY = b, maxY = 0;
        for (const MarkLine& line : lines) {
            minX = std::min({minX, line.x1, line.x2});
            maxX = std::max({maxX, line.x1, line.x2});
            minY = std::min({minY, line.y1, line.y2});
            maxY = std::max({maxY, line.y1, line.y2});
        }
        // A QRect built from two points includes both corners, so pixels exactly at a line's end
        // count as inside.
        const QRect box(QPoint(minX, minY), QPoint(maxX, maxY));
        for (QRgb colour : {kLight, kDark}) {
            const std::vector<QPoint> pixels = PixelsOf(image, sorted, colour);
            // Each colour must appear at least once, so a mark drawn in only one colour fails.
            EXPECT_FALSE(pixels.empty());
            for (const QPoint& p : pixels) {
                EXPECT_TRUE(box.contains(p)) << p.x() << "," << p.y() << " up " << ascending;
            }
        }
        // As a worked case, with o = 4 and r = 270 this checks light pixels at x 258 through 265
        // on row b-5, a dark pixel at x 257, and light at (262, 4).
        if (ascending) {
            // The light base from (r-o, b-o-1) leftwards; the dark edge starts at its end.
            for (int x = r - 3 * o; x <= r - o - 1; ++x) {
                EXPECT_EQ(image.pixel(x, b - o - 1), kLight) << x;
            }
            EXPECT_EQ(image.pixel(r - 3 * o - 1, b - o - 1), kDark);
            EXPECT_EQ(image.pixel(r - 2 * o, o), kLight);  // the light edge's top
        } else {
            // The dark top from (r-3o-1, o) rightwards; the light edge starts at its end.
            for (int x = r - 3 * o - 1; x <= r - o - 2; ++x) {
                // With o = 4 and r = 270, the dark top spans x 257 through 264 on row 4, and the
                // dark edge's foot is at (260, b-4).
                EXPECT_EQ(image.pixel(x, o), kDark) << x;
            }
            EXPECT_EQ(image.pixel(r - 2 * o - 2, b - o), kDark);  // the dark edge's foot
        }
    }
}

// The leftmost and topmost pixel of the heading's title.
QPoint TitleCorner(const QImage& image, const HeadingRect& r) {
    // Starts at the far corner so any title pixel pulls it in. If none is found, it stays at
    // (right, bottom), which the caller checks for.
    QPoint corner(r.right, r.bottom);
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const QRgb p = image.pixel(x, y);
            // Any colour other than the three palette colours counts as title text, including
            // antialiased shades of the black ButtonText.
            if (p != kFace && p != kLight && p != kDark) {
                corner.setX(std::min(corner.x(), x));
                corner.setY(std::min(corner.y(), y));
            }
        }
    }
    return corner;
}

TEST(SortHeaderCtrlTest, APressedHeadingsTitleMovesRightAndDown) {
    PaintedHeader h;
    const HeadingRect heading = h.Heading(0);
    const QPoint resting = TitleCorner(h.Grab(), heading);
    ASSERT_LT(resting.x(), heading.right) << "no title drawn";
    EXPECT_GE(resting.x(), heading.left + MarkInset(heading));

    QHeaderView* header = h.list.header();
    // The point is 30 pixels in from the left and halfway down, inside the first heading and well
    // away from its border with the second.
    const QPoint at(heading.left + 30, (heading.top + heading.bottom) / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    // The grab is taken between press and release, while the heading is drawn pressed.
    const QPoint pressed = TitleCorner(h.Grab(), heading);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Releasing at the same point completes a click, which sorts by column 0.
    QApplication::sendEvent(header->viewport(), &release);

    // T moves 1 right and its top 2 down; the vertically centred title 1 down.
    EXPECT_EQ(pressed - resting, QPoint(1, 1));
    EXPECT_EQ(h.list.SortColumn(), 0);  // the press and release were a click
}

}  // namespace
}  // namespace tv
