// The week's table and its timeline picture.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>

#include "support/week/week_simulation.hpp"

namespace melvora::testing {

namespace {

using namespace std::chrono_literals;

// The first 19 characters run from the date to the seconds; drawTimeline cuts the same text at 10
// for the date and takes five characters from 11 for hours and minutes. What follows the seconds
// is dropped.
std::string shortTime(const DateTime& t) {
    return t.toString().substr(0, 19);
}

// Hours are neither padded nor carried into days, so a whole week stays readable as one figure:
// 90061 s gives 25:01:01. The casts make each argument match its %lld, whatever integer type the
// duration counts in.
std::string hms(std::chrono::seconds s) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s.count() / 3600),
                  static_cast<long long>(s.count() / 60 % 60), static_cast<long long>(s.count() % 60));
    return text;
}

// Values line up in one column because the name is filled with blanks up to 44 bytes after the
// two-blank indent. A name of 44 bytes or more gets no filling, so a new label should stay shorter
// than that.
void row(std::ostringstream& out, const std::string& name, const std::string& value) {
    out << "  " << name;
    for (std::size_t i = name.size(); i < 44; ++i) {
        out << ' ';
    }
    out << value << '\n';
}

}  // namespace

// Formats a finished report and judges nothing itself, apart from grouping dead air and counting
// adverts. Summary lines go through row(); single occurrences follow below them with four blanks
// of indent. A call before the judging at the end of the run would show the advert, song and event
// figures still unset.
std::string WeekReport::table() const {
    std::ostringstream out;
    out << "Simulated " << shortTime(start) << " to " << shortTime(end) << "\n\n";
    out << "Continuity\n";
    row(out, "heard (songs, adverts, silence item)", hms(heard));
    row(out, "  of which the schedule's silence item", hms(silence));
    row(out, "suspended, nothing heard (excluded)", hms(suspended));
    row(out, "heard while suspended, before the first 402", hms(heardBeforeSuspensionKnown));
    row(out, "heard while suspended, after the first 402", hms(heardWhileSuspended));
    // The sampler adds an entry here when the title differs from the previous entry's, so one line
    // stands for a run of seconds with the same title, timed at its first second.
    for (const auto& [at, title] : suspendedPlay) {
        out << "    " << shortTime(at) << "  " << title << " heard while suspended\n";
    }
    row(out, "dead air, total", hms(deadAirTotal()));
    // By cause, in the order each cause first came.
    std::vector<std::pair<std::string, std::pair<std::chrono::seconds, int>>> byCause;
    // A linear search in a vector keeps the kinds in order of first appearance, which a sorted map
    // would lose. Stretches of kind A with 8 s, B with 5 s and A with 4 s give A with 12 s in 2
    // stretches, then B with 5 s in 1 stretch.
    for (const auto& stretch : deadAir) {
        auto found = std::find_if(byCause.begin(), byCause.end(),
                                  [&stretch](const auto& c) { return c.first == stretch.kind; });
        if (found == byCause.end()) {
            // The insertion may move the vector's storage and make `found` invalid, so the
            // iterator is taken anew before it is used below.
            byCause.push_back({stretch.kind, {0s, 0}});
            found = byCause.end() - 1;
        }
        found->second.first += stretch.length;
        ++found->second.second;
    }
    for (const auto& [kind, total] : byCause) {
        row(out, "  " + kind,
            std::to_string(total.first.count()) + " s in " + std::to_string(total.second) +
                (total.second == 1 ? " stretch" : " stretches"));
    }
    // Leaves out the stretches marked as not avoidable. openStretch marks those in which the sound
    // device itself was away.
    row(out, "avoidable dead air", std::to_string(avoidableDeadAir().count()) + " s");
    row(out, "dead air, longest stretch", hms(longestDeadAir()));
    row(out, "dead-air stretches / unexplained",
        std::to_string(deadAir.size()) + " / " + std::to_string(unexplainedDeadAir()));
    for (const auto& stretch : deadAir) {
        out << "    " << shortTime(stretch.from) << "  " << stretch.length.count() << " s"
            << (stretch.explained() ? "" : "  [over its allowance]") << "  " << stretch.cause
            << '\n';
    }
    out << "\nAdverts\n";
    // Excused adverts stay out of both totals, so a player that was not allowed to play does not
    // lower the ratio. Eight interrupting adverts on time, one late, one missed and one excused
    // print as "8 of 10".
    int interrupting = 0;
    int interruptingOnTime = 0;
    int waiting = 0;
    int waitingOnTime = 0;
    for (const auto& a : adverts) {
        // The conditional picks the counter itself, and the bool adds 0 or 1 to it. An advert on
        // time is not excused, so it has also been counted in the total on the line before.
        const bool served = a.kind == AdvertOutcome::Kind::onTime;
        (a.interrupts ? interrupting : waiting) += a.kind != AdvertOutcome::Kind::excused;
        (a.interrupts ? interruptingOnTime : waitingOnTime) += served;
    }
    // Counts the due occurrences that were judged, excused ones included. Those at 00:00 and those
    // in the last 15 minutes of the plan are not among them.
    row(out, "due (after the first start)", std::to_string(adverts.size()));
    // This is the number of due occurrences with at least one publication, not the number of
    // publications, so it compares directly with the line above.
    row(out, "published by the scheduler", std::to_string(advertsPublished));
    row(out, "played", std::to_string(advertsPlayed));
    row(out, "interrupting, within 1 s of the minute",
        std::to_string(interruptingOnTime) + " of " + std::to_string(interrupting));
    row(out, "waiting, right after the current item",
        std::to_string(waitingOnTime) + " of " + std::to_string(waiting));
    row(out, "late", std::to_string(advertsOf(AdvertOutcome::Kind::late)));
    // Looks at adverts judged late. A waiting advert that came right after a long song is on time,
    // however many minutes that took, and is not counted here.
    row(out, "  of which more than 180 s after the minute", std::to_string(advertsLaterThan(180s)));
    row(out, "missed while allowed to play", std::to_string(advertsOf(AdvertOutcome::Kind::missed)));
    row(out, "not played, player not allowed (excused)",
        std::to_string(advertsOf(AdvertOutcome::Kind::excused)));
    row(out, "played twice", std::to_string(advertsPlayedTwice));
    row(out, "played unasked", std::to_string(advertsUnasked));
    row(out, "due at 00:00 (never scheduled)", std::to_string(midnightOccurrences));
    for (const auto& a : adverts) {
        if (a.kind != AdvertOutcome::Kind::onTime) {
            // Adverts on time were filtered out above, so what is neither late nor missed here
            // prints as excused. Capitals make a missed advert stand out in a long list.
            const char* kind = a.kind == AdvertOutcome::Kind::late     ? "late"
                               : a.kind == AdvertOutcome::Kind::missed ? "MISSED"
                                                                       : "excused";
            out << "    " << shortTime(a.due) << "  announcement " << a.announcementId << "  "
                << kind << "  " << a.note << '\n';
        }
    }
    // Holds what the judging could not express as an outcome: rules it did not check, plays nobody
    // asked for, double plays and publications for minutes no rule gives.
    for (const auto& note : advertNotes) {
        out << "    " << note << '\n';
    }
    out << "\nEvents\n";
    row(out, "pushed", std::to_string(eventsPushed));
    row(out, "delivered", std::to_string(eventsDelivered));
    row(out, "delivered twice", std::to_string(eventsDeliveredTwice));
    row(out, "still stored", std::to_string(eventsStored));
    row(out, "lost", std::to_string(eventsLost()));
    out << "\nSongs and repetition\n";
    row(out, "songs played", std::to_string(songsPlayed));
    row(out, "songs left more than 5 s before their end", std::to_string(songsCut));
    row(out, "items that failed to play", std::to_string(itemsFailed));
    // Empty when no song was played twice, which prints as "none". The gap runs from the start of
    // one play to the start of the next, not from the end of the first.
    row(out, "shortest gap between two plays of a song",
        shortestRepeat ? hms(*shortestRepeat) + " (" + shortestRepeatNote + ")" : "none");
    row(out, "repeats against the chooser's rule", std::to_string(repeatRuleBreaks));
    for (const auto& note : repeatNotes) {
        out << "    " << note << '\n';
    }
    out << "\nMemory (resident, end of each simulated day)\n";
    for (const auto& m : memory) {
        row(out, shortTime(m.at),
            std::to_string(m.residentKb) + " kB resident, " + std::to_string(m.heapInUseKb) +
                " kB heap in use, queue of " + std::to_string(m.queueLength) + " items");
    }
    // Growth needs two samples. The first is taken at the end of day one, so what the program
    // allocates while warming up on that day is not read as growth.
    if (memory.size() >= 2) {
        const auto& first = memory.front();
        const auto& last = memory.back();
        // Seven daily samples span six days, hence the division by one less than their number:
        // from 100000 kB to 106000 kB that is 1000 kB per day. Being a double, it also makes the
        // quotients match %.0f.
        const auto days = static_cast<double>(memory.size() - 1);
        char text[160];
        std::snprintf(text, sizeof text, "%.0f kB resident, %.0f kB heap",
                      (last.residentKb - first.residentKb) / days,
                      (last.heapInUseKb - first.heapInUseKb) / days);
        std::string growth = text;
        // Printed when the queue grew, which also keeps the divisor above zero. A heap larger by
        // 300 kB with 200 more items gives 1.5 kB per queued item.
        if (last.queueLength > first.queueLength) {
            std::snprintf(text, sizeof text, "; %.1f kB per queued item",
                          static_cast<double>(last.heapInUseKb - first.heapInUseKb) /
                              static_cast<double>(last.queueLength - first.queueLength));
            growth += text;
        }
        row(out, "growth per day after the first", growth);
    }
    // Both per-day figures are empty under the same conditions, too few samples or unequal counts,
    // so a value for the heap means that the resident figure below may be read too.
    if (const auto heap = heapPerDayKb(); heap && !harnessKb.empty()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%.0f kB heap, %.0f kB resident (harness records %ld to %ld kB left out)",
                      *heap, *residentPerDayKb(), harnessKb.front(), harnessKb.back());
        row(out, "memory per day, the product", text);
    }
    out << "\nProgram\n";
    // Start-ups seen by reactToScreen. The first one is run directly by run() and is not in this
    // count.
    row(out, "start-up sequences after the first", std::to_string(restarts));
    row(out, "uncaught errors", std::to_string(uncaughtErrors.size()));
    for (const auto& error : uncaughtErrors) {
        out << "    " << error << '\n';
    }
    for (const auto& screen : screens) {
        out << "    screen " << screen << '\n';
    }
    out << "\nFaults (scripted)\n";
    for (const auto& change : clockChanges) {
        out << "    daylight saving: " << change << '\n';
    }
    // Listed in the order they were added, not by time: the scripted ones first, then clock
    // changes, then what was noted while the run went on, such as which song was corrupted.
    for (const auto& fault : faults) {
        out << "    " << shortTime(fault.from) << (fault.to ? " to " + shortTime(*fault.to) : "")
            << "  " << fault.what << '\n';
    }
    out << "\nFaults seen at work\n";
    for (const auto& check : faultChecks) {
        // "NOT SEEN" means that a planned fault left no trace, so the run proved nothing about it,
        // even if the figures above look good.
        row(out, check.fault, std::string(check.happened ? "yes: " : "NOT SEEN: ") + check.evidence);
    }
    return out.str();
}

