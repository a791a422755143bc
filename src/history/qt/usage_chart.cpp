/*
 * Draws a month's daily download and upload bytes as pairs of bars and turns clicks into day
 * indices. Layout() asks LayOutUsageChart for the geometry at the widget's current size on every
 * paint and every click, so drawing and hit-testing always agree. SetDays and SetSelectedDay only
 * store their values and call update(), and the selection is kept within the days held. The
 * running total and the limit are drawn only when the layout gives a limit position.
 */
#include "history/qt/usage_chart.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "controls/qt/dialog_template.h"
#include "controls/qt/qt_text.h"
#include "process/byte_format.h"

namespace tv {
namespace {

// The meter graph's colours: download green, upload red, a dark-green grid,
// yellow text.
const QColor kBackground(0, 0, 0);
const QColor kGrid(0, 128, 0);
const QColor kDown(0, 255, 0);
const QColor kUp(255, 0, 0);
const QColor kText(255, 255, 0);
// The running total's line, then the limit's dashed line and its label.
const QColor kTotal(0, 200, 255);
const QColor kLimit(255, 128, 0);
// The gap around the plot and around each line of labels.
constexpr int kMargin = 4;

}  // namespace

CUsageChart::CUsageChart(QWidget* parent) : QWidget(parent) {
    // paintEvent first fills the whole rect with the background, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

bool CUsageChart::CreateFromPlaceholder(int placeholderId, QWidget* parent) {
    if (parent == nullptr) {
        return false;
    }
    // Only direct children are searched, and the first one with the number is replaced.
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (ControlIdOf(child) == placeholderId) {
            setParent(parent);
            SetControlId(this, placeholderId);
            setGeometry(child->geometry());
            setVisible(!child->isHidden());
            // The placeholder is deleted only after its geometry and visibility have been copied.
            delete child;
            return true;
        }
    }
    return false;
}

void CUsageChart::SetDays(std::vector<HistoryBytes> days, std::uint64_t limit,
                          const std::wstring& limitText) {
    m_days = std::move(days);
    m_limit = limit;
    m_limitText = limitText;
    // A day picked beyond the new days is dropped, as when day 30 was picked and a shorter month
    // arrives.
    if (m_selected >= static_cast<int>(m_days.size())) {
        m_selected = -1;
    }
    update();
}

void CUsageChart::SetSelectedDay(int day) {
    m_selected = day >= 0 && day < static_cast<int>(m_days.size()) ? day : -1;
    update();
}

UsageChartLayout CUsageChart::Layout() const {
    // The plot sits one line plus a margin below the top, and its height leaves room for a line of
    // labels above and below.
    const int line = QFontMetrics(font()).height();
    // A line of labels above the plot (the scales) and one below (the days).
    return LayOutUsageChart(m_days, m_limit, kMargin, line + kMargin, width() - 2 * kMargin,
                            height() - 2 * (line + kMargin));
}

void CUsageChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const UsageChartLayout chart = Layout();
    // A widget too small for a plot shows only the background.
    if (chart.plotWidth <= 0 || chart.plotHeight <= 0) {
        return;
    }
    const QFontMetrics metrics(font());
    // A grid line at each quarter of the scale.
    painter.setPen(kGrid);
    for (int q = 0; q <= 4; ++q) {
        // q from 0 to 4 gives five lines, the top and bottom edges included: a plot at 20 that is
        // 200 high gets lines at 20, 70, 120, 170 and 220.
        const int y = chart.plotTop + chart.plotHeight * q / 4;
        painter.drawLine(chart.plotLeft, y, chart.plotLeft + chart.plotWidth, y);
    }
    if (m_selected >= 0 && !chart.bars.empty()) {
        // The integer slot width leaves any remaining pixels unused at the right.
        const int slot = chart.plotWidth / static_cast<int>(chart.bars.size());
        painter.fillRect(chart.plotLeft + m_selected * slot, chart.plotTop, slot, chart.plotHeight,
                         QColor(255, 255, 255, 60));
    }
    // A bar from its top down to the plot's bottom line; none for no bytes.
    bool anyBytes = false;
    for (const UsageChartLayout::Bar& bar : chart.bars) {
        // The green bar starts at bar.left and the red one right beside it, each bar.width wide.
        painter.fillRect(QRect(bar.left, bar.downTop, bar.width, chart.Bottom() - bar.downTop),
                         kDown);
        painter.fillRect(
            QRect(bar.left + bar.width, bar.upTop, bar.width, chart.Bottom() - bar.upTop), kUp);
        // A bar whose top is on the bottom line has no bytes; the scale is written only if some
        // bar rises.
        anyBytes = anyBytes || bar.downTop < chart.Bottom() || bar.upTop < chart.Bottom();
    }
    painter.setPen(kText);
    if (anyBytes) {
        painter.drawText(kMargin, metrics.ascent() + kMargin / 2,
                         ToQString(FormatBytes(static_cast<std::int64_t>(chart.dayScale))));
    }
    // The day numbers: as many as fit, always the first.
    if (!chart.bars.empty()) {
        const int slot = std::max(1, chart.plotWidth / static_cast<int>(chart.bars.size()));
        // every is how many slots one label needs: "00" at 14 pixels plus 4 over a slot of 10
        // gives 2, so days 1, 3, 5 and so on are labelled.
        const int every =
            std::max(1, (metrics.horizontalAdvance(QStringLiteral("00")) + 4) / slot + 1);
        for (std::size_t i = 0; i < chart.bars.size(); i += static_cast<std::size_t>(every)) {
            // The bar index is zero-based and the label one-based.
            const QString day = QString::number(i + 1);
            const int middle = chart.plotLeft + static_cast<int>(i) * slot + slot / 2;
            painter.drawText(middle - metrics.horizontalAdvance(day) / 2,
                             chart.Bottom() + metrics.ascent() + kMargin / 2, day);
        }
    }
    if (!chart.limitY) {
        return;
    }
    // The month's running total, and the limit it runs against.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath total;
    const int slot = chart.plotWidth / static_cast<int>(chart.bars.size());
    for (std::size_t i = 0; i < chart.totalY.size(); ++i) {
        const QPointF at(chart.plotLeft + static_cast<int>(i) * slot + slot / 2.0, chart.totalY[i]);
        if (i == 0) {
            total.moveTo(at);
        } else {
            total.lineTo(at);
        }
    }
    painter.setPen(QPen(kTotal, 2));
    painter.drawPath(total);
    painter.setPen(QPen(kLimit, 1, Qt::DashLine));
    painter.drawLine(chart.plotLeft, *chart.limitY, chart.plotLeft + chart.plotWidth,
                     *chart.limitY);
    const QString label =
        ToQString(m_limitText + L" " + FormatBytes(static_cast<std::int64_t>(m_limit)));
    painter.setPen(kLimit);
    painter.drawText(chart.plotLeft + chart.plotWidth - metrics.horizontalAdvance(label),
                     std::max(metrics.ascent(), *chart.limitY - 2), label);
}

void CUsageChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // DayAt maps the x position to a day index or to -1; the dialog decides whether that picks
        // the day or the whole month.
        emit DayClicked(Layout().DayAt(event->position().toPoint().x()));
    }
    QWidget::mousePressEvent(event);
}

}  // namespace tv
