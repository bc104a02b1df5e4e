#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace melvora::testing {

// Whether this Windows program runs under wine. Always false elsewhere.
bool runningUnderWine() noexcept;

// A Linux program the tests start and stop (PulseAudio's parec): on Linux as it is, and from
// a Windows build under wine by its full Linux path, which wine runs as a Linux process. Wine
// hands back no handle to such a process, so there it is started through sh, which writes
// its process id and, at its end, its exit code beside the files of the test.
class LinuxProgram {
public:
    // Empty where no Linux program can run (a Windows without wine), with the reason.
    static std::optional<LinuxProgram> available(std::string& reason);

    LinuxProgram(LinuxProgram&&) = default;
    LinuxProgram& operator=(LinuxProgram&&) = default;
    ~LinuxProgram();

    // The name of `path` as the Linux program sees it, for its arguments.
    static QString pathArgument(const std::filesystem::path& path);

    // Starts `program` (found on the Linux PATH) and returns once it runs; false with the
    // reason on failure. `work` is a folder of the test for the files of the wrapper.
    bool start(const QString& program, const QStringList& arguments,
               const std::filesystem::path& work, std::string& error);

    // Runs `program` to its end and returns its exit code; none (with the reason) when it
    // did not start or did not end within `timeout`.
    static std::optional<int> run(const QString& program, const QStringList& arguments,
                                  const std::filesystem::path& work,
                                  std::chrono::milliseconds timeout, std::string& error);

    // Asks the program to end (SIGTERM) and returns once it has; false when it did not end
    // within `timeout`.
    bool terminateAndWait(std::chrono::milliseconds timeout);

private:
    LinuxProgram() = default;

    std::unique_ptr<QProcess> process_;  // on Linux
    std::filesystem::path pidFile_;      // under wine
    std::filesystem::path endFile_;
    bool running_ = false;
};

}  // namespace melvora::testing
