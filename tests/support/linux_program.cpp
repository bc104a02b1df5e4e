/*
 * Starts, waits for and ends Linux programs, directly through QProcess or, in a Windows build
 * under wine, through a detached sh. On the wine path two small files replace the process handle:
 * sh writes the process id to one and the exit code to the other, and the code here polls them for
 * a complete line. Starting must come first, as it sets the file paths or the QProcess that ending
 * relies on. The running flag tells the destructor whether a program is still to be ended.
 */
#include "support/linux_program.hpp"

#include <QThread>
#include <fstream>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "platform/paths.hpp"

namespace melvora::testing {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Wine's own exports; a real Windows has neither.
using UnixFileName = char*(CDECL*)(const wchar_t*);

// The module handle is borrowed, so it is not freed. The cast goes through void* because
// GetProcAddress returns a generic function pointer type.
UnixFileName unixFileNameFunction() noexcept {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel, "wine_get_unix_file_name")));
}

// Runs `script` with sh; wine gives no handle to wait on, so nothing is waited for here.
bool runSh(const QString& script, const QStringList& arguments) {
    // The second "sh" becomes $0 of the script, so the first entry of `arguments` is $1.
    return QProcess::startDetached(QStringLiteral("Z:\\usr\\bin\\sh"),
                                   QStringList{"-c", script, "sh"} + arguments);
}

// Waits (without the event loop: nothing of the test runs meanwhile) until `file` holds a
// complete line.
bool waitForLine(const fs::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::ifstream in(file);
        std::string line;
        // A last line without its newline sets eof, so a number caught half written is not
        // accepted: "12" is read again later, "12\n" is taken.
        if (std::getline(in, line) && !in.eof()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QThread::msleep(20);
    }
}
#endif

}  // namespace

bool runningUnderWine() noexcept {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::optional<LinuxProgram> LinuxProgram::available(std::string& reason) {
#ifdef _WIN32
    if (!runningUnderWine() || unixFileNameFunction() == nullptr) {
        reason = "Linux programs run only on Linux or from a Windows build under wine";
        return std::nullopt;
    }
#else
    (void)reason;
#endif
    return LinuxProgram();
}

LinuxProgram::~LinuxProgram() {
    if (running_) {
        terminateAndWait(std::chrono::seconds(5));
    }
}

QString LinuxProgram::pathArgument(const fs::path& path) {
#ifdef _WIN32
    const UnixFileName unixFileName = unixFileNameFunction();
    char* name = unixFileName == nullptr ? nullptr : unixFileName(path.c_str());
    if (name == nullptr) {
        return pathToQString(path);
    }
    const QString result = QString::fromUtf8(name);
    // Wine allocates the name on the process heap, so it is freed there, after the copy into
    // `result`.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
#else
    return pathToQString(path);
#endif
}

bool LinuxProgram::start(const QString& program, const QStringList& arguments, const fs::path& work,
                         std::string& error) {
#ifdef _WIN32
    fs::create_directories(work);
    pidFile_ = work / (program.toStdString() + ".pid");
    endFile_ = work / (program.toStdString() + ".end");
    // Files left by an earlier run of the same program in `work` would satisfy the waits at once,
    // with an old process id or exit code.
    fs::remove(pidFile_);
    fs::remove(endFile_);
    // sh stays to record the end: "$1" the pid file, "$2" the end file, then the command.
    const QString script = QStringLiteral(
        "pid=$1; end=$2; shift 2; \"$@\" & echo $! > \"$pid\"; wait $!; echo $? > \"$end\"");
    // After "shift 2" only the program and its own arguments remain in "$@". A program that exits
    // with 3 leaves "3" in the end file.
    if (!runSh(script,
               QStringList{pathArgument(pidFile_), pathArgument(endFile_), program} + arguments)) {
        error = "sh did not start";
        return false;
    }
    if (!waitForLine(pidFile_, std::chrono::seconds(5))) {
        error = program.toStdString() + " did not start";
        return false;
    }
#else
    (void)work;
    process_ = std::make_unique<QProcess>();
    process_->start(program, arguments);
    if (!process_->waitForStarted(5000)) {
        error = program.toStdString() + " did not start: " + process_->errorString().toStdString();
        process_.reset();
        return false;
    }
#endif
    running_ = true;
    return true;
}

std::optional<int> LinuxProgram::run(const QString& program, const QStringList& arguments,
                                     const fs::path& work, std::chrono::milliseconds timeout,
                                     std::string& error) {
#ifdef _WIN32
    LinuxProgram running;
    if (!running.start(program, arguments, work, error)) {
        return std::nullopt;
    }
    // Keeps the destructor from sending a signal to a program that is left to finish.
    running.running_ = false;  // it ends by itself
    if (!waitForLine(running.endFile_, timeout)) {
        error = program.toStdString() + " did not end";
        return std::nullopt;
    }
    std::ifstream end(running.endFile_);
    int code = -1;
    end >> code;
    return code;
#else
    (void)work;
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started, so that case is reported here too.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        error = program.toStdString() + " did not end: " + process.errorString().toStdString();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        error = program.toStdString() + " crashed";
        return std::nullopt;
    }
    return process.exitCode();
#endif
}

bool LinuxProgram::terminateAndWait(std::chrono::milliseconds timeout) {
    if (!running_) {
        return true;
    }
    // Cleared before the wait, so the destructor does not repeat the attempt after a timeout.
    running_ = false;
#ifdef _WIN32
    runSh(QStringLiteral("kill -TERM \"$(cat \"$1\")\""), {pathArgument(pidFile_)});
    return waitForLine(endFile_, timeout);
#else
    process_->terminate();
    const bool ended = process_->waitForFinished(static_cast<int>(timeout.count()));
    // Destroying a QProcess kills a program that is still running, so one that outlasts `timeout`
    // ends here, though the result is false.
    process_.reset();
    return ended;
#endif
}

}  // namespace melvora::testing
