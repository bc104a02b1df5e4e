// Plays a simulated week of a zone through the whole program on the virtual clock, with
// faults, in Madrid time, and prints what a shop would judge it by. Writes the table, the
// timeline picture and the program's log under the build folder.
//
//   week_simulation [--start YYYY-MM-DD[THH:MM]] [--days N | --hours N] [--out FOLDER]
//
// The start is a Monday at 08:00 (default 23 March 2026: the spring change falls on its
// Sunday); seven days run the week's plan, other lengths the same faults squeezed into
// them. The test suite runs 19 hours from 2026-10-24T12:00 (the autumn change).

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/service_locator.hpp"
#include "platform/uncaught_error.hpp"
#include "platform/virtual_clock.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/week/week_simulation.hpp"

int main(int argc, char** argv) {
    using namespace melvora;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Before any local time is made.
    testing::ScopedTimeZone madrid("Europe/Madrid");
    QApplication app(argc, argv);

    std::string start = "2026-03-23";
    int days = 7;
    int hours = 0;
    std::filesystem::path out = MELVORA_WEEK_OUTPUT;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--start") {
            start = argv[i + 1];
        } else if (flag == "--days") {
            days = std::atoi(argv[i + 1]);
        } else if (flag == "--hours") {
            hours = std::atoi(argv[i + 1]);
        } else if (flag == "--out") {
            out = argv[i + 1];
        } else {
            std::cerr << "Unknown option " << flag << '\n';
            return 2;
        }
    }
    const auto parsed = DateTime::tryParse(start);
    if (!parsed || days < 1 || hours < 0) {
        std::cerr << "Usage: week_simulation [--start YYYY-MM-DD[THH:MM]] [--days N | --hours N]"
                     " [--out FOLDER]\n";
        return 2;
    }
    const DateTime first =
        start.size() > 10 ? *parsed
                          : DateTime::local(parsed->year(), parsed->month(), parsed->day(), 8);
    const testing::WeekPlan plan =
        hours > 0    ? testing::WeekPlan::compressed(first, std::chrono::hours(hours))
        : days == 7 ? testing::WeekPlan::week(first)
                    : testing::WeekPlan::compressed(first, std::chrono::hours(24 * days));

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::cerr << "No temporary folder\n";
        return 1;
    }
    auto clock = std::make_shared<VirtualClock>(plan.start);
    ServiceLocator::instance().registerSingleton<Clock>(clock);
    std::vector<std::string> uncaught;
    setUncaughtErrorHandler([&uncaught](std::exception_ptr error, StackTrace) {
        uncaught.push_back(errorText(error));
    });

    QElapsedTimer real;
    real.start();
    std::cout << "Simulating " << plan.start.toString() << " to " << plan.end.toString() << '\n';
    testing::WeekReport report;
    {
        testing::WeekSimulation simulation(*clock, folder.path().toStdString(), plan);
        report = simulation.run(&std::cout);
        report.uncaughtErrors = uncaught;
        std::filesystem::create_directories(out);
        std::error_code ignored;
        std::filesystem::copy_file(simulation.logFile(), out / "melvora_app.log",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        simulation.finish();
    }
    const std::string table = report.table();
    std::cout << '\n' << table;
    std::ofstream(out / "week_table.txt") << table;
    testing::drawTimeline(report, out / "week_timeline.png");
    std::cout << "\nReal time: " << real.elapsed() / 1000.0 << " s\n"
              << "Table: " << (out / "week_table.txt").string() << '\n'
              << "Timeline: " << (out / "week_timeline.png").string() << '\n';
    ServiceLocator::instance().reset();
    setUncaughtErrorHandler({});
    return 0;
}