// Draws one pixel per minute, so a row is 1440 pixels wide. A week of seven rows gives an image of
// 1580 by 634 pixels. Fonts are used, so a Qt GUI application object must exist. Throws
// std::runtime_error when the image cannot be written.
void drawTimeline(const WeekReport& report, const std::filesystem::path& png) {
    constexpr int left = 110;
    constexpr int top = 70;
    // Of these 62 pixels the bar takes 30; the remaining 32 hold the fault markers and their
    // labels.
    constexpr int rowHeight = 62;
    constexpr int barHeight = 30;
    // Rows are the days by the local clock, from the start's time of day: a spring change
    // leaves an hour of its row empty, an autumn change draws its repeated hour twice.
    const auto startFields = report.start.fields();
    // The time of day at which each row begins, in minutes: 480 for a start at 08:00.
    const int startOfDay = startFields.hour * 60 + startFields.minute;
    const DateTime startDate = DateTime::local(startFields.year, startFields.month, startFields.day);
    auto place = [&](const DateTime& t) {
        const auto f = t.fields();
        // Both dates are local midnights, so their distance is a multiple of 24 hours, give or
        // take a clock change. The 12 hours added below make the division round: 23 + 12 = 35 and
        // 25 + 12 = 37 both give 1 day.
        const DateTime date = DateTime::local(f.year, f.month, f.day);
        // Whole days between the dates, whatever their lengths.
        int row = static_cast<int>(
            std::chrono::duration_cast<std::chrono::hours>(date - startDate + 12h).count() / 24);
        int minute = f.hour * 60 + f.minute - startOfDay;
        // Times before the row's starting hour belong to the row above. With a start on Monday at
        // 08:00, Tuesday 07:30 gives row 1 and minute -30, which becomes row 0 and minute 1410.
        if (minute < 0) {
            --row;
            minute += 1440;
        }
        return std::pair<int, int>(row, minute);
    };
    // The row of the last sampled minute decides how many are drawn; a report without samples
    // still gets one empty row.
    const int days =
        report.minutes.empty()
            ? 1
            : place(report.start + std::chrono::minutes(report.minutes.size() - 1)).first + 1;
    const int width = left + 1440 + 30;
    const int height = top + std::max(days, 1) * rowHeight + 130;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 248));
    QPainter painter(&image);
    QFont font("Roboto");
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QFont title = font;
    title.setPixelSize(16);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(left, 26,
                     QString::fromStdString("Simulated from " + shortTime(report.start) +
                                            " (local time): what was heard each minute"));
    painter.setFont(font);
    // Draws 25 lines but 24 labels, since the last line closes the row. The labels begin at the
    // start's hour and wrap at midnight: with a start at 08:00, the line for hour 23 reads 07:00.
    for (int hour = 0; hour <= 24; ++hour) {
        const int x = left + hour * 60;
        painter.setPen(QColor(200, 200, 200));
        painter.drawLine(x, top - 8, x, top + days * rowHeight);
        painter.setPen(Qt::black);
        if (hour < 24) {
            const int clock = (report.start.hour() + hour) % 24;
            painter.drawText(x + 2, top - 12, QString("%1:00").arg(clock, 2, 10, QChar('0')));
        }
    }

    auto songColour = [](std::int64_t segment) {
        // The factor spreads neighbouring ids over the hue range: 1001 gives 87, 1002 gives 134
        // and 1003 gives 181. The remainder repeats, so distant ids can share a shade.
        const int hue = static_cast<int>((segment * 47) % 120) + 80;  // greens to blues
        return QColor::fromHsv(hue, 150, 190);
    };
    for (int day = 0; day < days; ++day) {
        const int y = top + day * rowHeight;
        // Built from calendar fields instead of adding 24 hours, so the label keeps the start's
        // time of day after a clock change. It relies on DateTime::local carrying a day number
        // past the end of the month.
        const DateTime dayStart = DateTime::local(startFields.year, startFields.month,
                                                  startFields.day + day, startFields.hour,
                                                  startFields.minute);
        painter.setPen(Qt::black);
        painter.drawText(4, y + 20, QString::fromStdString(dayStart.toString().substr(0, 10)));
        painter.drawText(4, y + 34, QString::fromStdString(dayStart.toString().substr(11, 5)));
        painter.fillRect(left, y, 1440, barHeight, QColor(235, 235, 235));
    }
    // The index counts elapsed minutes since the start, and place() turns it into a local row and
    // column. Where an hour repeats, the later pass paints over the earlier one.
    for (std::size_t index = 0; index < report.minutes.size(); ++index) {
        const auto [day, m] = place(report.start + std::chrono::minutes(index));
        if (day < 0 || day >= days) {
            continue;
        }
        const int y = top + day * rowHeight;
        {
            const TimelineMinute& c = report.minutes[index];
            QColor colour(235, 235, 235);
            // The kind with the most seconds colours the minute; on a tie the order song, advert,
            // silence, suspended decides. Dead seconds are not part of the comparison, so a wholly
            // dead minute stays pale and shows its red mark.
            const int most = std::max({int(c.song), int(c.advert), int(c.silence), int(c.excused)});
            if (most == 0 && c.dead == 0) {
                colour = QColor(235, 235, 235);
            } else if (c.song == most && most > 0) {
                colour = songColour(c.segmentId);
            } else if (c.advert == most && most > 0) {
                colour = QColor(240, 160, 40);
            } else if (c.silence == most && most > 0) {
                colour = QColor(150, 150, 160);
            } else if (c.excused == most && most > 0) {
                colour = QColor(150, 110, 190);
            }
            painter.fillRect(left + m, y, 1, barHeight, colour);
            // Keeps short adverts visible: a minute with 40 s of song and 20 s of advert has the
            // song's colour with an advert stripe along the top.
            if (c.advert > 0 && c.advert != most) {
                painter.fillRect(left + m, y, 1, 8, QColor(240, 160, 40));
            }
            if (c.dead > 0) {
                // One dead second is enough for the mark. It starts 12 pixels above the bar's
                // lower edge and ends 4 below it, so it shows against the song colours.
                painter.fillRect(left + m, y + barHeight - 12, 1, 16, QColor(220, 30, 30));
            }
        }
    }
    // Faults: a marker under the row of their moment, windows as a bar. Labels go on the
    // first line below their row where they overlap no other label.
    std::vector<std::vector<std::vector<std::pair<int, int>>>> taken(
        static_cast<std::size_t>(std::max(days, 1)));
    QFont small = font;
    small.setPixelSize(9);
    const QFontMetrics smallMetrics(small);
    for (const auto& fault : report.faults) {
        const auto [day, minute] = place(fault.from);
        if (day < 0 || day >= days) {
            continue;
        }
        const int y = top + day * rowHeight + barHeight + 2;
        painter.setPen(QColor(20, 20, 20));
        // A window that ends on a later row is drawn to the right edge of its first row and not
        // continued below. The minimum of two pixels keeps a very short window visible.
        if (fault.to) {
            const auto [endDay, endMinute] = place(*fault.to);
            const int endX = endDay == day ? left + endMinute : left + 1440;
            painter.fillRect(left + minute, y + 2, std::max(endX - left - minute, 2), 3,
                             QColor(20, 20, 20));
        } else {
            QPolygon marker;
            marker << QPoint(left + minute, y) << QPoint(left + minute - 4, y + 8)
                   << QPoint(left + minute + 4, y + 8);
            painter.setBrush(QColor(20, 20, 20));
            painter.drawPolygon(marker);
        }
        // Long descriptions are cut to 48 characters, which bounds the room a label can take from
        // its neighbours.
        const QString text = QString::fromStdString(fault.what).left(48);
        const int x0 = left + minute + 5;
        const int x1 = x0 + smallMetrics.horizontalAdvance(text) + 6;
        // One entry per text line below this row, each holding the pixel ranges its labels already
        // use. Faults are placed in list order, each on the first line with room.
        auto& lines = taken[static_cast<std::size_t>(day)];
        std::size_t line = 0;
        for (; line < lines.size(); ++line) {
            const bool free = std::none_of(lines[line].begin(), lines[line].end(),
                                           [x0, x1](const auto& r) {
                                               // The ranges exclude their right end, so labels at
                                               // 100 to 200 and 200 to 260 do not collide.
                                               return x0 < r.second && r.first < x1;
                                           });
            if (free) {
                break;
            }
        }
        if (line == lines.size()) {
            lines.emplace_back();
        }
        lines[line].emplace_back(x0, x1);
        painter.setFont(small);
        // Text lines are 10 pixels apart, with baselines at 43 and 53 pixels below the row's top;
        // these two fit inside the row's 62.
        painter.drawText(x0, y + 11 + static_cast<int>(line) * 10, text);
        painter.setFont(font);
    }
    // Legend.
    const int ly = top + days * rowHeight + 20;
    // The colours repeat the literals used for the minutes above, so a colour changed there has to
    // be changed here too.
    const std::pair<QColor, const char*> legend[] = {
        {songColour(1001), "song (shade: segment)"},
        {QColor(240, 160, 40), "advert"},
        {QColor(150, 150, 160), "schedule's silence item"},
        {QColor(150, 110, 190), "suspended (402)"},
        {QColor(220, 30, 30), "dead air (any second in the minute)"},
        {QColor(235, 235, 235), "not simulated, or an hour the clock skipped"},
    };
    int lx = left;
    for (const auto& [colour, text] : legend) {
        painter.fillRect(lx, ly, 14, 14, colour);
        painter.setPen(Qt::black);
        painter.drawText(lx + 18, ly + 12, text);
        lx += 40 + painter.fontMetrics().horizontalAdvance(text);
    }
    painter.drawText(left, ly + 36,
                     QString::fromStdString(
                         "Dead air " + hms(report.deadAirTotal()) + " in " +
                         std::to_string(report.deadAir.size()) + " stretches (longest " +
                         hms(report.longestDeadAir()) + ");  adverts missed " +
                         std::to_string(report.advertsOf(AdvertOutcome::Kind::missed)) +
                         ", played twice " + std::to_string(report.advertsPlayedTwice) +
                         ", unasked " + std::to_string(report.advertsUnasked) +
                         ";  events lost " + std::to_string(report.eventsLost())));
    painter.drawText(left, ly + 54, "Markers under a row: faults (triangles: moments, bars: windows).");
    // Ends the painting before the image is read for saving.
    painter.end();
    std::filesystem::create_directories(png.parent_path());
    if (!image.save(QString::fromStdString(png.string()), "PNG")) {
        throw std::runtime_error("Cannot write " + png.string());
    }
}

}  // namespace melvora::testing
