/*
 * Draws a progress bar in place and keeps whole text lines from mixing with it. Update, Line,
 * Finish and Abandon take the mutex and then use DrawLocked and ClearLocked, which share the last
 * bar text and the flag saying whether it is on screen. BarText is a pure function of its
 * arguments.
 */
#include "tools/tessaline_decode/progress.h"

#include <algorithm>
#include <cmath>

#include "tools/tessaline_decode/tool_text.h"

namespace {

constexpr int kBarWidth = 30;
// Erase the line the cursor is on and return to its start.
constexpr const char *kEraseLine = "\r\033[K";

}  // namespace

ProgressReporter::ProgressReporter(ProgressMode mode, std::FILE *out) : m_Mode(mode), m_pOut(out) {}

std::string ProgressReporter::BarText(double position, double end, double elapsed, double origin)
{
    const double span = end - origin;
    // With origin 5, end 65 and position 35 the fraction is 30/60, so 15 of the 30 cells are
    // filled. If the origin is not before the end, the bar is full once position reaches end and
    // empty before that.
    const double fraction = end > 0 && span > 0          ? std::clamp((position - origin) / span, 0.0, 1.0)
                            : end > 0 && position >= end ? 1.0
                                                         : 0.0;
    const int filled = int(std::lround(fraction * kBarWidth));
    std::string bar;
    bar.reserve(80);
    bar.push_back('[');
    bar.append(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '.');
    bar.append("] ");
    bar.append(ClockText(position));
    if (end > 0) {
        bar.append(" / ");
        bar.append(ClockText(end));
    }
    if (elapsed > 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "  %.1fx", std::max(position - origin, 0.0) / elapsed);
        bar += speed;
    }
    return bar;
}

// The caller must hold m_csOut; std::mutex is not recursive, so locking again here would be an
// error.
void ProgressReporter::DrawLocked(const std::string &bar)
{
    std::fprintf(m_pOut, "%s%s", kEraseLine, bar.c_str());
    std::fflush(m_pOut);
    m_LastBar = bar;
    m_bBarShown = true;
}

void ProgressReporter::ClearLocked()
{
    if (m_bBarShown) {
        std::fputs(kEraseLine, m_pOut);
        m_bBarShown = false;
    }
}

void ProgressReporter::SetOrigin(double origin)
{
    std::lock_guard<std::mutex> lock(m_csOut);
    m_Origin = origin;
}

void ProgressReporter::Update(double position, double end, double elapsed)
{
    if (m_Mode != ProgressMode::Bar)
        return;
    std::lock_guard<std::mutex> lock(m_csOut);
    DrawLocked(BarText(position, end, elapsed, m_Origin));
}

void ProgressReporter::Line(const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_csOut);
    // Remembered first because ClearLocked resets the flag. The bar is erased, the text takes its
    // line, and the same bar is drawn again below.
    const bool redraw = m_bBarShown;
    ClearLocked();
    std::fprintf(m_pOut, "%s\n", text.c_str());
    if (redraw)
        DrawLocked(m_LastBar);
    else
        std::fflush(m_pOut);
}

void ProgressReporter::Finish(const std::string &summary, double position, double end, double elapsed)
{
    std::lock_guard<std::mutex> lock(m_csOut);
    if (m_Mode == ProgressMode::Bar) {
        // An end that is unknown or was overrun is replaced by the position reached, so the bar
        // does not stop short of it.
        DrawLocked(BarText(position, end > 0 ? std::max(end, position) : position, elapsed, m_Origin));
        std::fputc('\n', m_pOut);
        // The newline leaves the finished bar on screen, and a later Line must not try to erase
        // it.
        m_bBarShown = false;
        // The bar alone does not say where the output went.
        std::fprintf(m_pOut, "%s\n", summary.c_str());
    } else if (m_Mode == ProgressMode::Summary) {
        std::fprintf(m_pOut, "%s\n", summary.c_str());
    }
    std::fflush(m_pOut);
}

void ProgressReporter::Abandon()
{
    std::lock_guard<std::mutex> lock(m_csOut);
    ClearLocked();
    std::fflush(m_pOut);
}
