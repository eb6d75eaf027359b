// Progress on standard error: a bar redrawn in place when standard error is a
// terminal, then a one-line summary at the end (the summary alone otherwise),
// nothing when quiet. Log
// lines go through it too, so that they do not break into the bar.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

enum class ProgressMode {
    Quiet,
    Bar,
    Summary,
};

class ProgressReporter {
public:
    ProgressReporter(ProgressMode mode, std::FILE *out);

    // Where the decode began (the first delivered sample's time): the bar
    // fills, and the speed counts, from there. 0 until set.
    void SetOrigin(double origin);
    // While decoding: the position reached, the end expected (0 when
    // unknown) and the wall time spent, in seconds.
    void Update(double position, double end, double elapsed);
    // A whole line of text (from any thread), above the bar.
    void Line(const std::string &text);
    // The end of a successful decode: the bar's last state and the summary.
    void Finish(const std::string &summary, double position, double end, double elapsed);
    // Clears the bar before an error line.
    void Abandon();

    // The bar's text, for tests: [###...]  position / end  speed, filled
    // and timed from origin.
    static std::string BarText(double position, double end, double elapsed, double origin = 0.0);

private:
    void DrawLocked(const std::string &bar);
    void ClearLocked();

    ProgressMode m_Mode;
    std::FILE *m_pOut;
    std::mutex m_csOut;
    std::string m_LastBar;
    bool m_bBarShown = false;
    double m_Origin = 0.0;
};
